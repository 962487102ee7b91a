// The vector vocabulary on WebAssembly's 128-bit SIMD (-msimd128). The byte
// products are formed in 16-bit lanes from the even and the odd bytes apart,
// which keeps every sum exact where the scalar reference's is, and the pair
// sums saturate where the reference's do.
#pragma once

#if defined(USE_WASM_SIMD)

#include <cstdint>
#include <wasm_simd128.h>

namespace Eval::NNUE::Simd {

struct Wasm {
    static constexpr int Width = 16;
    static constexpr const char* Name = "wasm";
    static constexpr bool FusedDot = false;  // dot_add widens from 16 bits
    using Narrow = Wasm;

    using Vec = v128_t;

    static Vec zero() { return wasm_i32x4_splat(0); }
    static Vec load(const void* p) { return wasm_v128_load(p); }
    static void store(void* p, Vec v) { wasm_v128_store(p, v); }

    static Vec add_16(Vec a, Vec b) { return wasm_i16x8_add(a, b); }
    static Vec sub_16(Vec a, Vec b) { return wasm_i16x8_sub(a, b); }

    static Vec add_32(Vec a, Vec b) { return wasm_i32x4_add(a, b); }
    static Vec clamp_16(Vec a, int16_t hi) { return wasm_i16x8_min(wasm_i16x8_max(a, zero()), wasm_i16x8_splat(hi)); }
    static Vec mul_16(Vec a, Vec b) { return wasm_i16x8_mul(a, b); }
    // The sum of each pair of 16-bit products in 32 bits, wrapping in the one
    // case that overflows, as on x86.
    static Vec madd_16(Vec a, Vec b) { return wasm_i32x4_dot_i16x8(a, b); }

    // The floor at zero, then the saturating narrow to signed bytes.
    static Vec clamp_pack_16(Vec a, Vec b) {
        return wasm_i8x16_narrow_i16x8(wasm_i16x8_max(a, zero()), wasm_i16x8_max(b, zero()));
    }

    template <int Shift>
    static Vec clamp_pack_32(Vec a, Vec b, Vec c, Vec d) {
        const Vec ab = wasm_i16x8_narrow_i32x4(wasm_i32x4_shr(a, Shift), wasm_i32x4_shr(b, Shift));
        const Vec cd = wasm_i16x8_narrow_i32x4(wasm_i32x4_shr(c, Shift), wasm_i32x4_shr(d, Shift));
        return clamp_pack_16(ab, cd);
    }

    // The four byte products of each 32-bit lane: the even bytes' pairs and
    // the odd bytes' pairs each summed exactly in 32 bits, then added to acc.
    static Vec dot_add(Vec acc, Vec in, Vec w) {
        const Vec evenIn = wasm_v128_and(in, wasm_i16x8_splat(0x00FF)), oddIn = wasm_u16x8_shr(in, 8);
        const Vec evenW = wasm_i16x8_shr(wasm_i16x8_shl(w, 8), 8), oddW = wasm_i16x8_shr(w, 8);
        return wasm_i32x4_add(acc, wasm_i32x4_add(wasm_i32x4_dot_i16x8(evenIn, evenW), wasm_i32x4_dot_i16x8(oddIn, oddW)));
    }

    // Each 16-bit lane: its two byte products (unsigned input times signed
    // weight, each exact in 16 bits), added with saturation like x86's maddubs.
    static Vec dot_pairs_16(Vec in, Vec w) {
        const Vec evenIn = wasm_v128_and(in, wasm_i16x8_splat(0x00FF)), oddIn = wasm_u16x8_shr(in, 8);
        const Vec evenW = wasm_i16x8_shr(wasm_i16x8_shl(w, 8), 8), oddW = wasm_i16x8_shr(w, 8);
        return wasm_i16x8_add_sat(wasm_i16x8_mul(evenIn, evenW), wasm_i16x8_mul(oddIn, oddW));
    }

    // acc plus the sums of adjacent 16-bit lanes of p, in 32 bits.
    static Vec widen_add(Vec acc, Vec p) { return wasm_i32x4_add(acc, wasm_i32x4_extadd_pairwise_i16x8(p)); }

    static int32_t sum_32(Vec v) {
        v = wasm_i32x4_add(v, wasm_i32x4_shuffle(v, v, 2, 3, 0, 1));
        v = wasm_i32x4_add(v, wasm_i32x4_shuffle(v, v, 1, 0, 3, 2));
        return wasm_i32x4_extract_lane(v, 0);
    }

    // out[k] = bias[k] + the lane sum of s[k] for k < 8.
    static void sum_32x8(const Vec* s, const int32_t* bias, int32_t* out) {
        for (int k = 0; k < 8; k += 4) {
            const Vec h = hadd(hadd(s[k], s[k + 1]), hadd(s[k + 2], s[k + 3]));
            wasm_v128_store(out + k, wasm_i32x4_add(h, wasm_v128_load(bias + k)));
        }
    }

  private:
    // The sums of adjacent 32-bit lanes, a's two then b's two.
    static Vec hadd(Vec a, Vec b) {
        return wasm_i32x4_add(wasm_i32x4_shuffle(a, b, 0, 2, 4, 6), wasm_i32x4_shuffle(a, b, 1, 3, 5, 7));
    }
};

}  // namespace Eval::NNUE::Simd

#endif

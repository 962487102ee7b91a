// The vector vocabulary on 512-bit registers, with the byte dot product that
// adds four products straight into 32-bit lanes (VNNI). Layers too narrow for
// a whole register take the 256-bit vocabulary instead (Narrow).
#pragma once

#if defined(USE_AVX512)

#include <cstdint>
#include <cstring>
#include <immintrin.h>

#include "eval/nnue/simd_avx2.h"

namespace Eval::NNUE::Simd {

struct Avx512 {
    static constexpr int Width = 64;
    static constexpr const char* Name = "avx512";
    // dot_add needs no 16-bit stage, so the first layer skips the paired pass.
    static constexpr bool FusedDot = true;
    using Narrow = Avx2;

    using Vec = __m512i;

    static Vec zero() { return _mm512_setzero_si512(); }
    static Vec load(const void* p) { return _mm512_load_si512(p); }
    static void store(void* p, Vec v) { _mm512_store_si512(p, v); }

    static Vec add_16(Vec a, Vec b) { return _mm512_add_epi16(a, b); }
    static Vec add_32(Vec a, Vec b) { return _mm512_add_epi32(a, b); }

    // Four bytes copied into every 32-bit lane.
    static Vec broadcast_32(const void* p) {
        int32_t v;
        std::memcpy(&v, p, sizeof(v));
        return _mm512_set1_epi32(v);
    }
    static Vec sub_16(Vec a, Vec b) { return _mm512_sub_epi16(a, b); }
    static Vec clamp_16(Vec a, int16_t hi) {
        return _mm512_min_epi16(_mm512_max_epi16(a, _mm512_setzero_si512()), _mm512_set1_epi16(hi));
    }
    static Vec mul_16(Vec a, Vec b) { return _mm512_mullo_epi16(a, b); }
    static Vec madd_16(Vec a, Vec b) { return _mm512_madd_epi16(a, b); }

    // The packs work per 128-bit quarter: each quarter holds eight bytes of a
    // and then eight of b, which the permute puts back in order.
    static Vec clamp_pack_16(Vec a, Vec b) {
        Vec packed = _mm512_maskz_permutexvar_epi64(0xFF, _mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7),
                                                    _mm512_packs_epi16(a, b));
        return _mm512_max_epi8(packed, _mm512_setzero_si512());
    }

    // Each 128-bit quarter k ends up holding four bytes each of a, b, c and d,
    // in that order; the permute gathers a's quarters first, then b's, and so on.
    template <int Shift>
    static Vec clamp_pack_32(Vec a, Vec b, Vec c, Vec d) {
        Vec ab = _mm512_packs_epi32(srai<Shift>(a), srai<Shift>(b));
        Vec cd = _mm512_packs_epi32(srai<Shift>(c), srai<Shift>(d));
        Vec packed = _mm512_packs_epi16(ab, cd);
        packed = _mm512_maskz_permutexvar_epi32(
            0xFFFF, _mm512_setr_epi32(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15), packed);
        return _mm512_max_epi8(packed, _mm512_setzero_si512());
    }

    // Four byte products at a time, added in 32 bits: exact for any inputs.
    static Vec dot_add(Vec acc, Vec in, Vec w) { return _mm512_dpbusd_epi32(acc, in, w); }

    // The 16-bit sums of adjacent byte products (see Avx2).
    static Vec dot_pairs_16(Vec in, Vec w) { return _mm512_maddubs_epi16(in, w); }

    // acc plus the sums of adjacent 16-bit lanes of p, in 32 bits.
    static Vec widen_add(Vec acc, Vec p) {
        return _mm512_add_epi32(acc, _mm512_madd_epi16(p, _mm512_set1_epi16(1)));
    }

    static int32_t sum_32(Vec v) { return Avx2::sum_32(fold(v)); }

    static void sum_32x8(const Vec* s, const int32_t* bias, int32_t* out) {
        __m256i halves[8];
        for (int k = 0; k < 8; ++k) halves[k] = fold(s[k]);
        Avx2::sum_32x8(halves, bias, out);
    }

  private:
    // The intrinsics that take no mask start from an undefined register, which
    // some compilers warn about; the masked forms with every lane set do not.
    template <int Shift>
    static Vec srai(Vec v) { return _mm512_maskz_srai_epi32(0xFFFF, v, Shift); }

    // The two 256-bit halves added together.
    static __m256i fold(Vec v) {
        return _mm256_add_epi32(_mm512_maskz_extracti64x4_epi64(0xF, v, 0),
                                _mm512_maskz_extracti64x4_epi64(0xF, v, 1));
    }
};

}  // namespace Eval::NNUE::Simd

#endif

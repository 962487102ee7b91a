// The vector vocabulary on 128-bit registers; needs SSSE3 for the byte
// multiply-add, everything else is SSE2.
#pragma once

#if defined(USE_SSSE3)

#include <cstdint>
#include <tmmintrin.h>

namespace Eval::NNUE::Simd {

struct Sse {
    static constexpr int Width = 16;
    static constexpr const char* Name = "sse";
    static constexpr bool FusedDot = false;  // dot_add widens from 16 bits
    using Narrow = Sse;

    using Vec = __m128i;

    static Vec zero() { return _mm_setzero_si128(); }
    static Vec load(const void* p) { return _mm_load_si128(static_cast<const __m128i*>(p)); }
    static void store(void* p, Vec v) { _mm_store_si128(static_cast<__m128i*>(p), v); }

    static Vec add_16(Vec a, Vec b) { return _mm_add_epi16(a, b); }
    static Vec sub_16(Vec a, Vec b) { return _mm_sub_epi16(a, b); }

    static Vec add_32(Vec a, Vec b) { return _mm_add_epi32(a, b); }
    static Vec clamp_16(Vec a, int16_t hi) { return _mm_min_epi16(_mm_max_epi16(a, _mm_setzero_si128()), _mm_set1_epi16(hi)); }
    static Vec mul_16(Vec a, Vec b) { return _mm_mullo_epi16(a, b); }
    static Vec madd_16(Vec a, Vec b) { return _mm_madd_epi16(a, b); }

    // Clamping below at zero before the saturating pack keeps this SSE2-only.
    static Vec clamp_pack_16(Vec a, Vec b) {
        const Vec z = _mm_setzero_si128();
        return _mm_packs_epi16(_mm_max_epi16(a, z), _mm_max_epi16(b, z));
    }

    template <int Shift>
    static Vec clamp_pack_32(Vec a, Vec b, Vec c, Vec d) {
        const Vec z = _mm_setzero_si128();
        Vec ab = _mm_packs_epi32(_mm_srai_epi32(a, Shift), _mm_srai_epi32(b, Shift));
        Vec cd = _mm_packs_epi32(_mm_srai_epi32(c, Shift), _mm_srai_epi32(d, Shift));
        return _mm_packs_epi16(_mm_max_epi16(ab, z), _mm_max_epi16(cd, z));
    }

    // Inputs are at most 127, so the 16-bit pair sums cannot saturate.
    static Vec dot_add(Vec acc, Vec in, Vec w) { return widen_add(acc, _mm_maddubs_epi16(in, w)); }

    // The 16-bit sums of adjacent byte products (see Avx2).
    static Vec dot_pairs_16(Vec in, Vec w) { return _mm_maddubs_epi16(in, w); }

    // acc plus the sums of adjacent 16-bit lanes of p, in 32 bits.
    static Vec widen_add(Vec acc, Vec p) { return _mm_add_epi32(acc, _mm_madd_epi16(p, _mm_set1_epi16(1))); }

    static int32_t sum_32(Vec v) {
        v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0x4E));
        v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0xB1));
        return _mm_cvtsi128_si32(v);
    }

    // out[k] = bias[k] + the lane sum of s[k] for k < 8.
    static void sum_32x8(const Vec* s, const int32_t* bias, int32_t* out) {
        for (int k = 0; k < 8; k += 4) {
            Vec h = _mm_hadd_epi32(_mm_hadd_epi32(s[k], s[k + 1]), _mm_hadd_epi32(s[k + 2], s[k + 3]));
            h = _mm_add_epi32(h, _mm_loadu_si128(reinterpret_cast<const __m128i*>(bias + k)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), h);
        }
    }
};

}  // namespace Eval::NNUE::Simd

#endif

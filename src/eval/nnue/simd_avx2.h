// The vector vocabulary on 256-bit registers.
#pragma once

#if defined(USE_AVX2)

#include <cstdint>
#include <immintrin.h>

namespace Eval::NNUE::Simd {

struct Avx2 {
    static constexpr int Width = 32;
    static constexpr const char* Name = "avx2";
    static constexpr bool FusedDot = false;  // dot_add widens from 16 bits
    using Narrow = Avx2;

    using Vec = __m256i;

    static Vec zero() { return _mm256_setzero_si256(); }
    static Vec load(const void* p) { return _mm256_load_si256(static_cast<const __m256i*>(p)); }
    static void store(void* p, Vec v) { _mm256_store_si256(static_cast<__m256i*>(p), v); }

    static Vec add_16(Vec a, Vec b) { return _mm256_add_epi16(a, b); }
    static Vec sub_16(Vec a, Vec b) { return _mm256_sub_epi16(a, b); }

    static Vec add_32(Vec a, Vec b) { return _mm256_add_epi32(a, b); }
    static Vec clamp_16(Vec a, int16_t hi) {
        return _mm256_min_epi16(_mm256_max_epi16(a, _mm256_setzero_si256()), _mm256_set1_epi16(hi));
    }
    static Vec mul_16(Vec a, Vec b) { return _mm256_mullo_epi16(a, b); }
    static Vec madd_16(Vec a, Vec b) { return _mm256_madd_epi16(a, b); }

    // The packs work per 128-bit half; the permute puts the quarters back in order.
    static Vec clamp_pack_16(Vec a, Vec b) {
        Vec packed = _mm256_permute4x64_epi64(_mm256_packs_epi16(a, b), 0xD8);
        return _mm256_max_epi8(packed, _mm256_setzero_si256());
    }

    template <int Shift>
    static Vec clamp_pack_32(Vec a, Vec b, Vec c, Vec d) {
        Vec ab = _mm256_packs_epi32(_mm256_srai_epi32(a, Shift), _mm256_srai_epi32(b, Shift));
        Vec cd = _mm256_packs_epi32(_mm256_srai_epi32(c, Shift), _mm256_srai_epi32(d, Shift));
        Vec packed = _mm256_packs_epi16(ab, cd);
        packed = _mm256_permutevar8x32_epi32(packed, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
        return _mm256_max_epi8(packed, _mm256_setzero_si256());
    }

    // Inputs are at most 127, so the 16-bit pair sums cannot saturate.
    static Vec dot_add(Vec acc, Vec in, Vec w) { return widen_add(acc, _mm256_maddubs_epi16(in, w)); }

    // The 16-bit sums of adjacent byte products, for callers that add several
    // before widening and know their lanes cannot overflow (see AffineTransform).
    static Vec dot_pairs_16(Vec in, Vec w) { return _mm256_maddubs_epi16(in, w); }

    // acc plus the sums of adjacent 16-bit lanes of p, in 32 bits.
    static Vec widen_add(Vec acc, Vec p) { return _mm256_add_epi32(acc, _mm256_madd_epi16(p, _mm256_set1_epi16(1))); }

    static int32_t sum_32(Vec v) {
        __m128i s = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
        s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
        s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xB1));
        return _mm_cvtsi128_si32(s);
    }

    // out[k] = bias[k] + the lane sum of s[k] for k < 8, in one store: the
    // next layer reads the outputs back a whole vector at a time, and a load
    // that spans two narrower stores waits for both to reach the cache.
    static void sum_32x8(const Vec* s, const int32_t* bias, int32_t* out) {
        // Each 128-bit half of lo holds one half's sums of s[0] to s[3], those of hi s[4] to s[7].
        const Vec lo = _mm256_hadd_epi32(_mm256_hadd_epi32(s[0], s[1]), _mm256_hadd_epi32(s[2], s[3]));
        const Vec hi = _mm256_hadd_epi32(_mm256_hadd_epi32(s[4], s[5]), _mm256_hadd_epi32(s[6], s[7]));
        const Vec sum = _mm256_add_epi32(_mm256_permute2x128_si256(lo, hi, 0x21), _mm256_blend_epi32(lo, hi, 0xF0));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                            _mm256_add_epi32(sum, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bias))));
    }
};

}  // namespace Eval::NNUE::Simd

#endif

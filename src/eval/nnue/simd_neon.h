// The vector vocabulary on 128-bit NEON registers (every AArch64 processor
// has them). The byte products widen to 16 bits exactly, and the pairwise
// adds keep the scalar lane order.
#pragma once

#if defined(USE_NEON)

#include <arm_neon.h>
#include <cstdint>

namespace Eval::NNUE::Simd {

struct Neon {
    static constexpr int Width = 16;
    static constexpr const char* Name = "neon";
    static constexpr bool FusedDot = false;  // dot_add widens from 16 bits
    using Narrow = Neon;

    using Vec = int8x16_t;

    static Vec zero() { return vdupq_n_s8(0); }
    static Vec load(const void* p) { return vld1q_s8(static_cast<const int8_t*>(p)); }
    static void store(void* p, Vec v) { vst1q_s8(static_cast<int8_t*>(p), v); }

    static Vec add_16(Vec a, Vec b) { return as8(vaddq_s16(as16(a), as16(b))); }
    static Vec sub_16(Vec a, Vec b) { return as8(vsubq_s16(as16(a), as16(b))); }

    static Vec add_32(Vec a, Vec b) { return as8(vaddq_s32(as32(a), as32(b))); }
    static Vec clamp_16(Vec a, int16_t hi) { return as8(vminq_s16(vmaxq_s16(as16(a), vdupq_n_s16(0)), vdupq_n_s16(hi))); }
    static Vec mul_16(Vec a, Vec b) { return as8(vmulq_s16(as16(a), as16(b))); }
    // The widened products of each half, then the adjacent pairs added: the scalar lane order.
    static Vec madd_16(Vec a, Vec b) {
        return as8(vpaddq_s32(vmull_s16(vget_low_s16(as16(a)), vget_low_s16(as16(b))), vmull_high_s16(as16(a), as16(b))));
    }

    // Saturating narrows to signed bytes, then the floor at zero.
    static Vec clamp_pack_16(Vec a, Vec b) {
        return vmaxq_s8(vcombine_s8(vqmovn_s16(as16(a)), vqmovn_s16(as16(b))), vdupq_n_s8(0));
    }

    template <int Shift>
    static Vec clamp_pack_32(Vec a, Vec b, Vec c, Vec d) {
        const int16x8_t ab = vcombine_s16(vqmovn_s32(vshrq_n_s32(as32(a), Shift)), vqmovn_s32(vshrq_n_s32(as32(b), Shift)));
        const int16x8_t cd = vcombine_s16(vqmovn_s32(vshrq_n_s32(as32(c), Shift)), vqmovn_s32(vshrq_n_s32(as32(d), Shift)));
        return vmaxq_s8(vcombine_s8(vqmovn_s16(ab), vqmovn_s16(cd)), vdupq_n_s8(0));
    }

    static Vec dot_add(Vec acc, Vec in, Vec w) { return widen_add(acc, dot_pairs_16(in, w)); }

    // Inputs are at most 127, so they read the same as signed bytes; each byte
    // product fits 16 bits and so does the sum of two.
    static Vec dot_pairs_16(Vec in, Vec w) {
        return as8(vpaddq_s16(vmull_s8(vget_low_s8(in), vget_low_s8(w)), vmull_high_s8(in, w)));
    }

    // acc plus the sums of adjacent 16-bit lanes of p, in 32 bits.
    static Vec widen_add(Vec acc, Vec p) { return as8(vpadalq_s16(as32(acc), as16(p))); }

    static int32_t sum_32(Vec v) { return vaddvq_s32(as32(v)); }

    // out[k] = bias[k] + the lane sum of s[k] for k < 8.
    static void sum_32x8(const Vec* s, const int32_t* bias, int32_t* out) {
        for (int k = 0; k < 8; k += 4) {
            const int32x4_t h =
                vpaddq_s32(vpaddq_s32(as32(s[k]), as32(s[k + 1])), vpaddq_s32(as32(s[k + 2]), as32(s[k + 3])));
            vst1q_s32(out + k, vaddq_s32(h, vld1q_s32(bias + k)));
        }
    }

  private:
    static int16x8_t as16(Vec v) { return vreinterpretq_s16_s8(v); }
    static int32x4_t as32(Vec v) { return vreinterpretq_s32_s8(v); }
    static Vec as8(int16x8_t v) { return vreinterpretq_s8_s16(v); }
    static Vec as8(int32x4_t v) { return vreinterpretq_s8_s32(v); }
};

}  // namespace Eval::NNUE::Simd

#endif

// The vector vocabulary in plain C++: the reference every instruction set is
// checked against, and the path of builds without vector extensions. The
// vectors are arrays in memory, which compilers turn into loops they can
// unroll or vectorise for whatever the target has.
#pragma once

#include <cstdint>
#include <cstring>

namespace Eval::NNUE::Simd {

struct Scalar {
    static constexpr int Width = 32;  // bytes per vector
    static constexpr const char* Name = "scalar";
    static constexpr bool FusedDot = false;  // dot_add widens from 16 bits
    using Narrow = Scalar;

    static constexpr int Lanes16 = Width / 2, Lanes32 = Width / 4;

    struct Vec {
        alignas(32) unsigned char b[Width];
    };

    static Vec zero() { return Vec{}; }
    static Vec load(const void* p) {
        Vec v;
        std::memcpy(v.b, p, Width);
        return v;
    }
    static void store(void* p, const Vec& v) { std::memcpy(p, v.b, Width); }

    // Lane-wise 16-bit add and subtract, wrapping like the hardware does.
    static Vec add_16(const Vec& a, const Vec& b) {
        uint16_t x[Lanes16], y[Lanes16];
        std::memcpy(x, a.b, Width);
        std::memcpy(y, b.b, Width);
        for (int i = 0; i < Lanes16; ++i) x[i] = uint16_t(x[i] + y[i]);
        return from(x);
    }
    static Vec sub_16(const Vec& a, const Vec& b) {
        uint16_t x[Lanes16], y[Lanes16];
        std::memcpy(x, a.b, Width);
        std::memcpy(y, b.b, Width);
        for (int i = 0; i < Lanes16; ++i) x[i] = uint16_t(x[i] - y[i]);
        return from(x);
    }

    static Vec add_32(const Vec& a, const Vec& b) {
        uint32_t x[Lanes32], y[Lanes32];
        std::memcpy(x, a.b, Width);
        std::memcpy(y, b.b, Width);
        for (int i = 0; i < Lanes32; ++i) x[i] += y[i];
        return from(x);
    }

    // 16-bit lanes clamped to [0, hi].
    static Vec clamp_16(const Vec& a, int16_t hi) {
        int16_t x[Lanes16];
        std::memcpy(x, a.b, Width);
        for (int16_t& v : x) v = v < 0 ? int16_t(0) : v > hi ? hi : v;
        return from(x);
    }

    // The low 16 bits of the lane-wise products.
    static Vec mul_16(const Vec& a, const Vec& b) {
        int16_t x[Lanes16], y[Lanes16];
        std::memcpy(x, a.b, Width);
        std::memcpy(y, b.b, Width);
        for (int i = 0; i < Lanes16; ++i) x[i] = int16_t(uint16_t(int32_t(x[i]) * y[i]));
        return from(x);
    }

    // Each 32-bit lane holds the sum of the products of its two signed 16-bit
    // lane pairs, wrapping like the hardware in the one case that overflows.
    static Vec madd_16(const Vec& a, const Vec& b) {
        int16_t x[Lanes16], y[Lanes16];
        std::memcpy(x, a.b, Width);
        std::memcpy(y, b.b, Width);
        uint32_t s[Lanes32];
        for (int k = 0; k < Lanes32; ++k)
            s[k] = uint32_t(int32_t(x[2 * k]) * y[2 * k]) + uint32_t(int32_t(x[2 * k + 1]) * y[2 * k + 1]);
        return from(s);
    }

    // Two vectors of 16-bit values clamped to [0, 127] into one vector of bytes, order kept.
    static Vec clamp_pack_16(const Vec& a, const Vec& b) {
        int16_t x[2 * Lanes16];
        std::memcpy(x, a.b, Width);
        std::memcpy(x + Lanes16, b.b, Width);
        Vec r;
        for (int i = 0; i < Width; ++i) r.b[i] = (unsigned char)(x[i] < 0 ? 0 : x[i] > 127 ? 127 : x[i]);
        return r;
    }

    // Four vectors of 32-bit sums, shifted right by Shift (rounding down) and
    // clamped to [0, 127], into one vector of bytes, order kept.
    template <int Shift>
    static Vec clamp_pack_32(const Vec& a, const Vec& b, const Vec& c, const Vec& d) {
        int32_t x[4 * Lanes32];
        std::memcpy(x, a.b, Width);
        std::memcpy(x + Lanes32, b.b, Width);
        std::memcpy(x + 2 * Lanes32, c.b, Width);
        std::memcpy(x + 3 * Lanes32, d.b, Width);
        Vec r;
        for (int i = 0; i < Width; ++i) {
            int32_t v = x[i] >> Shift;
            r.b[i] = (unsigned char)(v < 0 ? 0 : v > 127 ? 127 : v);
        }
        return r;
    }

    // Each 32-bit lane of acc gains the four products of its unsigned input
    // bytes with the signed weight bytes, the lane wrapping as the hardware's
    // does. Callers keep inputs at most 127; there every vocabulary agrees.
    static Vec dot_add(const Vec& acc, const Vec& in, const Vec& w) {
        uint32_t s[Lanes32];
        int8_t wb[Width];
        std::memcpy(s, acc.b, Width);
        std::memcpy(wb, w.b, Width);
        for (int k = 0; k < Lanes32; ++k)
            s[k] += uint32_t(int32_t(in.b[4 * k]) * wb[4 * k] + int32_t(in.b[4 * k + 1]) * wb[4 * k + 1] +
                             int32_t(in.b[4 * k + 2]) * wb[4 * k + 2] + int32_t(in.b[4 * k + 3]) * wb[4 * k + 3]);
        return from(s);
    }

    // Each 16-bit lane holds the sum of its two byte products (unsigned input
    // times signed weight), saturated to 16 bits as the x86 instruction does.
    // Inputs of at most 127 never reach the limits, and there the ARM path,
    // which reads inputs as signed bytes, agrees too.
    static Vec dot_pairs_16(const Vec& in, const Vec& w) {
        int16_t p[Lanes16];
        for (int k = 0; k < Lanes16; ++k) {
            const int v = int(in.b[2 * k]) * int8_t(w.b[2 * k]) + int(in.b[2 * k + 1]) * int8_t(w.b[2 * k + 1]);
            p[k] = int16_t(v < INT16_MIN ? INT16_MIN : v > INT16_MAX ? INT16_MAX : v);
        }
        return from(p);
    }

    // Each 32-bit lane of acc gains its two 16-bit lanes of p, wrapping.
    static Vec widen_add(const Vec& acc, const Vec& p) {
        uint32_t s[Lanes32];
        int16_t x[Lanes16];
        std::memcpy(s, acc.b, Width);
        std::memcpy(x, p.b, Width);
        for (int k = 0; k < Lanes32; ++k) s[k] += uint32_t(int32_t(x[2 * k]) + x[2 * k + 1]);
        return from(s);
    }

    // The lane sum, wrapping.
    static int32_t sum_32(const Vec& v) {
        uint32_t s[Lanes32];
        std::memcpy(s, v.b, Width);
        uint32_t t = 0;
        for (int k = 0; k < Lanes32; ++k) t += s[k];
        return int32_t(t);
    }

    // out[k] = bias[k] + the lane sum of s[k], for eight vectors at once, wrapping.
    static void sum_32x8(const Vec* s, const int32_t* bias, int32_t* out) {
        for (int k = 0; k < 8; ++k) out[k] = int32_t(uint32_t(bias[k]) + uint32_t(sum_32(s[k])));
    }

  private:
    template <typename T>
    static Vec from(const T* lanes) {
        Vec r;
        std::memcpy(r.b, lanes, Width);
        return r;
    }
};

}  // namespace Eval::NNUE::Simd

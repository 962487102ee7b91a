// The vector vocabulary in plain C++: the reference every instruction set is
// checked against, and the path of builds without vector extensions.
#pragma once

#include <cstdint>
#include <cstring>

namespace Eval::NNUE::Simd {

struct Scalar {
    static constexpr int Width = 16;  // bytes per vector
    static constexpr const char* Name = "scalar";

    struct Vec {
        alignas(16) unsigned char b[16];
    };

    static Vec zero() { return Vec{}; }
    static Vec load(const void* p) {
        Vec v;
        std::memcpy(v.b, p, Width);
        return v;
    }
    static void store(void* p, const Vec& v) { std::memcpy(p, v.b, Width); }

    // Lane-wise 16-bit add and subtract, wrapping like the hardware does.
    static Vec add_16(const Vec& a, const Vec& b) { return lanes_16(a, b, 1); }
    static Vec sub_16(const Vec& a, const Vec& b) { return lanes_16(a, b, -1); }

    // Two vectors of 16-bit values clamped to [0, 127] into one vector of bytes, order kept.
    static Vec clamp_pack_16(const Vec& a, const Vec& b) {
        int16_t x[16];
        std::memcpy(x, a.b, Width);
        std::memcpy(x + 8, b.b, Width);
        Vec r;
        for (int i = 0; i < 16; ++i) r.b[i] = (unsigned char)(x[i] < 0 ? 0 : x[i] > 127 ? 127 : x[i]);
        return r;
    }

    // Four vectors of 32-bit sums, shifted right by Shift (rounding down) and
    // clamped to [0, 127], into one vector of bytes, order kept.
    template <int Shift>
    static Vec clamp_pack_32(const Vec& a, const Vec& b, const Vec& c, const Vec& d) {
        int32_t x[16];
        std::memcpy(x, a.b, Width);
        std::memcpy(x + 4, b.b, Width);
        std::memcpy(x + 8, c.b, Width);
        std::memcpy(x + 12, d.b, Width);
        Vec r;
        for (int i = 0; i < 16; ++i) {
            int32_t v = x[i] >> Shift;
            r.b[i] = (unsigned char)(v < 0 ? 0 : v > 127 ? 127 : v);
        }
        return r;
    }

    // Each 32-bit lane of acc gains the four products of its unsigned input
    // bytes (at most 127) with the signed weight bytes.
    static Vec dot_add(const Vec& acc, const Vec& in, const Vec& w) {
        int32_t s[4];
        std::memcpy(s, acc.b, Width);
        for (int i = 0; i < 16; ++i) s[i / 4] += int32_t(in.b[i]) * int32_t(int8_t(w.b[i]));
        Vec r;
        std::memcpy(r.b, s, Width);
        return r;
    }

    static int32_t sum_32(const Vec& v) {
        int32_t s[4];
        std::memcpy(s, v.b, Width);
        return s[0] + s[1] + s[2] + s[3];
    }

    // out[k] = bias[k] + the lane sum of the k-th vector, for four vectors at once.
    static void sum_32x4(const Vec& a, const Vec& b, const Vec& c, const Vec& d, const int32_t* bias,
                         int32_t* out) {
        out[0] = bias[0] + sum_32(a);
        out[1] = bias[1] + sum_32(b);
        out[2] = bias[2] + sum_32(c);
        out[3] = bias[3] + sum_32(d);
    }

  private:
    static Vec lanes_16(const Vec& a, const Vec& b, int sign) {
        int16_t x[8], y[8];
        std::memcpy(x, a.b, Width);
        std::memcpy(y, b.b, Width);
        for (int i = 0; i < 8; ++i) x[i] = int16_t(uint16_t(uint16_t(x[i]) + uint16_t(sign * y[i])));
        Vec r;
        std::memcpy(r.b, x, Width);
        return r;
    }
};

}  // namespace Eval::NNUE::Simd

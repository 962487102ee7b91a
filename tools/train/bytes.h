// Small helpers of the model files: a seeded generator, rounding into an
// integer type, and little-endian writing and reading of byte strings.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace NetTrain {

struct Rng {
    uint64_t s;
    float uniform(float lo, float hi) {
        s ^= s << 13, s ^= s >> 7, s ^= s << 17;
        return lo + (hi - lo) * float((s >> 11) * (1.0 / 9007199254740992.0));
    }
};

inline float clamp01(float x) { return std::min(std::max(x, 0.0f), 1.0f); }

template <typename T>
T round_to(float x, float lo, float hi) {
    return T(std::lround(std::min(std::max(x, lo), hi)));
}

template <typename T>
void put(std::string& out, T v) {
    char b[sizeof(T)];
    std::memcpy(b, &v, sizeof(T));  // the engine reads little-endian; so is every target we build for
    out.append(b, sizeof(T));
}

// Reads little-endian values from a byte string, failing past its end.
struct Reader {
    const std::string& bytes;
    size_t pos = 0;
    template <typename T>
    bool get(T& v) {
        if (bytes.size() - pos < sizeof(T)) return false;
        std::memcpy(&v, bytes.data() + pos, sizeof(T));
        pos += sizeof(T);
        return true;
    }
    // n values of type T, each divided by scale, into out.
    template <typename T>
    bool get(float* out, size_t n, float scale) {
        for (size_t i = 0; i < n; ++i) {
            T v;
            if (!get(v)) return false;
            out[i] = float(v) / scale;
        }
        return true;
    }
};

// The whole file, or an empty string when it cannot be read.
std::string file_contents(const std::string& path);

}  // namespace NetTrain

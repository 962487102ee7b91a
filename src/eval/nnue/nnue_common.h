// Sizes, file constants and little helpers shared by the network code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <istream>

namespace Eval::NNUE {

using IndexType = uint32_t;

// File identification: every constant is checked right after it is read.
constexpr uint32_t Version = 0x7AF32F16u;
constexpr uint32_t FileHash = 0x3E5AA6EEu;
constexpr uint32_t TransformerHash = 0x5D69D7B8u;
constexpr uint32_t NetworkHash = 0x63337156u;

// Sizes of the HalfKP inputs and the layers behind them.
constexpr IndexType SquareCount = 64;
constexpr IndexType PieceSquareEnd = 641;  // blocks per king square (own/opponent pieces + the unused king block)
constexpr IndexType FeatureCount = SquareCount * PieceSquareEnd;  // 41024
constexpr IndexType HalfDimensions = 256;  // per perspective
constexpr IndexType TransformedDimensions = 2 * HalfDimensions;
constexpr IndexType Hidden1 = 32;
constexpr IndexType Hidden2 = 32;

// A clipped activation lies in [0, 127]; weights of the hidden layers are 8-bit,
// so two products summed in 16 bits never saturate.
constexpr int ActivationMax = 127;
constexpr int WeightScaleBits = 6;
constexpr int OutputScale = 16;

constexpr std::size_t CacheLineSize = 64;
constexpr std::size_t MaxSimdWidth = 32;

// Most non-king pieces any board can hold; legal play never goes past 30,
// but a hand-made position may.
constexpr IndexType MaxActiveFeatures = 64;

constexpr std::size_t ceil_to_multiple(std::size_t n, std::size_t base) { return (n + base - 1) / base * base; }

namespace Features {

// A short list of feature indices.
struct IndexList {
    IndexType values[MaxActiveFeatures];
    IndexType size = 0;

    void push_back(IndexType v) {
        if (size < MaxActiveFeatures) values[size++] = v;
    }
    const IndexType* begin() const { return values; }
    const IndexType* end() const { return values + size; }
};

}  // namespace Features

// The file is little-endian whatever the host is.
template <typename T>
inline bool read_little_endian(std::istream& stream, T* out, std::size_t count) {
    stream.read(reinterpret_cast<char*>(out), std::streamsize(sizeof(T) * count));
    if (!stream || std::size_t(stream.gcount()) != sizeof(T) * count) return false;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    if constexpr (sizeof(T) > 1)
        for (std::size_t i = 0; i < count; ++i) {
            unsigned char b[sizeof(T)];
            std::memcpy(b, &out[i], sizeof(T));
            for (std::size_t j = 0; j < sizeof(T) / 2; ++j) {
                unsigned char t = b[j];
                b[j] = b[sizeof(T) - 1 - j];
                b[sizeof(T) - 1 - j] = t;
            }
            std::memcpy(&out[i], b, sizeof(T));
        }
#endif
    return true;
}

// Reads a 32-bit constant and tells whether it matches.
inline bool read_constant(std::istream& stream, uint32_t expected) {
    uint32_t v = 0;
    return read_little_endian(stream, &v, 1) && v == expected;
}

}  // namespace Eval::NNUE

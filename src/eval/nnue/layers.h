// The layers behind the feature transformer, each a template over the layer
// in front of it; the forward pass is written once against the vector vocabulary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <istream>

#include "eval/nnue/nnue_common.h"
#include "eval/nnue/simd.h"

namespace Eval::NNUE::Layers {

// A window of the transformed features; owns no parameters.
template <IndexType OutDims, IndexType Offset = 0>
class InputSlice {
  public:
    using OutputType = uint8_t;
    static constexpr IndexType OutputDimensions = OutDims;
    static constexpr std::size_t BufferSize = 0;

    bool ReadParameters(std::istream&) { return true; }

    template <typename V = Simd::Native>
    const OutputType* Propagate(const uint8_t* transformed, char*) const {
        return transformed + Offset;
    }
};

// out[i] = bias[i] + sum over j of weight[i][j] * in[j], in 32 bits.
template <typename Previous, IndexType OutDims>
class AffineTransform {
  public:
    using InputType = typename Previous::OutputType;
    using OutputType = int32_t;
    static_assert(sizeof(InputType) == 1, "inputs are clipped bytes");
    static constexpr IndexType InputDimensions = Previous::OutputDimensions;
    static constexpr IndexType OutputDimensions = OutDims;
    static_assert(InputDimensions % MaxSimdWidth == 0, "inputs must fill whole vectors");
    static constexpr std::size_t SelfBufferSize =
        ceil_to_multiple(OutputDimensions * sizeof(OutputType), CacheLineSize);
    static constexpr std::size_t BufferSize = Previous::BufferSize + SelfBufferSize;

    bool ReadParameters(std::istream& stream) {
        if (!previous.ReadParameters(stream) || !read_little_endian(stream, biases, OutputDimensions) ||
            !read_little_endian(stream, weights, std::size_t(OutputDimensions) * InputDimensions))
            return false;
        pairedSums = CanPair && products_fit_in_16_bits();
        return true;
    }

    template <typename V = Simd::Native>
    const OutputType* Propagate(const uint8_t* transformed, char* buffer) const {
        const auto* input = previous.template Propagate<V>(transformed, buffer + SelfBufferSize);
        auto* output = reinterpret_cast<OutputType*>(buffer);
        if constexpr (OutputDimensions % 4 == 0) {
            // Four rows share each input load and one horizontal reduction.
            for (IndexType i = 0; i < OutputDimensions; i += 4) {
                const int8_t* row = weights + std::size_t(i) * InputDimensions;
                typename V::Vec s0 = V::zero(), s1 = V::zero(), s2 = V::zero(), s3 = V::zero();
                if constexpr (CanPair) {
                    if (pairedSums) {
                        // Input j and input j + Half share one widening per row.
                        constexpr IndexType H = Half, D = InputDimensions;
                        for (IndexType j = 0; j < H; j += V::Width) {
                            const typename V::Vec a = V::load(input + j), b = V::load(input + H + j);
                            s0 = V::dot2_add(s0, a, V::load(row + j), b, V::load(row + H + j));
                            s1 = V::dot2_add(s1, a, V::load(row + D + j), b, V::load(row + D + H + j));
                            s2 = V::dot2_add(s2, a, V::load(row + 2 * D + j), b, V::load(row + 2 * D + H + j));
                            s3 = V::dot2_add(s3, a, V::load(row + 3 * D + j), b, V::load(row + 3 * D + H + j));
                        }
                        V::sum_32x4(s0, s1, s2, s3, biases + i, output + i);
                        continue;
                    }
                }
                for (IndexType j = 0; j < InputDimensions; j += V::Width) {
                    const typename V::Vec in = V::load(input + j);
                    s0 = V::dot_add(s0, in, V::load(row + j));
                    s1 = V::dot_add(s1, in, V::load(row + InputDimensions + j));
                    s2 = V::dot_add(s2, in, V::load(row + 2 * InputDimensions + j));
                    s3 = V::dot_add(s3, in, V::load(row + 3 * InputDimensions + j));
                }
                V::sum_32x4(s0, s1, s2, s3, biases + i, output + i);
            }
        } else {
            for (IndexType i = 0; i < OutputDimensions; ++i) {
                const int8_t* row = weights + std::size_t(i) * InputDimensions;
                typename V::Vec sum = V::zero();
                for (IndexType j = 0; j < InputDimensions; j += V::Width)
                    sum = V::dot_add(sum, V::load(input + j), V::load(row + j));
                output[i] = biases[i] + V::sum_32(sum);
            }
        }
        return output;
    }

    Previous previous;
    alignas(CacheLineSize) int32_t biases[OutputDimensions];
    alignas(CacheLineSize) int8_t weights[OutputDimensions * InputDimensions];
    // Set on loading when no 16-bit lane of the paired sums can overflow.
    bool pairedSums = false;

  private:
    static constexpr IndexType Half = InputDimensions / 2;
    static constexpr bool CanPair = OutputDimensions % 4 == 0 && Half % MaxSimdWidth == 0;

    // A 16-bit lane of the paired pass holds in[m] w[m] + in[m+1] w[m+1] plus
    // the same two terms at m + Half, each input at most 127: it fits when
    // those four weights sum to at most 32767 / 127 in magnitude. Trained
    // networks keep their hidden weights well inside that; others take the
    // plain pass.
    bool products_fit_in_16_bits() const {
        for (IndexType i = 0; i < OutputDimensions; ++i) {
            const int8_t* row = weights + std::size_t(i) * InputDimensions;
            for (IndexType m = 0; m < Half; m += 2) {
                const int sum = std::abs(int(row[m])) + std::abs(int(row[m + 1])) + std::abs(int(row[m + Half])) +
                                std::abs(int(row[m + Half + 1]));
                if (127 * sum > 32767) return false;
            }
        }
        return true;
    }
};

// out[i] = clamp(in[i] >> 6, 0, 127), the shift rounding down.
template <typename Previous>
class ClippedReLU {
  public:
    using InputType = typename Previous::OutputType;
    using OutputType = uint8_t;
    static_assert(sizeof(InputType) == 4, "clips 32-bit sums");
    static constexpr IndexType InputDimensions = Previous::OutputDimensions;
    static constexpr IndexType OutputDimensions = InputDimensions;
    static constexpr std::size_t SelfBufferSize =
        ceil_to_multiple(OutputDimensions * sizeof(OutputType), CacheLineSize);
    static constexpr std::size_t BufferSize = Previous::BufferSize + SelfBufferSize;

    bool ReadParameters(std::istream& stream) { return previous.ReadParameters(stream); }

    template <typename V = Simd::Native>
    const OutputType* Propagate(const uint8_t* transformed, char* buffer) const {
        const auto* input = previous.template Propagate<V>(transformed, buffer + SelfBufferSize);
        auto* output = reinterpret_cast<OutputType*>(buffer);
        constexpr IndexType Lanes = V::Width / sizeof(InputType);
        static_assert(InputDimensions % (4 * Lanes) == 0, "inputs must fill four vectors at a time");
        for (IndexType j = 0; j < InputDimensions; j += 4 * Lanes)
            V::store(output + j, V::template clamp_pack_32<WeightScaleBits>(
                                     V::load(input + j), V::load(input + j + Lanes),
                                     V::load(input + j + 2 * Lanes), V::load(input + j + 3 * Lanes)));
        return output;
    }

    Previous previous;
};

}  // namespace Eval::NNUE::Layers

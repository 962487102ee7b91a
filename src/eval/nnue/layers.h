// The layers behind the feature transformer, each a template over the layer
// in front of it; the forward pass is written once against the vector vocabulary.
#pragma once

#include <algorithm>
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
        for (IndexType w = 0; w < 2; ++w) pairedSteps[w] = CanPair ? longest_fitting_run(16 << w) : 0;
        if constexpr (HasColumns)
            for (IndexType i = 0; i < OutputDimensions; ++i)
                for (IndexType j = 0; j < InputDimensions; ++j)
                    columns[((j / 4) * OutputDimensions + i) * 4 + j % 4] = weights[i * InputDimensions + j];
        return true;
    }

    template <typename V = Simd::Native>
    const OutputType* Propagate(const uint8_t* transformed, char* buffer) const {
        const auto* input = previous.template Propagate<V>(transformed, buffer + SelfBufferSize);
        return propagate<Simd::Fitting<V, InputDimensions>>(input, reinterpret_cast<OutputType*>(buffer));
    }

    Previous previous;
    alignas(CacheLineSize) int32_t biases[OutputDimensions];
    alignas(CacheLineSize) int8_t weights[OutputDimensions * InputDimensions];
    // For vectors of 16 bytes ([0]) and of 32 ([1]): how many paired steps the
    // first-layer pass adds up in 16 bits before widening them to 32, set on
    // loading to the longest run in which no lane can overflow; 0 takes the
    // plain pass. Every shorter run is as safe, which the tests use. Vectors
    // with a fused dot product always take the plain pass.
    IndexType pairedSteps[2] = {0, 0};

  private:
    static constexpr IndexType Half = InputDimensions / 2;
    static constexpr bool CanPair = OutputDimensions % 8 == 0 && Half % MaxSimdWidth == 0;
    // A layer of many inputs and a few vectors of outputs also keeps its
    // weights by groups of four inputs, for the pass of fused dot products.
    static constexpr bool HasColumns = InputDimensions >= 256 && OutputDimensions % 16 == 0;

    // The four weights of every output for inputs 4c to 4c + 3, output after
    // output, then the same for c + 1.
    alignas(CacheLineSize) int8_t columns[HasColumns ? OutputDimensions * InputDimensions : 1];

    template <typename V>
    const OutputType* propagate(const InputType* input, OutputType* output) const {
        if constexpr (HasColumns && V::FusedDot && OutputDimensions % (V::Width / 4) == 0)
            return propagate_columns<V>(input, output);
        if constexpr (CanPair && !V::FusedDot) {
            switch (pairedSteps[V::Width == 32]) {
            case 1: return propagate_paired<V, 1>(input, output);
            case 2: return propagate_paired<V, 2>(input, output);
            case 4: return propagate_paired<V, 4>(input, output);
            case 8: return propagate_paired<V, 8>(input, output);
            case 16: return propagate_paired<V, 16>(input, output);
            default: break;  // 0: the plain pass
            }
        }
        if constexpr (OutputDimensions % 8 == 0) {
            // Four rows share each input load; eight share the horizontal reduction.
            for (IndexType i = 0; i < OutputDimensions; i += 8) {
                typename V::Vec s[8];
                plain_rows<V>(input, i, s);
                plain_rows<V>(input, i + 4, s + 4);
                V::sum_32x8(s, biases + i, output + i);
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

    // The products of rows i to i + 3 with the input, not yet summed across lanes.
    template <typename V>
    void plain_rows(const InputType* input, IndexType i, typename V::Vec* s) const {
        const int8_t* row = weights + std::size_t(i) * InputDimensions;
        s[0] = s[1] = s[2] = s[3] = V::zero();
        for (IndexType j = 0; j < InputDimensions; j += V::Width) {
            const typename V::Vec in = V::load(input + j);
            for (IndexType r = 0; r < 4; ++r) s[r] = V::dot_add(s[r], in, V::load(row + r * InputDimensions + j));
        }
    }

    // Each group of four inputs, copied into every 32-bit lane, multiplies its
    // column of weights: the sums land in the outputs' own lanes, so no
    // horizontal reduction is needed. Four chains of sums keep the multiplier
    // busy; they are added at the end.
    template <typename V>
    const OutputType* propagate_columns(const InputType* input, OutputType* output) const {
        using Vec = typename V::Vec;
        constexpr IndexType Lanes = V::Width / 4, Groups = OutputDimensions / Lanes, Chains = 4;
        static_assert((InputDimensions / 4) % Chains == 0, "chains must tile the inputs");
        Vec acc[Chains][Groups];
        for (auto& chain : acc)
            for (Vec& a : chain) a = V::zero();
        for (IndexType c = 0; c < InputDimensions / 4; c += Chains)
            for (IndexType k = 0; k < Chains; ++k) {
                const Vec in = V::broadcast_32(input + 4 * (c + k));
                const int8_t* column = columns + std::size_t(c + k) * OutputDimensions * 4;
                for (IndexType g = 0; g < Groups; ++g)
                    acc[k][g] = V::dot_add(acc[k][g], in, V::load(column + g * V::Width));
            }
        for (IndexType g = 0; g < Groups; ++g) {
            Vec sum = V::load(biases + g * Lanes);
            for (IndexType k = 0; k < Chains; ++k) sum = V::add_32(sum, acc[k][g]);
            V::store(output + g * Lanes, sum);
        }
        return output;
    }

    // One step multiplies a vector of the first half of the input and the
    // vector Half bytes further on: each 16-bit lane gains in[m] w[m] +
    // in[m+1] w[m+1] and the same two terms at m + Half. Steps add up in 16
    // bits, Steps at a time, before one widening, which saves the multiplier
    // most of its widening work.
    template <typename V, IndexType Steps>
    const OutputType* propagate_paired(const uint8_t* input, OutputType* output) const {
        for (IndexType i = 0; i < OutputDimensions; i += 8) {
            typename V::Vec s[8];
            paired_rows<V, Steps>(input, i, s);
            paired_rows<V, Steps>(input, i + 4, s + 4);
            V::sum_32x8(s, biases + i, output + i);
        }
        return output;
    }

    // The paired pass of rows i to i + 3, not yet summed across lanes.
    template <typename V, IndexType Steps>
    void paired_rows(const uint8_t* input, IndexType i, typename V::Vec* s) const {
        using Vec = typename V::Vec;
        // Runs longer than the half are never chosen for this width.
        constexpr IndexType H = Half, D = InputDimensions, Run = std::min<IndexType>(Steps * V::Width, Half);
        static_assert(H % Run == 0, "runs must tile the half");
        const int8_t* row = weights + std::size_t(i) * InputDimensions;
        Vec s0 = V::zero(), s1 = V::zero(), s2 = V::zero(), s3 = V::zero();
        for (IndexType start = 0; start < H; start += Run) {
            Vec p0 = V::zero(), p1 = V::zero(), p2 = V::zero(), p3 = V::zero();
            // Unrolled further, the compiler keeps every input vector of
            // the run in registers across rows and spills them.
#pragma GCC unroll 2
            for (IndexType j = start; j < start + Run; j += V::Width) {
                const Vec a = V::load(input + j), b = V::load(input + H + j);
                p0 = V::add_16(p0, V::add_16(V::dot_pairs_16(a, V::load(row + j)),
                                             V::dot_pairs_16(b, V::load(row + H + j))));
                p1 = V::add_16(p1, V::add_16(V::dot_pairs_16(a, V::load(row + D + j)),
                                             V::dot_pairs_16(b, V::load(row + D + H + j))));
                p2 = V::add_16(p2, V::add_16(V::dot_pairs_16(a, V::load(row + 2 * D + j)),
                                             V::dot_pairs_16(b, V::load(row + 2 * D + H + j))));
                p3 = V::add_16(p3, V::add_16(V::dot_pairs_16(a, V::load(row + 3 * D + j)),
                                             V::dot_pairs_16(b, V::load(row + 3 * D + H + j))));
            }
            s0 = V::widen_add(s0, p0);
            s1 = V::widen_add(s1, p1);
            s2 = V::widen_add(s2, p2);
            s3 = V::widen_add(s3, p3);
        }
        s[0] = s0, s[1] = s1, s[2] = s2, s[3] = s3;
    }

    // With inputs at most 127, a lane of a run of `steps` steps on vectors of
    // `width` bytes stays within 16 bits when the magnitudes of its 4 * steps
    // weights sum to at most 32767 / 127. Trained networks keep their hidden
    // weights small enough for long runs; others take short runs or the plain
    // pass. Returns the longest run, a power of two, or 0 when none fits.
    IndexType longest_fitting_run(IndexType width) const {
        IndexType best = 0;
        for (IndexType steps = 1; steps * width <= Half && run_fits(steps, width); steps *= 2) best = steps;
        return best;
    }

    bool run_fits(IndexType steps, IndexType width) const {
        for (IndexType i = 0; i < OutputDimensions; ++i) {
            const int8_t* row = weights + std::size_t(i) * InputDimensions;
            for (IndexType start = 0; start < Half; start += steps * width)
                for (IndexType lane = 0; lane < width; lane += 2) {
                    int sum = 0;
                    for (IndexType s = 0; s < steps; ++s) {
                        const IndexType m = start + s * width + lane;
                        sum += std::abs(int(row[m])) + std::abs(int(row[m + 1])) + std::abs(int(row[m + Half])) +
                               std::abs(int(row[m + Half + 1]));
                    }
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

    template <typename Wide = Simd::Native>
    const OutputType* Propagate(const uint8_t* transformed, char* buffer) const {
        using V = Simd::Fitting<Wide, InputDimensions>;
        const auto* input = previous.template Propagate<Wide>(transformed, buffer + SelfBufferSize);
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

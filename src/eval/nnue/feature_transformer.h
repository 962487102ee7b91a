// The first layer: HalfKP features summed into one 256-wide accumulator per
// perspective, kept in the position's state records and updated from the
// pieces each move changed.
#pragma once

#include <cstdint>
#include <istream>

#include "board/types.h"
#include "eval/nnue/nnue_common.h"
#include "eval/nnue/simd.h"

class Position;

namespace Eval::NNUE {

struct RefreshTable;

class FeatureTransformer {
  public:
    using OutputType = uint8_t;
    static constexpr IndexType InputDimensions = FeatureCount;
    static constexpr IndexType OutputDimensions = TransformedDimensions;
    static constexpr std::size_t BufferSize = OutputDimensions * sizeof(OutputType);

    bool ReadParameters(std::istream& stream);

    // Brings both accumulators up to date, then writes the side to move's
    // clamped half followed by the other side's.
    template <typename V = Simd::Native>
    void Transform(const Position& pos, OutputType* output) const;

    template <typename V = Simd::Native>
    void UpdateAccumulator(const Position& pos, Color perspective) const;

    // Empties a thread's table for the weights now loaded.
    void reset_table(RefreshTable& table) const;

    alignas(CacheLineSize) int16_t biases[HalfDimensions];
    alignas(CacheLineSize) int16_t weights[HalfDimensions * InputDimensions];
};

}  // namespace Eval::NNUE

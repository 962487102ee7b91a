// The forward pass: transformer, two clipped hidden layers, one output.
#include "board/position.h"
#include "eval/nnue/evaluate_nnue.h"
#include "eval/nnue/nnue_file.h"

namespace Eval::NNUE {

Value evaluate(const Position& pos) {
    // Only reachable without parameters when a caller skipped verify().
    if (!feature_transformer || !network) return 0;

    alignas(CacheLineSize) uint8_t transformed[FeatureTransformer::BufferSize];
    alignas(CacheLineSize) char buffer[Network::BufferSize];

    feature_transformer->Transform(pos, transformed);
    const int32_t output = network->Propagate(transformed, buffer)[0];
    return Value(output / OutputScale);
}

}  // namespace Eval::NNUE

// The forward pass: transformer, two clipped hidden layers, one output.
#include "board/position.h"
#include "eval/nnue/evaluate_nnue.h"
#include "eval/nnue/halfkp.h"
#include "eval/nnue/nnue_file.h"

namespace Eval::NNUE {

Value evaluate(const Position& pos) {
    if (kb_network) return Value(kb_network->evaluate(pos));
    // Only reachable without parameters when a caller skipped verify().
    if (!feature_transformer || !network) return 0;

    alignas(CacheLineSize) uint8_t transformed[FeatureTransformer::BufferSize];
    alignas(CacheLineSize) char buffer[Network::BufferSize];

    feature_transformer->Transform(pos, transformed);
    const int32_t output = network->Propagate(transformed, buffer)[0];
    return Value(output / OutputScale);
}

void prefetch_changes(const Position& pos) {
    if (kb_network) return kb_network->prefetch_changes(pos);
    if (!feature_transformer) return;
    const DirtyPiece& dp = pos.state_info()->dirtyPiece;
    for (Color c : {White, Black}) {
        if (dp.piece[0] == make_piece(c, King)) continue;  // rebuilt from the refresh table
        Features::IndexList removed, added;
        Features::HalfKP::AppendChangedIndices(pos, dp, c, &removed, &added);
        for (const Features::IndexList* list : {&removed, &added})
            for (IndexType index : *list) {
                const int16_t* weights = feature_transformer->weights + std::size_t(index) * HalfDimensions;
                const auto* row = reinterpret_cast<const char*>(weights);
                for (std::size_t line = 0; line < HalfDimensions * sizeof(int16_t); line += CacheLineSize)
                    prefetch(row + line);
            }
    }
}

}  // namespace Eval::NNUE

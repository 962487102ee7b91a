// The forward pass: transformer, two clipped hidden layers, one output.
#include "board/position.h"
#include "eval/nnue/evaluate_nnue.h"
#include "eval/nnue/halfkp.h"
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

void prefetch_changes(const Position& pos) {
    if (!feature_transformer) return;
    const DirtyPiece& dp = pos.state_info()->dirtyPiece;
    for (Color c : {White, Black}) {
        if (dp.piece[0] == make_piece(c, King)) continue;  // rebuilt from the refresh table
        const Square ksq = pos.king_square(c);
        for (int i = 0; i < dp.dirtyCount; ++i) {
            const Piece pc = dp.piece[i];
            if (type_of(pc) == King) continue;
            for (Square s : {dp.from[i], dp.to[i]}) {
                if (s == NoSquare) continue;
                const std::size_t index = Features::HalfKP::make_index(c, s, pc, ksq);
                const int16_t* weights = feature_transformer->weights + index * HalfDimensions;
                const char* row = reinterpret_cast<const char*>(weights);
                for (std::size_t line = 0; line < HalfDimensions * sizeof(int16_t); line += CacheLineSize)
                    __builtin_prefetch(row + line);
            }
        }
    }
}

}  // namespace Eval::NNUE

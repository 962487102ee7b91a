// A search thread's memory of the last accumulator it built for every king
// square. A king move invalidates the incremental chain, but the thread has
// usually stood on the new king square a few moves before: starting from that
// accumulator and replaying only the pieces that differ costs a handful of
// rows where summing every piece costs thirty.
#pragma once

#include <cstdint>

#include "board/types.h"
#include "eval/nnue/nnue_common.h"

namespace Eval::NNUE {

// Bumped whenever a network is loaded, so that tables built with the old
// weights start over.
extern uint32_t networkGeneration;

struct RefreshTable {
    struct Entry {
        alignas(CacheLineSize) int16_t accumulation[HalfDimensions];
        Bitboard byPiece[PieceNb];  // the pieces that accumulation holds
    };

    Entry entries[ColorNb][SquareNb];
    // 0 never matches a loaded network: a new table starts empty.
    uint32_t generation = 0;
};

}  // namespace Eval::NNUE

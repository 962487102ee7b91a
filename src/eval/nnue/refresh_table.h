// A search thread's memory of the last accumulator it built for every king
// square. A king move invalidates the incremental chain, but the thread has
// usually stood on the new king square a few moves before: starting from that
// accumulator and replaying only the pieces that differ costs a handful of
// rows where summing every piece costs thirty.
#pragma once

#include <cstdint>
#include <cstring>

#include "board/types.h"
#include "eval/nnue/nnue_common.h"

namespace Eval::NNUE {

// Bumped whenever a network is loaded, so that tables built with the old
// weights start over.
extern uint32_t networkGeneration;

// One remembered accumulator of a network Dims wide.
template <IndexType Dims>
struct RefreshEntry {
    alignas(CacheLineSize) int16_t accumulation[Dims];
    Bitboard byPiece[PieceNb];  // the pieces that accumulation holds
};

struct RefreshTable {
    using Entry = RefreshEntry<HalfDimensions>;

    Entry entries[ColorNb][SquareNb];
    // 0 never matches a loaded network: a new table starts empty.
    uint32_t generation = 0;
};

// Sets every entry of a table to the biases alone, for the weights now loaded.
template <typename Table>
void reset_entries(Table& table, const int16_t* biases) {
    for (auto& group : table.entries)
        for (auto& entry : group) {
            std::memcpy(entry.accumulation, biases, sizeof(entry.accumulation));
            for (Bitboard& b : entry.byPiece) b = 0;
        }
    table.generation = networkGeneration;
}

}  // namespace Eval::NNUE

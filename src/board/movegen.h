// Move generation by kind, the legal move list and perft.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>

#include "board/types.h"

class Position;

template <GenType>
ExtMove* generate(const Position& pos, ExtMove* moveList);
template <>
ExtMove* generate<Legal>(const Position& pos, ExtMove* moveList);

// The legal moves of a position, generated on construction.
struct LegalMoveList {
    explicit LegalMoveList(const Position& pos) : last(generate<Legal>(pos, moveList)) {}
    const ExtMove* begin() const { return moveList; }
    const ExtMove* end() const { return last; }
    size_t size() const { return size_t(last - moveList); }
    bool contains(Move move) const { return std::find(begin(), end(), move) != end(); }

  private:
    ExtMove moveList[MaxMoves], *last;
};

namespace Perft {
// Leaf count of the legal move tree below pos, depth >= 2. When stop is given
// and becomes true the count ends early (and is then incomplete).
uint64_t perft(Position& pos, int depth, const std::atomic<bool>* stop = nullptr);
// The root count: reports each root move with its count, in list order, and
// returns the total. Depth 1 or less counts each legal move once. A stop
// request ends it after the current root move, which is not reported.
uint64_t root(Position& pos, int depth, const std::function<void(Move, uint64_t)>& report,
              const std::atomic<bool>* stop = nullptr);
}  // namespace Perft

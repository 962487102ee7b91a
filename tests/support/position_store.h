// Positions set from FENs, each with a state record of its own, for tests
// that keep several alive at once. The positions belong to the given
// evaluation state (none: the evaluation's caches are not used).
#pragma once

#include <deque>
#include <string>

#include "board/position.h"

namespace TestSupport {

class PositionStore {
  public:
    explicit PositionStore(Eval::ThreadState* owner = nullptr) : owner(owner) {}

    Position& add(const std::string& fen, bool chess960 = false) {
        states.emplace_back();
        positions.emplace_back();
        return positions.back().set(fen, chess960, &states.back(), owner);
    }

    // The same position with colours swapped and the board turned over.
    Position& flipped_copy(const Position& pos) {
        Position& p = add(pos.fen(), pos.is_chess960());
        p.flip();
        return p;
    }

  private:
    Eval::ThreadState* owner;
    std::deque<StateInfo> states;
    std::deque<Position> positions;
};

}  // namespace TestSupport

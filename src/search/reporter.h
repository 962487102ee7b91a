// What a search tells the outside world. The search hands over the facts
// (which lines, which move, which result) and formats nothing; whoever runs
// the engine installs a reporter that turns them into text. Without one the
// search is silent.
#pragma once

#include <cstdint>

#include "board/types.h"

class Position;

namespace Search {

class Reporter {
public:
    virtual ~Reporter() = default;
    // The principal variations of the thread searching `pos`, after a line of
    // `depth` finished or fell outside the window [alpha, beta].
    virtual void lines(const Position& /*pos*/, Depth /*depth*/, Value /*alpha*/, Value /*beta*/) {}
    // The root move the main thread starts on, counted from 1 over all lines.
    virtual void current_move(Depth /*depth*/, Move /*move*/, int /*moveNumber*/, bool /*chess960*/) {}
    // No legal move at the root: the score of the mate or stalemate.
    virtual void no_legal_moves(Value /*score*/) {}
    // The move played, and the reply expected (MoveNone when there is none).
    virtual void best_move(Move /*best*/, Move /*ponder*/, bool /*chess960*/) {}
    // "go perft": the leaves below one root move, then the total.
    virtual void perft_move(Move /*move*/, uint64_t /*count*/, bool /*chess960*/) {}
    virtual void perft_total(uint64_t /*nodes*/) {}
};

// The reporter every search uses; nullptr installs the silent one. Set while
// no search runs.
void set_reporter(Reporter* reporter);
Reporter& reporter();

}  // namespace Search

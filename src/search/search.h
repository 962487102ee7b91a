// The records the whole search passes around: the limits of a "go" command,
// the root moves with their scores and lines, and the per-ply search stack.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "board/types.h"
#include "search/movepick.h"
#include "tablebases/root_moves.h"
#include "util/clock.h"

class Position;

namespace Search {

// One record per ply. The root sits at index 7 of a thread's stack array so
// that a node may look up to 7 plies back without bounds checks.
struct Stack {
    Move* pvBuffer;
    PieceSquareHistory* followUp;
    int ply;
    Move currentMove;
    Move skipMove;
    Move killers[2];
    Value staticEval;
    int historyScore;
    int moveCount;
    bool inCheck;
    bool wasPv;
    bool tableHit;
};

// Records before the root, looked back on by the node search.
constexpr int StackPliesBeforeRoot = 7;
// Size of a thread's stack array: every ply a search can reach plus the
// records before the root and two below the deepest node.
constexpr int StackSize = MaxPly + 10;

// The limits of one "go" command. All zero for a bare "go".
struct LimitsType {
    LimitsType() {
        clock[White] = clock[Black] = increment[White] = increment[Black] = 0;
        moveTime = goTime = 0;
        movesToGo = depthLimit = mateLimit = perftDepth = infinite = 0;
        nodeLimit = 0;
    }

    // The clock counts only when the interface sent one.
    bool use_time_management() const { return clock[White] || clock[Black]; }

    std::vector<Move> searchMoves;
    TimePoint clock[ColorNb], increment[ColorNb], moveTime, goTime;
    int movesToGo, depthLimit, mateLimit, perftDepth, infinite;
    int64_t nodeLimit;
};

// Fills the reduction table for the current thread count (search.cpp).
void init();
// The full reset of search state: table, histories, tablebases (search.cpp).
void clear();

}  // namespace Search

// Time management: turns the clock of a "go" command into the time the
// search should normally use and the time it must never exceed.
#pragma once

#include <cstdint>

#include "board/types.h"
#include "search/search.h"
#include "search/thread.h"
#include "util/clock.h"

// The clock's settings, filled by the option handlers.
struct TimeSettings {
    TimePoint moveOverhead = 10;  // "Move Overhead"
    TimePoint slowMover = 100;    // "Slow Mover", in percent
    TimePoint nodesTime = 0;      // "nodestime": nodes a millisecond, 0 for the clock
    bool ponder = false;          // "Ponder"
};

class TimeManagement {
  public:
    TimeSettings settings;

    // Once per search, before the helper threads start: the budgets of the
    // side to move from the limits of the "go" (which stay as they are).
    void init(const Search::LimitsType& limits, Color us, int ply);

    // After the search: under "nodestime" the nodes left over, plus the
    // increment, carry to the next search.
    void carry_node_budget(uint64_t nodesSearched) {
        if (nodesPerMs) nodeBudget += increment - int64_t(nodesSearched);
    }

    TimePoint optimum() const { return targetTime; }
    TimePoint maximum() const { return hardLimit; }

    // Elapsed milliseconds, or nodes searched when the clock counts nodes.
    TimePoint time_used() const {
        return nodesPerMs ? TimePoint(Threads.total_nodes()) : now() - searchStart;
    }

    // Nodes standing in for the remaining time under "nodestime"; carried
    // from search to search, reset with the search state.
    int64_t nodeBudget = 0;
    TimePoint searchStart = 0;
    // Nodes a millisecond when the clock counts nodes ("nodestime"), else 0.
    TimePoint nodesPerMs = 0;
    TimePoint targetTime = 0;
    TimePoint hardLimit = 0;
    // The clock and increment of the side to move for this search, bounded,
    // and counted in nodes under "nodestime".
    TimePoint clock = 0;
    TimePoint increment = 0;
    // Whether the search runs on a clock: either side's, as the clock of the
    // side to move is counted here.
    bool usesClock = false;
};

// Defined in search/globals.cpp.
extern TimeManagement Time;

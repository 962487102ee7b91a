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

    // Once per search, before the helper threads start. May change limits
    // (the clock becomes a node count under "nodestime").
    void init(Search::LimitsType& limits, Color us, int ply);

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
};

// Defined in search/globals.cpp.
extern TimeManagement Time;

// Time management: turns the clock of a "go" command into the time the
// search should normally use and the time it must never exceed, and decides
// after each iteration whether the search goes on.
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

// What the time manager weighs after an iteration of the main thread.
struct IterationResult {
    Value bestValue;            // this iteration's score
    Value lastSearchScore;      // the best score of the last search
    Value earlierScore;         // the score of four iterations ago
    Depth finishedDepth;        // the last iteration that was not interrupted
    Depth lastBestMoveDepth;    // the iteration at which the best move last changed
    double lastTimeReduction;   // carried from the last search
    uint64_t bestMoveSwitches;  // of all threads during this iteration
    size_t threadCount;
    bool singleMove;            // only one legal move at the root
    bool pondering;
    bool deepeningAllowed;      // whether this iteration was allowed to deepen
    TimePoint used;             // time_used() after the iteration
};

// What the search does after an iteration.
enum class IterationVerdict {
    Deepen,              // the next iteration searches one ply deeper
    KeepDepth,           // past most of the time: search the same depth again
    StopAfterPonderhit,  // time is up, but a ponder search waits for "ponderhit"
    Stop,                // time is up
};

// Carried from iteration to iteration of one search.
struct IterationTimeState {
    double timeReduction = 1.0;
    double totalSwitches = 0.0;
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

    // Whether to go on after an iteration: more time when the score falls or
    // the best move keeps changing, less when it has long been stable.
    IterationVerdict after_iteration(const IterationResult& result, IterationTimeState& state) const;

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

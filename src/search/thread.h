// The search threads: each sleeps between searches, then searches the same
// root position as all the others, sharing only the transposition table.
#pragma once

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "board/position.h"
#include "eval/thread_state.h"
#include "search/movepick.h"
#include "search/search.h"
#include "search/settings.h"
#include "search/skill.h"
#include "util/host.h"

// Thread objects are 64-byte aligned so that the hot counters of two threads
// never share a cache line.
class alignas(64) Thread : public Eval::ThreadState {
    std::mutex threadMutex;
    std::condition_variable wakeup;

  public:
    explicit Thread(size_t idx);
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    virtual ~Thread();
    // Iterative deepening over the root moves (root.cpp).
    virtual void search();

    // Resets the history tables.
    void clear();
    void idle_loop();
#if defined(VOREL_ONE_THREAD)
    // One thread: the search runs here, on the caller's.
    void start_searching() {
        busy = true;
        if (!quitFlag) search();
        busy = false;
    }
#else
    void start_searching() {
        std::lock_guard<std::mutex> lk(threadMutex);
        busy = true;
        wakeup.notify_one();
    }
#endif
    void wait_for_search_finished() {
        std::unique_lock<std::mutex> lk(threadMutex);
        wakeup.wait(lk, [&] { return !busy; });
    }
    // Whether a search is under way, for the command loop.
    bool searching() {
        std::lock_guard<std::mutex> lk(threadMutex);
        return busy;
    }

    size_t index;
    bool quitFlag;
    bool busy;
    pthread_t nativeThread;

    size_t pvIndex = 0, pvEnd = 0;
    uint64_t tableHitAverage = 0;
    int selectiveDepth = 0;
    bool verifyingNull = false;
    std::atomic<uint64_t> nodes{0}, tablebaseHits{0}, bestMoveSwitches{0};

    Position rootPosition;
    StateInfo rootStateInfo;
    Search::RootMoves rootMoveList;
    Depth iterationDepth = 0, finishedDepth = 0;

    CounterMoveTable counterMoveTable;
    QuietHistory quietHistory;
    ShallowPlyHistory shallowPlyHistory;
    CaptureStats captureStats;
    // [side to move in check][move is a capture or promotion]
    FollowUpHistory followUpHistory[2][2];

    // Searches without pruning, extensions or reductions ("BruteForceSearch").
    bool fullSearch = false;
};

// The search thread a position belongs to: positions know their thread only as
// the evaluation state it owns.
inline Thread* thread_of(const Position& pos) { return static_cast<Thread*>(pos.this_thread()); }

// The first thread: controls the search, checks the clock and talks to the user.
class MainThread : public Thread {
  public:
    using Thread::Thread;

    // Book moves, starting the others, voting, learning, "bestmove" (root.cpp).
    void search() override;
    // Polled at every node of this thread: stops the search at a limit (timeman.cpp).
    void check_time();

    double lastTimeReduction = 1.0;
    Value lastBestScore = InfiniteValue;
    Value recentScores[4] = {0, 0, 0, 0};
    int checkCountdown = 0;
    bool stopAfterPonderhit = false;
    std::atomic_bool pondering{false};
};

// All search threads, the main thread first.
struct ThreadPool : public std::vector<Thread*> {
    void start_thinking(Position& pos, StateListPtr& gameStateList, const Search::LimitsType& limits,
                        bool ponderGo = false);
    // Resets every thread's histories and the main thread's carried-over state.
    void clear();
    // Rebuilds the pool with n threads (0: just destroys it).
    void set(size_t n);
    // The last n threads search full width.
    void setFull(size_t n);

    MainThread* main() const { return static_cast<MainThread*>(front()); }
    uint64_t total_nodes() const { return accumulate(&Thread::nodes); }
    uint64_t total_tablebase_hits() const { return accumulate(&Thread::tablebaseHits); }

    // The thread whose result is played, by vote.
    Thread* get_best_thread() const;
    // Wakes every thread but the main thread.
    void start_searching();
    // Waits for every thread but the main thread.
    void wait_for_search_finished() const;

    std::atomic_bool stopSearch{false}, allowDeepening{true};
    // The settings and the limits of the running search, copied by
    // start_thinking and read-only from then on (the time manager keeps its
    // own clock).
    Search::Settings settings;
    Search::LimitsType limits;
    // The strength it plays at; a weakened one widens "MultiPV" in the
    // settings above to the lines it chooses from.
    Search::Skill skill;
    // Its node budget, 0 at full strength.
    int64_t skillNodes = 0;

  private:
    StateListPtr gameStates;

    uint64_t accumulate(std::atomic<uint64_t> Thread::*member) const {
        uint64_t sum = 0;
        for (Thread* th : *this)
            sum += (th->*member).load(std::memory_order_relaxed);
        return sum;
    }
};

// Defined in search/globals.cpp.
extern ThreadPool Threads;

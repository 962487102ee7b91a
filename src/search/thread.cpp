#include "search/thread.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <map>

#include "board/movegen.h"
#include "search/settings.h"
#include "search/tt.h"
#include "tablebases/tbprobe.h"

namespace {

// Search threads recurse deeply; the platform default is often smaller.
constexpr size_t SearchThreadStackSize = 8 * 1024 * 1024;

// Votes of a thread grow with its depth and its margin over the worst score.
constexpr int VoteScoreOffset = 14;

template <class T, void (T::*Member)()>
void* start_routine(void* arg) {
    (static_cast<T*>(arg)->*Member)();
    return nullptr;
}

}  // namespace

Thread::Thread(size_t idx) : index(idx), quitFlag(false), busy(true) {
#if defined(VOREL_ONE_THREAD)
    busy = false;
    return;
#endif
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, SearchThreadStackSize);
    const int rc = pthread_create(&nativeThread, &attr, start_routine<Thread, &Thread::idle_loop>, this);
    pthread_attr_destroy(&attr);

    // Without the thread the wait below would never end.
    if (rc) {
        std::cerr << "Failed to create search thread " << idx << "." << std::endl;
        std::exit(1);
    }

    wait_for_search_finished();
}

Thread::~Thread() {
    quitFlag = true;
    start_searching();
#if !defined(VOREL_ONE_THREAD)
    pthread_join(nativeThread, nullptr);
#endif
}

void Thread::clear() {
    counterMoveTable.fill(MoveNone);
    quietHistory.fill(0);
    shallowPlyHistory.fill(0);
    captureStats.fill(0);

    // The [no piece][square 0] table stands in for the plies before the root
    // and for null moves; -1 keeps it from looking like a good follow-up.
    for (auto& byCheck : followUpHistory)
        for (FollowUpHistory& table : byCheck) {
            for (auto& byPiece : table)
                for (PieceSquareHistory& h : byPiece)
                    h.fill(0);
            table[NoPiece][0].fill(-1);
        }
}

void Thread::idle_loop() {
    while (true) {
        std::unique_lock<std::mutex> lk(threadMutex);
        busy = false;
        wakeup.notify_one();
        wakeup.wait(lk, [&] { return busy; });

        if (quitFlag)
            return;

        lk.unlock();
        search();
    }
}

void ThreadPool::set(size_t n) {
    if (!empty()) {
        main()->wait_for_search_finished();
        while (!empty()) {
            delete back();
            pop_back();
        }
    }

    if (n > 0) {
        push_back(new MainThread(0));
        while (size() < n)
            push_back(new Thread(size()));

        clear();
        TT.resize(Search::settings.hashMb);
        Search::init();
    }
}

void ThreadPool::setFull(size_t n) {
    const size_t s = size();
    for (size_t i = 0; i < s; ++i)
        (*this)[i]->fullSearch = i + n >= s;
}

void ThreadPool::clear() {
    for (Thread* th : *this)
        th->clear();

    if (empty())
        return;

    main()->checkCountdown = 0;
    main()->lastBestScore = InfiniteValue;
    main()->lastTimeReduction = 1.0;
}

void ThreadPool::start_thinking(Position& pos, StateListPtr& gameStateList, const Search::LimitsType& limits,
                                bool ponderGo) {
    main()->wait_for_search_finished();

    main()->stopAfterPonderhit = stopSearch = false;
    allowDeepening = true;
    main()->pondering = ponderGo;
    this->limits = limits;
    settings = Search::settings;
    skill = Search::Skill::of(settings, limits);
    skillNodes = 0;
    if (skill.weakened()) {
        skillNodes = skill.node_budget();
        settings.multiPV = int(std::max(size_t(settings.multiPV), skill.lines()));
        settings.multiPVSearch = 0;
    }

    Search::RootMoves rootMoves;
    for (const ExtMove& m : LegalMoveList(pos))
        if (limits.searchMoves.empty() ||
            std::count(limits.searchMoves.begin(), limits.searchMoves.end(), m.move))
            rootMoves.emplace_back(m.move);

    if (!rootMoves.empty())
        Tablebases::rank_root_moves(pos, rootMoves);

    // A second "go" without a new "position" keeps the list already held.
    if (gameStateList)
        gameStates = std::move(gameStateList);

    for (Thread* th : *this) {
        th->nodes = th->tablebaseHits = th->bestMoveSwitches = 0;
        th->verifyingNull = false;
        th->iterationDepth = th->finishedDepth = 0;
        th->rootMoveList = rootMoves;
        th->rootPosition.set(pos.fen(), pos.is_chess960(), &th->rootStateInfo, th);
        // The game's own record links back through the game, so repetitions
        // of earlier positions are seen from the root.
        if (gameStates && !gameStates->empty())
            th->rootStateInfo = gameStates->back();
    }

    main()->start_searching();
}

void ThreadPool::start_searching() {
    for (Thread* th : *this)
        if (th != front())
            th->start_searching();
}

void ThreadPool::wait_for_search_finished() const {
    for (Thread* th : *this)
        if (th != front())
            th->wait_for_search_finished();
}

// Each thread votes for its best move with weight growing with its depth and
// its score's margin over the worst thread; a mate found outranks the vote.
Thread* ThreadPool::get_best_thread() const {
    Thread* bestThread = front();
    std::map<Move, int64_t> votes;
    Value minScore = NoneValue;

    for (Thread* th : *this)
        minScore = std::min(minScore, th->rootMoveList[0].score);

    for (Thread* th : *this)
        votes[th->rootMoveList[0].line[0]] +=
            int64_t(th->rootMoveList[0].score - minScore + VoteScoreOffset) * int64_t(th->finishedDepth);

    for (Thread* th : *this) {
        const Value bestScore = bestThread->rootMoveList[0].score;
        const Value score = th->rootMoveList[0].score;

        if (std::abs(bestScore) >= TbWinInMaxPly) {
            if (score > bestScore)
                bestThread = th;
        } else if (score >= TbWinInMaxPly)
            bestThread = th;
        else if (score > TbLossInMaxPly &&
                 votes[th->rootMoveList[0].line[0]] > votes[bestThread->rootMoveList[0].line[0]])
            bestThread = th;
    }

    return bestThread;
}

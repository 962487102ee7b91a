// The root control of one "go": the main thread's books, voting, learning and
// "bestmove", every thread's iterative deepening with aspiration windows; the
// lines it reports go to the installed Search::Reporter.
#include "search/search.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

#include "board/movegen.h"
#include "board/position.h"
#include "eval/evaluate.h"
#include "eval/nnue/evaluate_nnue.h"
#include "learning/experience.h"
#include "learning/experience_book.h"
#include "learning/polybook.h"
#include "search/movepick.h"
#include "search/node_search.h"
#include "search/params.h"
#include "search/reporter.h"
#include "search/settings.h"
#include "search/thread.h"
#include "search/timeman.h"
#include "search/tt.h"
#include "tablebases/tbprobe.h"
#include "util/clock.h"

using namespace Search;
using namespace Search::Params;

void Search::clear() {
    if (Search::settings.neverClearHash) return;

    Threads.main()->wait_for_search_finished();

    Time.nodeBudget = 0;
    TT.clear();
    Threads.clear();
    Tablebases::init(Tablebases::settings.path);

    // Records added since the last save would be lost by a reset of the
    // game, so they are written (and the file loaded again if it failed to load).
    Experience::reload();
    Experience::resume_learning();
}

namespace {

// "go perft": counts the leaves below every root move instead of searching.
void run_perft(MainThread& mainThread) {
    Position& pos = mainThread.rootPosition;
    const bool chess960 = pos.is_chess960();
    uint64_t total = Perft::root(pos, Threads.limits.perftDepth, [chess960](Move m, uint64_t count) {
        reporter().perft_move(m, count, chess960);
    }, &Threads.stopSearch);
    mainThread.nodes.store(total, std::memory_order_relaxed);
    reporter().perft_total(total);
}

// The move of the Polyglot books (when "OwnBook" is on) or else of the
// experience book; MoveNone when neither knows the position.
Move book_move(Position& pos, const Search::Settings& settings) {
    Move move = MoveNone;
    if (settings.ownBook) {
        move = polybook.probe(pos);
        if (!move) move = polybook2.probe(pos);
    }
    if (!move) move = experience_book_move(pos);
    return move;
}

// Puts the move first in every thread's root moves: it is played unsearched.
void put_first_everywhere(Move move) {
    for (Thread* th : Threads) {
        auto it = std::find(th->rootMoveList.begin(), th->rootMoveList.end(), move);
        if (it != th->rootMoveList.end()) std::swap(th->rootMoveList[0], *it);
    }
}

// Learning: the move played, and the moves the other threads preferred (for
// each move the deepest of them, scores of equal depth averaged).
void learn_from_search(const Position& pos, const Thread& bestThread) {
    const Key rootKey = pos.key();
    const RootMove& best = bestThread.rootMoveList[0];
    Experience::add_pv_experience(rootKey, best.line[0], best.score, bestThread.finishedDepth);

    struct UniqueMoveInfo {
        Move move;
        int depth;
        int scoreSum;
        int count;
    };
    std::map<Move, UniqueMoveInfo> others;
    for (Thread* th : Threads) {
        const RootMove& rm = th->rootMoveList[0];
        if (rm.line[0] == best.line[0]) continue;
        auto it = others.find(rm.line[0]);
        if (it == others.end())
            others.emplace(rm.line[0], UniqueMoveInfo{rm.line[0], th->finishedDepth, rm.score, 1});
        else if (it->second.depth < th->finishedDepth)
            it->second = UniqueMoveInfo{rm.line[0], th->finishedDepth, rm.score, 1};
        else if (it->second.depth == th->finishedDepth) {
            it->second.scoreSum += rm.score;
            it->second.count += 1;
        }
    }
    for (const auto& [move, info] : others)
        Experience::add_multipv_experience(rootKey, move, info.scoreSum / info.count, info.depth);

    if (Experience::is_game_decided(pos, best.score)) {
        Experience::save();
        Experience::pause_learning();
    }
}

// A new seed for every weakened search, so that games differ.
uint64_t skill_seed(const Position& pos) {
    static uint64_t searches = 0;
    return uint64_t(now()) * 0x9E3779B97F4A7C15ULL ^ pos.key() ^ ++searches;
}

// "bestmove", with a ponder move from the table when the line is short.
void print_bestmove(Position& pos, std::vector<Move>& line) {
    const bool chess960 = pos.is_chess960();
    if (line.size() < 2 && line[0] != MoveNone) {
        StateInfo st;
        pos.do_move(line[0], st);
        bool found;
        TTEntry* tte = TT.probe(pos.key(), found);
        if (found) {
            Move reply = tte->move();
            if (reply && LegalMoveList(pos).contains(reply)) line.push_back(reply);
        }
        pos.undo_move(line[0]);
    }

    reporter().best_move(line[0], line.size() >= 2 ? line[1] : MoveNone, chess960);
}

}  // namespace

// The main thread runs one "go": books first, then the search on all
// threads, then voting, learning and the "bestmove" line.
void MainThread::search() {
    if (Threads.limits.perftDepth) {
        run_perft(*this);
        return;
    }

    // Budgets, table age and per-search settings
    Experience::wait_for_loading_finished();
    Time.init(Threads.limits, rootPosition.side_to_move(), rootPosition.game_ply());
    TT.advance_age(Threads.limits.infinite);
    Eval::NNUE::verify();
    const Search::Settings& settings = Threads.settings;
    varietyValue = settings.variety;

    Move bookMove = MoveNone;

    // Mate or stalemate at the root: nothing to search
    if (rootMoveList.empty()) {
        rootMoveList.emplace_back(MoveNone);
        reporter().no_legal_moves(rootPosition.checkers() ? -MateValue : DrawValue);
    } else {
        // Opening books and the experience book, except in analysis or mate
        // search, and except below full strength: a book plays like a master
        if (!Threads.limits.infinite && !Threads.limits.mateLimit && !Threads.skill.weakened())
            bookMove = book_move(rootPosition, settings);

        if (bookMove && std::count(rootMoveList.begin(), rootMoveList.end(), bookMove))
            put_first_everywhere(bookMove);
        else {
            Threads.start_searching();
            Thread::search();
        }
    }

    // A ponder or infinite search may end only on "stop" or "ponderhit"
    while (!Threads.stopSearch.load(std::memory_order_acquire) &&
           (pondering.load(std::memory_order_acquire) || Threads.limits.infinite)) {
        Host::let_events_in();  // where this is the only thread, "stop" comes in here
        std::this_thread::yield();
    }

    Threads.stopSearch.store(true, std::memory_order_release);
    Threads.wait_for_search_finished();

    // With "nodestime" the budget carries the unused nodes to the next move
    Time.carry_node_budget(Threads.total_nodes());

    // Best thread by vote, unless lines or depth were asked for
    Thread* bestThread = this;
    if (settings.multiPV == 1 && !Threads.limits.depthLimit && rootMoveList[0].line[0] != MoveNone)
        bestThread = Threads.get_best_thread();

    // A searched move deep enough is worth remembering; a weakened search's
    // moves are not the engine's best, so it learns nothing
    const bool searchedMove = !bookMove && !Experience::is_learning_paused() && !Threads.skill.weakened() &&
                              !rootPosition.is_chess960() && bestThread->finishedDepth >= LearningMinDepth;
    if (searchedMove && !Experience::settings.readonly) learn_from_search(rootPosition, *bestThread);

    // The game's moves, for learning from how it ends; analysis tells nothing
    // about the engine's own play
    {
        const RootMove& best = bestThread->rootMoveList[0];
        const bool learnable =
            searchedMove && !Threads.limits.infinite && !settings.analyseMode && !Threads.limits.mateLimit;
        Experience::note_search(rootPosition, best.line[0], bookMove ? NoneValue : best.score,
                                bestThread->finishedDepth, learnable);
    }

    // Carried to the next search for its time decisions
    lastBestScore = bestThread->rootMoveList[0].score;

    // The voted line is shown when it is not the one already printed
    if (bestThread != this)
        reporter().lines(bestThread->rootPosition, bestThread->finishedDepth, -InfiniteValue, InfiniteValue);

    // Below full strength one of the lines searched is played
    size_t played = 0;
    if (Threads.skill.weakened() && !bookMove && rootMoveList[0].line[0] != MoveNone)
        played = Threads.skill.pick(rootMoveList, size_t(settings.multiPV), skill_seed(rootPosition));

    print_bestmove(rootPosition, bestThread->rootMoveList[played].line);
}

namespace {

// Contempt for the side to move at the root, in internal units; in analysis
// "Analysis Contempt" says whose side it takes.
int root_contempt(const Search::Settings& settings, Color us) {
    int ct = settings.contempt * ContemptToInternal / 100;
    if (Threads.limits.infinite || settings.analyseMode) {
        if (settings.analysisContempt == AnalysisContempt::Off)
            ct = 0;
        else if (settings.analysisContempt == AnalysisContempt::White && us == Black)
            ct = -ct;
        else if (settings.analysisContempt == AnalysisContempt::Black && us == White)
            ct = -ct;
    }
    return ct;
}

// Contempt as an evaluation bias, from White's point of view.
Score contempt_bias(int ct, Color us) { return us == White ? make_score(ct, ct / 2) : -make_score(ct, ct / 2); }

// The aspiration window, kept from line to line and iteration to iteration.
struct Window {
    Value alpha = -InfiniteValue, beta = InfiniteValue, delta = -InfiniteValue;
};

// One principal variation (the thread's pvIndex) at one depth: a narrow
// window around the last score, and contempt that fades as the score moves
// away from equality, the window widened until the score falls inside it.
Value search_line(Thread& th, MainThread* mainThread, Stack* ss, Window& w, int ct,
                  const Search::Settings& settings, Depth searchDepth, size_t multiPV) {
    Search::RootMoves& rootMoves = th.rootMoveList;
    const Color us = th.rootPosition.side_to_move();

    // Selective depth is per line
    th.selectiveDepth = 0;

    if (th.iterationDepth >= AspirationMinDepth) {
        Value prev = rootMoves[th.pvIndex].priorScore;
        w.delta = AspirationDelta;
        w.alpha = std::max(prev - w.delta, -InfiniteValue);
        w.beta = std::min(prev + w.delta, InfiniteValue);

        int dct = settings.dynamicContempt
                      ? ct + ((DynamicContemptBase - ct / 2) * prev / (std::abs(prev) + DynamicContemptSoftness))
                      : ct;
        th.contemptScore = contempt_bias(dct, us);
    }

    while (true) {
        Value bestValue = search_root(th.rootPosition, ss, w.alpha, w.beta, searchDepth);

        std::stable_sort(rootMoves.begin() + th.pvIndex, rootMoves.begin() + th.pvEnd);

        if (Threads.stopSearch.load(std::memory_order_relaxed)) return bestValue;

        if (mainThread && multiPV == 1 && (bestValue <= w.alpha || bestValue >= w.beta) &&
            Time.time_used() > InfoLineDelayMs)
            reporter().lines(th.rootPosition, th.iterationDepth, w.alpha, w.beta);

        // A window already open to the end of the range on the side it
        // failed cannot widen further: searching again would return
        // the same bound for ever.
        if ((bestValue <= w.alpha && w.alpha <= -InfiniteValue) || (bestValue >= w.beta && w.beta >= InfiniteValue))
            return bestValue;

        if (bestValue <= w.alpha) {
            w.beta = (w.alpha + w.beta) / 2;
            w.alpha = std::max(bestValue - w.delta, -InfiniteValue);
            if (mainThread) mainThread->stopAfterPonderhit = false;
        } else if (bestValue >= w.beta)
            w.beta = std::min(bestValue + w.delta, InfiniteValue);
        else
            return bestValue;

        // Capped at the whole score range, so the step cannot overflow
        // however often the window keeps failing.
        w.delta = std::min(Value(w.delta + w.delta / 4 + 5), InfiniteValue);
    }
}

// The main thread after an iteration: the time manager decides whether to
// stop, to search the same depth again or to deepen.
void decide_on_time(MainThread& mainThread, Value bestValue, Value earlierScore, Depth lastBestMoveDepth,
                    IterationTimeState& state) {
    uint64_t switches = 0;
    for (Thread* th : Threads) switches += th->bestMoveSwitches.exchange(0, std::memory_order_relaxed);

    IterationResult result;
    result.bestValue = bestValue;
    result.lastSearchScore = mainThread.lastBestScore;
    result.earlierScore = earlierScore;
    result.finishedDepth = mainThread.finishedDepth;
    result.lastBestMoveDepth = lastBestMoveDepth;
    result.lastTimeReduction = mainThread.lastTimeReduction;
    result.bestMoveSwitches = switches;
    result.threadCount = Threads.size();
    result.singleMove = mainThread.rootMoveList.size() == 1;
    result.pondering = mainThread.pondering.load(std::memory_order_relaxed);
    result.deepeningAllowed = Threads.allowDeepening.load(std::memory_order_relaxed);
    result.used = Time.time_used();

    switch (Time.after_iteration(result, state)) {
    case IterationVerdict::StopAfterPonderhit:
        mainThread.stopAfterPonderhit = true;
        break;
    case IterationVerdict::Stop:
        Threads.stopSearch.store(true, std::memory_order_release);
        break;
    case IterationVerdict::KeepDepth:
        Threads.allowDeepening.store(false, std::memory_order_relaxed);
        break;
    case IterationVerdict::Deepen:
        Threads.allowDeepening.store(true, std::memory_order_relaxed);
        break;
    }
}

// Whether the main thread's iteration confirmed what the experience file
// knows of the root: its deepest record, at least as deep as this search got,
// has this search's move and about its score. The time is then better spent
// later in the game. Not where the record's 50-move or repetition state may
// have been another, nor in analysis, with several lines or below full
// strength, where the search is not after the move alone.
bool known_from_experience(const MainThread& mainThread, Value bestValue) {
    const Position& pos = mainThread.rootPosition;
    const Search::Settings& settings = Threads.settings;
    if (!Experience::enabled() || mainThread.finishedDepth < KnownMoveMinDepth || settings.multiPV != 1 ||
        settings.analyseMode || Threads.limits.infinite || Threads.skill.weakened() ||
        pos.halfmove_clock() >= TableCutMaxClock || pos.state_info()->repetition || pos.has_game_cycle(MaxPly))
        return false;

    const Experience::ExpEntryEx* deepest = nullptr;
    for (const Experience::ExpEntryEx* e = Experience::probe(pos.key()); e; e = e->next)
        if (!deepest || e->depth > deepest->depth || (e->depth == deepest->depth && e->value > deepest->value))
            deepest = e;

    return deepest && deepest->depth >= mainThread.finishedDepth &&
           Move(deepest->move) == mainThread.rootMoveList[0].line[0] &&
           std::abs(bestValue - deepest->value) <= KnownMoveMargin;
}

}  // namespace

// Iterative deepening on one thread: one aspiration-window search per depth
// and per principal variation; the main thread also decides when to stop.
void Thread::search() {
    // Stack: seven records before the root let the search look back freely
    Stack stack[MaxPly + 10];
    Move rootPv[MaxPly + 1];
    Stack* ss = stack + 7;
    std::memset(stack, 0, 10 * sizeof(Stack));
    for (int i = 7; i > 0; --i) (ss - i)->followUp = &followUpHistory[0][0][NoPiece][0];
    ss->pvBuffer = rootPv;
    rootPv[0] = MoveNone;

    MainThread* mainThread = (this == Threads.main() ? Threads.main() : nullptr);
    const Color us = rootPosition.side_to_move();

    // Recent scores for the falling-evaluation rule
    if (mainThread) {
        Value start = mainThread->lastBestScore == InfiniteValue ? DrawValue : mainThread->lastBestScore;
        for (Value& v : mainThread->recentScores) v = start;
    }

    // The root of this search is two plies below the last one's
    std::memcpy(&shallowPlyHistory[0], &shallowPlyHistory[2], 2 * sizeof(shallowPlyHistory[0]));
    std::memset(&shallowPlyHistory[2], 0, 2 * sizeof(shallowPlyHistory[0]));

    // Number of lines
    const Search::Settings& settings = Threads.settings;
    size_t multiPV = size_t(settings.multiPV);
    if (settings.multiPVSearch) multiPV = size_t(1) << settings.multiPVSearch;
    multiPV = std::min(multiPV, rootMoveList.size());

    // Table hit rate starts from its neutral value
    tableHitAverage = TableHitAverageStart;

    const int ct = root_contempt(settings, us);
    contemptScore = contempt_bias(ct, us);

    // Window, best-move tracking and time-use state of the iterations
    Window window;
    Value bestValue = -InfiniteValue;
    Move lastBestMove = MoveNone;
    Depth lastBestMoveDepth = 0;
    int searchAgain = 0;
    IterationTimeState timeState;
    int ringIndex = 0;

    // Deepen until stopped
    while (++iterationDepth < MaxPly && !Threads.stopSearch.load(std::memory_order_relaxed)) {
        // A fixed depth ends the deepening
        if (mainThread && Threads.limits.depthLimit && iterationDepth > Threads.limits.depthLimit) break;

        // The scores of the last iteration order the moves and centre the windows
        for (RootMove& rm : rootMoveList) rm.priorScore = rm.score;
        size_t pvFirst = 0;
        pvIndex = pvEnd = 0;

        // Past most of its time the main thread keeps the depth instead of deepening
        if (!Threads.allowDeepening.load(std::memory_order_relaxed)) ++searchAgain;

        // One aspiration search per line
        for (pvIndex = 0; pvIndex < multiPV && !Threads.stopSearch.load(std::memory_order_relaxed);
             ++pvIndex) {
            // Moves of one tablebase rank are searched as a group
            if (pvIndex == pvEnd) {
                pvFirst = pvEnd;
                for (pvEnd++; pvEnd < rootMoveList.size(); pvEnd++)
                    if (rootMoveList[pvEnd].tableRank != rootMoveList[pvFirst].tableRank) break;
            }

            bestValue = search_line(*this, mainThread, ss, window, ct, settings, iterationDepth - searchAgain, multiPV);

            // Lines searched so far stay ordered by score
            std::stable_sort(rootMoveList.begin() + pvFirst, rootMoveList.begin() + pvIndex + 1);

            // Report the line
            if (mainThread && (Threads.stopSearch.load(std::memory_order_relaxed) || pvIndex + 1 == multiPV ||
                               Time.time_used() > InfoLineDelayMs))
                reporter().lines(rootPosition, iterationDepth, window.alpha, window.beta);
        }

        // An interrupted iteration does not count
        if (!Threads.stopSearch.load(std::memory_order_relaxed)) finishedDepth = iterationDepth;

        // Depth at which the best move last changed
        if (rootMoveList[0].line[0] != lastBestMove) {
            lastBestMove = rootMoveList[0].line[0];
            lastBestMoveDepth = iterationDepth;
        }

        // The mate asked for has been found (compared in moves: the limit
        // may be any int, and doubled it could wrap)
        if (Threads.limits.mateLimit && bestValue >= MateInMaxPly && (MateValue - bestValue + 1) / 2 <= Threads.limits.mateLimit)
            Threads.stopSearch.store(true, std::memory_order_release);

        // Time: spend more when the score falls or the best move keeps changing
        if (mainThread && Time.usesClock && !Threads.stopSearch.load(std::memory_order_relaxed) &&
            !mainThread->stopAfterPonderhit)
            decide_on_time(*mainThread, bestValue, mainThread->recentScores[ringIndex], lastBestMoveDepth, timeState);

        // A move the experience file already knows is played without more thought
        if (mainThread && Time.usesClock && !Threads.stopSearch.load(std::memory_order_relaxed) &&
            !mainThread->pondering.load(std::memory_order_relaxed) && known_from_experience(*mainThread, bestValue))
            Threads.stopSearch.store(true, std::memory_order_release);

        // Remember this iteration's score for the falling-evaluation rule
        if (mainThread) {
            mainThread->recentScores[ringIndex] = bestValue;
            ringIndex = (ringIndex + 1) % 4;
        }
    }

    // Carry the time reduction over to the next search
    if (mainThread) mainThread->lastTimeReduction = timeState.timeReduction;
}

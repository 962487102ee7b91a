// The root control of one "go": the main thread's books, voting, learning and
// "bestmove", every thread's iterative deepening with aspiration windows, and
// the "info" lines of the principal variations.
#include "search/search.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include "board/movegen.h"
#include "board/position.h"
#include "eval/evaluate.h"
#include "eval/nnue/evaluate_nnue.h"
#include "board/uci_text.h"
#include "learning/experience.h"
#include "learning/experience_book.h"
#include "learning/polybook.h"
#include "search/movepick.h"
#include "search/node_search.h"
#include "search/params.h"
#include "search/settings.h"
#include "search/thread.h"
#include "search/timeman.h"
#include "search/tt.h"
#include "tablebases/tbprobe.h"
#include "util/clock.h"
#include "util/sync_out.h"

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

// The main thread runs one "go": books first, then the search on all
// threads, then voting, learning and the "bestmove" line.
void MainThread::search() {
    // A perft request only counts moves
    if (Threads.limits.perftDepth) {
        const bool chess960 = rootPosition.is_chess960();
        uint64_t total = Perft::root(rootPosition, Threads.limits.perftDepth, [chess960](Move m, uint64_t count) {
            sync_cout << UCI::move(m, chess960) << ": " << count << sync_endl;
        }, &Threads.stopSearch);
        nodes.store(total, std::memory_order_relaxed);
        sync_cout << "\nNodes searched: " << total << "\n" << sync_endl;
        return;
    }

    // Budgets, table age and per-search settings
    Experience::wait_for_loading_finished();
    Color us = rootPosition.side_to_move();
    Time.init(Threads.limits, us, rootPosition.game_ply());
    TT.advance_age(Threads.limits.infinite);
    Eval::NNUE::verify();
    const Search::Settings& settings = Threads.settings;
    varietyValue = settings.variety;

    Move bookMove = MoveNone;

    // Mate or stalemate at the root: nothing to search
    if (rootMoveList.empty()) {
        rootMoveList.emplace_back(MoveNone);
        sync_cout << "info depth 0 score "
                  << UCI::value(rootPosition.checkers() ? -MateValue : DrawValue, DrawValue) << sync_endl;
    } else {
        bool searchSkipped = false;

        // Opening books and the experience book, except in analysis or mate search
        if (!Threads.limits.infinite && !Threads.limits.mateLimit) {
            if (settings.ownBook) {
                bookMove = polybook.probe(rootPosition);
                if (!bookMove) bookMove = polybook2.probe(rootPosition);
            }
            if (!bookMove) bookMove = experience_book_move(rootPosition);

            if (bookMove && std::count(rootMoveList.begin(), rootMoveList.end(), bookMove)) {
                for (Thread* th : Threads) {
                    auto it = std::find(th->rootMoveList.begin(), th->rootMoveList.end(), bookMove);
                    if (it != th->rootMoveList.end()) std::swap(th->rootMoveList[0], *it);
                }
                searchSkipped = true;
            }
        }

        // Search on every thread
        if (!searchSkipped) {
            Threads.start_searching();
            Thread::search();
        }
    }

    // A ponder or infinite search may end only on "stop" or "ponderhit"
    while (!Threads.stopSearch.load(std::memory_order_acquire) &&
           (pondering.load(std::memory_order_acquire) || Threads.limits.infinite))
        std::this_thread::yield();

    Threads.stopSearch.store(true, std::memory_order_release);
    Threads.wait_for_search_finished();

    // With "nodestime" the budget carries the unused nodes to the next move
    Time.carry_node_budget(Threads.total_nodes());

    // Best thread by vote, unless lines or depth were asked for
    Thread* bestThread = this;
    if (settings.multiPV == 1 && !Threads.limits.depthLimit && rootMoveList[0].line[0] != MoveNone)
        bestThread = Threads.get_best_thread();

    // Learning: the move played, and the moves the other threads preferred
    if (!bookMove && !Experience::is_learning_paused() && !rootPosition.is_chess960() &&
        !Experience::settings.readonly && bestThread->finishedDepth >= LearningMinDepth) {
        const Key rootKey = rootPosition.key();
        const RootMove& best = bestThread->rootMoveList[0];
        Experience::add_pv_experience(rootKey, best.line[0], best.score, bestThread->finishedDepth);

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

        if (Experience::is_game_decided(rootPosition, best.score)) {
            Experience::save();
            Experience::pause_learning();
        }
    }

    // Carried to the next search for its time decisions
    lastBestScore = bestThread->rootMoveList[0].score;

    // The voted line is shown when it is not the one already printed
    if (bestThread != this && !settings.quiet)
        sync_cout << UCI::pv(bestThread->rootPosition, bestThread->finishedDepth, -InfiniteValue,
                             InfiniteValue)
                  << sync_endl;

    // "bestmove", with a ponder move from the table when the line is short
    std::vector<Move>& line = bestThread->rootMoveList[0].line;
    const bool chess960 = rootPosition.is_chess960();
    if (line.size() < 2 && line[0] != MoveNone) {
        StateInfo st;
        rootPosition.do_move(line[0], st);
        bool found;
        TTEntry* tte = TT.probe(rootPosition.key(), found);
        if (found) {
            Move reply = tte->move();
            if (reply && LegalMoveList(rootPosition).contains(reply)) line.push_back(reply);
        }
        rootPosition.undo_move(line[0]);
    }

    sync_cout << "bestmove " << UCI::move(line[0], chess960);
    if (line.size() >= 2) std::cout << " ponder " << UCI::move(line[1], chess960);
    std::cout << sync_endl;
}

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

    // Contempt as an evaluation bias for the side to move at the root
    int ct = settings.contempt * ContemptToInternal / 100;
    if (Threads.limits.infinite || settings.analyseMode) {
        if (settings.analysisContempt == AnalysisContempt::Off)
            ct = 0;
        else if (settings.analysisContempt == AnalysisContempt::White && us == Black)
            ct = -ct;
        else if (settings.analysisContempt == AnalysisContempt::Black && us == White)
            ct = -ct;
    }
    contemptScore = us == White ? make_score(ct, ct / 2) : -make_score(ct, ct / 2);

    // Window, best-move tracking and time-use state of the iterations
    Value bestValue = -InfiniteValue, delta = -InfiniteValue;
    Value alpha = -InfiniteValue, beta = InfiniteValue;
    Move lastBestMove = MoveNone;
    Depth lastBestMoveDepth = 0;
    int searchAgain = 0;
    double timeReduction = 1.0, totalSwitches = 0.0;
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

            // Selective depth is per line
            selectiveDepth = 0;

            // A narrow window around the last score, and contempt that
            // fades as the score moves away from equality
            if (iterationDepth >= AspirationMinDepth) {
                Value prev = rootMoveList[pvIndex].priorScore;
                delta = AspirationDelta;
                alpha = std::max(prev - delta, -InfiniteValue);
                beta = std::min(prev + delta, InfiniteValue);

                int dct = settings.dynamicContempt ? ct + ((DynamicContemptBase - ct / 2) * prev /
                                                              (std::abs(prev) + DynamicContemptSoftness))
                                                      : ct;
                contemptScore = us == White ? make_score(dct, dct / 2) : -make_score(dct, dct / 2);
            }

            // Widen the window until the score falls inside it
            while (true) {
                bestValue = search_root(rootPosition, ss, alpha, beta, iterationDepth - searchAgain);

                std::stable_sort(rootMoveList.begin() + pvIndex, rootMoveList.begin() + pvEnd);

                if (Threads.stopSearch.load(std::memory_order_relaxed)) break;

                if (mainThread && !settings.quiet && multiPV == 1 && (bestValue <= alpha || bestValue >= beta) &&
                    Time.time_used() > InfoLineDelayMs)
                    sync_cout << UCI::pv(rootPosition, iterationDepth, alpha, beta) << sync_endl;

                // A window already open to the end of the range on the side it
                // failed cannot widen further: searching again would return
                // the same bound for ever.
                if ((bestValue <= alpha && alpha <= -InfiniteValue) || (bestValue >= beta && beta >= InfiniteValue))
                    break;

                if (bestValue <= alpha) {
                    beta = (alpha + beta) / 2;
                    alpha = std::max(bestValue - delta, -InfiniteValue);
                    if (mainThread) mainThread->stopAfterPonderhit = false;
                } else if (bestValue >= beta)
                    beta = std::min(bestValue + delta, InfiniteValue);
                else
                    break;

                // Capped at the whole score range, so the step cannot overflow
                // however often the window keeps failing.
                delta = std::min(Value(delta + delta / 4 + 5), InfiniteValue);
            }

            // Lines searched so far stay ordered by score
            std::stable_sort(rootMoveList.begin() + pvFirst, rootMoveList.begin() + pvIndex + 1);

            // Report the line
            if (mainThread && !settings.quiet &&
                (Threads.stopSearch.load(std::memory_order_relaxed) || pvIndex + 1 == multiPV ||
                 Time.time_used() > InfoLineDelayMs))
                sync_cout << UCI::pv(rootPosition, iterationDepth, alpha, beta) << sync_endl;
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
            !mainThread->stopAfterPonderhit) {
            int fallingNumerator =
                FallingEvalBase + FallingEvalWeight * (mainThread->lastBestScore +
                                                       mainThread->recentScores[ringIndex] - 2 * bestValue);
            double fallingEval =
                std::clamp(fallingNumerator / FallingEvalDivisor, FallingEvalMin, FallingEvalMax);

            timeReduction = lastBestMoveDepth + StableMoveDepthGap < finishedDepth ? StableTimeReduction
                                                                                   : UnstableTimeReduction;
            double reduction =
                (ReductionCarry + mainThread->lastTimeReduction) / (ReductionDivisor * timeReduction);

            uint64_t switches = 0;
            for (Thread* th : Threads)
                switches += th->bestMoveSwitches.exchange(0, std::memory_order_relaxed);
            totalSwitches = totalSwitches / 2 + double(switches);
            double instability = 1 + 2 * totalSwitches / double(Threads.size());

            double totalTime = double(Time.targetTime) * fallingEval * reduction * instability;
            double used = double(Time.time_used());

            if ((rootMoveList.size() == 1 && Time.time_used() > Time.targetTime / SingleMoveTimeDivisor) ||
                used > totalTime) {
                // A ponder search keeps going: the move is due only after "ponderhit"
                if (mainThread->pondering.load(std::memory_order_relaxed))
                    mainThread->stopAfterPonderhit = true;
                else
                    Threads.stopSearch.store(true, std::memory_order_release);
            } else if (Threads.allowDeepening.load(std::memory_order_relaxed) &&
                       !mainThread->pondering.load(std::memory_order_relaxed) &&
                       used > totalTime * DeepeningCutoff)
                Threads.allowDeepening.store(false, std::memory_order_relaxed);
            else
                Threads.allowDeepening.store(true, std::memory_order_relaxed);
        }

        // Remember this iteration's score for the falling-evaluation rule
        if (mainThread) {
            mainThread->recentScores[ringIndex] = bestValue;
            ringIndex = (ringIndex + 1) % 4;
        }
    }

    // Carry the time reduction over to the next search
    if (mainThread) mainThread->lastTimeReduction = timeReduction;
}

// The information lines of all principal variations of the position's thread.
std::string UCI::pv(const Position& pos, Depth depth, Value alpha, Value beta) {
    std::stringstream ss;
    TimePoint elapsed = Time.time_used() + 1;
    const Thread* thread = thread_of(pos);
    const RootMoves& rootMoves = thread->rootMoveList;
    size_t pvIdx = thread->pvIndex;
    size_t multiPV = std::min(size_t(Threads.settings.multiPV), rootMoves.size());
    uint64_t nodesSearched = Threads.total_nodes();
    uint64_t tbHits = Threads.total_tablebase_hits() + (Tablebases::TbRootInTable ? rootMoves.size() : 0);

    bool first = true;
    for (size_t i = 0; i < multiPV; ++i) {
        const RootMove& rm = rootMoves[i];
        bool updated = rm.score != -InfiniteValue;

        if (depth == 1 && i > 0 && !updated) continue;

        Depth d = updated ? depth : std::max(1, depth - 1);
        Value v = updated ? rm.score : rm.priorScore;
        if (v == -InfiniteValue) v = DrawValue;

        bool tb = Tablebases::TbRootInTable && std::abs(v) < TbWinValue;
        if (tb) v = rm.tableScore;

        if (!first) ss << "\n";
        first = false;

        ss << "info"
           << " depth " << d << " seldepth " << rm.selDepthSeen << " multipv " << i + 1 << " score "
           << UCI::value(v, rm.priorScore);

        if (Threads.settings.showWDL) ss << UCI::wdl(v, pos.game_ply());

        if (!tb && i == pvIdx) ss << (v >= beta ? " lowerbound" : v <= alpha ? " upperbound" : "");

        ss << " nodes " << nodesSearched << " nps " << nodesSearched * 1000 / uint64_t(elapsed);

        if (elapsed > 1000) ss << " hashfull " << TT.hashfull();

        ss << " tbhits " << tbHits << " time " << elapsed << " pv";

        for (Move m : rm.line) ss << " " << UCI::move(m, pos.is_chess960());
    }

    return ss.str();
}


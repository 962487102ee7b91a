// The node search: the alpha-beta search, quiescence and the history updates
// that feed move ordering. The root control of a "go" is in root.cpp. The
// file reads in call order.
#include "search/search.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "board/movegen.h"
#include "board/position.h"
#include "eval/evaluate.h"
#include "eval/nnue/evaluate_nnue.h"
#include "learning/experience.h"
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
#include "util/memory.h"

using namespace Search;
using namespace Search::Params;

int Search::varietyValue;

namespace {

enum NodeType { ScoutNode, PrincipalNode };

// Per-search settings, read once when a search starts.

// Late-move reduction table, indexed by depth and by move count.
int Reductions[256];

// Depths and move counts past the table's end are read as its last entry.
int base_reduction(bool improving, Depth d, int moveCount) {
    int r = Reductions[std::min(d, 255)] * Reductions[std::min(moveCount, 255)];
    return (r + ReductionRounding) / ReductionDivisor1024 +
           (!improving && r > NotImprovingReductionThreshold);
}

constexpr int quiet_move_limit(bool improving, Depth d) { return (3 + d * d) / (2 - improving); }

inline int history_bonus(Depth d) {
    return d > HistoryBonusMaxDepth ? HistoryBonusDeep
                                    : (HistoryBonusSlope * d + HistoryBonusBase) * d - HistoryBonusOffset;
}

// Mate and tablebase scores are stored relative to the node, so that the
// same entry means the same distance wherever it is found.
Value value_to_table(Value v, int ply) {
    return v >= TbWinInMaxPly ? v + ply : v <= TbLossInMaxPly ? v - ply : v;
}

// A mate that the 50-move rule could spoil before it is delivered is not
// trusted: it comes back as the weakest mate score.
Value value_from_table(Value v, int ply, int clock) {
    if (v == NoneValue) return NoneValue;
    if (v >= TbWinInMaxPly) {
        if (v >= MateInMaxPly && MateValue - v > 99 - clock) return MateInMaxPly - 1;
        return v - ply;
    }
    if (v <= TbLossInMaxPly) {
        if (v <= MatedInMaxPly && MateValue + v > 99 - clock) return MatedInMaxPly + 1;
        return v + ply;
    }
    return v;
}

// The static evaluation of a node not in check, stored in ss: the table
// entry's when there is one (a bound from the table is a better guess still),
// after a null move the parent's turned round, else a fresh one; then drawn
// towards a draw as the 50-move counter runs, twice when a repetition is ahead.
Value static_eval(const Position& pos, Stack* ss, bool tableHit, const TTEntry* tte, Value tableValue,
                  Bound entryBound, bool cycleAhead) {
    Value eval;
    if (tableHit) {
        eval = tte->eval();
        if (eval == NoneValue) eval = Eval::evaluate(pos);
        if (tableValue != NoneValue && (entryBound & (tableValue > eval ? BoundLower : BoundUpper)))
            eval = tableValue;
    } else
        eval = (ss - 1)->currentMove == MoveNull ? NullMoveTempo - (ss - 1)->staticEval : Eval::evaluate(pos);

    const int s = std::max(0, 100 - pos.halfmove_clock());
    eval = s * eval / 100;
    if (cycleAhead) eval = eval * s / 100;
    return ss->staticEval = eval;
}

void update_pv(Move* pv, Move move, const Move* childPv) {
    for (*pv++ = move; childPv && *childPv != MoveNone;) *pv++ = *childPv++;
    *pv = MoveNone;
}

// Breadcrumbs mark the nodes near the root that some thread is searching, so
// that a second thread arriving at the same node reduces more and spreads out.
struct Breadcrumb {
    std::atomic<Thread*> thread;
    std::atomic<Key> key;
};
Breadcrumb breadcrumbs[BreadcrumbSlots];

class BreadcrumbClaim {
  public:
    BreadcrumbClaim(Thread* thisThread, Key posKey, int ply) {
        if (ply >= BreadcrumbMaxPly) return;
        slot = &breadcrumbs[posKey & (BreadcrumbSlots - 1)];
        Thread* holder = slot->thread.load(std::memory_order_relaxed);
        if (!holder) {
            slot->thread.store(thisThread, std::memory_order_relaxed);
            slot->key.store(posKey, std::memory_order_relaxed);
            owned = true;
        } else if (holder != thisThread)
            shared = slot->key.load(std::memory_order_relaxed) == posKey;
    }
    ~BreadcrumbClaim() {
        if (owned) slot->thread.store(nullptr, std::memory_order_relaxed);
    }
    BreadcrumbClaim(const BreadcrumbClaim&) = delete;
    BreadcrumbClaim& operator=(const BreadcrumbClaim&) = delete;

    bool shared = false;

  private:
    Breadcrumb* slot = nullptr;
    bool owned = false;
};

template <NodeType Nt>
Value search(Position& pos, Stack* ss, Value alpha, Value beta, Depth depth, bool expectCut);

template <NodeType Nt> Value qsearch(Position& pos, Stack* ss, Value alpha, Value beta, Depth depth);

void update_continuation_histories(Stack* ss, Piece pc, Square to, int bonus);
void update_quiet_stats(const Position& pos, Stack* ss, Move move, int bonus, int depth);
void update_trusted_move(const Position& pos, Stack* ss, Move move, Value v, Value beta, Depth d,
                         bool previousCapture, Square previousTarget);
void update_all_stats(const Position& pos, Stack* ss, Move bestMove, Value bestValue, Value beta,
                      Square previousTarget, Move* quiets, int quietCount, Move* captures, int captureCount,
                      Depth depth);

} // namespace

// Reductions grow with the thread count: more threads cover the tree more
// widely, so each can afford to look at late moves less deeply.
void Search::init() {
    double scale = ReductionScale + ReductionThreadScale * std::log(double(Threads.size()));
    Reductions[0] = 0;
    for (int i = 1; i < 256; ++i) Reductions[i] = int(scale * std::log(i + 0.25 * std::log(double(i))));
}

namespace {

// The node search: fail-soft alpha-beta with zero-window scout nodes. The
// steps run in this order: draw and limit tests, table probe, experience,
// tablebases, static evaluation, pruning before the moves, the move loop and
// the final table store.
template <NodeType Nt>
Value search(Position& pos, Stack* ss, Value alpha, Value beta, Depth depth, bool expectCut) {
    constexpr bool PvNode = Nt == PrincipalNode;
    const bool rootNode = PvNode && ss->ply == 0;

    // At the horizon only tactics are resolved
    if (depth < 1) return qsearch<Nt>(pos, ss, alpha, beta, 0);

    Move pv[MaxPly + 1], capturesSearched[MaxKeptCaptures], quietsSearched[MaxKeptQuiets];
    StateInfo st;
    Thread* thisThread = thread_of(pos);
    const Color us = pos.side_to_move();
    bool cycleAhead = false;

    // Node bookkeeping; the main thread looks at the clock now and then
    ss->inCheck = pos.checkers();
    const Piece previousCapture = pos.captured_piece();
    ss->moveCount = 0;
    if (thisThread == Threads.main()) static_cast<MainThread*>(thisThread)->check_time();
    thisThread->nodes.fetch_add(1, std::memory_order_relaxed);
    if (PvNode && thisThread->selectiveDepth <= ss->ply) thisThread->selectiveDepth = ss->ply + 1;

    // A singular search excludes a move and keeps entries of its own
    const Key posKey =
        pos.key() ^ (ss->skipMove ? Key(ss->skipMove) * SkipMoveMultiplier + SkipMoveIncrement : Key(0));

    // Transposition table; the entry's depth and bound are read once here
    bool found;
    TTEntry* tte = TT.probe(posKey, found);
    ss->tableHit = found;
    const Depth entryDepth = tte->depth();
    const Bound entryBound = tte->bound();
    Value tableValue = found ? value_from_table(tte->value(), ss->ply, pos.halfmove_clock()) : NoneValue;
    Move tableMove = rootNode ? thisThread->rootMoveList[thisThread->pvIndex].line[0]
                     : found  ? tte->move()
                              : MoveNone;

    // A node that was on a principal variation stays marked
    if (!ss->skipMove) ss->wasPv = PvNode || (found && tte->is_pv());

    const Move previousMove = (ss - 1)->currentMove;
    const Square previousTarget = to_sq(previousMove);

    // A quiet move near the root that leads to a PV node is worth trying early next time
    if (!previousCapture && ss->ply <= ShallowPlyMaxPly && depth > ShallowPlyMinDepth && ss->wasPv &&
        is_ok(previousMove))
        thisThread->shallowPlyHistory[ss->ply - 1][from_to(previousMove)]
            << history_bonus(depth - ShallowPlyBonusDepthOffset);

    // A running average of table hits tunes the reductions
    thisThread->tableHitAverage =
        thisThread->tableHitAverage * TableHitDecay / TableHitScale + (found ? TableHitWeight : 0);

    // Draws and limits
    if (!rootNode) {
        // An upcoming repetition is a draw the side to move can claim
        if (pos.has_game_cycle(ss->ply)) {
            if (beta <= DrawValue) {
                tte->save(posKey, DrawValue, ss->wasPv, BoundUpper, depth, MoveNone, NoneValue);
                return DrawValue;
            }
            alpha = std::max(alpha, DrawValue);
            cycleAhead = true;
        }

        // 50-move rule and repetitions
        if (pos.halfmove_clock() > 99 + ss->inCheck) return DrawValue;
        const int repetition = pos.state_info()->repetition;
        if (repetition && repetition < ss->ply) return DrawValue;

        // Stop request and maximum ply
        if (Threads.stopSearch.load(std::memory_order_relaxed))
            return ss->ply >= MaxPly && !ss->inCheck ? Eval::evaluate(pos) : DrawValue;
        if (ss->ply >= MaxPly) return ss->inCheck ? DrawValue : Eval::evaluate(pos);

        // No score here can beat a mate already found closer to the root
        if (alpha >= mate_in(ss->ply + 1)) return mate_in(ss->ply + 1);
    }

    // Prepare the children
    (ss + 1)->ply = ss->ply + 1;
    (ss + 1)->wasPv = false;
    (ss + 1)->skipMove = MoveNone;
    (ss + 2)->killers[0] = (ss + 2)->killers[1] = MoveNone;
    if (!rootNode) (ss + 2)->historyScore = 0;

    // Experience: deeper results of earlier games stand in for the table
    if (!ss->skipMove && Experience::enabled()) {
        const Experience::ExpEntryEx* exp = Experience::probe(pos.key());

        // A value learnt from how games went on from here is taken as this
        // node's value, also on the principal variation: that is how a line
        // that lost falls out of favour. Its best move deep enough decides.
        if (!rootNode && exp && !cycleAhead && pos.halfmove_clock() < TableCutMaxClock) {
            const Experience::ExpEntryEx* best = nullptr;
            for (const Experience::ExpEntryEx* e = exp; e; e = e->next)
                if (e->depth >= depth && (!best || e->value > best->value)) best = e;
            if (best && Experience::learnt_from_outcome(*best)) {
                const Value v = value_from_table(best->value, ss->ply, pos.halfmove_clock());
                tte->save(posKey, v, ss->wasPv, BoundExact, best->depth, MoveNone, NoneValue);
                return v;
            }
        }

        // The first record deep enough stands in for a shallower table entry;
        // scout nodes also learn ordering from every record deep enough
        bool takenOver = false;
        for (; exp; exp = exp->next) {
            if (exp->depth < depth) continue;

            const bool better = !found || exp->depth > entryDepth;
            if (better && !takenOver) {
                ss->tableHit = true;
                tableMove = Move(exp->move);
                tableValue = value_from_table(exp->value, ss->ply, pos.halfmove_clock());
                ss->wasPv = true;
                tte->save(posKey, tableValue, true, tableValue < beta ? BoundExact : BoundLower, exp->depth,
                          tableMove, NoneValue);
                takenOver = true;
                if (PvNode) break;
            }
            if (PvNode) continue;

            const Value v = value_from_table(exp->value, ss->ply, pos.halfmove_clock());
            update_trusted_move(pos, ss, Move(exp->move), v, beta, exp->depth, previousCapture, previousTarget);
        }
    }
    const bool tableHit = ss->tableHit;

    // Table cut-off at scout nodes, trusted only away from the 50-move horizon
    if (!PvNode && tableHit && !cycleAhead && pos.halfmove_clock() < TableCutMaxClock &&
        entryDepth >= depth && tableValue != NoneValue && !(beta > DrawValue && tableValue == DrawValue) &&
        (entryBound & (tableValue >= beta ? BoundLower : BoundUpper))) {
        if (tableMove)
            update_trusted_move(pos, ss, tableMove, tableValue, beta, depth, previousCapture, previousTarget);
        return tableValue;
    }

    // Tablebases, only right after a zeroing move and without castling rights
    if (!rootNode && Tablebases::TbProbeLimit) {
        const int pieceCount = pos.count_all();
        if (pieceCount <= Tablebases::TbProbeLimit &&
            (pieceCount < Tablebases::TbProbeLimit || depth >= Tablebases::TbProbeDepth) &&
            pos.halfmove_clock() == 0 && !pos.castling_rights()) {
            Tablebases::ProbeState state;
            Tablebases::WDLScore wdl = Tablebases::probe_wdl(pos, &state);

            if (state != Tablebases::Fail) {
                // The clock is looked at next node: probes can be slow
                if (thisThread == Threads.main()) static_cast<MainThread*>(thisThread)->checkCountdown = 0;
                thisThread->tablebaseHits.fetch_add(1, std::memory_order_relaxed);

                const int drawScore = Tablebases::TbUseRule50 ? 1 : 0;
                const int w = int(wdl);
                const int plyValue = ss->ply * TbPieceWeight / 100;
                Value value;
                Bound bound;
                if (w < -drawScore) {
                    value = plyValue + TbPieceWeight * pos.count_all(us) - TbWinBase;
                    bound = BoundUpper;
                } else if (w > drawScore) {
                    value = TbWinBase - plyValue - TbPieceWeight * pos.count_all(~us);
                    bound = BoundLower;
                } else {
                    value = w < 0 ? TbBlessedDraw : DrawValue;
                    bound = BoundExact;
                }

                if (bound == BoundExact || !tableHit ||
                    (bound == BoundUpper && value + TbBoundMargin < beta) ||
                    (bound == BoundLower && value - TbBoundMargin > alpha)) {
                    tte->save(posKey, value, ss->wasPv, bound, depth, MoveNone, NoneValue);
                    return value;
                }
            }
        }
    }

    // Static evaluation
    Value eval;
    bool improving;
    if (ss->inCheck) {
        ss->staticEval = eval = NoneValue;
        improving = false;
        goto moves_loop;
    }

    eval = static_eval(pos, ss, tableHit, tte, tableValue, entryBound, cycleAhead);

    if (!tableHit) tte->save(posKey, NoneValue, ss->wasPv, BoundNone, QsearchStandPatDepth, MoveNone, eval);

    // A quiet move that worsened the evaluation is ordered later next time
    if (is_ok(previousMove) && !previousCapture && !(ss - 1)->inCheck) {
        int bonus = std::clamp(-EvalHistoryWeight * depth * (eval + (ss - 1)->staticEval - NullMoveTempo),
                               -EvalHistoryLimit, EvalHistoryLimit);
        thisThread->quietHistory[~us][from_to(previousMove)] << bonus;
    }

    // A full-width thread treats every position as improving and prunes nothing
    if (thisThread->fullSearch) {
        improving = true;
        goto moves_loop;
    }

    improving = (ss - 2)->staticEval == NoneValue
                    ? eval > (ss - 4)->staticEval || (ss - 4)->staticEval == NoneValue
                    : eval > (ss - 2)->staticEval;

    // Without a table move a principal variation node is searched less deeply
    if (PvNode && !tableMove && depth >= PvTableMissDepth) depth -= PvTableMissReduction;

    // Pruning before the moves, at scout nodes away from mate scores
    if (!PvNode && !ss->skipMove && !cycleAhead && !thisThread->verifyingNull &&
        std::abs(eval) <= PruningEvalLimit) {
        // An exposed king makes every pruning below unsafe
        const bool danger = thisThread->iterationDepth >= KingDangerMinIteration ? pos.king_danger() : false;

        // Futility: the evaluation is so far above beta that a shallow search will not fall below it
        if (depth <= FutilityMaxDepth && !danger && eval <= FutilityMaxEval &&
            eval - FutilityMarginPerDepth * (depth - improving) >= beta)
            return eval;

        // Null move: even passing keeps the score above beta
        if (previousMove != MoveNull && (ss - 1)->historyScore <= NullMaxParentHistory && eval >= beta &&
            eval >= beta - NullMarginPerDepth * depth - NullMarginImproving * improving +
                        NullMarginPv * ss->wasPv + NullMarginBase &&
            pos.non_pawn_material(us) && !danger) {
            // With few legal moves zugzwang is likely
            bool tryNull = !(thisThread->iterationDepth >= KingDangerMinIteration &&
                             LegalMoveList(pos).size() < size_t(NullMinLegalMoves));

            // The pass is searched shallower the deeper the node and the higher the evaluation
            const Depth nullDepth = depth -
                                    (NullReductionSlope * depth + NullReductionBase) / NullReductionDivisor -
                                    std::min((eval - beta) / NullEvalReductionDivisor, NullEvalReductionMax);

            // A deep enough upper bound below beta says passing will fail
            if (tryNull && (entryBound & BoundUpper) && depth > NullTableCheckMinDepth && tableValue < beta &&
                entryDepth >= nullDepth)
                tryNull = false;

            if (tryNull) {
                // Pass: no move is made, only the side to move changes
                ss->currentMove = MoveNull;
                ss->followUp = &thisThread->followUpHistory[0][0][NoPiece][0];
                // The cluster of the position after the pass is loaded while the move is made
                const Square ep = pos.en_passant_square();
                prefetch(TT.cluster_start(pos.key() ^ Zobrist::side ^
                                          (ep != NoSquare ? Zobrist::enpassant[file_of(ep)] : Key(0))));
                pos.do_null_move(st);
                Value nullValue = -search<ScoutNode>(pos, ss + 1, -beta, -beta + 1, nullDepth, !expectCut);
                pos.undo_null_move();

                // Unproven mates are not returned; a quick check or a verification confirms the cut
                if (nullValue >= beta) {
                    const Value result = std::min(nullValue, TbWinInMaxPly);
                    if (depth <= NullQsearchMaxDepth && std::abs(beta) <= NullQsearchMaxBeta &&
                        qsearch<ScoutNode>(pos, ss, beta - 1, beta, 0) >= beta)
                        return result;

                    thisThread->verifyingNull = true;
                    Value v = search<ScoutNode>(pos, ss, beta - 1, beta, nullDepth, false);
                    thisThread->verifyingNull = false;
                    if (v >= beta) return result;
                }
            }
        }

        // ProbCut: a good capture that beats beta by a margin at reduced depth
        if (depth >= ProbCutMinDepth && std::abs(beta) <= ProbCutMaxBeta &&
            (!tableHit || entryDepth < depth - ProbCutTableDepthGap)) {
            const Value probCutBeta = beta + ProbCutMargin - ProbCutImprovingMargin * improving;
            MovePicker mp(pos, tableMove, probCutBeta - eval, &thisThread->captureStats);
            const bool savedPv = ss->wasPv;
            ss->wasPv = false;
            const int maxTries = expectCut ? ProbCutCapturesExpectCut : ProbCutCaptures;
            int tries = 0;
            Move move;

            while (tries < maxTries && (move = mp.next_move(false)) != MoveNone) {
                ++tries;
                ss->currentMove = move;
                ss->followUp =
                    &thisThread->followUpHistory[ss->inCheck][1][pos.moved_piece(move)][to_sq(move)];
                pos.do_move(move, st);

                Value value = -qsearch<ScoutNode>(pos, ss + 1, -probCutBeta, -probCutBeta + 1, 0);
                if (value >= probCutBeta)
                    value = -search<ScoutNode>(pos, ss + 1, -probCutBeta, -probCutBeta + 1,
                                               depth - ProbCutDepthReduction, !expectCut);
                pos.undo_move(move);

                if (value >= probCutBeta) {
                    const Value v = std::min(value, TbWinInMaxPly);
                    tte->save(posKey, value_to_table(v, ss->ply), savedPv, BoundLower,
                              depth - ProbCutTableDepthGap, move, ss->staticEval);
                    return v;
                }
            }
            ss->wasPv = savedPv;
        }
    }

    // The move loop
moves_loop:
    const PieceSquareHistory* followUps[] = {
        (ss - 1)->followUp, (ss - 2)->followUp, nullptr, (ss - 4)->followUp, nullptr, (ss - 6)->followUp};
    const Move counterMove = thisThread->counterMoveTable[pos.piece_on(previousTarget)][previousTarget];

    MovePicker mp(pos, tableMove, depth, &thisThread->quietHistory, &thisThread->shallowPlyHistory,
                  &thisThread->captureStats, followUps, counterMove, ss->killers, ss->ply);

    const bool tableCapture = tableMove && pos.capture_or_promotion(tableMove);

    BreadcrumbClaim crumb(thisThread, posKey, ss->ply);

    bool moveCountPruning = false, singularQuietLMR = false;
    const int quietLimit = quiet_move_limit(improving, depth);

    // A singular search needs a lower bound from the table, searched nearly as deep
    const bool singularAllowed = std::abs(beta) < TbWinInMaxPly && (entryBound & BoundLower) &&
                                 entryDepth >= depth - SingularTableDepthGap;
    const Value singularBeta = PvNode ? std::max(tableValue - 2 * depth, -TbWinInMaxPly)
                                      : std::max(tableValue - ((4 + ss->wasPv) * depth) / 2, -TbWinInMaxPly);
    const Depth singularDepth = PvNode ? (depth - 1) / 2 : (depth - 1 + 3 * ss->wasPv) / 2;

    Value bestValue = -InfiniteValue;
    Move bestMove = MoveNone, move;
    int moveCount = 0, captureCount = 0, quietCount = 0;

    while ((move = mp.next_move(PvNode ? false : moveCountPruning)) != MoveNone) {
        // Excluded and out-of-range root moves
        if (move == ss->skipMove) continue;
        if (rootNode && !std::count(thisThread->rootMoveList.begin() + thisThread->pvIndex,
                                    thisThread->rootMoveList.begin() + thisThread->pvEnd, move))
            continue;

        // Count the move and report it at the root
        ss->moveCount = ++moveCount;
        if (rootNode && thisThread == Threads.main() && Time.time_used() > InfoLineDelayMs)
            Search::reporter().current_move(depth, move, moveCount + int(thisThread->pvIndex), pos.is_chess960());

        // Properties of the move
        if (PvNode) (ss + 1)->pvBuffer = nullptr;
        const bool captureOrPromotion = pos.capture_or_promotion(move);
        const Piece movedPiece = pos.moved_piece(move);
        const Square target = to_sq(move);
        const bool givesCheck = pos.gives_check(move);
        Depth extension = 0;
        Value value = -InfiniteValue;  // set by every path below; GCC cannot see it
        // The child's cluster loads while the move is examined; most moves get searched
        const Key childKey = pos.key_after(move);
        prefetch(TT.cluster_start(childKey));

        // A mate in one needs no search
        if (givesCheck) {
            pos.do_move(move, st, true);
            const bool mates = LegalMoveList(pos).size() == 0;
            pos.undo_move(move);
            if (mates) {
                ss->currentMove = move;
                ss->followUp =
                    &thisThread->followUpHistory[ss->inCheck][captureOrPromotion][movedPiece][target];
                value = mate_in(ss->ply + 1);
                if (PvNode && (moveCount == 1 || (value > alpha && (value < beta || rootNode)))) {
                    (ss + 1)->pvBuffer = pv;
                    pv[0] = MoveNone;
                }
                goto move_searched;
            }
        }

        // Depth of the move before extensions
        Depth newDepth;
        newDepth = depth - 1;

        if (!thisThread->fullSearch) {
            // Pruning at shallow depth
            if (!PvNode && bestValue > TbLossInMaxPly && pos.non_pawn_material(us)) {
                moveCountPruning = moveCount >= quietLimit;
                const int lmrDepth = std::max(newDepth - base_reduction(improving, depth, moveCount), 0);

                if (captureOrPromotion || givesCheck) {
                    // Captures with a bad record and losing exchanges
                    if (!givesCheck && lmrDepth == 0 &&
                        thisThread->captureStats[movedPiece][target][type_of(pos.piece_on(target))] < 0)
                        continue;
                    if (!pos.see_ge(move, -CaptureSeeMarginPerDepth * depth)) continue;
                } else {
                    const int f1 = (*(ss - 1)->followUp)[movedPiece][target];
                    const int f2 = (*(ss - 2)->followUp)[movedPiece][target];
                    const int f4 = (*(ss - 4)->followUp)[movedPiece][target];
                    const int f6 = (*(ss - 6)->followUp)[movedPiece][target];

                    // Follow-up history says the move is poor here
                    const int followUpDepth = ((ss - 1)->historyScore > 0 || (ss - 1)->moveCount == 1)
                                                  ? FollowUpPruneDepthAfterGood
                                                  : FollowUpPruneDepth;
                    if (lmrDepth < followUpDepth && f1 < 0 && f2 < 0) continue;

                    // Futility: even a good quiet move cannot reach alpha
                    if (lmrDepth <= QuietFutilityMaxDepth && !ss->inCheck &&
                        eval + QuietFutilityBase + QuietFutilityPerDepth * lmrDepth <= alpha &&
                        f1 + f2 + f4 + f6 / 2 < QuietFutilityMaxHistory)
                        continue;

                    // The moved piece is lost for too much
                    if (!pos.see_ge(move, lmrDepth * lmrDepth *
                                              (std::min(lmrDepth, QuietSeeDepthCap) - QuietSeeOffset)))
                        continue;
                }
            }

            // Extensions
            if (cycleAhead && (PvNode || depth < CycleExtensionMaxDepth)) {
                const int iteration = thisThread->iterationDepth;
                if (PvNode)
                    extension = ss->ply < iteration                            ? 2
                                : ss->ply < CycleExtensionPlyLimit * iteration ? 1
                                                                               : 0;
                else
                    extension = ss->ply < iteration ? 1 : 0;
                // Nor does it take the depth beyond the iteration's own
                extension = std::clamp(iteration + 1 - depth, 0, extension);
            } else {
                // Singular: the table move alone holds the score, so it is searched deeper
                if (depth >= SingularMinDepth && move == tableMove && !ss->skipMove && !rootNode &&
                    tableValue != NoneValue && singularAllowed) {
                    ss->skipMove = move;
                    value = search<ScoutNode>(pos, ss, singularBeta - 1, singularBeta, singularDepth,
                                              PvNode ? false : expectCut);
                    ss->skipMove = MoveNone;

                    if (value < singularBeta) {
                        extension = 1;
                        singularQuietLMR = !tableCapture;
                    } else if (!PvNode) {
                        // Multi-cut: several moves beat beta, so this node will too
                        if (singularBeta >= beta) return std::min(singularBeta, TbWinInMaxPly);
                        if (tableValue >= beta) {
                            ss->skipMove = move;
                            value = search<ScoutNode>(pos, ss, beta - 1, beta, (depth + 3) / 2, expectCut);
                            ss->skipMove = MoveNone;
                            if (value >= beta) return beta;
                        }
                    }
                }

                if (!extension) {
                    // Checks that do not lose material, and discovered checks
                    if (givesCheck &&
                        ((pos.king_blockers(~us) & square_bb(from_sq(move))) || pos.see_ge(move, 0)))
                        extension = 1;
                    // Recaptures into an endgame
                    else if (previousCapture && PieceValue[Eg][previousCapture] >= LastCaptureMinValue &&
                             pos.non_pawn_material() < LastCaptureMaxMaterial)
                        extension = 1;
                }
            }
            newDepth += extension;
        }

        // Make the move
        ss->currentMove = move;
        ss->followUp = &thisThread->followUpHistory[ss->inCheck][captureOrPromotion][movedPiece][target];
        Experience::prefetch(childKey);
        pos.do_move(move, st, givesCheck);
        if (Eval::useNNUE) Eval::NNUE::prefetch_changes(pos);

        // Late-move reduction: later moves are searched shallower first
        if (moveCount > 1 + 2 * rootNode && !cycleAhead && depth >= LmrMinDepth && !thisThread->fullSearch &&
            depth < thisThread->selectiveDepth &&
            !(captureOrPromotion && !moveCountPruning &&
              eval + PieceValue[Eg][pos.captured_piece()] > alpha && !expectCut &&
              thisThread->tableHitAverage >= LmrCaptureHitAverage)) {
            // Another thread already here: spread out
            int r = base_reduction(improving, depth, moveCount) + crumb.shared -
                    (thisThread->tableHitAverage > LmrHighHitAverage);

            // Reduce less on a former principal-variation node and when the king is in danger
            if (ss->wasPv) r -= 2;
            if (thisThread->iterationDepth >= KingDangerMinIteration) r -= pos.king_danger();

            // Reduce more or less from move-count pruning, singular and parent information
            if (!PvNode && moveCountPruning && !ss->wasPv) r += 1;
            if (singularQuietLMR) r -= 1;
            if ((ss - 1)->moveCount > LmrParentMoveCount) r -= 1;

            if (captureOrPromotion) {
                // A capture that cannot reach alpha even with its gain
                if (!givesCheck &&
                    eval + LmrCaptureFutilityPerDepth * depth + PieceValue[Eg][pos.captured_piece()] <= alpha)
                    r += 1;
            } else if (!PvNode) {
                // Quiet moves by their history
                if (tableCapture) r += 1;
                if (expectCut)
                    r += 2;
                else if (type_of(move) == Normal && !pos.see_ge(reverse_move(move), 0)) {
                    // Moving out of an attack is worth a deeper look
                    r -= 2 + ss->wasPv;
                    if (type_of(movedPiece) == Pawn) r += 1;
                }

                const int mainHistory = thisThread->quietHistory[us][from_to(move)];
                const int f1 = (*(ss - 1)->followUp)[movedPiece][target];
                const int f2 = (*(ss - 2)->followUp)[movedPiece][target];
                const int f4 = (*(ss - 4)->followUp)[movedPiece][target];
                ss->historyScore = mainHistory + f1 + f2 + f4 - HistoryScoreOffset;

                if (ss->historyScore >= HistoryGoodChild && (ss - 1)->historyScore <= HistoryBadParent)
                    r -= 1;
                else if ((ss - 1)->historyScore >= HistoryGoodParent && ss->historyScore < HistoryBadChild)
                    r += 1;

                if (ss->inCheck)
                    r -= (mainHistory + f1 - HistoryInCheckOffset) / HistoryInCheckDivisor;
                else
                    r -= ss->historyScore / HistoryReductionDivisor;
            }

            // Reduced depth, never below 1 nor above the full depth
            const Depth d = std::clamp(newDepth + newDepth / (ss->ply / 3 + 2) - r, 1, newDepth);

            // Null-window search at the reduced depth
            value = -search<ScoutNode>(pos, ss + 1, -(alpha + 1), -alpha, d, true);

            // A reduced move that beats alpha is searched again at full depth
            if (d != newDepth && value > alpha) {
                value = -search<ScoutNode>(pos, ss + 1, -(alpha + 1), -alpha, newDepth, !expectCut);
                if (!captureOrPromotion)
                    update_continuation_histories(ss, movedPiece, target,
                                                  value > alpha ? history_bonus(newDepth)
                                                                : -history_bonus(newDepth));
            }
        }
        // Zero-window search at full depth
        else if (!PvNode || moveCount > 1 || thisThread->fullSearch)
            value = -search<ScoutNode>(pos, ss + 1, -(alpha + 1), -alpha, newDepth, !expectCut);

        // Full window for the first move and for moves that fell inside the window
        if (PvNode && (moveCount == 1 || (value > alpha && (rootNode || value < beta)))) {
            (ss + 1)->pvBuffer = pv;
            pv[0] = MoveNone;
            value = -search<PrincipalNode>(pos, ss + 1, -beta, -alpha,
                                           std::min(newDepth, rootNode ? depth : depth + 1), false);
        }

        pos.undo_move(move);

    move_searched:
        // A stopped search returns at once; its values are not used
        if (Threads.stopSearch.load(std::memory_order_relaxed)) return DrawValue;

        // Root moves keep their score and line for sorting and output
        if (rootNode) {
            RootMove& rm = *std::find(thisThread->rootMoveList.begin(), thisThread->rootMoveList.end(), move);
            if (moveCount == 1 || value > alpha) {
                rm.score = value;
                rm.selDepthSeen = thisThread->selectiveDepth;
                rm.line.resize(1);
                for (const Move* m = (ss + 1)->pvBuffer; m && *m != MoveNone; ++m) rm.line.push_back(*m);
                if (moveCount > 1) thisThread->bestMoveSwitches.fetch_add(1, std::memory_order_relaxed);
            } else
                rm.score = -InfiniteValue;
        }

        // Best move and principal variation
        if (value > bestValue) {
            bestValue = value;
            if (value > alpha) {
                bestMove = move;
                if (PvNode && !rootNode) update_pv(ss->pvBuffer, move, (ss + 1)->pvBuffer);
                if (PvNode && value < beta)
                    alpha = value;
                else {
                    ss->historyScore = 0;
                    break;
                }
            }
        }

        // Moves that did not become best lose history at the end
        if (move != bestMove) {
            if (captureOrPromotion && captureCount < MaxKeptCaptures)
                capturesSearched[captureCount++] = move;
            else if (!captureOrPromotion && quietCount < MaxKeptQuiets)
                quietsSearched[quietCount++] = move;
        }
    }

    // After the loop, 1. no move: mate, stalemate, or everything excluded
    if (!moveCount) bestValue = ss->skipMove ? alpha : ss->inCheck ? mated_in(ss->ply) : DrawValue;

    // Statistics
    else if (bestMove)
        update_all_stats(pos, ss, bestMove, bestValue, beta, previousTarget, quietsSearched, quietCount,
                         capturesSearched, captureCount, depth);
    else if (!previousCapture && (PvNode || depth > 2))
        // The previous move refuted everything here: it was a good move
        update_continuation_histories(ss - 1, pos.piece_on(previousTarget), previousTarget,
                                      history_bonus(depth));

    // The PV mark spreads to nodes that failed low below a PV parent
    if (bestValue <= alpha)
        ss->wasPv = ss->wasPv || ((ss - 1)->wasPv && depth > 3);
    else if (depth > 3)
        ss->wasPv = ss->wasPv && (ss + 1)->wasPv;

    // Store the result
    if (!ss->skipMove && !(rootNode && thisThread->pvIndex))
        tte->save(posKey, value_to_table(bestValue, ss->ply), ss->wasPv,
                  bestValue >= beta    ? BoundLower
                  : PvNode && bestMove ? BoundExact
                                       : BoundUpper,
                  depth, bestMove, ss->staticEval);

    // The breadcrumb is released when the claim goes out of scope
    return bestValue;
}

// Quiescence: captures, promotions, evasions and, at the first ply, quiet
// checks, with the static evaluation as a lower bound ("stand pat").
template <NodeType Nt> Value qsearch(Position& pos, Stack* ss, Value alpha, Value beta, Depth depth) {
    constexpr bool PvNode = Nt == PrincipalNode;

    Move pv[MaxPly + 1];
    StateInfo st;
    const Value oldAlpha = alpha;

    // Principal-variation buffer for the child
    if (PvNode) {
        (ss + 1)->pvBuffer = pv;
        ss->pvBuffer[0] = MoveNone;
    }

    // Node set-up
    Thread* thisThread = thread_of(pos);
    (ss + 1)->ply = ss->ply + 1;
    ss->inCheck = pos.checkers();
    thisThread->nodes.fetch_add(1, std::memory_order_relaxed);

    // An upcoming repetition is a draw the side to move can claim
    bool cycleAhead = false;
    if (pos.has_game_cycle(ss->ply)) {
        if (beta <= DrawValue) return DrawValue;
        alpha = std::max(alpha, DrawValue);
        cycleAhead = true;
    }

    // Draws and maximum ply
    const int repetition = pos.state_info()->repetition;
    if (pos.halfmove_clock() > 99 + ss->inCheck || (repetition && repetition < ss->ply)) return DrawValue;
    if (ss->ply >= MaxPly) return ss->inCheck ? DrawValue : Eval::evaluate(pos);

    // Mate distance
    if (alpha >= mate_in(ss->ply + 1)) return mate_in(ss->ply + 1);

    // Transposition table; quiet checks are only generated at depth 0
    const Depth tableDepth = ss->inCheck || depth >= 0 ? 0 : -1;
    const Key posKey = pos.key();
    bool found;
    TTEntry* tte = TT.probe(posKey, found);
    const Value tableValue =
        found ? value_from_table(tte->value(), ss->ply, pos.halfmove_clock()) : NoneValue;
    const Move tableMove = found ? tte->move() : MoveNone;
    const bool pvHit = found && tte->is_pv();
    const Bound entryBound = tte->bound();

    // Table cut-off at scout nodes
    if (!PvNode && found && pos.halfmove_clock() < TableCutMaxClock && !cycleAhead &&
        tableValue != NoneValue && tte->depth() >= tableDepth &&
        !(beta > DrawValue && tableValue == DrawValue) &&
        (entryBound & (tableValue >= beta ? BoundLower : BoundUpper)))
        return tableValue;

    // Static evaluation and stand pat
    Value bestValue, futilityBase;
    if (ss->inCheck) {
        ss->staticEval = NoneValue;
        bestValue = futilityBase = -InfiniteValue;
    } else {
        bestValue = static_eval(pos, ss, found, tte, tableValue, entryBound, cycleAhead);

        if (bestValue >= beta) {
            if (!found)
                tte->save(posKey, value_to_table(bestValue, ss->ply), false, BoundLower, QsearchStandPatDepth,
                          MoveNone, bestValue);
            return bestValue;
        }

        if (PvNode) alpha = std::max(alpha, bestValue);

        futilityBase = bestValue + QsearchFutilityMargin;
    }

    // Move picker over captures (and checks near the horizon)
    const PieceSquareHistory* followUps[] = {
        (ss - 1)->followUp, (ss - 2)->followUp, nullptr, (ss - 4)->followUp, nullptr, (ss - 6)->followUp};
    MovePicker mp(pos, tableMove, depth, &thisThread->quietHistory, &thisThread->captureStats, followUps,
                  to_sq((ss - 1)->currentMove));

    // Search the tactical moves
    Move move, bestMove = MoveNone;
    int moveCount = 0;
    while ((move = mp.next_move(false)) != MoveNone) {
        const bool givesCheck = pos.gives_check(move);
        const bool captureOrPromotion = pos.capture_or_promotion(move);
        const Piece movedPiece = pos.moved_piece(move);
        const Square target = to_sq(move);
        moveCount++;

        if (!PvNode && bestValue > TbLossInMaxPly) {
            // Futility: a capture that cannot lift the score to alpha
            if (futilityBase > QsearchFutilityMinBase && !givesCheck && !pos.advanced_pawn_push(move)) {
                if (moveCount > QsearchFutilityMoveLimit) continue;

                const Value futilityValue = futilityBase + PieceValue[Eg][pos.piece_on(target)];
                if (futilityValue <= alpha) {
                    bestValue = std::max(bestValue, futilityValue);
                    continue;
                }
                if (futilityBase <= alpha && !pos.see_ge(move, 1)) {
                    bestValue = std::max(bestValue, futilityBase);
                    continue;
                }
            }

            // Losing exchanges
            if (!pos.see_ge(move, 0)) continue;

            // Quiet evasions and checks with a bad follow-up record
            if (!captureOrPromotion && (*(ss - 1)->followUp)[movedPiece][target] < 0 &&
                (*(ss - 2)->followUp)[movedPiece][target] < 0)
                continue;
        }

        ss->currentMove = move;
        ss->followUp = &thisThread->followUpHistory[ss->inCheck][captureOrPromotion][movedPiece][target];
        prefetch(TT.cluster_start(pos.key_after(move)));
        pos.do_move(move, st, givesCheck);
        if (Eval::useNNUE) Eval::NNUE::prefetch_changes(pos);
        const Value value = -qsearch<Nt>(pos, ss + 1, -beta, -alpha, depth - 1);
        pos.undo_move(move);

        if (value > bestValue) {
            bestValue = value;
            if (value > alpha) {
                bestMove = move;
                if (PvNode) {
                    update_pv(ss->pvBuffer, move, (ss + 1)->pvBuffer);
                    if (value < beta)
                        alpha = value;
                    else
                        break;
                } else
                    break;
            }
        }
    }

    // "Variety" randomises balanced positions with enough pawns left
    if (varietyValue && bestValue + varietyValue * PawnValueEg / 100 >= 0 &&
        pos.count<Pawn>() > VarietyMinPawns)
        bestValue += std::rand() % (varietyValue + 1);

    // Checkmate
    if (ss->inCheck && bestValue == -InfiniteValue) return mated_in(ss->ply);

    // Store the result in the table
    tte->save(posKey, value_to_table(bestValue, ss->ply), pvHit,
              bestValue >= beta                ? BoundLower
              : PvNode && bestValue > oldAlpha ? BoundExact
                                               : BoundUpper,
              tableDepth, bestMove, ss->staticEval);

    return bestValue;
}

// Continuation histories: how good a move was after each of the earlier moves
// of the line (one, two, four and six plies back; in check only the last two).
void update_continuation_histories(Stack* ss, Piece pc, Square to, int bonus) {
    for (int i : {1, 2, 4, 6}) {
        if (ss->inCheck && i > 2) break;
        if (is_ok((ss - i)->currentMove)) (*(ss - i)->followUp)[pc][to] << bonus;
    }
}

void update_quiet_stats(const Position& pos, Stack* ss, Move move, int bonus, int depth) {
    // Killers
    if (ss->killers[0] != move) {
        ss->killers[1] = ss->killers[0];
        ss->killers[0] = move;
    }

    // Histories; moving straight back is the opposite idea
    Thread* thisThread = thread_of(pos);
    const Color us = pos.side_to_move();
    const Piece movedPiece = pos.moved_piece(move);
    thisThread->quietHistory[us][from_to(move)] << bonus;
    update_continuation_histories(ss, movedPiece, to_sq(move), bonus);
    if (type_of(movedPiece) != Pawn) thisThread->quietHistory[us][from_to(reverse_move(move))] << -bonus;

    // Counter move
    if (is_ok((ss - 1)->currentMove)) {
        const Square prevSq = to_sq((ss - 1)->currentMove);
        thisThread->counterMoveTable[pos.piece_on(prevSq)][prevSq] = move;
    }

    // Near the root, deep results also train the shallow-ply history
    if (depth > ShallowPlyUpdateMinDepth && ss->ply < ShallowPlyRows)
        thisThread->shallowPlyHistory[ss->ply][from_to(move)]
            << history_bonus(depth - ShallowPlyUpdateBonusOffset);
}

// A move the table or the experience vouches for at depth d without a search
// here: a quiet one gains history when its value reaches beta and loses it
// when not; reaching beta also marks the parent's early quiet move as refuted.
void update_trusted_move(const Position& pos, Stack* ss, Move move, Value v, Value beta, Depth d,
                         bool previousCapture, Square previousTarget) {
    const bool quiet = !pos.capture_or_promotion(move);
    if (v < beta) {
        if (quiet) {
            const int penalty = -history_bonus(d);
            thread_of(pos)->quietHistory[pos.side_to_move()][from_to(move)] << penalty;
            update_continuation_histories(ss, pos.moved_piece(move), to_sq(move), penalty);
        }
    } else {
        if (quiet) update_quiet_stats(pos, ss, move, history_bonus(d), d);
        if (!previousCapture && (ss - 1)->moveCount <= 2)
            update_continuation_histories(ss - 1, pos.piece_on(previousTarget), previousTarget,
                                          -history_bonus(d + 1));
    }
}

void update_all_stats(const Position& pos, Stack* ss, Move bestMove, Value bestValue, Value beta,
                      Square previousTarget, Move* quiets, int quietCount, Move* captures, int captureCount,
                      Depth depth) {
    Thread* thisThread = thread_of(pos);
    const Color us = pos.side_to_move();

    // A clear fail high earns the bigger bonus
    const int bonus1 = history_bonus(depth + 1);
    const int bonus2 = bestValue > beta + StatsBonusMargin ? bonus1 : history_bonus(depth);

    // The best move gains history, the quiet moves tried before it lose it
    const Piece movedPiece = pos.moved_piece(bestMove);
    if (pos.capture_or_promotion(bestMove))
        thisThread->captureStats[movedPiece][to_sq(bestMove)][type_of(pos.piece_on(to_sq(bestMove)))]
            << bonus1;
    else {
        update_quiet_stats(pos, ss, bestMove, bonus2, depth);
        for (int i = 0; i < quietCount; ++i) {
            thisThread->quietHistory[us][from_to(quiets[i])] << -bonus2;
            update_continuation_histories(ss, pos.moved_piece(quiets[i]), to_sq(quiets[i]), -bonus2);
        }
    }

    // An early quiet move of the parent that was refuted here was a mistake
    if (((ss - 1)->moveCount == 1 + (ss - 1)->tableHit || (ss - 1)->currentMove == (ss - 1)->killers[0]) &&
        !pos.captured_piece())
        update_continuation_histories(ss - 1, pos.piece_on(previousTarget), previousTarget, -bonus1);

    // Penalise the captures tried before the best move
    for (int i = 0; i < captureCount; ++i)
        thisThread->captureStats[pos.moved_piece(captures[i])][to_sq(captures[i])]
                                [type_of(pos.piece_on(to_sq(captures[i])))]
            << -bonus1;
}

} // namespace

Value Search::search_root(Position& pos, Stack* ss, Value alpha, Value beta, Depth depth) {
    return ::search<PrincipalNode>(pos, ss, alpha, beta, depth, false);
}

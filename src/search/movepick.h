// Move ordering: the per-thread history tables and the staged move picker
// that hands the searches one legal move at a time, best-looking first.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <type_traits>

#include "board/movegen.h"
#include "board/position.h"
#include "board/types.h"

// One counter of a history table. The bonus update saturates at +-D: the
// closer an entry is to the bound, the less a bonus of its own sign moves it.
template <typename T, int D>
class StatsEntry {
  public:
    void operator=(const T& v) { entry = v; }
    operator const T&() const { return entry; }

    void operator<<(int bonus) {
        static_assert(D > 0, "only bounded tables take bonuses");
        int e = int(entry);
        e += bonus - e * std::abs(bonus) / D;
        entry = T(e);
    }

  private:
    T entry;
};

// A plain multi-dimensional array of T. Numeric leaves are StatsEntry
// counters; any other T (a nested table) is stored as itself, so that
// &table[a][b] is a pointer to the nested table.
template <typename T, int D, int Size, int... Sizes>
struct Stats : public std::array<Stats<T, D, Sizes...>, Size> {
    using Leaf = T;
    void fill(const T& v) {
        for (auto& sub : *this)
            sub.fill(v);
    }
};

template <typename T, int D, int Size>
struct Stats<T, D, Size>
    : public std::array<std::conditional_t<std::is_arithmetic<T>::value, StatsEntry<T, D>, T>, Size> {
    using Leaf = T;
    void fill(const T& v) {
        for (auto& e : *this)
            e = v;
    }
};

// Tables that are never updated with a bonus have no bound.
constexpr int Unbounded = 0;

// [side to move][from-to]
using QuietHistory = Stats<int16_t, 13365, ColorNb, 4096>;
// [ply 0-3][from-to]
using ShallowPlyHistory = Stats<int16_t, 10692, 4, 4096>;
// [moved piece][target square][captured piece type]
using CaptureStats = Stats<int16_t, 10692, PieceNb, SquareNb, PieceTypeNb>;
// [moved piece][target square]
using PieceSquareHistory = Stats<int16_t, 29952, PieceNb, SquareNb>;
// [piece][target] of an earlier move -> the follow-up table of that move
using FollowUpHistory = Stats<PieceSquareHistory, Unbounded, PieceNb, SquareNb>;
// [piece][target] of the previous move -> the move that refuted it
using CounterMoveTable = Stats<Move, Unbounded, PieceNb, SquareNb>;

// The picker generates moves in stages so that a cut-off after the first
// few moves saves generating and sorting the rest. Every move it returns,
// the table move included, has passed Position::legal.
class MovePicker {
  public:
    // Stage numbers; a picker advances by one when a stage is exhausted.
    enum Stage : int {
        StageMainTable,
        StageCapturesGen,
        StageGoodCaptures,
        StageRefutations,
        StageQuietsGen,
        StageQuiets,
        StageBadCaptures,
        StageEvasionTable,
        StageEvasionsGen,
        StageEvasions,
        StageCutTable,
        StageCutGen,
        StageCutCaptures,
        StageQuiescenceTable,
        StageQuiescenceGen,
        StageQuiescenceCaptures,
        StageChecksGen,
        StageChecks
    };

    MovePicker(const MovePicker&) = delete;
    MovePicker& operator=(const MovePicker&) = delete;

    // Main search. followUps points to six tables: the followUp of the plies
    // 1 to 6 above this node (index 0 = the previous ply). killers holds two moves.
    MovePicker(const Position& p, Move hashMove, Depth d, const QuietHistory* qh, const ShallowPlyHistory* sph,
               const CaptureStats* cs, const PieceSquareHistory** followUps, Move counterMove, const Move* killers,
               int ply);
    // Quiescence. followUps[0] must be the previous ply's table (used by evasions).
    MovePicker(const Position& p, Move hashMove, Depth d, const QuietHistory* qh, const CaptureStats* cs,
               const PieceSquareHistory** followUps, Square recaptureTarget);
    // ProbCut: captures whose exchange value reaches the threshold.
    MovePicker(const Position& p, Move hashMove, Value threshold, const CaptureStats* cs);

    // The next move, or MoveNone when the stages are exhausted. noQuiets may
    // be switched on between calls.
    Move next_move(bool noQuiets = false);

    int stage_number() const { return stage; }

  private:
    enum PickType { Next, Best };
    enum ScoreType { ScoreCaptures, ScoreQuiets, ScoreEvasions };

    template <PickType T, typename Pred>
    Move select(Pred filter);
    template <ScoreType T>
    void score();
    ExtMove* begin() { return cur; }
    ExtMove* end() { return endMoves; }

    const Position& pos;
    const QuietHistory* quietHistory;
    const ShallowPlyHistory* shallowPlyHistory;
    const CaptureStats* captureStats;
    const PieceSquareHistory** followUps;
    Move tableMove;
    ExtMove refutationList[3];
    ExtMove *cur, *endMoves, *badCapturesEnd;
    int stage;
    Square recaptureTarget;
    Value seeFloor;
    Depth depth;
    int ply;
    ExtMove moveList[MaxMoves];
};

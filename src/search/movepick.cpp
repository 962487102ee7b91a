#include "search/movepick.h"

#include <algorithm>

namespace {

// Quiescence depth at and below which only recaptures are tried.
constexpr Depth RecapturesOnlyDepth = -5;
// A capture is good when its exchange reaches this fraction of its score.
constexpr int GoodCaptureSeeScale = -69;
// Quiets scoring at least this much per depth are sorted; the rest are not.
constexpr int QuietSortLimitPerDepth = -3000;
// Puts every quiet evasion below every capture.
constexpr int QuietEvasionOffset = 1 << 28;
// ProbCut never returns a capture that loses less than a pawn's worth.
constexpr Value CutSeeFloor = PawnValueMg;

// Sorts the moves scoring at least limit to the front, best first and
// equal values in generation order, leaving the rest unsorted behind them.
void partial_insertion_sort(ExtMove* begin, ExtMove* end, int limit) {
    for (ExtMove *sortedEnd = begin, *p = begin + 1; p < end; ++p)
        if (p->value >= limit) {
            ExtMove tmp = *p, *q;
            *p = *++sortedEnd;
            for (q = sortedEnd; q != begin && (q - 1)->value < tmp.value; --q)
                *q = *(q - 1);
            *q = tmp;
        }
}

}  // namespace

MovePicker::MovePicker(const Position& p, Move hashMove, Depth d, const QuietHistory* qh,
                       const ShallowPlyHistory* sph, const CaptureStats* cs, const PieceSquareHistory** followUpTables,
                       Move counterMove, const Move* killers, int pl)
    : pos(p), quietHistory(qh), shallowPlyHistory(sph), captureStats(cs), followUps(followUpTables),
      tableMove(hashMove), refutationList{{killers[0], 0}, {killers[1], 0}, {counterMove, 0}}, cur(moveList),
      endMoves(moveList), badCapturesEnd(moveList), recaptureTarget(NoSquare), seeFloor(0), depth(d), ply(pl) {
    stage = (pos.checkers() ? StageEvasionTable : StageMainTable) + !(tableMove && pos.pseudo_legal(tableMove));
}

MovePicker::MovePicker(const Position& p, Move hashMove, Depth d, const QuietHistory* qh, const CaptureStats* cs,
                       const PieceSquareHistory** followUpTables, Square recapture)
    : pos(p), quietHistory(qh), shallowPlyHistory(nullptr), captureStats(cs), followUps(followUpTables),
      tableMove(hashMove), refutationList{}, cur(moveList), endMoves(moveList), badCapturesEnd(moveList),
      recaptureTarget(recapture), seeFloor(0), depth(d), ply(0) {
    const bool inCheck = pos.checkers();
    stage = (inCheck ? StageEvasionTable : StageQuiescenceTable) +
            !(tableMove && pos.pseudo_legal(tableMove) &&
              (inCheck || depth > RecapturesOnlyDepth || to_sq(tableMove) == recaptureTarget));
}

MovePicker::MovePicker(const Position& p, Move hashMove, Value threshold, const CaptureStats* cs)
    : pos(p), quietHistory(nullptr), shallowPlyHistory(nullptr), captureStats(cs), followUps(nullptr),
      tableMove(hashMove), refutationList{}, cur(moveList), endMoves(moveList), badCapturesEnd(moveList),
      recaptureTarget(NoSquare), seeFloor(threshold), depth(0), ply(0) {
    stage = StageCutTable + !(tableMove && pos.pseudo_legal(tableMove) && pos.capture(tableMove) &&
                              pos.see_ge(tableMove, seeFloor));
}

template <MovePicker::ScoreType T>
void MovePicker::score() {
    const Color us = pos.side_to_move();

    for (ExtMove& m : *this) {
        const Piece moved = pos.moved_piece(m);
        const Square to = to_sq(m);

        if (T == ScoreCaptures) {
            const Piece captured = pos.piece_on(to);
            m.value = 6 * PieceValue[Mg][captured] + (*captureStats)[moved][to][type_of(captured)];
        } else if (T == ScoreQuiets) {
            m.value = (*quietHistory)[us][from_to(m)] +
                      2 * ((*followUps[0])[moved][to] + (*followUps[1])[moved][to] + (*followUps[3])[moved][to]) +
                      (*followUps[5])[moved][to];
            if (ply < 4)
                m.value += std::min(4, depth / 3) * (*shallowPlyHistory)[ply][from_to(m)];
        } else {
            if (pos.capture(m))
                m.value = PieceValue[Mg][pos.piece_on(to)] - int(type_of(moved));
            else
                m.value = (*quietHistory)[us][from_to(m)] + (*followUps[0])[moved][to] - QuietEvasionOffset;
        }
    }
}

// Takes the moves from the cursor on, the best one first (Best) or in list
// order (Next), skipping the table move, the moves the filter rejects and
// illegal moves. The filter runs first: refutations are not known to be
// pseudo-legal until it has said so.
template <MovePicker::PickType T, typename Pred>
Move MovePicker::select(Pred filter) {
    for (; cur < endMoves; ++cur) {
        if (T == Best)
            std::swap(*cur, *std::max_element(cur, endMoves));

        if (cur->move != tableMove && filter() && pos.legal(cur->move))
            return (cur++)->move;
    }
    return MoveNone;
}

Move MovePicker::next_move(bool noQuiets) {
top:
    switch (stage) {
    case StageMainTable:
    case StageEvasionTable:
    case StageCutTable:
    case StageQuiescenceTable:
        ++stage;
        if (pos.legal(tableMove))
            return tableMove;
        goto top;

    case StageCapturesGen:
    case StageCutGen:
    case StageQuiescenceGen:
        cur = badCapturesEnd = moveList;
        endMoves = generate<Captures>(pos, cur);
        score<ScoreCaptures>();
        ++stage;
        goto top;

    case StageGoodCaptures:
        if (Move m = select<Best>([&]() {
                if (pos.see_ge(*cur, Value(GoodCaptureSeeScale * cur->value / 1024)))
                    return true;
                *badCapturesEnd++ = *cur;  // consumed slots at the front hold the losing ones
                return false;
            }))
            return m;

        cur = refutationList;
        endMoves = refutationList + 3;
        // A counter move that is also a killer is tried once.
        if (refutationList[2].move == refutationList[0].move || refutationList[2].move == refutationList[1].move)
            --endMoves;
        ++stage;
        [[fallthrough]];

    case StageRefutations:
        if (Move m = select<Next>([&]() {
                return cur->move != MoveNone && !pos.capture(cur->move) && pos.pseudo_legal(cur->move);
            }))
            return m;
        ++stage;
        [[fallthrough]];

    case StageQuietsGen:
        if (!noQuiets) {
            cur = badCapturesEnd;
            endMoves = generate<Quiets>(pos, cur);
            score<ScoreQuiets>();
            partial_insertion_sort(cur, endMoves, QuietSortLimitPerDepth * depth);
        }
        ++stage;
        [[fallthrough]];

    case StageQuiets:
        if (!noQuiets)
            if (Move m = select<Next>([&]() {
                    // A refutation was returned already unless it captures; a
                    // capturing under-promotion only comes from this list.
                    return (cur->move != refutationList[0].move && cur->move != refutationList[1].move &&
                            cur->move != refutationList[2].move) ||
                           pos.capture(cur->move);
                }))
                return m;

        cur = moveList;
        endMoves = badCapturesEnd;
        ++stage;
        [[fallthrough]];

    case StageBadCaptures:
        return select<Next>([]() { return true; });

    case StageEvasionsGen:
        cur = moveList;
        endMoves = generate<Evasions>(pos, cur);
        score<ScoreEvasions>();
        ++stage;
        [[fallthrough]];

    case StageEvasions:
        return select<Best>([]() { return true; });

    case StageCutCaptures:
        return select<Best>([&]() { return pos.see_ge(*cur, std::max(seeFloor, CutSeeFloor)); });

    case StageQuiescenceCaptures:
        if (Move m = select<Best>([&]() { return depth > RecapturesOnlyDepth || to_sq(*cur) == recaptureTarget; }))
            return m;

        // Quiet checks only at the first quiescence ply.
        if (depth != 0)
            return MoveNone;

        ++stage;
        [[fallthrough]];

    case StageChecksGen:
        cur = moveList;
        endMoves = generate<QuietChecks>(pos, cur);
        ++stage;
        [[fallthrough]];

    case StageChecks:
        return select<Next>([]() { return true; });

    default:
        return MoveNone;
    }
}

// Pawn-structure evaluation and king shelter, cached per pawn key.
#include "eval/pawns.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <new>

#include "board/bitboard.h"
#include "eval/thread_state.h"

namespace {

constexpr Score S(int mg, int eg) { return make_score(mg, eg); }

// Bonus of a connected pawn by relative rank
constexpr int Connected[RankNb] = {0, 5, 7, 11, 24, 48, 86, 0};

// A pawn stopped on its fifth or sixth rank by an enemy pawn
constexpr Score BlockedPawn[2] = {S(-15, -3), S(-6, 3)};

// Our most backward shelter pawn on a file, by the file's distance from the
// edge and that pawn's relative rank (0: no pawn on the file)
constexpr int ShelterStrength[4][RankNb] = {
    {-5, 82, 92, 54, 36, 22, 28, 0},
    {-44, 63, 33, -50, -30, -12, -62, 0},
    {-11, 77, 22, -6, 31, 8, -45, 0},
    {-39, -12, -29, -50, -43, -68, -164, 0},
};

// The enemy's most advanced pawn on a file, seen from our side, when it is
// not stopped by one of ours right in front of it
constexpr int UnblockedStorm[4][RankNb] = {
    {87, -288, -168, 96, 47, 44, 46, 0},
    {42, -25, 120, 45, 34, -9, 24, 0},
    {-8, 51, 167, 35, -4, -16, -12, 0},
    {-17, -13, 100, 4, 9, -16, -31, 0},
};

// The same pawn when it runs into one of ours
constexpr Score BlockedStorm[RankNb] = {S(0, 0),  S(0, 0),  S(75, 78), S(-8, 16),
                                        S(-6, 10), S(-6, 6), S(0, 2),   S(0, 0)};

// [we have no pawn on the king's file][they have no pawn on the king's file]
constexpr Score KingOnFile[2][2] = {{S(-21, 10), S(-7, 1)}, {S(0, -3), S(9, -4)}};

constexpr Score EarlyDoubledPenalty = S(20, 10);
constexpr Score DoubledPenalty = S(13, 53);
constexpr Score IsolatedPenalty = S(2, 15);
constexpr Score UnopposedPenalty = S(16, 22);
constexpr Score BackwardPenalty = S(6, 23);
constexpr Score LeverPenalty = S(5, 57);
constexpr int SupportBonus = 22;

template <Color Us>
Score evaluate(const Position& pos, Pawns::Entry* e) {
    constexpr Color Them = ~Us;
    constexpr Direction Up = pawn_push(Us);
    constexpr Direction Down = pawn_push(Them);

    const Bitboard ourPawns = pos.pieces(Us, Pawn);
    const Bitboard theirPawns = pos.pieces(Them, Pawn);
    const Bitboard doubleAttackThem = pawn_double_attacks_bb<Them>(theirPawns);

    e->passed[Us] = 0;
    e->kingSquareCache[Us] = SquareNb;
    e->attacks[Us] = e->attackSpan[Us] = pawn_attacks_bb<Us>(ourPawns);
    e->blockedPawns += popcount(shift<Up>(ourPawns) & (theirPawns | doubleAttackThem));

    // Doubled pawns hurt less once the structure has locked somewhere
    const bool earlyBlocked = ourPawns & shift<Down>(theirPawns | pawn_attacks_bb<Them>(theirPawns));

    Score score = ScoreZero;
    for (Bitboard b = ourPawns; b;) {
        const Square s = pop_lsb(&b);
        const Rank r = relative_rank(Us, s);

        const Bitboard doubled = ourPawns & (s - Up);
        const Bitboard opposed = theirPawns & forward_file_bb(Us, s);
        const Bitboard blocked = theirPawns & (s + Up);
        const Bitboard stoppers = theirPawns & passed_pawn_span(Us, s);
        const Bitboard lever = theirPawns & pawn_attacks_bb(Us, s);
        const Bitboard leverPush = theirPawns & pawn_attacks_bb(Us, s + Up);
        const Bitboard neighbours = ourPawns & adjacent_files_bb(s);
        const Bitboard phalanx = neighbours & rank_bb(s);
        const Bitboard support = neighbours & rank_bb(s - Up);

        // No friendly pawn level with it or behind it can ever defend it,
        // and its advance is contested
        const bool backward = !(neighbours & forward_ranks_bb(Them, s + Up)) && (leverPush | blocked);

        if (doubled && !earlyBlocked) score -= EarlyDoubledPenalty;

        if (!backward && !blocked) e->attackSpan[Us] |= pawn_attack_span(Us, s);

        const bool candidate =
            !(ourPawns & forward_file_bb(Us, s)) &&
            (stoppers == lever || (stoppers == leverPush && popcount(phalanx) >= popcount(leverPush)) ||
             (r >= Rank5 && stoppers == blocked && (shift<Up>(support) & ~(theirPawns | doubleAttackThem))));
        if (candidate) e->passed[Us] |= s;

        if (support | phalanx) {
            const int v = Connected[r] * (2 + bool(phalanx) - bool(opposed)) + SupportBonus * popcount(support);
            score += make_score(v, v * (r - 2) / 4);
        } else if (!neighbours) {
            if (opposed && (ourPawns & forward_file_bb(Them, s)) && !(theirPawns & adjacent_files_bb(s)))
                score -= DoubledPenalty;
            else
                score -= IsolatedPenalty + UnopposedPenalty * !opposed;
        } else if (backward) {
            score -= BackwardPenalty + UnopposedPenalty * (!opposed && file_of(s) != FileA && file_of(s) != FileH);
        }

        if (!support) score -= DoubledPenalty * bool(doubled) + LeverPenalty * more_than_one(lever);

        if (blocked && (r == Rank5 || r == Rank6)) score += BlockedPawn[r - Rank5];
    }

    return score;
}

}  // namespace

namespace Pawns {

Entry* probe(const Position& pos) {
    const Key key = pos.pawn_key();
    Entry* e = pos.this_thread()->pawnsTable[key];

    if (e->key == key) return e;

    e->key = key;
    e->blockedPawns = 0;
    e->pawnScore[White] = evaluate<White>(pos, e);
    e->pawnScore[Black] = evaluate<Black>(pos, e);

    return e;
}

// Shelter of our pawns and storm of theirs on the king's file and its two
// neighbours (the king's file clamped to b..g so there are always three).
template <Color Us>
Score Entry::evaluate_shelter(const Position& pos, Square ksq) const {
    constexpr Color Them = ~Us;

    const Bitboard inFront = pos.pieces(Pawn) & ~forward_ranks_bb(Them, ksq);
    const Bitboard ourPawns = inFront & pos.pieces(Us) & ~attacks[Them];
    const Bitboard theirPawns = inFront & pos.pieces(Them);

    Score bonus = make_score(5, 5);

    const File center = std::clamp(file_of(ksq), FileB, FileG);
    for (File f = File(center - 1); f <= File(center + 1); ++f) {
        Bitboard b = ourPawns & file_bb(f);
        const int ourRank = b ? relative_rank(Us, frontmost_sq(Them, b)) : 0;

        b = theirPawns & file_bb(f);
        const int theirRank = b ? relative_rank(Us, frontmost_sq(Them, b)) : 0;

        const int d = edge_distance(f);
        bonus += make_score(ShelterStrength[d][ourRank], 0);

        if (ourRank && ourRank == theirRank - 1)
            bonus -= BlockedStorm[theirRank];
        else
            bonus -= make_score(UnblockedStorm[d][theirRank], 0);
    }

    bonus -= KingOnFile[!(pos.pieces(Us, Pawn) & file_bb(ksq))][!(pos.pieces(Them, Pawn) & file_bb(ksq))];

    return bonus;
}

template <Color Us>
Score Entry::do_king_safety(const Position& pos) {
    const Square ksq = pos.square<King>(Us);
    kingSquareCache[Us] = ksq;
    castlingCache[Us] = Us & CastlingRights(pos.castling_rights());

    // A king that may still castle is credited with the better of where it
    // stands and where castling would take it
    Score shelter = evaluate_shelter<Us>(pos, ksq);

    if (pos.can_castle(Us & KingSide)) {
        const Score s = evaluate_shelter<Us>(pos, relative_square(Us, SqG1));
        if (mg_value(s) > mg_value(shelter)) shelter = s;
    }

    if (pos.can_castle(Us & QueenSide)) {
        const Score s = evaluate_shelter<Us>(pos, relative_square(Us, SqC1));
        if (mg_value(s) > mg_value(shelter)) shelter = s;
    }

    // In the endgame the king wants to stay close to its own pawns
    Bitboard pawns = pos.pieces(Us, Pawn);
    int minPawnDist = 6;

    if (pawns & attacks_bb<King>(ksq))
        minPawnDist = 1;
    else
        while (pawns) minPawnDist = std::min(minPawnDist, distance(ksq, pop_lsb(&pawns)));

    return shelter - make_score(0, 16 * minPawnDist);
}

template Score Entry::do_king_safety<White>(const Position& pos);
template Score Entry::do_king_safety<Black>(const Position& pos);
template Score Entry::evaluate_shelter<White>(const Position& pos, Square ksq) const;
template Score Entry::evaluate_shelter<Black>(const Position& pos, Square ksq) const;

}  // namespace Pawns

// Scaling functions: known fortresses and drawn patterns that shrink the
// endgame score. ScaleFactorNone means "no verdict, use the default factor".

#include "board/bitboard.h"
#include "eval/bitbase.h"
#include "eval/endgame.h"
#include "eval/endgame_helpers.h"

using namespace EndgameTerms;

// A wrong-coloured bishop with rook pawns, or blocked knight-file pawns with
// the defending king in front.
template <> ScaleFactor Endgame<KBPawnsK>::operator()(const Position& pos) const {
    const Bitboard strongPawns = pos.pieces(strongSide, Pawn);
    const Bitboard allPawns = pos.pieces(Pawn);
    const Square bishop = pos.square<Bishop>(strongSide);
    const Square wk = pos.king_square(strongSide);
    const Square lk = pos.king_square(weakSide);

    if (!(strongPawns & ~FileABB) || !(strongPawns & ~FileHBB)) {
        const Square queening = relative_square(strongSide, make_square(file_of(lsb(strongPawns)), Rank8));
        if (opposite_colors(queening, bishop) && distance(queening, lk) <= 1) return ScaleFactorDraw;
    }

    if ((!(allPawns & ~FileBBB) || !(allPawns & ~FileGBB)) && pos.non_pawn_material(weakSide) == 0 &&
        pos.count<Pawn>(weakSide) >= 1) {
        const Bitboard weakPawns = pos.pieces(weakSide, Pawn);
        const Square p = strongSide == White ? msb(weakPawns) : lsb(weakPawns);

        if (relative_rank(strongSide, p) == Rank7 && (strongPawns & (p + pawn_push(weakSide))) &&
            (opposite_colors(bishop, p) || !more_than_one(strongPawns))) {
            const int lkDistance = distance(lk, p);
            if (lkDistance < 3 && distance(wk, p) >= lkDistance && relative_rank(strongSide, lk) >= Rank7)
                return ScaleFactorDraw;
        }
    }

    return ScaleFactorNone;
}

// The defending king shelters beside a pawn on the second rank or a knight
// file, where the rook cannot be driven away.
template <> ScaleFactor Endgame<KQKRPawns>::operator()(const Position& pos) const {
    const Square lk = pos.king_square(weakSide);
    const Bitboard fortress =
        FileBBB | FileGBB | (rank_bb(relative_rank(weakSide, Rank2)) & ~(FileABB | FileHBB));

    if (pos.pieces(weakSide, Pawn) & attacks_bb<King>(lk) & fortress) return ScaleFactorDraw;

    return ScaleFactorNone;
}

// Rook and pawn against rook: the classic defensive set-ups draw (the
// defending king in front of the pawn with the rook cutting checks from the
// side or behind); a few winning set-ups get a high factor.
template <> ScaleFactor Endgame<KRPKR>::operator()(const Position& pos) const {
    const Square wk = normalize(pos, strongSide, pos.king_square(strongSide));
    const Square lk = normalize(pos, strongSide, pos.king_square(weakSide));
    const Square wr = normalize(pos, strongSide, pos.square<Rook>(strongSide));
    const Square p = normalize(pos, strongSide, pos.square<Pawn>(strongSide));
    const Square br = normalize(pos, strongSide, pos.square<Rook>(weakSide));

    const File f = file_of(p);
    const Rank r = rank_of(p);
    const Square queening = make_square(f, Rank8);
    const int tempo = pos.side_to_move() == strongSide;

    // Philidor: the defending king on the queening square, its rook on the
    // third rank until the pawn advances.
    if (r <= Rank5 && distance(lk, queening) <= 1 && wk <= SqH5 &&
        (rank_of(br) == Rank6 || (r <= Rank3 && rank_of(wr) != Rank6)))
        return ScaleFactorDraw;

    // The pawn on the sixth: checks from behind.
    if (r == Rank6 && distance(lk, queening) <= 1 && rank_of(wk) + tempo <= Rank6 &&
        (rank_of(br) == Rank1 || (!tempo && distance<File>(br, p) >= 3)))
        return ScaleFactorDraw;

    if (r >= Rank6 && lk == queening && rank_of(br) == Rank1 && (!tempo || distance(wk, p) >= 2))
        return ScaleFactorDraw;

    // Rook in front of an a7 pawn, defending king on g7 or h7, rook behind the pawn.
    if (p == SqA7 && wr == SqA8 && (lk == SqH7 || lk == SqG7) && file_of(br) == FileA &&
        (rank_of(br) <= Rank3 || file_of(wk) >= FileD || rank_of(wk) <= Rank5))
        return ScaleFactorDraw;

    // The defending king blockades and the attacking king is too far to evict it.
    if (r <= Rank5 && lk == p + North && distance(wk, p) - tempo >= 2 && distance(wk, br) - tempo >= 2)
        return ScaleFactorDraw;

    // Won positions with the attacking king and rook supporting the pawn.
    if (r == Rank7 && f != FileA && file_of(wr) == f && wr != queening &&
        distance(wk, queening) < distance(lk, queening) - 2 + tempo &&
        distance(wk, queening) < distance(lk, wr) + tempo)
        return ScaleFactor(ScaleFactorMax - 2 * distance(wk, queening));

    if (f != FileA && file_of(wr) == f && wr < p &&
        distance(wk, queening) < distance(lk, queening) - 2 + tempo &&
        distance(wk, p + North) < distance(lk, p + North) - 2 + tempo &&
        (distance(lk, wr) + tempo >= 3 || (distance(wk, queening) < distance(lk, wr) + tempo &&
                                           distance(wk, p + North) < distance(lk, p) + tempo)))
        return ScaleFactor(ScaleFactorMax - 8 * distance(p, queening) - 2 * distance(wk, queening));

    // A pawn far back with the defending king in front of it.
    if (r <= Rank4 && lk > p) {
        if (file_of(lk) == f) return ScaleFactor(10);
        if (distance<File>(lk, p) == 1 && distance(wk, lk) > 2) return ScaleFactor(24 - 2 * distance(wk, lk));
    }

    return ScaleFactorNone;
}

// A rook pawn against a bishop that controls squares in front of it.
template <> ScaleFactor Endgame<KRPKB>::operator()(const Position& pos) const {
    if (!(pos.pieces(Pawn) & (FileABB | FileHBB))) return ScaleFactorNone;

    const Square wk = pos.king_square(strongSide);
    const Square lk = pos.king_square(weakSide);
    const Square bishop = pos.square<Bishop>(weakSide);
    const Square p = pos.square<Pawn>(strongSide);
    const Rank rr = relative_rank(strongSide, p);
    const Direction push = pawn_push(strongSide);

    if (rr == Rank6 && distance(p + 2 * push, lk) <= 1 && (attacks_bb<Bishop>(bishop) & (p + push)) &&
        distance<File>(bishop, p) >= 2)
        return ScaleFactor(8);

    if (rr == Rank5 && !opposite_colors(bishop, p)) {
        const int d = distance(p + 3 * push, lk);
        if (d <= 2 && !(d == 0 && lk == wk + 2 * push)) return ScaleFactor(24);
        return ScaleFactor(48);
    }

    return ScaleFactorNone;
}

// Two pawns against one with no passer: the defending king in front of both holds.
template <> ScaleFactor Endgame<KRPPKRP>::operator()(const Position& pos) const {
    const Bitboard pawns = pos.pieces(strongSide, Pawn);
    const Square p1 = lsb(pawns), p2 = msb(pawns);
    const Square lk = pos.king_square(weakSide);

    if (pos.pawn_passed(strongSide, p1) || pos.pawn_passed(strongSide, p2)) return ScaleFactorNone;

    const Rank r = std::max(relative_rank(strongSide, p1), relative_rank(strongSide, p2));

    if (distance<File>(lk, p1) <= 1 && distance<File>(lk, p2) <= 1 && relative_rank(strongSide, lk) > r)
        return ScaleFactor(7 * r);

    return ScaleFactorNone;
}

// Rook pawns with the bare king in front of them cannot be promoted.
template <> ScaleFactor Endgame<KPawnsK>::operator()(const Position& pos) const {
    const Square lk = pos.king_square(weakSide);
    const Bitboard pawns = pos.pieces(strongSide, Pawn);

    if (!(pawns & ~(FileABB | FileHBB)) && !(pawns & ~passed_pawn_span(weakSide, lk))) return ScaleFactorDraw;

    return ScaleFactorNone;
}

// Bishop and pawn against bishop: a blockade on the wrong colour for the
// attacker, or opposite-coloured bishops, draws.
template <> ScaleFactor Endgame<KBPKB>::operator()(const Position& pos) const {
    const Square p = pos.square<Pawn>(strongSide);
    const Square strongBishop = pos.square<Bishop>(strongSide);
    const Square weakBishop = pos.square<Bishop>(weakSide);
    const Square lk = pos.king_square(weakSide);

    if ((forward_file_bb(strongSide, p) & lk) &&
        (opposite_colors(lk, strongBishop) || relative_rank(strongSide, lk) <= Rank6))
        return ScaleFactorDraw;

    if (opposite_colors(strongBishop, weakBishop)) return ScaleFactorDraw;

    return ScaleFactorNone;
}

// Two pawns against opposite-coloured bishops: the defending king on a
// blockade square the attacking bishop cannot contest.
template <> ScaleFactor Endgame<KBPPKB>::operator()(const Position& pos) const {
    const Square strongBishop = pos.square<Bishop>(strongSide);
    const Square weakBishop = pos.square<Bishop>(weakSide);

    if (!opposite_colors(strongBishop, weakBishop)) return ScaleFactorNone;

    const Square lk = pos.king_square(weakSide);
    const Bitboard pawns = pos.pieces(strongSide, Pawn);
    const Square p1 = lsb(pawns), p2 = msb(pawns);
    const Direction push = pawn_push(strongSide);

    Square block1, block2;
    if (relative_rank(strongSide, p1) > relative_rank(strongSide, p2)) {
        block1 = p1 + push;
        block2 = make_square(file_of(p2), rank_of(p1));
    } else {
        block1 = p2 + push;
        block2 = make_square(file_of(p1), rank_of(p2));
    }

    const bool firm = opposite_colors(lk, strongBishop);
    const Bitboard bishopAttacks = attacks_bb<Bishop>(weakBishop, pos.pieces());

    switch (distance<File>(p1, p2)) {
    case 0:
        if (file_of(lk) == file_of(block1) &&
            relative_rank(strongSide, lk) >= relative_rank(strongSide, block1) && firm)
            return ScaleFactorDraw;
        break;

    case 1:
        if (lk == block1 && firm &&
            (weakBishop == block2 || (bishopAttacks & block2) || distance<Rank>(p1, p2) >= 2))
            return ScaleFactorDraw;
        if (lk == block2 && firm && (weakBishop == block1 || (bishopAttacks & block1)))
            return ScaleFactorDraw;
        break;

    default:
        break;
    }

    return ScaleFactorNone;
}

// Bishop and pawn against knight: the defending king in front of the pawn.
template <> ScaleFactor Endgame<KBPKN>::operator()(const Position& pos) const {
    const Square p = pos.square<Pawn>(strongSide);
    const Square strongBishop = pos.square<Bishop>(strongSide);
    const Square lk = pos.king_square(weakSide);

    if ((forward_file_bb(strongSide, p) & lk) &&
        (opposite_colors(lk, strongBishop) || relative_rank(strongSide, lk) <= Rank6))
        return ScaleFactorDraw;

    return ScaleFactorNone;
}

// One pawn each: if the strong side's pawn alone would not win, the position
// is drawish; advanced non-rook pawns are left to the general evaluation
// because the other pawn may matter.
template <> ScaleFactor Endgame<KPKP>::operator()(const Position& pos) const {
    const Square wk = normalize(pos, strongSide, pos.king_square(strongSide));
    const Square lk = normalize(pos, strongSide, pos.king_square(weakSide));
    const Square p = normalize(pos, strongSide, pos.square<Pawn>(strongSide));
    const Color us = strongSide == pos.side_to_move() ? White : Black;

    if (rank_of(p) >= Rank5 && file_of(p) != FileA) return ScaleFactorNone;

    return Bitbases::probe(wk, p, lk, us) ? ScaleFactorNone : ScaleFactorDraw;
}

// Evaluation functions of the registered endgames and of mating material
// against a bare king. Scaling functions live in endgame_scaling.cpp.

#include "eval/endgame.h"

#include "board/bitboard.h"
#include "board/movegen.h"
#include "eval/endgame_helpers.h"

namespace Endgames {

std::pair<Map<Value>, Map<ScaleFactor>> maps;

namespace {

template <EndgameCode E, typename T = EndgameResult<E>> void add(const std::string& code) {
    StateInfo st;
    for (Color c : {White, Black}) {
        Key key = Position().set(code, c, &st).material_key();
        map<T>()[key] = std::make_unique<Endgame<E>>(c);
    }
}

} // namespace

void init() {
    add<KPK>("KPK");
    add<KNNK>("KNNK");
    add<KBNK>("KBNK");
    add<KRKP>("KRKP");
    add<KRKB>("KRKB");
    add<KRKN>("KRKN");
    add<KQKP>("KQKP");
    add<KQKR>("KQKR");
    add<KNNKP>("KNNKP");

    add<KRPKR>("KRPKR");
    add<KRPKB>("KRPKB");
    add<KBPKB>("KBPKB");
    add<KBPKN>("KBPKN");
    add<KBPPKB>("KBPPKB");
    add<KRPPKRP>("KRPPKRP");
}

} // namespace Endgames

using namespace EndgameTerms;

// Drives the bare king to the edge and brings the kings together; a clear
// material win gets a known-win offset so the search prefers converting.
template <> Value Endgame<KMaterialK>::operator()(const Position& pos) const {
    // A bare king to move without a move is stalemated; generating its few
    // king moves is cheap.
    if (pos.side_to_move() == weakSide && LegalMoveList(pos).size() == 0) return DrawValue;

    const Square wk = pos.king_square(strongSide);
    const Square lk = pos.king_square(weakSide);
    const Value npm = pos.non_pawn_material(strongSide);
    const Bitboard pawns = pos.pieces(strongSide, Pawn);
    const Bitboard bishops = pos.pieces(strongSide, Bishop);

    Value h = push_to_edge(lk) + push_close(wk, lk);

    if (pos.pieces(strongSide, Queen, Rook))
        h += npm;
    else if (pos.count<Knight>(strongSide) > 2 ||
             (pos.count<Knight>(strongSide) && pos.count<Bishop>(strongSide)))
        h += npm;
    else if ((bishops & DarkSquares) && (bishops & ~DarkSquares))
        h += npm;
    else if (!pawns)
        return DrawValue;
    else if (pos.count<Knight>(strongSide) || (pawns & ~(FileABB | FileHBB)))
        h += PawnValueEg * popcount(pawns) + npm;
    else {
        // Rook pawns with a bishop that does not control the promotion square
        // draw when the defending king reaches that corner.
        const bool oneRookFile = !(pawns & ~FileABB) || !(pawns & ~FileHBB);
        const Square queening = relative_square(strongSide, make_square(file_of(lsb(pawns)), Rank8));
        if (oneRookFile && bishops && opposite_colors(queening, lsb(bishops))) {
            if (distance(queening, lk) <= 1) return DrawValue;
            return strongSide == pos.side_to_move() ? h : -h;
        }
        h += npm + PawnValueEg;
    }

    Value result = std::min(h, Value(9552)) + KnownWinValue;
    return strongSide == pos.side_to_move() ? result : -result;
}

template <> Value Endgame<KNNK>::operator()(const Position&) const { return DrawValue; }

// Mate is only possible in a corner of the bishop's colour: push the king there.
template <> Value Endgame<KBNK>::operator()(const Position& pos) const {
    const Square wk = pos.king_square(strongSide);
    Square lk = pos.king_square(weakSide);
    const Square bishop = pos.square<Bishop>(strongSide);

    const Square corner = (DarkSquares & bishop) ? lk : flip_file(lk);
    const int cornerDistance = std::abs(7 - (int(file_of(corner)) + int(rank_of(corner))));

    Value result = 13660 + 420 * cornerDistance - 20 * distance(wk, lk);
    return strongSide == pos.side_to_move() ? result : -result;
}

template <> Value Endgame<KPK>::operator()(const Position& pos) const {
    const Square wk = normalize(pos, strongSide, pos.king_square(strongSide));
    const Square lk = normalize(pos, strongSide, pos.king_square(weakSide));
    const Square p = normalize(pos, strongSide, pos.square<Pawn>(strongSide));
    const Color us = strongSide == pos.side_to_move() ? White : Black;

    if (!Bitbases::probe(wk, p, lk, us)) return DrawValue;

    Value result = KnownWinValue + PawnValueEg + Value(rank_of(p));
    return strongSide == pos.side_to_move() ? result : -result;
}

// Rook against pawn: a win when the strong king stops the pawn or the weak
// king is far from both pawn and rook; otherwise a race.
template <> Value Endgame<KRKP>::operator()(const Position& pos) const {
    const Square wk = pos.king_square(strongSide);
    const Square lk = pos.king_square(weakSide);
    const Square rook = pos.square<Rook>(strongSide);
    const Square p = pos.square<Pawn>(weakSide);
    const Square queening = make_square(file_of(p), relative_rank(weakSide, Rank8));
    const Square push = p + pawn_push(weakSide);
    const bool strongToMove = pos.side_to_move() == strongSide;

    Value result;
    if (forward_file_bb(strongSide, wk) & p)
        result = RookValueEg - distance(wk, p);
    else if (distance(lk, p) >= 3 + !strongToMove && distance(lk, rook) >= 3)
        result = RookValueEg - distance(wk, p);
    else if (relative_rank(strongSide, lk) <= Rank3 && distance(lk, p) == 1 &&
             relative_rank(strongSide, wk) >= Rank4 && distance(wk, p) > 2 + strongToMove)
        result = Value(80) - 8 * distance(wk, p);
    else
        result = Value(200) - 8 * (distance(wk, push) - distance(lk, push) - distance(p, queening));

    return strongToMove ? result : -result;
}

template <> Value Endgame<KRKB>::operator()(const Position& pos) const {
    Value result = push_to_edge(pos.king_square(weakSide));
    return strongSide == pos.side_to_move() ? result : -result;
}

// Drive the king to the edge and keep it away from its knight.
template <> Value Endgame<KRKN>::operator()(const Position& pos) const {
    const Square lk = pos.king_square(weakSide);
    const Square knight = pos.square<Knight>(weakSide);
    Value result = push_to_edge(lk) + 20 * distance(lk, knight) - 20;
    return strongSide == pos.side_to_move() ? result : -result;
}

// A bishop or rook pawn on the seventh, supported by its king, draws often.
template <> Value Endgame<KQKP>::operator()(const Position& pos) const {
    const Square wk = pos.king_square(strongSide);
    const Square lk = pos.king_square(weakSide);
    const Square p = pos.square<Pawn>(weakSide);

    Value result = push_close(wk, lk);
    if (relative_rank(weakSide, p) != Rank7 || distance(lk, p) != 1 ||
        !((FileABB | FileCBB | FileFBB | FileHBB) & p))
        result += 2474;

    return strongSide == pos.side_to_move() ? result : -result;
}

template <> Value Endgame<KQKR>::operator()(const Position& pos) const {
    const Square wk = pos.king_square(strongSide);
    const Square lk = pos.king_square(weakSide);
    Value result = 1302 + push_to_edge(lk) + push_close(wk, lk);
    return strongSide == pos.side_to_move() ? result : -result;
}

// Two knights can mate only because the pawn lifts the stalemate: keep the
// pawn back and the king at the edge.
template <> Value Endgame<KNNKP>::operator()(const Position& pos) const {
    const Square lk = pos.king_square(weakSide);
    const Square p = pos.square<Pawn>(weakSide);
    Value result = PawnValueEg + 2 * push_to_edge(lk) - 10 * relative_rank(weakSide, p);
    return strongSide == pos.side_to_move() ? result : -result;
}

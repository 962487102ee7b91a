// Terms shared by the endgame functions.
#pragma once

#include "board/bitboard.h"
#include "board/position.h"

namespace EndgameTerms {

// Largest in a corner (90), smallest in the centre: rewards pushing a king to the edge.
inline int push_to_edge(Square s) {
    int rd = edge_distance(rank_of(s)), fd = edge_distance(file_of(s));
    return 90 - (7 * rd * rd / 2) - (7 * fd * fd / 2);
}

// Rewards bringing two kings together.
inline int push_close(Square a, Square b) { return 140 - 20 * distance(a, b); }

// Maps a square so that the strong side plays White with its pawn on files a-d,
// the orientation the KPK bitbase is stored in.
inline Square normalize(const Position& pos, Color strongSide, Square s) {
    if (file_of(pos.square<Pawn>(strongSide)) >= FileE) s = flip_file(s);
    return strongSide == White ? s : flip_rank(s);
}

} // namespace EndgameTerms

/*
 * Turns the pieces on the board, or those a move touched, into the feature indices whose weight
 * rows make up an accumulator. Both functions go through make_index with the perspective's current
 * king square and leave kings out, since the king's square is already part of each index.
 */
#include "eval/nnue/halfkp.h"

#include "board/position.h"

namespace Eval::NNUE {

namespace {
// Each block spans 64 squares and starts one past a multiple of 64: an opposing knight on oriented
// square 5 gets 193 + 5 = 198 within its king square's section.
enum : uint32_t {
    OwnPawn = 1,
    OppPawn = 1 * 64 + 1,
    OwnKnight = 2 * 64 + 1,
    OppKnight = 3 * 64 + 1,
    OwnBishop = 4 * 64 + 1,
    OppBishop = 5 * 64 + 1,
    OwnRook = 6 * 64 + 1,
    OppRook = 7 * 64 + 1,
    OwnQueen = 8 * 64 + 1,
    OppQueen = 9 * 64 + 1,
    OwnKing = 10 * 64 + 1,
    OppKing = 11 * 64 + 1
};
}  // namespace

const uint32_t kpp_board_index[ColorNb][PieceNb] = {
    // perspective White
    {0, OwnPawn, OwnKnight, OwnBishop, OwnRook, OwnQueen, OwnKing, 0, 0, OppPawn, OppKnight, OppBishop, OppRook,
     OppQueen, OppKing, 0},
    // perspective Black
    {0, OppPawn, OppKnight, OppBishop, OppRook, OppQueen, OppKing, 0, 0, OwnPawn, OwnKnight, OwnBishop, OwnRook,
     OwnQueen, OwnKing, 0},
};

namespace Features::HalfKP {

void AppendActiveIndices(const Position& pos, Color perspective, IndexList* active) {
    Square ksq = pos.king_square(perspective);
    Bitboard bb = pos.pieces() & ~pos.pieces(King);
    while (bb) {
        Square s = pop_lsb(&bb);
        active->push_back(make_index(perspective, s, pos.piece_on(s), ksq));
    }
}

// Valid only while the perspective's king has stayed put since the move. NoSquare as origin marks
// a piece that appeared, as destination one that left.
void AppendChangedIndices(const Position& pos, const DirtyPiece& dp, Color perspective, IndexList* removed,
                          IndexList* added) {
    Square ksq = pos.king_square(perspective);
    for (int i = 0; i < dp.dirtyCount; ++i) {
        Piece pc = dp.piece[i];
        if (type_of(pc) == King) continue;
        if (dp.from[i] != NoSquare) removed->push_back(make_index(perspective, dp.from[i], pc, ksq));
        if (dp.to[i] != NoSquare) added->push_back(make_index(perspective, dp.to[i], pc, ksq));
    }
}

}  // namespace Features::HalfKP

}  // namespace Eval::NNUE

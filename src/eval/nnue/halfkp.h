// HalfKP input features: each non-king piece paired with one side's king square.
#pragma once

#include <cstdint>

#include "board/types.h"
#include "eval/nnue/nnue_common.h"

class Position;
struct DirtyPiece;

namespace Eval::NNUE {

// Feature block of a piece as seen from a perspective: own pieces first, then
// the opponent's; empty and unused codes map to 0.
extern const uint32_t kpp_board_index[ColorNb][PieceNb];

namespace Features::HalfKP {

// The board turned half a turn for Black, so both sides see their own pieces the same way.
constexpr Square orient(Color perspective, Square s) { return Square(int(s) ^ (perspective == White ? 0 : 63)); }

inline IndexType make_index(Color perspective, Square s, Piece pc, Square ksq) {
    return IndexType(orient(perspective, ksq)) * PieceSquareEnd + kpp_board_index[perspective][pc] +
           IndexType(orient(perspective, s));
}

// One index per non-king piece, in increasing square order.
void AppendActiveIndices(const Position& pos, Color perspective, IndexList* active);

// The features a move removed and added, seen with the perspective's current king square.
void AppendChangedIndices(const Position& pos, const DirtyPiece& dp, Color perspective, IndexList* removed,
                          IndexList* added);

}  // namespace Features::HalfKP

}  // namespace Eval::NNUE

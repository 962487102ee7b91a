// Piece-square table: material plus positional bonus of every piece on every
// square, from White's point of view.
#pragma once

#include "board/types.h"

namespace PSQT {
extern Score psq[PieceNb][SquareNb];
void init();
}  // namespace PSQT

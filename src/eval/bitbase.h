// Win/draw bitbase of king and pawn against king.
#pragma once

#include "board/types.h"

namespace Bitbases {

// Builds the table by retrograde passes; run once at start-up.
void init();

// Whether White wins; the caller normalises the position so that the pawn is
// White's and stands on files a-d.
bool probe(Square whiteKing, Square whitePawn, Square blackKing, Color sideToMove);

} // namespace Bitbases

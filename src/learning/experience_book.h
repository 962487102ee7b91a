// The experience book: a root move chosen from the experience file alone,
// before any search, when "Experience Book" is on.
#pragma once

#include "board/types.h"

class Position;

// The book move for the root position, or MoveNone. Prints the candidates it
// weighed as "info" lines.
Move experience_book_move(Position& rootPos);

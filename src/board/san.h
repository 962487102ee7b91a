// Moves in standard algebraic notation, as EPD records give them.
#pragma once

#include <string>

#include "board/types.h"

class Position;

// The side to move's move written in standard algebraic notation, or MoveNone.
Move parse_san(const Position& pos, const std::string& text);

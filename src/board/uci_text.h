// The UCI protocol's text forms of scores, squares and moves, which the
// search's output lines and the command loop both write and read.
#pragma once

#include <string>

#include "board/types.h"

class Position;

namespace UCI {

// "cp <n>" or "mate <n>"; small swings against the previous iteration's
// score are smoothed away.
std::string value(Value v, Value previous);
inline std::string value(Value v) { return value(v, v); }
// " wdl <win> <draw> <loss>" per mille, from the side to move's view.
std::string wdl(Value v, int ply);
std::string square(Square s);
std::string move(Move m, bool chess960);
// The legal move whose text is str (a fifth letter may be upper case), or MoveNone.
Move to_move(const Position& pos, std::string str);

} // namespace UCI

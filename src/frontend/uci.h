// The UCI command loop and the protocol's text forms of scores, squares and moves.
#pragma once

#include <string>

#include "board/types.h"

class Position;

namespace UCI {

void loop(int argc, char* argv[]);

// "cp <n>" or "mate <n>"; small swings against the previous iteration's
// score are smoothed away.
std::string value(Value v, Value previous);
inline std::string value(Value v) { return value(v, v); }
// " wdl <win> <draw> <loss>" per mille, from the side to move's view.
std::string wdl(Value v, int ply);
std::string square(Square s);
std::string move(Move m, bool chess960);
// Information lines of the principal variations; lives with the search.
std::string pv(const Position& pos, Depth depth, Value alpha, Value beta);
// The legal move whose text is str (a fifth letter may be upper case), or MoveNone.
Move to_move(const Position& pos, std::string str);

} // namespace UCI

// What the root control needs from the node search (search.cpp).
#pragma once

#include "board/types.h"
#include "search/search.h"

class Position;

namespace Search {

// The node search at the root of an iteration, a principal node.
Value search_root(Position& pos, Stack* ss, Value alpha, Value beta, Depth depth);

// "Variety" of the running search, set by the main thread before the others start.
extern int varietyValue;

}  // namespace Search

// The raw value lookup behind the probing functions; internal to src/tablebases/.
#pragma once

#include <type_traits>

#include "tablebases/tbcore.h"
#include "tablebases/tbprobe.h"

namespace Tablebases {

template <TBType Type>
using TableValue = std::conditional_t<Type == Wdl, WDLScore, int>;

// The value the table of pos's material stores for pos: a WDLScore, or for
// DTZ (given pos's WDL score) plies. Sets *result to Fail when no usable table
// exists and, for DTZ, to ChangeStm when the table holds the other side to
// move; leaves it alone otherwise.
template <TBType Type>
TableValue<Type> probe_table(const Position& pos, ProbeState* result, WDLScore wdl = Draw);

// The value at index idx of a sub-table; -1 when the file turns out damaged
// at that index.
int decompress_pairs(const PairsData* d, uint64_t idx);

// Lead-pawn order: nearer the edge, then lower on the file, comes later.
bool pawns_comp(Square a, Square b);

}  // namespace Tablebases

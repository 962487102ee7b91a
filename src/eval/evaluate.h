// Static evaluation: the hand-written evaluation and the switch to the
// network, plus the term-by-term report of the "eval" command.
#pragma once

#include <string>

#include "board/types.h"

class Position;

namespace Eval {

// Value of the position from the side to move's point of view, within
// +-(TbWinInMaxPly - 1).
Value evaluate(const Position& pos);

// Term-by-term breakdown of the classical evaluation. Resets the owning
// thread's contempt to zero.
std::string trace(const Position& pos);

constexpr Value Tempo = 28;

}  // namespace Eval

// Per-term scores recorded by Eval::trace, White's and Black's columns.
// Slots 1..6 are indexed by piece type (6, the king, holds king safety).
namespace Trace {

enum Term : int {
    MaterialTerm = 8,
    ImbalanceTerm,
    MobilityTerm,
    ThreatTerm,
    PassedTerm,
    SpaceTerm,
    WinnableTerm,
    TotalTerm,
    TermNb
};

extern Score scores[TermNb][ColorNb];

}  // namespace Trace

// Endgame tablebases: registering the win/draw/loss and distance-to-zero files
// of "SyzygyPath", probing them in the search and ranking the root moves.
#pragma once

#include <iosfwd>
#include <string>

#include "tablebases/root_moves.h"

class Position;

namespace Tablebases {

enum WDLScore {
    Loss = -2,        // lost
    BlessedLoss = -1, // lost, but the 50-move rule saves the draw
    Draw = 0,
    CursedWin = 1,    // won, but not within the 50-move rule
    Win = 2,
};

enum ProbeState {
    Fail = 0,             // no usable table
    Ok = 1,
    ZeroingBestMove = 2,  // the best move captures or moves a pawn
    ChangeStm = -1        // the DTZ table holds the other side to move
};

// The tablebase settings, filled by the option handlers.
struct Settings {
    std::string path = "<empty>";  // "SyzygyPath"
    int probeDepth = 1;            // "SyzygyProbeDepth"
    bool rule50 = true;            // "Syzygy50MoveRule"
    int probeLimit = 7;            // "SyzygyProbeLimit"
};
extern Settings settings;

// Largest piece count (kings included) of a registered table; 0 without tables.
extern int MaxCardinality;

// Written by rank_root_moves before a search starts, read by every search thread.
extern bool TbRootInTable;
extern bool TbUseRule50;
extern int TbProbeLimit;
extern int TbProbeDepth;

// Rebuilds the registry from a ':'-separated directory list ("<empty>" or
// an empty text registers nothing).
void init(const std::string& paths);

// Win/draw/loss for the side to move, resolving captures before trusting the table.
WDLScore probe_wdl(Position& pos, ProbeState* result);
// Plies to the next capture or pawn move, signed by the result; 0 for a draw
// or a failed probe; cursed wins and blessed losses are offset by 100.
int probe_dtz(Position& pos, ProbeState* result);

// Fill tableRank and tableScore of every root move; false when a probe fails.
bool root_probe(Position& pos, Search::RootMoves& rootMoves);
bool root_probe_wdl(Position& pos, Search::RootMoves& rootMoves);
// Reads the four settings above from the options and, when the root is in
// the tables, sorts the root moves best first by tableRank.
void rank_root_moves(Position& pos, Search::RootMoves& rootMoves);

// The "Tablebases WDL" and "Tablebases DTZ" lines of the board diagram, or
// nothing when the position is outside the registered tables.
void write_board_lines(std::ostream& os, const Position& pos);

}  // namespace Tablebases

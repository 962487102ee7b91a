// Shared set-up of the fuzz targets: the engine brought up once as the binary
// brings it up (options, tables, one search thread, the embedded network),
// its UCI output swallowed, and helpers that turn an input into files,
// positions and short searches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "board/position.h"

namespace Fuzz {

void init();

// Writes the bytes to name inside this process's scratch folder; returns the path.
std::string write_file(const std::string& name, const uint8_t* data, size_t size);
std::string scratch_dir();

// Keys of a fixed set of positions (a few openings, middlegames and endings
// and every position one legal move from them), for records that must name
// positions the search will meet.
const std::vector<Key>& known_keys();
const std::vector<std::string>& known_fens();

// A search of the position to the depth on the one search thread.
void search(const std::string& fen, int depth, bool chess960 = false);

// Checks the position's moves against the move generator and the do/undo
// rules; aborts on any disagreement.
void check_moves(Position& pos, const uint8_t* extra, size_t extraSize);

}  // namespace Fuzz

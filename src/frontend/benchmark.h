// The benchmark's command list: built-in or chosen positions, each searched
// (or evaluated) under one limit.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

class Position;

namespace Benchmark {
extern const std::vector<std::string> Defaults;
}

// Arguments: hash MB, threads, limit value, position source ("default",
// "current" or a file name), limit type ("depth", "nodes", ... or "eval"),
// evaluation choice ("classical", "NNUE", "mixed").
std::vector<std::string> setup_bench(const Position& current, std::istream& args);

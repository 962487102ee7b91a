#pragma once

#include <string>

#include "board/position.h"

// Builds the board tables and registers the options the search
// infrastructure reads, once per test binary.
void init_search_env();

// Sets an option registered by init_search_env.
void set_option(const std::string& name, const std::string& value);

// A position with its own record, set from a FEN.
struct SearchTestPosition {
    StateInfo si;
    Position pos;
    explicit SearchTestPosition(const std::string& fen, bool chess960 = false) {
        init_search_env();
        pos.set(fen, chess960, &si, nullptr);
    }
};

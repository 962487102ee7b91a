#pragma once

#include <string>

#include "board/position.h"

// Builds the board tables, once per test binary. The search infrastructure
// reads typed settings (Search::settings, Time.settings) that tests set directly.
void init_search_env();

// A position with its own record, set from a FEN.
struct SearchTestPosition {
    StateInfo si;
    Position pos;
    explicit SearchTestPosition(const std::string& fen, bool chess960 = false) {
        init_search_env();
        pos.set(fen, chess960, &si, nullptr);
    }
};

#pragma once

#include <string>

#include "board/position.h"

// Builds the tables once per test binary.
void init_board_tables();

// A position with its own record, set from a FEN.
struct TestPosition {
    StateInfo si;
    Position pos;
    explicit TestPosition(const std::string& fen, bool chess960 = false) {
        init_board_tables();
        pos.set(fen, chess960, &si, nullptr);
    }
};

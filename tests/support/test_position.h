// A position with its own state record, set from a FEN, for tests that need
// no search thread. The board tables are built first.
#pragma once

#include <string>

#include "board/position.h"
#include "eval/tables.h"

struct TestPosition {
    StateInfo si;
    Position pos;
    explicit TestPosition(const std::string& fen, bool chess960 = false) {
        init_tables();
        pos.set(fen, chess960, &si, nullptr);
    }
};

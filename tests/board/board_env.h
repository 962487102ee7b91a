#pragma once

#include <string>

#include "board/position.h"
#include "eval/tables.h"


// A position with its own record, set from a FEN.
struct TestPosition {
    StateInfo si;
    Position pos;
    explicit TestPosition(const std::string& fen, bool chess960 = false) {
        init_tables();
        pos.set(fen, chess960, &si, nullptr);
    }
};

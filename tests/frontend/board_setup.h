// Builds the board tables once per test process.
#pragma once

#include "board/bitboard.h"
#include "board/position.h"
#include "eval/psqt.h"

inline void init_board_tables() {
    static bool done = [] {
        PSQT::init();
        Bitboards::init();
        Position::init();
        return true;
    }();
    (void)done;
}

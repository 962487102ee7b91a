/*
 * Runs the three table initialisers in order, once per process.
 */
#include "board_env.h"

#include <mutex>

void init_board_tables() {
    static std::once_flag once;
    std::call_once(once, [] {
        PSQT::init();
        Bitboards::init();
        Position::init();
    });
}

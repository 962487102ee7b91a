/*
 * Runs five initialisers in fixed order behind one once flag; a concurrent caller waits until the
 * tables are built.
 */
#include "eval/tables.h"

#include <mutex>

#include "board/bitboard.h"
#include "board/position.h"
#include "eval/bitbase.h"
#include "eval/endgame.h"
#include "board/psqt.h"

void init_tables() {
    static std::once_flag once;
    std::call_once(once, [] {
        PSQT::init();
        Bitboards::init();
        Position::init();
        Bitbases::init();
        Endgames::init();
    });
}

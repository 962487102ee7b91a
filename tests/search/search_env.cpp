/*
 * Runs init_tables() on the first call; later or concurrent callers wait until it is done.
 */
#include "search_env.h"

#include <mutex>

#include "board/bitboard.h"
#include "eval/tables.h"

void init_search_env() {
    static std::once_flag once;
    std::call_once(once, [] { init_tables(); });
}

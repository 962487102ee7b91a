/*
 * Sets the engine up on first use, then builds positions on its main thread, each with its own
 * state record.
 */
#include "eval_env.h"

#include "board/bitboard.h"
#include "eval/tables.h"
#include "frontend/ucioption.h"
#include "search/thread.h"

Thread* eval_thread() {
    static Thread* th = [] {
        UCI::init(Options);
        init_tables();
        Threads.set(1);
        return static_cast<Thread*>(Threads.main());
    }();
    return th;
}

Position& PositionStore::add(const std::string& fen, bool chess960) {
    Thread* th = eval_thread();
    // Appending to a deque moves no element, so positions and records handed out earlier keep
    // their addresses.
    states.emplace_back();
    positions.emplace_back();
    return positions.back().set(fen, chess960, &states.back(), th);
}

Position& PositionStore::flipped_copy(const Position& pos) {
    Position& p = add(pos.fen(), pos.is_chess960());
    p.flip();
    return p;
}

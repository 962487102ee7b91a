/*
 * Sets up the engine on first use and lends its main thread to the position stores.
 */
#include "eval_env.h"

#include "board/bitboard.h"
#include "eval/tables.h"
#include "frontend/ucioption.h"
#include "search/thread.h"

Thread* eval_thread() {
    // Initialising a static runs this lambda on the first call only.
    static Thread* th = [] {
        UCI::init(Options);
        init_tables();
        Threads.set(1);
        return static_cast<Thread*>(Threads.main());
    }();
    return th;
}

PositionStore::PositionStore() : TestSupport::PositionStore(eval_thread()) {}

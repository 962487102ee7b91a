// Shared set-up of the evaluation tests: engine tables and one search thread
// whose material and pawn caches the evaluation uses.
#pragma once

#include <string>

#include "board/position.h"
#include "support/position_store.h"

class Thread;

// Builds the tables and the thread pool once per test binary; returns the
// thread that owns the test positions.
Thread* eval_thread();

// Positions with their own records, owned by the evaluation thread.
class PositionStore : public TestSupport::PositionStore {
  public:
    PositionStore();
};

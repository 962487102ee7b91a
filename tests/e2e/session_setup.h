// Common set-up of end-to-end searches: the hand-written evaluation (no
// network file is needed) and no experience file is read or written.
#pragma once

#include <gtest/gtest.h>

#include <chrono>

#include "e2e/engine_process.h"

inline void prepare_classical_session(EngineProcess& engine) {
    using std::chrono::seconds;
    ASSERT_TRUE(engine.sync(seconds(30)));
    engine.send("setoption name Use NNUE value false");
    engine.send("setoption name Experience Enabled value false");
    engine.send("isready");
    ASSERT_TRUE(engine.wait_for("readyok", seconds(30)));
}

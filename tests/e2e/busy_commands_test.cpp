// Commands that arrive while a search runs: the loop must stay responsive and
// the process must end on "quit".
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "e2e/engine_process.h"
#include "e2e/session_setup.h"

using std::chrono::seconds;

// Each of these would wait for the search (or free what it reads) if the loop
// did not end the running "go infinite" first; every one is answered by a
// "bestmove" of the interrupted search and the loop keeps reading.
TEST(BusyCommands, CommandsDuringInfiniteSearchEndItFirst) {
    const char* commands[] = {"go depth 2", "ucinewgame", "setoption name Hash value 32", "eval",
                              "setoption name Threads value 2", "bench 16 1 2 current depth classical"};
    for (const char* cmd : commands) {
        EngineProcess engine;
        prepare_classical_session(engine);
        engine.send("position startpos moves e2e4");
        engine.send("go infinite");
        engine.send("isready");
        ASSERT_TRUE(engine.wait_for("readyok", seconds(10))) << cmd;
        engine.send(cmd);
        ASSERT_TRUE(engine.wait_for("bestmove ", seconds(10))) << cmd;
        engine.send("isready");
        ASSERT_TRUE(engine.wait_for("readyok", seconds(30))) << cmd;
        engine.send("quit");
        EXPECT_EQ(engine.wait_exit(seconds(10)), 0) << cmd;
    }
}

TEST(BusyCommands, StopAndPonderhitWithoutSearchAreHarmless) {
    EngineProcess engine;
    prepare_classical_session(engine);
    engine.send("stop");
    engine.send("ponderhit");
    engine.send("stop");
    engine.send("isready");
    ASSERT_TRUE(engine.wait_for("readyok", seconds(10)));
    engine.send("go depth 3");
    ASSERT_TRUE(engine.wait_for("bestmove ", seconds(30)));
    engine.send("quit");
    EXPECT_EQ(engine.wait_exit(seconds(10)), 0);
}

// A perft far too deep to finish ends on "stop" (with a total) and on "quit",
// also at a depth that no stack could recurse to.
TEST(BusyCommands, DeepPerftStopsOnStopAndQuit) {
    for (const char* depth : {"12", "100000"})
    for (const char* cmd : {"stop", "quit"}) {
        EngineProcess engine;
        prepare_classical_session(engine);
        engine.send(std::string("go perft ") + depth);
        engine.send("isready");
        ASSERT_TRUE(engine.wait_for("readyok", seconds(10)));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // well under way
        engine.send(cmd);
        if (std::string(cmd) == "stop") {
            ASSERT_TRUE(engine.wait_for("Nodes searched: ", seconds(10)));
            engine.send("go perft 2");
            ASSERT_TRUE(engine.wait_for("Nodes searched: 400", seconds(10)));
            engine.send("quit");
        }
        EXPECT_EQ(engine.wait_exit(seconds(10)), 0) << cmd << " after go perft " << depth;
    }
}

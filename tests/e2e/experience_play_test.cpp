// What the experience file changes in play, through the binary: a position
// searched deeply in an earlier game is played at once on the clock, once a
// search has confirmed the move.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "e2e/engine_process.h"
#include "support/scratch_dir.h"

namespace {

using std::chrono::seconds;

const std::string Known = "startpos moves e2e4 e7e5 g1f3";
constexpr int RecordDepth = 14;

struct Search {
    std::string bestmove;
    int depth = 0;  // of the last "info depth" line
    bool ended = false;
};

// A fresh engine on the file with the hand-written evaluation.
std::unique_ptr<EngineProcess> start_engine(const std::string& folder, const std::string& file) {
    auto e = std::make_unique<EngineProcess>(std::vector<std::string>{}, folder);
    EXPECT_TRUE(e->sync(seconds(30)));
    e->send("setoption name Use NNUE value false");
    e->send("setoption name Experience File value " + file);
    EXPECT_TRUE(e->sync(seconds(30)));
    return e;
}

Search go(EngineProcess& e, const std::string& position, const std::string& args, seconds timeout) {
    e.send("position " + position);
    e.send("go " + args);
    Search s;
    const std::regex depth("^info depth ([0-9]+) ");
    for (const std::string& l : e.read_until("bestmove", timeout, &s.ended)) {
        std::smatch m;
        if (std::regex_search(l, m, depth)) s.depth = std::stoi(m[1]);
        if (l.rfind("bestmove ", 0) == 0) s.bestmove = l.substr(9, l.find(' ', 9) - 9);
    }
    if (!s.ended) {
        e.send("stop");
        e.wait_for("bestmove", seconds(30));
    }
    return s;
}

// The first engine searches the position deeply and saves it; the next one,
// given ten minutes for the move, plays the same move at once.
TEST(ExperienceInPlay, AKnownPositionIsPlayedAtOnceOnTheClock) {
    ScratchFolder folder("vorel-known-");
    const std::string file = folder.path("known.exp");

    auto first = start_engine(folder.folder(), file);
    const Search deep = go(*first, Known, "depth " + std::to_string(RecordDepth), seconds(300));
    ASSERT_TRUE(deep.ended);
    first->send("quit");
    ASSERT_TRUE(first->wait_exit(std::chrono::milliseconds(30000)));

    auto next = start_engine(folder.folder(), file);
    const Search clock = go(*next, Known, "wtime 600000 btime 600000", seconds(60));
    EXPECT_TRUE(clock.ended) << "the known position was thought over as a new one";
    EXPECT_EQ(clock.bestmove, deep.bestmove);
    EXPECT_LT(clock.depth, RecordDepth);

    next->send("quit");
}

}  // namespace

// End-to-end checks of the search through the real binary: info and bestmove
// lines, mates and stalemates, line counts, perft, stopping and pondering.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "e2e/engine_process.h"
#include "eval/nnue/embedded_net.h"

namespace {

using namespace std::chrono_literals;

// A fresh engine in a scratch folder, with the classical evaluation and no
// learning, so that runs neither need a network nor leave files behind.
class SearchCore : public ::testing::Test {
  protected:
    void SetUp() override {
        char dirTemplate[] = "/tmp/vorel-search-XXXXXX";
        char* dir = mkdtemp(dirTemplate);
        ASSERT_NE(dir, nullptr);
        workDir = dir;
        engine = std::make_unique<EngineProcess>(std::vector<std::string>{}, workDir);
        ASSERT_TRUE(engine->started());
        engine->send("uci");
        ASSERT_TRUE(engine->wait_for("uciok"));
        engine->send("setoption name Use NNUE value false");
        engine->send("setoption name Experience Enabled value false");
        engine->send("isready");
        ASSERT_TRUE(engine->wait_for("readyok"));
    }

    void TearDown() override {
        if (engine) {
            engine->send("quit");
            engine->wait_exit(5000ms);
        }
        engine.reset();
        std::system(("rm -rf '" + workDir + "'").c_str());
    }

    // Sends a "go" and returns every line up to and including "bestmove".
    std::vector<std::string> go(const std::string& position, const std::string& goArgs,
                                EngineProcess::Millis timeout = 60000ms) {
        engine->send("position " + position);
        engine->send("go " + goArgs);
        bool found = false;
        auto lines = engine->read_until("bestmove", timeout, &found);
        EXPECT_TRUE(found) << "no bestmove after go " << goArgs;
        return lines;
    }

    static std::vector<std::string> info_lines(const std::vector<std::string>& lines) {
        std::vector<std::string> result;
        for (const auto& l : lines)
            if (l.rfind("info depth", 0) == 0 && l.find(" pv ") != std::string::npos) result.push_back(l);
        return result;
    }

    static std::string field(const std::string& line, const std::string& name) {
        std::smatch m;
        std::regex re(" " + name + " (\\S+)");
        return std::regex_search(line, m, re) ? m[1].str() : std::string();
    }

    std::string workDir;
    std::unique_ptr<EngineProcess> engine;
};

TEST_F(SearchCore, DepthOneSearchReportsDepthOneAndALegalMove) {
    auto lines = go("startpos", "depth 1");
    auto infos = info_lines(lines);
    ASSERT_FALSE(infos.empty());
    EXPECT_EQ(field(infos.back(), "depth"), "1");
    EXPECT_EQ(field(infos.back(), "multipv"), "1");
    EXPECT_EQ(infos.back().find("hashfull"), std::string::npos); // under one second
    EXPECT_TRUE(std::regex_match(lines.back(), std::regex("bestmove [a-h][1-8][a-h][1-8]( ponder \\S+)?")))
        << lines.back();
}

TEST_F(SearchCore, InfoLineFieldsComeInProtocolOrder) {
    auto infos = info_lines(go("startpos", "depth 6"));
    ASSERT_FALSE(infos.empty());
    EXPECT_TRUE(std::regex_search(infos.back(),
                                  std::regex("^info depth 6 seldepth \\d+ multipv 1 score (cp|mate) -?\\d+ "
                                             "nodes \\d+ nps \\d+ tbhits \\d+ time \\d+ pv( \\S+)+$")))
        << infos.back();
}

TEST_F(SearchCore, FindsMateInOne) {
    auto lines = go("fen 6k1/5ppp/8/8/8/8/5PPP/3R2K1 w - - 0 1", "depth 4");
    auto infos = info_lines(lines);
    ASSERT_FALSE(infos.empty());
    EXPECT_NE(infos.back().find("score mate 1 "), std::string::npos) << infos.back();
    EXPECT_EQ(lines.back().substr(0, 13), "bestmove d1d8");
}

TEST_F(SearchCore, FindsMateInTwoWithMateLimit) {
    // Rook ladder: 1. Rb7+ (or Ra7) Kc8/Kd8... the mate goal stops the search once found.
    auto lines = go("fen 3k4/8/3K4/8/8/8/R7/1R6 w - - 0 1", "mate 2", 60000ms);
    auto infos = info_lines(lines);
    ASSERT_FALSE(infos.empty());
    EXPECT_TRUE(infos.back().find("score mate 1 ") != std::string::npos ||
                infos.back().find("score mate 2 ") != std::string::npos)
        << infos.back();
}

TEST_F(SearchCore, StalemateAndCheckmateAtTheRoot) {
    auto stalemate = go("fen 7k/5Q2/6K1/8/8/8/8/8 b - - 0 1", "depth 5");
    ASSERT_GE(stalemate.size(), 2u);
    EXPECT_EQ(stalemate[stalemate.size() - 2], "info depth 0 score cp 0");
    EXPECT_EQ(stalemate.back(), "bestmove (none)");

    auto mated = go("fen rnb1kbnr/pppp1ppp/8/4p3/6Pq/5P2/PPPPP2P/RNBQKBNR w KQkq - 1 3", "depth 5");
    ASSERT_GE(mated.size(), 2u);
    EXPECT_EQ(mated[mated.size() - 2], "info depth 0 score mate 0");
    EXPECT_EQ(mated.back(), "bestmove (none)");
}

TEST_F(SearchCore, MultiPvIsLimitedByTheLegalMoves) {
    engine->send("setoption name MultiPV value 3");
    // The king in check on a1 has exactly two moves.
    auto infos = info_lines(go("fen 7k/8/8/8/8/8/8/K6r w - - 0 1", "depth 4"));
    std::vector<std::string> lastDepth;
    for (const auto& l : infos)
        if (field(l, "depth") == "4") lastDepth.push_back(field(l, "multipv"));
    EXPECT_EQ(lastDepth, (std::vector<std::string>{"1", "2"}));
}

TEST_F(SearchCore, MultiPvLinesShowDistinctRootMoves) {
    // Scores are smoothed against the previous iteration for display, so only
    // the moves are compared: each line starts with a different root move.
    engine->send("setoption name MultiPV value 4");
    auto infos = info_lines(go("startpos", "depth 7"));
    std::vector<std::string> firstMoves;
    for (const auto& l : infos)
        if (field(l, "depth") == "7") firstMoves.push_back(field(l, "pv"));
    ASSERT_EQ(firstMoves.size(), 4u);
    std::sort(firstMoves.begin(), firstMoves.end());
    EXPECT_EQ(std::unique(firstMoves.begin(), firstMoves.end()), firstMoves.end());
}

TEST_F(SearchCore, PerftCountsWithoutBestmove) {
    engine->send("position startpos");
    engine->send("go perft 3");
    bool found = false;
    auto lines = engine->read_until("Nodes searched", 30000ms, &found);
    ASSERT_TRUE(found);
    EXPECT_EQ(lines.back(), "Nodes searched: 8902");
    EXPECT_EQ(lines.size(), 20u + 2u); // twenty root moves, a blank line, the total
    engine->send("isready");
    auto rest = engine->read_until("readyok", 10000ms, &found);
    ASSERT_TRUE(found);
    for (const auto& l : rest) EXPECT_EQ(l.find("bestmove"), std::string::npos);
}

TEST_F(SearchCore, SameSearchTwiceSearchesTheSameTree) {
    // One thread, no randomness: after a reset the node count is a fingerprint.
    auto first = info_lines(go("startpos moves e2e4 e7e5", "depth 9"));
    engine->send("ucinewgame");
    auto second = info_lines(go("startpos moves e2e4 e7e5", "depth 9"));
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    EXPECT_EQ(field(first.back(), "nodes"), field(second.back(), "nodes"));
    EXPECT_EQ(first.back().substr(first.back().find(" pv ")),
              second.back().substr(second.back().find(" pv ")));
}

TEST_F(SearchCore, InfiniteSearchRunsUntilStop) {
    engine->send("position startpos");
    engine->send("go infinite");
    std::this_thread::sleep_for(300ms);
    engine->send("isready");
    bool found = false;
    auto lines = engine->read_until("readyok", 5000ms, &found);
    ASSERT_TRUE(found);
    for (const auto& l : lines) EXPECT_EQ(l.find("bestmove"), std::string::npos);
    engine->send("stop");
    EXPECT_TRUE(engine->wait_for("bestmove", 5000ms));
}

TEST_F(SearchCore, PonderSearchWaitsForPonderhit) {
    engine->send("position startpos");
    engine->send("go ponder wtime 1000 btime 1000");
    std::this_thread::sleep_for(1500ms); // past the whole clock: still no move while pondering
    engine->send("isready");
    bool found = false;
    auto lines = engine->read_until("readyok", 5000ms, &found);
    ASSERT_TRUE(found);
    for (const auto& l : lines) EXPECT_EQ(l.find("bestmove"), std::string::npos);
    engine->send("ponderhit");
    EXPECT_TRUE(engine->wait_for("bestmove", 5000ms));
}

TEST_F(SearchCore, ClockAndNodeLimitsEndTheSearch) {
    auto timed = go("startpos", "wtime 2000 btime 2000", 10000ms);
    EXPECT_EQ(timed.back().rfind("bestmove ", 0), 0u);

    auto movetime = go("startpos moves d2d4", "movetime 300", 5000ms);
    EXPECT_EQ(movetime.back().rfind("bestmove ", 0), 0u);

    auto nodes = info_lines(go("startpos", "nodes 20000", 10000ms));
    ASSERT_FALSE(nodes.empty());
    EXPECT_LT(std::stoll(field(nodes.back(), "nodes")), 20000 + 2048);
}

TEST_F(SearchCore, SearchmovesRestrictsTheRoot) {
    auto lines = go("startpos", "depth 5 searchmoves a2a3");
    EXPECT_EQ(lines.back().substr(0, 13), "bestmove a2a3");
}

TEST_F(SearchCore, SeveralThreadsAgreeOnAMate) {
    engine->send("setoption name Threads value 4");
    auto lines = go("fen 6k1/5ppp/8/8/8/8/5PPP/3R2K1 w - - 0 1", "depth 8");
    EXPECT_EQ(lines.back().substr(0, 13), "bestmove d1d8");
}

// The bishop cannot cover h1, so the defending king shuffles between g1 and h1
// and most nodes have a repetition available. The network scores the position
// a little above a draw, which keeps the repetition extension alive for the
// side trying to win; while that extension was 2 at every ply this depth-10
// search did not end within 26 million nodes.
TEST_F(SearchCore, DepthLimitEndsWhileARepetitionStaysAvailable) {
    if (Eval::NNUE::embedded_network().size == 0) GTEST_SKIP() << "this build embeds no network (nets/ is empty)";
    engine->send("setoption name Use NNUE value true");
    auto infos = info_lines(go("fen 8/8/8/4b3/6k1/7p/8/6K1 b - - 9 74", "depth 10 nodes 4000000", 120000ms));
    ASSERT_FALSE(infos.empty());
    EXPECT_EQ(field(infos.back(), "depth"), "10") << infos.back();
}

// A game of the data generator in which, for its last hundred plies, both sides
// keep a repetition in reach: the white king shuttles on a1, b1 and b2 against
// a rook's pawn and the wrong bishop. Replayed the way the generator plays it
// (a new game, its seven opening plies unsearched, then "go depth 8" at every
// later position), the last search ran towards the ply limit while the
// repetition extension stayed at one ply beyond twice the iteration's depth:
// over 21 million nodes without finishing depth 8. The stall depends on the
// table filled by the searches before it, so it was recorded with this network.
TEST_F(SearchCore, DepthLimitEndsWhenBothSidesKeepARepetitionInReach) {
    if (Eval::NNUE::embedded_network().size == 0) GTEST_SKIP() << "this build embeds no network (nets/ is empty)";
    if (std::string(Eval::NNUE::DefaultEvalFile) != "nn-c800491c386c.nnue")
        GTEST_SKIP() << "the game was recorded with network nn-c800491c386c.nnue";
    const std::string moves =
        "c2c4 g8f6 g1f3 e7e6 b1c3 f6e4 c4c5 e4c3 b2c3 f8c5 d2d4 c5e7 e2e4 b7b6 f1d3 c7c5 d1e2 c8b7 e1g1 "
        "e8g8 f1e1 c5d4 c3d4 b8c6 d4d5 c6b4 c1b2 b4d3 e2d3 e6d5 e4d5 e7f6 b2d4 a8c8 a1d1 f6d4 d3d4 c8c5 "
        "d4e4 d8a8 f3g5 f7f5 e4a4 b7d5 e1e7 a8c6 a4d4 c6f6 d4f6 g7f6 e7d7 d5a2 g5h7 f8f7 d7f7 a2f7 h7f6 "
        "g8g7 f6d7 c5d5 d1d5 f7d5 g1f1 b6b5 f1e2 a7a5 f2f3 a5a4 e2d2 a4a3 d2c2 b5b4 d7c5 d5c4 c5b3 c4f7 "
        "g2g3 f7d5 b3d4 g7f6 f3f4 f6g6 h2h3 d5c4 g3g4 g6f6 g4f5 c4f7 h3h4 f7d5 h4h5 f6g7 f5f6 g7f7 d4b5 "
        "d5a2 c2c1 f7f6 b5d4 b4b3 d4b3 a2b3 c1b1 f6g7 b1a1 b3d5 a1b1 g7h6 b1a1 d5f7 a1b1 h6h5 b1a1 h5g4 "
        "a1b1 g4f3 b1a1 f3e2 a1b1 e2d1 f4f5 d1e2 b1a1 e2f3 a1b1 f3g4 b1a1 g4f4 a1b1 f7d5 b1a1 d5f7 a1b1 "
        "f4f5 b1a1 f7e6 a1b1 e6f7 b1a1 f5f4 a1b1 f7d5 b1a1 f4f3 a1b1 f3e2 b1a1 d5b3 a1b1 e2d3 b1a1 d3c3 "
        "a1b1 c3d3 b1a1 d3c4 a1b1 c4b5 b1a1 b5b6 a1b1 b6c7 b1a1 b3d5 a1b1 c7d8 b1a1 d5e6 a1b1 e6d5 b1a1 "
        "d8e8 a1b1 e8f7 b1a1 f7e8 a1b1 e8f7 b1a1 f7e6 a1b1 e6f5 b1a1 d5g8 a1b1 f5f4 b1a1 f4e3 a1b1 g8b3 "
        "b1a1 b3g8 a1b1 g8e6 b1a1 e3d4 a1b1 d4c5 b1a1 e6f7 a1b1 c5b5 b1a1 b5c5 a1b1 c5d6 b1a1 d6e7 a1b1 "
        "f7b3 b1a1 e7f6 a1b1 f6f7 b1a1 a3a2 a1b2 b3c4 b2a1 f7e7 a1b2 c4g8 b2a1 g8c4 a1b2 c4g8 b2a1 e7d8";
    std::vector<std::string> played;
    for (std::size_t at = 0, next; at < moves.size(); at = next + 1) {
        next = std::min(moves.find(' ', at), moves.size());
        played.push_back(moves.substr(at, next - at));
    }
    engine->send("setoption name Use NNUE value true");
    engine->send("setoption name Contempt value 0");
    engine->send("setoption name Dynamic Contempt value false");
    engine->send("ucinewgame");
    std::string position = "startpos moves";
    for (std::size_t ply = 0; ply < played.size(); ++ply) {
        position += " " + played[ply];
        if (ply + 1 < 7) continue;
        // A search cut short by the node limit still reports depth 8, so the
        // nodes tell: no search of this game needs a fifth of the limit.
        auto infos = info_lines(go(position, "depth 8 nodes 2000000"));
        ASSERT_FALSE(infos.empty());
        ASSERT_LT(std::stoll(field(infos.back(), "nodes")), 2000000) << "after ply " << ply + 1 << ": " << infos.back();
    }
}

} // namespace

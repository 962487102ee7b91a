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
#include "e2e/session_setup.h"
#include "eval/nnue/embedded_net.h"

namespace {

using namespace std::chrono_literals;

// A fresh engine in a scratch folder, with the classical evaluation and no
// learning, so that runs neither need a network nor leave files behind.
class SearchCore : public ScratchSessionTest {
  protected:
    SearchCore() : ScratchSessionTest("search") {}

    static std::vector<std::string> info_lines(const std::vector<std::string>& lines) {
        std::vector<std::string> result;
        for (const auto& l : lines)
            if (l.rfind("info depth", 0) == 0 && l.find(" pv ") != std::string::npos) result.push_back(l);
        return result;
    }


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

// Limits as large as a GUI can send: the mate limit ends on the mate found,
// and a clock or increment near the int64 range still searches until "stop".
TEST_F(SearchCore, LimitsAtTheEndOfTheirRange) {
    auto mate = go("fen 6k1/5ppp/8/8/8/8/5PPP/3R2K1 w - - 0 1", "mate 2147483647", 10000ms);
    EXPECT_EQ(mate.back().substr(0, 13), "bestmove d1d8");

    for (const char* clocks : {"wtime 9223372036854775807 btime 9223372036854775807",
                               "wtime 1000 btime 1000 winc 9223372036854775807 binc 9223372036854775807"}) {
        engine->send("position startpos");
        engine->send(std::string("go ") + clocks);
        std::this_thread::sleep_for(300ms);
        engine->send("stop");
        EXPECT_TRUE(engine->wait_for("bestmove", 5000ms)) << clocks;
    }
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

// King and wrong bishop with two rook's pawns against a lone king: both sides
// keep a repetition in reach at almost every node, and the network scores the
// draw as a win for Black. The repetition extension of a principal node grew
// the depth by a ply per ply, so a depth-12 search ran subtrees of twice that
// depth and did not end within 20 million nodes; a depth no deeper than the
// iteration's keeps it under a million.
TEST_F(SearchCore, DepthLimitEndsWhenBothSidesKeepARepetitionInReach) {
    if (Eval::NNUE::embedded_network().size == 0) GTEST_SKIP() << "this build embeds no network (nets/ is empty)";
    engine->send("setoption name Use NNUE value true");
    // A search cut short by the node limit still reports depth 12, so the nodes tell.
    auto infos = info_lines(go("fen 8/8/8/8/5b1p/5k1p/8/7K w - - 16 94", "depth 12 nodes 4000000", 120000ms));
    ASSERT_FALSE(infos.empty());
    EXPECT_LT(std::stoll(field(infos.back(), "nodes")), 4000000) << infos.back();
}

} // namespace

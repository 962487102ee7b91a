/*
 * Drives the engine binary through whole UCI sessions and checks searches, perft, pondering, bench
 * and shutdown. Most tests start a process, run prepare_classical_session, send commands and read
 * output up to a marker line; two pass the command as program arguments and read until the output
 * ends. Search results are taken from the output lines, while the bench totals are looked up in
 * error_text().
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "e2e/engine_process.h"
#include "e2e/session_setup.h"

using std::chrono::seconds;

TEST(SearchSession, GoDepthGivesALegalBestMove) {
    EngineProcess engine;
    prepare_classical_session(engine);
    engine.send("position startpos moves e2e4");
    engine.send("go depth 4");
    bool found = false;
    auto lines = engine.read_until(std::regex("^bestmove "), seconds(60), &found);
    ASSERT_TRUE(found);
    // Only the shape of the move is checked, not its legality. No promotion letter is allowed for,
    // as no pawn can promote this early in the game.
    EXPECT_TRUE(std::regex_match(lines.back(),
                                 std::regex("bestmove [a-h][1-8][a-h][1-8]( ponder [a-h][1-8][a-h][1-8])?")))
        << lines.back();
    bool info = false;
    for (const auto& l : lines)
        info |= std::regex_search(l, std::regex("^info depth \\d+ seldepth \\d+ multipv 1 score (cp|mate) "));
    EXPECT_TRUE(info);
}

TEST(SearchSession, SearchMovesRestrictsTheRoot) {
    EngineProcess engine;
    prepare_classical_session(engine);
    engine.send("position startpos");
    engine.send("go depth 3 searchmoves a2a3");
    auto best = engine.wait_for("bestmove ", seconds(60));
    ASSERT_TRUE(best);
    // The first 13 characters are "bestmove " plus a four-character move, so a ponder move after
    // it does not matter.
    EXPECT_EQ(best->substr(0, 13), "bestmove a2a3");
}

// From the start position 16 pawn moves and 4 knight moves give 20 root lines, each a move with
// its own count. The total of 8902 is the known number of move sequences three plies deep.
TEST(SearchSession, PerftCounts) {
    EngineProcess engine;
    prepare_classical_session(engine);
    engine.send("position startpos");
    engine.send("go perft 3");
    bool found = false;
    auto lines = engine.read_until("Nodes searched: ", seconds(60), &found);
    ASSERT_TRUE(found);
    EXPECT_EQ(lines.back(), "Nodes searched: 8902");
    int moves = 0;
    for (const auto& l : lines) moves += std::regex_match(l, std::regex("[a-h][1-8][a-h][1-8]: \\d+"));
    EXPECT_EQ(moves, 20);
}

// The engine must answer isready while the search is still running, so commands have to be read
// independently of the search. An infinite search does not end by itself, which is why stop comes
// before the wait for the move.
TEST(SearchSession, ReadyAndStopDuringInfiniteSearch) {
    EngineProcess engine;
    prepare_classical_session(engine);
    engine.send("position startpos");
    engine.send("go infinite");
    engine.send("isready");
    EXPECT_TRUE(engine.wait_for("readyok", seconds(10)));
    engine.send("stop");
    auto best = engine.wait_for("bestmove ", seconds(30));
    EXPECT_TRUE(best);
}

// No stop is sent: after ponderhit the search has to finish on its own under the clock given with
// go.
TEST(SearchSession, PonderThenPonderhit) {
    EngineProcess engine;
    prepare_classical_session(engine);
    engine.send("position startpos moves e2e4 e7e5");
    engine.send("go ponder wtime 1000 btime 1000 winc 0 binc 0 movestogo 10");
    engine.send("isready");
    EXPECT_TRUE(engine.wait_for("readyok", seconds(10)));
    engine.send("ponderhit");
    EXPECT_TRUE(engine.wait_for("bestmove ", seconds(30)));
}

TEST(SearchSession, MatedPositionHasNoBestMove) {
    EngineProcess engine;
    prepare_classical_session(engine);
    // White is to move and already checkmated by the queen on h4, so the root has no legal move
    // and the score is mate in 0.
    engine.send("position fen rnb1kbnr/pppp1ppp/8/4p3/6Pq/5P2/PPPPP2P/RNBQKBNR w KQkq - 1 3");
    engine.send("go depth 5");
    bool found = false;
    auto lines = engine.read_until("bestmove ", seconds(30), &found);
    ASSERT_TRUE(found);
    EXPECT_EQ(lines.back(), "bestmove (none)");
    bool mated = false;
    for (const auto& l : lines) mated |= l == "info depth 0 score mate 0";
    EXPECT_TRUE(mated);
}

// An infinite search has no limit of its own, so quit must stop it as well as end the process;
// otherwise wait_exit would time out.
TEST(SearchSession, QuitDuringSearchEndsCleanly) {
    EngineProcess engine;
    prepare_classical_session(engine);
    engine.send("go infinite");
    engine.send("quit");
    EXPECT_EQ(engine.wait_exit(seconds(30)), 0);
}

// Closing the input in the middle of a search must have the same effect as quit, so an engine
// whose client disappears does not keep running.
TEST(SearchSession, EndOfInputDuringSearchEndsCleanly) {
    EngineProcess engine;
    prepare_classical_session(engine);
    engine.send("go infinite");
    engine.close_input();
    EXPECT_EQ(engine.wait_exit(seconds(30)), 0);
}

TEST(SearchSession, CommandLineBenchPrintsTotals) {
    EngineProcess engine({"bench", "16", "1", "2", "default", "depth", "classical"});
    auto lines = engine.read_all(seconds(120));
    EXPECT_EQ(engine.wait_exit(seconds(120)), 0);
    const std::string& err = engine.error_text();
    // The leading newline in these patterns ties the text to the start of a line. Finding both
    // 1/47 and 47/47 shows that the run reached its last position.
    EXPECT_NE(err.find("\nPosition: 1/47 (rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1)\n"),
              std::string::npos);
    EXPECT_NE(err.find("\nPosition: 47/47 ("), std::string::npos);
    EXPECT_NE(err.find("\n===========================\nTotal time (ms) : "), std::string::npos);
    std::smatch m;
    ASSERT_TRUE(
        std::regex_search(err, m, std::regex("\nNodes searched  : (\\d+)\nNodes/second    : \\d+\n")));
    EXPECT_GT(std::stoll(m[1]), 47);
    int bestmoves = 0;
    for (const auto& l : lines) bestmoves += l.rfind("bestmove ", 0) == 0;
    // One bestmove line for each of the 47 positions; these come from the output lines, not from
    // the error text.
    EXPECT_EQ(bestmoves, 47);
}

TEST(SearchSession, CommandLineGoWaitsForTheResult) {
    EngineProcess engine({"go", "depth", "3"});
    // The command-line search uses the default options, so the network
    // would be required; only a clean exit and no crash are checked here.
    auto lines = engine.read_all(seconds(60));
    auto code = engine.wait_exit(seconds(60));
    // A timeout leaves code empty, so this must stop the test before *code is read.
    ASSERT_TRUE(code);
    EXPECT_TRUE(*code == 0 || *code == 1) << *code;
    int bestmoves = 0;
    for (const auto& l : lines) bestmoves += l.rfind("bestmove ", 0) == 0;
    // Exit code 0 requires exactly one best move, and exit code 1 requires that none was printed.
    EXPECT_EQ(bestmoves, *code == 0 ? 1 : 0);
}

TEST(SearchSession, BenchCommandOnCurrentPosition) {
    EngineProcess engine;
    prepare_classical_session(engine);
    // White is stalemated here: the pawn covers f1 and h1, and the black king covers f2 and h2 and
    // protects the pawn. A reply of "bestmove (none)" still counts below, since only the prefix is
    // compared.
    engine.send("position fen 8/8/8/8/8/6k1/6p1/6K1 w - - 0 1");
    engine.send("bench 16 1 3 current depth classical");
    // The readyok reply marks where reading stops, so the bench has to print its bestmove before
    // this command is answered.
    engine.send("isready");
    bool found = false;
    auto lines = engine.read_until("readyok", seconds(60), &found);
    ASSERT_TRUE(found);
    int bestmoves = 0;
    for (const auto& l : lines) bestmoves += l.rfind("bestmove ", 0) == 0;
    EXPECT_EQ(bestmoves, 1);
    EXPECT_NE(engine.error_text().find("Nodes searched  : "), std::string::npos);
}

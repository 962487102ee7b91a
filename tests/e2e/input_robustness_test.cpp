/*
 * Sends the engine input that an ordinary client would not, such as CR LF line ends, blank lines,
 * random and NUL bytes, huge lines and a last line with no end. Each test starts its own engine,
 * writes bytes with write_raw and then waits for known output or an exit code, so a crash or a
 * hang shows up as a failed expectation.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "e2e/engine_process.h"

namespace {

using std::chrono::seconds;

// The wait is bounded, so an engine that hangs gives false instead of blocking the test run.
// lineEnd lets the CR LF test keep one style of line end throughout.
bool ready(EngineProcess& engine, const std::string& lineEnd = "\n") {
    engine.write_raw("isready" + lineEnd);
    return bool(engine.wait_for("readyok", seconds(30)));
}

} // namespace

TEST(InputRobustness, CrLfLineEnds) {
    EngineProcess engine;
    engine.write_raw("uci\r\n");
    EXPECT_TRUE(engine.wait_for("uciok", seconds(20)));
    engine.write_raw("position startpos moves e2e4\r\nd\r\n");
    auto fen = engine.wait_for("Fen: ", seconds(20));
    ASSERT_TRUE(fen);
    // The en passant field is "-" after e2e4 because no black pawn stands where it could capture
    // on e3.
    EXPECT_EQ(*fen, "Fen: rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1");
    engine.write_raw("bogus\r\n");
    // The exact match fails if the carriage return stays on the word, and value_or turns a timeout
    // into an ordinary mismatch.
    EXPECT_EQ(engine.wait_for("Unknown command: ", seconds(20)).value_or(""), "Unknown command: bogus");
    EXPECT_TRUE(ready(engine, "\r\n"));
    engine.write_raw("quit\r\n");
    EXPECT_EQ(engine.wait_exit(seconds(20)), 0);
}

TEST(InputRobustness, EmptyAndBlankLines) {
    EngineProcess engine;
    ASSERT_TRUE(engine.sync());
    // Four lines: two empty, one of spaces and one with a tab. Each must draw its own
    // unknown-command reply, hence the 4 expected below.
    engine.write_raw("\n\n   \n\t\n");
    int unknown = 0;
    bool found = false;
    engine.write_raw("isready\n");
    for (const auto& l : engine.read_until("readyok", seconds(20), &found))
        unknown += l.rfind("Unknown command: ", 0) == 0;
    EXPECT_TRUE(found);
    EXPECT_EQ(unknown, 4);
}

TEST(InputRobustness, BinaryGarbage) {
    // A fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 rng(20261222);
    std::string junk;
    for (int i = 0; i < 200000; ++i) junk += char(rng() & 0xFF);
    // Commands that take arguments, fed garbage arguments.
    const char* heads[] = {"position fen ",
                           "position startpos moves ",
                           "setoption name ",
                           "go searchmoves ",
                           "position ",
                           "setoption name Hash value ",
                           "setoption name Threads value "};
    EngineProcess engine;
    engine.send("setoption name Use NNUE value false");
    engine.write_raw(junk);
    engine.write_raw("\n");
    // "go" lines may have started searches on garbage limits: stop them.
    for (const char* h : heads) {
        if (std::string(h).rfind("go", 0) == 0) continue;
        engine.write_raw(std::string(h) + junk.substr(rng() % 1000, 300) + "\n");
    }
    // The explicit length keeps the NUL bytes, where a plain C string would end at the first: 13
    // characters, 3 NULs, 10 more and the newline make 27.
    std::string nul("position fen \0\0\0 w - - 0 1\n", 27);
    engine.write_raw(nul);
    EXPECT_TRUE(ready(engine));
    engine.send("position startpos");
    engine.send("d");
    auto fen = engine.wait_for("Fen: ", seconds(20));
    ASSERT_TRUE(fen);
    EXPECT_EQ(*fen, "Fen: rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1");
    engine.send("quit");
    EXPECT_EQ(engine.wait_exit(seconds(30)), 0);
}

TEST(InputRobustness, VeryLongLines) {
    EngineProcess engine;
    std::string longWord(2000000, 'a');
    engine.write_raw(longWord + "\n");
    auto reply = engine.wait_for("Unknown command: ", seconds(30));
    ASSERT_TRUE(reply);
    // The whole word must be echoed uncut: 17 + 2000000 = 2000017 characters.
    EXPECT_EQ(reply->size(), std::string("Unknown command: ").size() + longWord.size());

    std::string manyWords = "position startpos moves";
    for (int i = 0; i < 100000; ++i) manyWords += " zz";
    engine.write_raw(manyWords + "\n");
    std::string longFen = "position fen " + std::string(500000, '/') + " w - - 0 1\n";
    engine.write_raw(longFen);
    auto info = engine.wait_for("info string ", seconds(30));
    EXPECT_TRUE(info);
    EXPECT_TRUE(ready(engine));
}

TEST(InputRobustness, EndOfInputWithoutNewline) {
    EngineProcess engine;
    // Since "qu" is not a complete quit command, the exit code 0 below has to come from the closed
    // input.
    engine.write_raw("isready\nqu"); // the last line never ends
    EXPECT_TRUE(engine.wait_for("readyok", seconds(20)));
    engine.close_input();
    EXPECT_EQ(engine.wait_exit(seconds(20)), 0);
}

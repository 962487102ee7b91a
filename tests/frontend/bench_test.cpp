/*
 * Checks the command list that setup_bench makes from a line of arguments and the current
 * position, treating the commands as plain text. The tests go through bench, which prepares the
 * tables and a position first, then compare exact places in the list or count lines by how they
 * begin. The arguments run in the order hash size, threads, limit, source of positions, kind of
 * limit, evaluation, and the test with an empty line pins the defaults.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "board/position.h"
#include "eval/tables.h"
#include "frontend/benchmark.h"
#include "support/scratch_dir.h"

namespace {

// The position is given the address of st, so both must live until setup_bench returns. The fen
// reaches the list when args say "current".
std::vector<std::string> bench(const std::string& args, const std::string& fen = StartFen) {
    init_tables();
    StateInfo st;
    Position pos;
    pos.set(fen, false, &st, nullptr);
    std::istringstream is(args);
    return setup_bench(pos, is);
}

int count_prefix(const std::vector<std::string>& list, const std::string& prefix) {
    int n = 0;
    // Starting rfind at 0 lets it match only at the first character, so this is a starts-with test
    // whose bool adds 0 or 1.
    for (const auto& s : list) n += s.rfind(prefix, 0) == 0;
    return n;
}

} // namespace

TEST(Bench, DefaultList) {
    auto list = bench("");
    // 3 opening commands, 3 Chess960 switches, 47 positions of 3 lines each (evaluation switch,
    // position, go) and 1 closing switch: 3 + 3 + 141 + 1 = 148.
    ASSERT_EQ(list.size(), 148u);
    EXPECT_EQ(list[0], "setoption name Threads value 1");
    EXPECT_EQ(list[1], "setoption name Hash value 16");
    EXPECT_EQ(list[2], "ucinewgame");
    EXPECT_EQ(list[3], "setoption name UCI_Chess960 value false");
    EXPECT_EQ(list[4], "setoption name Use NNUE value false");
    EXPECT_EQ(list[5], "position fen rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1");
    EXPECT_EQ(list[6], "go depth 11");
    // With no evaluation named the switch alternates: false for the first position, true for the
    // second, so false again for the 47th.
    EXPECT_EQ(list[7], "setoption name Use NNUE value true");
    EXPECT_EQ(list.back(), "setoption name Use NNUE value true");
    EXPECT_EQ(count_prefix(list, "go depth 11"), 47);
    EXPECT_EQ(count_prefix(list, "position fen "), 47);
    EXPECT_EQ(count_prefix(list, "setoption name UCI_Chess960"), 3);

    // The Chess960 position is the 47th and takes the classical evaluation.
    size_t i = 0;
    while (list[i].find("bbqnnrkr") == std::string::npos) ++i;
    EXPECT_EQ(list[i - 1], "setoption name Use NNUE value false");
    EXPECT_EQ(list[i - 2], "setoption name UCI_Chess960 value true");
    EXPECT_EQ(list[i + 1], "go depth 11");
    EXPECT_EQ(list[i + 2], "setoption name UCI_Chess960 value false");
}

TEST(Bench, DefaultsTable) {
    init_tables(); // validation needs the attack tables
    ASSERT_EQ(Benchmark::Defaults.size(), 50u);
    EXPECT_EQ(Benchmark::Defaults[45], "8/8/8/8/8/6k1/6p1/6K1 w - -");
    EXPECT_EQ(Benchmark::Defaults[46], "7k/7P/6K1/8/3B4/8/8/8 b - -");
    for (const auto& fen : Benchmark::Defaults) {
        if (fen.find("setoption") != std::string::npos) continue;
        std::string why;
        // Without " moves" find gives npos and substr keeps the whole entry; otherwise the move
        // list is cut off before validation.
        std::string board = fen.substr(0, fen.find(" moves"));
        EXPECT_TRUE(Position::validate_fen(board, fen.find("HFhf") != std::string::npos, why))
            << fen << ": " << why;
    }
}

TEST(Bench, CurrentPositionMoveTime) {
    const std::string fen = "8/8/8/8/8/8/8/K6k w - - 0 1";
    // Hash comes first in the arguments but second in the list: "64 4" gives Threads 4, then Hash
    // 64.
    auto list = bench("64 4 900 current movetime", fen);
    std::vector<std::string> expected = {
        "setoption name Threads value 4",      "setoption name Hash value 64", "ucinewgame",
        "setoption name Use NNUE value false", "position fen " + fen,          "go movetime 900",
        "setoption name Use NNUE value true",
    };
    EXPECT_EQ(list, expected);
}

TEST(Bench, EvalAndEvaluationChoices) {
    auto evalList = bench("16 1 1 default eval");
    EXPECT_EQ(count_prefix(evalList, "eval"), 47);
    EXPECT_EQ(count_prefix(evalList, "go "), 0);

    auto nnue = bench("16 1 5 current depth NNUE");
    EXPECT_EQ(nnue[3], "setoption name Use NNUE value true");
    auto classical = bench("16 1 5 default depth classical");
    EXPECT_EQ(count_prefix(classical, "setoption name Use NNUE value false"), 47);
    EXPECT_EQ(count_prefix(classical, "setoption name Use NNUE value true"), 1);

    auto other = bench("16 1 5 default depth nnue"); // case-sensitive: no switch at all
    // The one match is the closing switch back to true, which comes even when no position got a
    // switch.
    EXPECT_EQ(count_prefix(other, "setoption name Use NNUE"), 1);
    EXPECT_EQ(other.size(), 3u + 3u + 47u * 2u + 1u);
}

TEST(Bench, PositionFile) {
    std::string path = test_temp_dir() + "vorel_bench_positions.txt";
    {
        // Binary mode keeps the \r\n as written on every platform. The list must show the carriage
        // return dropped, the blank lines skipped, the setoption line passed on without a switch
        // or go of its own, and the last line read though no newline ends it.
        std::ofstream f(path, std::ios::binary);
        f << "8/8/8/8/8/8/8/K6k w - - 0 1\r\n\n\nsetoption name MultiPV value 2\n4k3/8/8/8/8/8/8/4K3 b - - 0 "
             "1";
    }
    auto list = bench("16 1 3 " + path + " depth classical");
    std::remove(path.c_str());
    std::vector<std::string> expected = {
        "setoption name Threads value 1",
        "setoption name Hash value 16",
        "ucinewgame",
        "setoption name Use NNUE value false",
        "position fen 8/8/8/8/8/8/8/K6k w - - 0 1",
        "go depth 3",
        "setoption name MultiPV value 2",
        "setoption name Use NNUE value false",
        "position fen 4k3/8/8/8/8/8/8/4K3 b - - 0 1",
        "go depth 3",
        "setoption name Use NNUE value true",
    };
    EXPECT_EQ(list, expected);
}

TEST(BenchDeathTest, MissingFileEndsTheProcess) {
    // The statement runs in a child process, so its exit does not end the test run; the text is
    // matched against the child's standard error.
    EXPECT_EXIT(bench("16 1 3 /no/such/vorel/file"), ::testing::ExitedWithCode(1),
                "Unable to open file /no/such/vorel/file");
}

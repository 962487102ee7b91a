/*
 * Drives the engine as a separate process through its text protocol and checks what it prints, the
 * board it holds, its exit code and its debug log. Most tests start an Engine, whose constructor
 * waits out the start-up report, and talk through exchange(), which closes a batch with "isready"
 * and can therefore prove that a command printed nothing. board_fen() and board_line() use it to
 * read the position back from the output of "d". No process is shared between tests, but the cases
 * inside one test run in order on one engine, so a position left by one case can be what the next
 * expects.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/engine_process.h"
#include "eval/nnue/embedded_net.h"
#include "search/skill.h"
#include "support/scratch_dir.h"

namespace {

using std::chrono::seconds;

// Every option line of the "uci" answer, in registration order.
const std::vector<std::string> ExpectedOptions = {
    "option name Debug Log File type string default ",
    "option name Contempt type spin default 8 min -1000 max 1000",
    "option name Dynamic Contempt type check default true",
    "option name Analysis Contempt type combo default Off var Off var White var Black var Both",
    "option name Threads type spin default 1 min 1 max 512",
    "option name BruteForceSearch type spin default 0 min 0 max 512",
    "option name Hash type spin default 16 min 1 max 33554432",
    "option name Clear Hash type button",
    "option name Clean Search type check default false",
    "option name Ponder type check default false",
    "option name MultiPV type spin default 1 min 1 max 500",
    "option name Move Overhead type spin default 10 min 0 max 5000",
    "option name Slow Mover type spin default 100 min 10 max 1000",
    "option name nodestime type spin default 0 min 0 max 10000",
    "option name UCI_Chess960 type check default false",
    "option name NeverClearHash type check default false",
    "option name HashFile type string default hash.hsh",
    "option name SaveHashtoFile type button",
    "option name LoadHashfromFile type button",
    "option name LoadEpdToHash type button",
    "option name UCI_AnalyseMode type check default false",
    "option name ShowWDL type check default false",
    "option name multiPV Search type spin default 0 min 0 max 8",
    "option name SyzygyPath type string default <empty>",
    "option name SyzygyProbeDepth type spin default 1 min 1 max 100",
    "option name Syzygy50MoveRule type check default true",
    "option name SyzygyProbeLimit type spin default 7 min 0 max 7",
    "option name OwnBook type check default false",
    "option name BookFile type string default <empty>",
    "option name BookFile2 type string default <empty>",
    "option name BestBookMove type check default false",
    "option name BookDepth type spin default 300 min 1 max 350",
    "option name Experience Enabled type check default true",
    "option name Experience File type string default Vorel.exp",
    "option name Experience Readonly type check default false",
    "option name Experience Book type check default false",
    "option name Experience Book Best Move type check default true",
    "option name Experience Book Max Moves type spin default 16 min 1 max 100",
    "option name Experience Learn From Games type check default false",
    "option name Variety type spin default 0 min 0 max 40",
    "option name Use NNUE type check default true",
    "option name EvalFile type string default " + std::string(Eval::NNUE::DefaultEvalFile),
    "option name Skill Level type spin default 20 min 0 max 20",
    "option name UCI_LimitStrength type check default false",
    "option name UCI_Elo type spin default " + std::to_string(Search::MinLimitedElo) + " min " +
        std::to_string(Search::MinLimitedElo) + " max " + std::to_string(Search::MaxLimitedElo),
};

// Kept at namespace scope because a case table below stores its c_str(), which stays valid only
// while this string lives unchanged.
const std::string StartFenText = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

// An engine past its start-up report.
struct Engine : EngineProcess {
    // EXPECT and not ASSERT: a fatal assertion returns from the function, which a constructor does
    // not allow. A failed sync is therefore recorded and the test goes on.
    explicit Engine(const std::vector<std::string>& args = {}) : EngineProcess(args) {
        EXPECT_TRUE(sync(seconds(30)));
    }
};

// Sends the commands, then "isready", and returns what came back before "readyok".
std::vector<std::string> exchange(EngineProcess& engine, const std::vector<std::string>& commands) {
    // Stays false when "readyok" does not come. The failure is not fatal, so the caller still gets
    // whatever lines did arrive.
    bool found = false;
    auto lines = engine.answer(commands, found);
    EXPECT_TRUE(found) << "no readyok after " << (commands.empty() ? "" : commands.back());
    // The experience file beside the binary loads in the background and
    // announces itself whenever it is done; that is not an answer to anything here.
    lines.erase(std::remove_if(lines.begin(), lines.end(),
                               [](const std::string& l) {
                                   // Both conditions must hold: the "info string " prefix and a
                                   // mention of the experience file. Leaving out the first letter
                                   // of "xperience" matches either case. Without this filter a
                                   // late loading message could land in any batch and break the
                                   // tests that expect no output or exactly one line.
                                   return l.rfind("info string ", 0) == 0 &&
                                          (l.find("xperience") != std::string::npos ||
                                           l.find(".exp") != std::string::npos);
                               }),
                lines.end());
    return lines;
}

// The "Fen: " line of the board diagram.
std::string board_fen(EngineProcess& engine) {
    // Takes the first line that begins with "Fen: " and drops those five characters. Each call is
    // a full exchange, so the commands sent before it have been handled by the time the board is
    // read.
    for (const auto& l : exchange(engine, {"d"}))
        if (l.rfind("Fen: ", 0) == 0) return l.substr(5);
    // No valid FEN is empty, so a missing line shows up as a mismatch in the caller's comparison.
    return "";
}

// Like board_fen() for a label of the caller's choice, which must include the blank after the
// colon. The result is "" both for a label with nothing behind it and for no such line.
std::string board_line(EngineProcess& engine, const std::string& prefix) {
    for (const auto& l : exchange(engine, {"d"}))
        if (l.rfind(prefix, 0) == 0) return l.substr(prefix.size());
    return "";
}

} // namespace

TEST(UciSession, StartupReport) {
    // A plain EngineProcess, because the constructor of Engine would read past the very report
    // this test inspects.
    EngineProcess engine;
    ASSERT_TRUE(engine.started());
    bool found = false;
    auto lines = engine.read_until("Memory installed (RAM): ", seconds(20), &found);
    ASSERT_TRUE(found);
    // Also guards the fixed index 5 below.
    ASSERT_GE(lines.size(), 14u);
    EXPECT_EQ(lines[5].rfind("Vorel 1.40a  by ", 0), 0u) << lines[5];
    std::string all;
    // Every line gets its own end of line, so a search text that starts with "\n" matches only at
    // the start of a line, and one that ends with "\n" as well matches a whole line. The very
    // first line has no "\n" before it and cannot be found this way.
    for (const auto& l : lines) all += l + "\n";
    EXPECT_NE(all.find("\nCompiled by "), std::string::npos);
    EXPECT_NE(all.find("\nBuild date/time    : "), std::string::npos);
    // Filled from the system: the processors as the C++ library counts them.
    EXPECT_NE(all.find("\nOperating System (OS) : "), std::string::npos);
    EXPECT_EQ(all.find("\nOperating System (OS) : N/A\n"), std::string::npos);
    EXPECT_NE(all.find("\nL1/L2/L3 cache size   : "), std::string::npos);
    // The C++ library may return 0 when it cannot tell the number of processors; there is then no
    // figure to compare with.
    if (unsigned hw = std::thread::hardware_concurrency()) {
        EXPECT_NE(all.find("\nThreads               : " + std::to_string(hw) + "\n"), std::string::npos) << all;
    }
    EXPECT_EQ(lines.back().rfind("Memory installed (RAM): ", 0), 0u) << lines.back();
    EXPECT_NE(lines.back(), "Memory installed (RAM): N/A");
    // One empty line closes the report.
    auto empty = engine.read_line(seconds(5));
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, "");
}

TEST(UciSession, UciListsAllOptions) {
    Engine engine;
    engine.send("uci");
    bool found = false;
    auto lines = engine.read_until("uciok", seconds(20), &found);
    ASSERT_TRUE(found);
    EXPECT_EQ(lines.back(), "uciok");

    // Skips whatever precedes the id lines. If there are none, id ends at lines.size() and the
    // assertion after the loop stops the test before anything is indexed.
    size_t id = 0;
    while (id < lines.size() && lines[id].rfind("id name ", 0) != 0) ++id;
    ASSERT_LT(id + 1, lines.size());
    EXPECT_EQ(lines[id], "id name Vorel 1.40a ");
    EXPECT_EQ(lines[id + 1].rfind("id author ", 0), 0u);

    // The table starts each option with an end of line, so an empty line follows the id lines.
    ASSERT_LT(id + 2, lines.size());
    EXPECT_EQ(lines[id + 2], "");
    // From the line after the empty one up to, but not including, "uciok". With "id name" at index
    // 0, the author is at 1, the empty line at 2 and the first option at 3.
    std::vector<std::string> options(lines.begin() + long(id) + 3, lines.end() - 1);
#ifdef VOREL_TUNE
    // A tuning build lists its search values after the table (tune_test.cpp checks those).
    if (options.size() > ExpectedOptions.size()) options.resize(ExpectedOptions.size());
#endif
    // The number is written out besides the table, so adding or removing an option means changing
    // both. The comparison of the vectors then checks text and order.
    EXPECT_EQ(options.size(), 45u);
    EXPECT_EQ(options, ExpectedOptions);
}

TEST(UciSession, IsReadyAnswers) {
    Engine engine;
    for (int i = 0; i < 3; ++i) {
        engine.send("isready");
        EXPECT_TRUE(engine.wait_for("readyok", seconds(20)));
    }
}

TEST(UciSession, StartPositionKey) {
    Engine engine;
    // Read before any "position" command: a new engine already stands at the start position.
    EXPECT_EQ(board_fen(engine), StartFenText);
    exchange(engine, {"position startpos"});
    // The key is pinned because experience records are stored under the key that "d" prints
    // (shared_experience_test.cpp looks them up by it). Were the key to change, records already in
    // a file would no longer match their positions.
    EXPECT_EQ(board_line(engine, "Key: "), "B4D30CD15A43432D");
    EXPECT_EQ(board_line(engine, "Checkers: "), "");
}

TEST(UciSession, PositionCommands) {
    // Moves are played up to the first one that is illegal or unreadable, and the rest of the list
    // is dropped: "e2e4 xyz e7e5" leaves the board after e2e4. Without the word "moves" the list
    // is ignored. A FEN without its two counters gets "0 1". The en passant field stays "-" after
    // e2e4 since no black pawn could take on e3.
    struct Case {
        const char* command;
        const char* fen; // of the position afterwards
    } cases[] = {
        {"position startpos moves e2e4 e7e5", "rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 2"},
        {"position startpos moves e2e4 e2e4", "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1"},
        {"position startpos e2e4 e7e5", StartFenText.c_str()},
        {"position fen 8/8/8/8/8/8/8/K6k w - -", "8/8/8/8/8/8/8/K6k w - - 0 1"},
        {"position nonsense moves e2e4", "8/8/8/8/8/8/8/K6k w - - 0 1"}, // unchanged
        {"position", "8/8/8/8/8/8/8/K6k w - - 0 1"},
        {"position fen 8/4P3/8/8/8/8/k7/7K w - - 0 1 moves e7e8Q", "4Q3/8/8/8/8/8/k7/7K b - - 0 1"},
        {"position fen 8/4P3/8/8/8/8/k7/7K w - - 0 1 moves e7e8n", "4N3/8/8/8/8/8/k7/7K b - - 0 1"},
        {"position startpos moves e2e4 xyz e7e5",
         "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1"},
        {"position startpos moves e1g1", StartFenText.c_str()},
        {"position fen r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1 moves e1g1 e8c8",
         "2kr3r/8/8/8/8/8/8/R4RK1 w - - 2 2"},
        {"position   startpos   moves   g1f3   g8f6",
         "rnbqkb1r/pppppppp/5n2/8/8/5N2/PPPPPPPP/RNBQKB1R w KQkq - 2 2"},
    };
    // One engine for all cases, and their order matters: the two commands that change nothing are
    // checked against the position set by the case before them.
    Engine engine;
    for (const auto& c : cases) {
        auto out = exchange(engine, {c.command});
        EXPECT_TRUE(out.empty()) << c.command << ": " << (out.empty() ? "" : out[0]);
        EXPECT_EQ(board_fen(engine), c.fen) << c.command;
    }
}

TEST(UciSession, Chess960Castling) {
    Engine engine;
    // Castling rights are named by the files of the rooks, here H and F, and are printed the same
    // way. The eight moves touch no king or rook, so all four rights remain. The last is a pawn
    // move, which puts the fifty-move counter at 0, and the move number is 1 + 8 / 2 = 5.
    exchange(engine,
             {"setoption name UCI_Chess960 value true",
              "position fen bbqnnrkr/pppppppp/8/8/8/8/PPPPPPPP/BBQNNRKR w HFhf - 0 1 moves g2g3 d7d5 d2d4 "
              "c8h3 c1g5 e8d6 g5e7 f7f6"});
    EXPECT_EQ(board_fen(engine), "bb1n1rkr/ppp1Q1pp/3n1p2/3p4/3P4/6Pq/PPP1PP1P/BB1NNRKR w HFhf - 0 5");
}

TEST(UciSession, LongMoveListAndGamePly) {
    std::string cmd = "position startpos moves";
    // Knights go out and back, so each round of four half-moves restores the board with no capture
    // or pawn move. After 200 rounds the counter is 200 * 4 = 800 and the move number 1 + 800 / 2
    // = 401. The command grows to about 4000 characters, and the moves must still be played long
    // after the position has repeated and the counter has passed 100.
    for (int i = 0; i < 200; ++i) cmd += " g1f3 g8f6 f3g1 f6g8";
    Engine engine;
    EXPECT_TRUE(exchange(engine, {cmd}).empty());
    EXPECT_EQ(board_fen(engine), "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 800 401");
}

TEST(UciSession, Flip) {
    Engine engine;
    // A flip mirrors the ranks and swaps the colours and the side to move. The start position is
    // its own mirror image, so only the side changes.
    exchange(engine, {"flip"});
    EXPECT_EQ(board_fen(engine), "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR b KQkq - 0 1");
    // The en passant square is mirrored too: d6 becomes d3. The white pawn on e5 can take there,
    // so the square is kept, and a second flip must give back the first FEN.
    exchange(engine, {"position fen 4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1", "flip"});
    EXPECT_EQ(board_fen(engine), "4k3/8/8/8/3Pp3/8/8/4K3 b - d3 0 1");
    exchange(engine, {"flip"});
    EXPECT_EQ(board_fen(engine), "4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1");
}

TEST(UciSession, MalformedFenLeavesPositionAlone) {
    const char* bad[] = {
        "rnbqkbnr/pppppppp/9/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",  // runs off the board
        "rnbqkbnrr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", // nine squares in a rank
        "8/8/8/8/8/8/8/8/8 w - - 0 1",                               // nine ranks
        "8/8/8/8 w - - 0 1",                                         // four ranks
        "8/8/8/8/8/8/8/K7 w - - 0 1",                                // no black king
        "k7/8/8/8/8/8/8/8 w - - 0 1",                                // no white king
        "kk6/8/8/8/8/8/8/K7 w - - 0 1",                              // two black kings
        "k7/8/8/8/8/8/8/KK6 w - - 0 1",                              // two white kings
        "P3k3/8/8/8/8/8/8/4K3 w - - 0 1",                            // pawn on rank 8
        "4k3/8/8/8/8/8/8/p3K3 w - - 0 1",                            // pawn on rank 1
        "qqqqkqqq/qqqqqqqq/q7/8/8/8/8/4K3 w - - 0 1",                // seventeen black pieces
        "4k3/8/8/8/8/8/PPPPPPPP/QQQQKQQQ w - - 0 1",                 // ten queens is more than a game gives
        "4k3/4R3/8/8/8/8/8/4K3 w - - 0 1",                           // side not to move in check
        "4k3/8/8/8/8/8/8/4K3 w K - 0 1",                             // castling letter, no rook
        "4k3/8/8/8/8/8/8/4K3 w KQkq - 0 1",
        "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR x KQkq - 0 1", // bad side letter
        "",                                                         // nothing
        "\x01\x02\x7f\xff",                                         // bytes
        "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBN w KQkq - 0 1",  // short rank
        "////////",
        "8/8/8/8/8/8/8/8 w - - 0 1",
    };
    Engine engine;
    // Deliberately not the start position: an engine that reset its board on a bad FEN would
    // otherwise look as if it had left it alone.
    const std::string before = "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1";
    exchange(engine, {"position startpos moves e2e4"});
    for (const char* fen : bad) {
        std::string text = fen;
        auto out = exchange(engine, {"position fen " + text});
        // Exactly one line of complaint for each FEN; the fatal check also protects out[0].
        ASSERT_EQ(out.size(), 1u) << text;
        EXPECT_EQ(out[0].rfind("info string ", 0), 0u) << text << " -> " << out[0];
        EXPECT_EQ(board_fen(engine), before) << text;
    }
    // The previous move history is intact too: the position still plays on.
    exchange(engine, {"position startpos moves e2e4 e7e5"});
    EXPECT_EQ(board_fen(engine), "rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 2");
}

TEST(UciSession, OptionsAndUnknownCommands) {
    Engine engine;
    // Option names and values match without regard to case, while commands do not: "UCI" is
    // unknown. A value outside the range or not a number is dropped silently, whereas an unknown
    // name is reported. "defrag" is refused as a typed command although it works as a start
    // argument (shared_experience_test.cpp).
    struct Case {
        const char* command;
        const char* reply; // "" for none
    } cases[] = {
        {"setoption name NoSuch value 1", "No such option: NoSuch"},
        {"setoption name No Such Thing value 1 2", "No such option: No Such Thing"},
        {"setoption name threads value 2", ""},
        {"setoption name HASH value 8", ""},
        {"setoption name Hash value 0", ""},
        {"setoption name Hash value lots", ""},
        {"setoption name Ponder value TRUE", ""},
        {"setoption name Analysis Contempt value white", ""},
        {"setoption name Clear Hash", ""},
        {"setoption name Debug Log File", ""},
        {"setoption", "No such option: "},
        {"foo bar", "Unknown command: foo bar"},
        {"", "Unknown command: "},
        {"defrag x.exp", "Unknown command: defrag x.exp"},
        {"merge a b", "Unknown command: merge a b"},
        {"UCI", "Unknown command: UCI"},
        {"ucinewgame", ""},
        {"stop", ""},
        {"ponderhit", ""},
    };
    for (const auto& c : cases) {
        auto out = exchange(engine, {c.command});
        // Tests the first character, so "" selects the branch that expects silence.
        if (*c.reply) {
            ASSERT_EQ(out.size(), 1u) << c.command;
            EXPECT_EQ(out[0], c.reply);
        } else
            EXPECT_TRUE(out.empty()) << c.command << ": " << out[0];
    }
}

TEST(UciSession, CompilerReport) {
    Engine engine;
    auto out = exchange(engine, {"compiler"});
    std::string all;
    for (const auto& l : out) all += l + "\n";
    EXPECT_NE(all.find("Compiled by "), std::string::npos);
    EXPECT_NE(all.find("__VERSION__ macro expands to: "), std::string::npos);
}

TEST(UciSession, QuitEndsTheProcess) {
    Engine engine;
    engine.send("quit");
    EXPECT_EQ(engine.wait_exit(seconds(20)), 0);
}

TEST(UciSession, EndOfInputEndsTheProcess) {
    Engine engine;
    engine.send("isready");
    EXPECT_TRUE(engine.wait_for("readyok", seconds(20)));
    // Closing the input must end the engine with the same code as "quit", so that it does not
    // outlive an interface that has gone away.
    engine.close_input();
    EXPECT_EQ(engine.wait_exit(seconds(20)), 0);
}

TEST(UciSession, CommandLineRunsOneCommand) {
    // With arguments the engine runs that one command and exits without a "quit", so there is no
    // session to sync with and EngineProcess is used directly.
    EngineProcess engine({"compiler"});
    auto lines = engine.read_all(seconds(20));
    EXPECT_EQ(engine.wait_exit(seconds(20)), 0);
    bool seen = false;
    for (const auto& l : lines) seen |= l.rfind("Compiled by ", 0) == 0;
    EXPECT_TRUE(seen);

    EngineProcess unknown({"defragment", "x"});
    bool found = false;
    // The blank at the end belongs to the text: here each argument is followed by one, unlike a
    // typed line, which is echoed as it came.
    unknown.read_until("Unknown command: defragment x ", seconds(20), &found);
    EXPECT_TRUE(found);
    EXPECT_EQ(unknown.wait_exit(seconds(20)), 0);
}

TEST(UciSession, DebugLogCopiesTheConversation) {
    std::string path = test_temp_dir() + "vorel_debug_log_e2e.txt";
    std::string other = test_temp_dir() + "vorel_debug_log_e2e_other.txt";
    // Files left by an earlier run would spoil both checks: the exact text of the first log and
    // the absence of the second.
    std::remove(path.c_str());
    std::remove(other.c_str());
    {
        Engine engine;
        // The log opens while this command is being handled, so the command itself is not in it.
        // The first entry is the "isready" that exchange() adds.
        exchange(engine, {"setoption name debug log file value " + path});
        exchange(engine, {"setoption name Debug Log File value " + other, "bogus"});
        engine.send("quit");
        // The log is read only after the process has ended, when nothing more can be written to
        // it.
        EXPECT_EQ(engine.wait_exit(seconds(20)), 0);
    }
    std::ifstream log(path);
    ASSERT_TRUE(log.is_open());
    std::stringstream ss;
    ss << log.rdbuf();
    // ">> " marks what the engine received and "<< " what it sent. The second "setoption" is
    // logged as input although it has no effect on where the log goes.
    EXPECT_EQ(ss.str(), ">> isready\n"
                        "<< readyok\n"
                        ">> setoption name Debug Log File value " +
                            other +
                            "\n"
                            ">> bogus\n"
                            "<< Unknown command: bogus\n"
                            ">> isready\n"
                            "<< readyok\n"
                            ">> quit\n");
    std::ifstream second(other);
    EXPECT_FALSE(second.is_open()); // naming another file does not switch
    std::remove(path.c_str());
}

TEST(UciSession, EvalTraceLeavesTheGameAlone) {
    Engine engine;
    // Sent in an exchange of its own, so the lines searched below come from "eval" alone.
    exchange(engine, {"setoption name Use NNUE value false", "position startpos moves e2e4 e7e5"});
    auto out = exchange(engine, {"eval"});
    bool classical = false, total = false;
    for (const auto& l : out) {
        classical |= l == "info string classical evaluation enabled";
        total |= l.find("evaluation") != std::string::npos && l.find("(white side)") != std::string::npos;
    }
    EXPECT_TRUE(classical);
    EXPECT_TRUE(total);
    EXPECT_EQ(board_fen(engine), "rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 2");
}

// (A debug log that cannot be opened is left out instead: engine_faults_test.)
TEST(UciSession, UnopenableBenchFileEndsTheProcess) {
    {
        Engine engine;
        engine.send("bench 16 1 1 /no/such/vorel/positions.txt");
        // Code 1, in contrast to the 0 of a normal end, lets a script notice that the bench did
        // not run.
        EXPECT_EQ(engine.wait_exit(seconds(20)), 1);
        // The message goes to the error stream, apart from the protocol's replies, and is looked
        // at once the process has ended.
        EXPECT_NE(engine.error_text().find("Unable to open file /no/such/vorel/positions.txt\n"),
                  std::string::npos);
    }
}

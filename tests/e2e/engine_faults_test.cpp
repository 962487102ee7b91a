// Values and files an interface may hand the engine that once ended it or
// blocked it for good: each now gets one "info string" and the engine goes on
// answering.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/engine_process.h"
#include "support/scratch_dir.h"
#include "sanitizers.h"

namespace {

using std::chrono::seconds;

// A folder of its own per test, removed with what is in it (one level deep).
// Sends the commands and "isready"; the lines before "readyok", or a failure
// when it does not come (the engine ended or blocks).
std::vector<std::string> talk(EngineProcess& engine, const std::vector<std::string>& commands) {
    bool found = false;
    auto lines = engine.answer(commands, found);
    EXPECT_TRUE(found) << "no readyok after " << (commands.empty() ? "" : commands.back());
    // The experience file beside the binary loads in the background at start
    // and announces itself whenever it is done; that answers nothing here.
    lines.erase(std::remove_if(lines.begin(), lines.end(),
                               [](const std::string& l) { return l.find("Vorel.exp") != std::string::npos; }),
                lines.end());
    return lines;
}

std::string with_name(std::string text, const std::string& name) {
    const size_t at = text.find("NAME");
    return at == std::string::npos ? text : text.replace(at, 4, name);
}

bool has_line(const std::vector<std::string>& lines, const std::string& line) {
    for (const auto& l : lines)
        if (l == line) return true;
    return false;
}

// An engine past its start-up report that learns nothing.
struct Engine : EngineProcess {
    explicit Engine(const std::string& workDir = "") : EngineProcess({}, workDir) {
        EXPECT_TRUE(sync(seconds(30)));
        send("setoption name Experience Enabled value false");
    }
    // Still searches, then ends normally on "quit".
    void still_plays() {
        send("position startpos moves e2e4");
        send("go depth 4");
        EXPECT_TRUE(wait_for("bestmove ", seconds(30)));
        send("quit");
        EXPECT_EQ(wait_exit(seconds(20)), 0);
    }
};

} // namespace

// "Hash" at the top of its range, and a hash file that would need such a
// table: the table keeps its size, the engine says so and plays on.
TEST(EngineFaults, HashTooLargeForTheMachineKeepsTheTable) {
#ifdef VOREL_ASAN
    GTEST_SKIP() << "the address sanitizer aborts on impossible allocations instead of failing them";
#endif
    ScratchFolder scratch("vorel-faults-");
    {
        Engine engine;
        auto lines = talk(engine, {"setoption name Hash value 33554432"});
        EXPECT_EQ(lines, std::vector<std::string>{
                             "info string Failed to allocate 33554432MB for transposition table, using 16MB"});
        engine.still_plays();
    }
    {
        // A sparse file of 16 TiB less one MiB takes no room on the disk.
        const std::string file = scratch.path("huge.hsh");
        std::FILE* f = std::fopen(file.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
        const off_t size = (off_t(16) << 40) - (off_t(1) << 20);
        if (::truncate(file.c_str(), size) != 0) GTEST_SKIP() << "no sparse file of 16 TiB here";
        Engine engine;
        auto lines = talk(engine, {"setoption name Hash value 2", "setoption name HashFile value " + file,
                                       "setoption name LoadHashfromFile"});
        EXPECT_EQ(lines, std::vector<std::string>{
                             "info string Failed to allocate 16777215MB for transposition table, using 2MB"});
        engine.still_plays();
    }
}

TEST(EngineFaults, DebugLogThatCannotBeOpenedIsLeftOut) {
    Engine engine;
    auto lines = talk(engine, {"setoption name Debug Log File value /no/such/vorel/dir/log.txt"});
    EXPECT_EQ(lines, std::vector<std::string>{"info string Unable to open debug log file /no/such/vorel/dir/log.txt"});
    engine.still_plays();
}

// Every option that names a file to read, pointed at a FIFO (whose opening
// for reading waits for a writer that never comes) and at a folder.
TEST(EngineFaults, FileOptionsRefuseWhatIsNoRegularFile) {
    ScratchFolder scratch("vorel-faults-");
    const std::string fifo = scratch.path("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const std::string folder = scratch.path("folder");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    // A tablebase folder whose table files are a FIFO and a folder.
    const std::string tbDir = scratch.path("tb");
    ASSERT_EQ(::mkdir(tbDir.c_str(), 0755), 0);
    ASSERT_EQ(::mkfifo((tbDir + "/KQvK.rtbw").c_str(), 0644), 0);
    ASSERT_EQ(::mkdir((tbDir + "/KRvK.rtbw").c_str(), 0755), 0);

    struct Case {
        std::vector<std::string> commands; // NAME stands for the FIFO or the folder
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"setoption name EvalFile value NAME"}, "info string Network file NAME is not a regular file"},
        {{"setoption name BookFile value NAME"}, "info string Could not open NAME"},
        {{"setoption name BookFile2 value NAME"}, "info string Could not open NAME"},
        {{"setoption name HashFile value NAME", "setoption name LoadHashfromFile"},
         "info string Hash file NAME is not a regular file, the hash table is unchanged"},
        {{"setoption name HashFile value NAME", "setoption name LoadEpdToHash"},
         "info string EPD file NAME is not a regular file, nothing imported"},
        {{"setoption name Experience File value NAME", "setoption name Experience Enabled value true"},
         "info string Could not open experience file: NAME"},
    };
    for (const std::string& name : {fifo, folder})
        for (const Case& c : cases) {
            Engine engine;
            std::vector<std::string> commands;
            for (const std::string& command : c.commands) commands.push_back(with_name(command, name));
            const std::string message = with_name(c.message, name);
            // The experience file is read in the background: its line may come later.
            if (!has_line(talk(engine, commands), message)) {
                EXPECT_TRUE(engine.wait_for(message, seconds(10))) << c.commands[0] << " " << name;
            }
            engine.send("quit");
            EXPECT_EQ(engine.wait_exit(seconds(20)), 0) << c.commands[0] << " " << name;
        }

    Engine engine;
    auto lines = talk(engine, {"setoption name SyzygyPath value " + tbDir});
    EXPECT_TRUE(has_line(lines, "info string Tablebase file " + tbDir + "/KQvK.rtbw is not a regular file"));
    EXPECT_TRUE(has_line(lines, "info string Tablebase file " + tbDir + "/KRvK.rtbw is not a regular file"));
    engine.still_plays();

    // What the engine learnt goes nowhere rather than into a FIFO nobody reads.
    Engine learner;
    talk(learner, {"setoption name Experience File value " + fifo, "setoption name Experience Enabled value true"});
    learner.send("go depth 5");
    EXPECT_TRUE(learner.wait_for("bestmove ", seconds(30)));
    learner.send("quit");
    EXPECT_EQ(learner.wait_for("info string Failed to open experience file [", seconds(20)).value_or(""),
              "info string Failed to open experience file [" + fifo + "] for writing");
    EXPECT_EQ(learner.wait_exit(seconds(20)), 0);
}

// The table goes to a new file that replaces the old one only when it is
// complete: a save that fails (here the disk fills up) leaves the old file,
// and either outcome is reported.
TEST(EngineFaults, SaveHashtoFileReplacesTheOldFileOnlyWhenComplete) {
    ScratchFolder scratch("vorel-faults-");
    const std::string file = scratch.path("table.hsh");
    {
        Engine engine;
        auto lines = talk(engine, {"setoption name Hash value 2", "setoption name HashFile value " + file,
                                       "go depth 6", "setoption name SaveHashtoFile"});
        EXPECT_TRUE(has_line(lines, "info string Saved the hash table to file " + file));
        engine.send("quit");
        EXPECT_EQ(engine.wait_exit(seconds(20)), 0);
    }
    const std::string saved = read_whole_file(file);
    ASSERT_EQ(saved.size(), 2u << 20);

    {
        Engine engine;
        auto lines = talk(engine, {"setoption name HashFile value " + scratch.path("no/such/dir/t.hsh"),
                                       "setoption name SaveHashtoFile"});
        EXPECT_EQ(lines, std::vector<std::string>{"info string Could not save the hash table to file "
                                                  + scratch.path("no/such/dir/t.hsh") + ", the old file is unchanged"});
        engine.send("quit");
        EXPECT_EQ(engine.wait_exit(seconds(20)), 0);
    }

    // A child started under a limit on file sizes keeps it: it plays a disk
    // that fills up after 1 MiB. SIGXFSZ is ignored, so that writes fail
    // instead of ending the process.
    struct sigaction ignore {}, savedAction {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &savedAction), 0);
    struct rlimit old;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    struct rlimit small = old;
    small.rlim_cur = 1u << 20;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    Engine engine;
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::sigaction(SIGXFSZ, &savedAction, nullptr);
    auto lines = talk(engine, {"setoption name Hash value 4", "setoption name HashFile value " + file,
                                   "setoption name SaveHashtoFile"});
    EXPECT_EQ(lines, std::vector<std::string>{"info string Could not save the hash table to file " + file
                                              + ", the old file is unchanged"});
    EXPECT_EQ(read_whole_file(file), saved);
    engine.still_plays();
}

// A clock beyond 64 bits is the largest clock, for the side to move too (the
// reading no longer ends at the first number too large): no instant move.
TEST(EngineFaults, ClockBeyondSixtyFourBitsIsTheLargestClock) {
    Engine engine;
    talk(engine, {"position startpos moves e2e4"});
    engine.send("go wtime 99999999999999999999999 btime 99999999999999999999999 winc 0 binc 0");
    bool found = false;
    auto lines = engine.read_until(std::regex("^info depth 8 |^bestmove "), seconds(60), &found);
    ASSERT_TRUE(found);
    EXPECT_EQ(lines.back().rfind("info depth 8 ", 0), 0u) << "moved at once: " << lines.back();
    engine.send("stop");
    EXPECT_TRUE(engine.wait_for("bestmove ", seconds(20)));
}

// "position" during a search sets what the search reads of the learning state.
TEST(EngineFaults, PositionDuringASearchLeavesItRunning) {
    Engine engine;
    talk(engine, {"setoption name Threads value 2"});
    engine.send("go infinite");
    EXPECT_TRUE(engine.wait_for("info depth 3 ", seconds(20)));
    for (int i = 0; i < 50; ++i) engine.send(i % 2 ? "position startpos" : "position startpos moves e2e4");
    engine.send("stop");
    EXPECT_TRUE(engine.wait_for("bestmove ", seconds(20)));
    engine.still_plays();
}

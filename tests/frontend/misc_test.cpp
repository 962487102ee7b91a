/*
 * Checks the small helpers around the engine: path mapping, unquoting, file lookup, the
 * decided-game rule, version and system texts, aligned allocation, the clock and the CPU check.
 * Most cases sit in tables of input and expected result, walked by one loop that prints the
 * failing row. The path tests share the global Utility::myFolder, which has to be cleared before
 * each init. The decided-game test builds real positions and therefore needs init_tables first.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "board/position.h"
#include "eval/tables.h"
#include "frontend/misc.h"

namespace {

// Utility::init only overwrites the folder when the path has a directory part,
// so each case starts from a clean folder.
std::string map_with(const char* argv0, const std::string& path) {
    Utility::myFolder.clear();
    Utility::init(argv0);
    return Utility::map_path(path);
}

} // namespace

// Only a bare file name is joined to the engine's folder: "x.exp" becomes "/opt/e/x.exp", while
// "d/x.exp" and absolute paths already have a directory part and stay as they are. An empty path
// stays empty.
TEST(MapPath, Table) {
    struct Case {
        const char *argv0, *path, *mapped;
    } cases[] = {
        {"engine", "x.exp", "x.exp"},
        {"/opt/e/engine", "x.exp", "/opt/e/x.exp"},
        {"/opt/e/engine", "d/x.exp", "d/x.exp"},
        {"/opt/e/engine", "/abs/x.exp", "/abs/x.exp"},
        {"/opt/e/engine", "", ""},
        {"./vorel", "Vorel.exp", "./Vorel.exp"},
        {"/vorel", "a", "a"}, // the folder before the root slash is empty
    };
    for (const auto& c : cases) EXPECT_EQ(map_with(c.argv0, c.path), c.mapped) << c.argv0 << " " << c.path;
    // Cleared again so that the check below sees only what a null argv0 does.
    Utility::myFolder.clear();
    Utility::init(nullptr);
    EXPECT_EQ(Utility::myFolder, "");
}

// Quotes are removed only when the same character opens and closes the text and something stands
// between them. An empty pair, a lone quote and mixed quotes come back unchanged.
TEST(Unquote, Table) {
    struct Case {
        const char *in, *out;
    } cases[] = {
        {"''", "''"},   {"\"\"", "\"\""}, {"'a'", "a"}, {"\"a b\"", "a b"}, {"'a\"", "'a\""},
        {"abc", "abc"}, {"", ""},         {"'", "'"},   {"'abc", "'abc"},   {"x'y'", "x'y'"},
    };
    for (const auto& c : cases) EXPECT_EQ(Utility::unquote(c.in), c.out) << c.in;
}

TEST(FileExists, RegularFilesOnly) {
    EXPECT_TRUE(Utility::file_exists(VOREL_SOURCE_DIR "/CMakeLists.txt"));
    // A directory exists on disk but does not count as a file.
    EXPECT_FALSE(Utility::file_exists(VOREL_SOURCE_DIR));
    EXPECT_FALSE(Utility::file_exists(VOREL_SOURCE_DIR "/no/such/file"));
    EXPECT_FALSE(Utility::file_exists(""));
}

// In these rows a game is decided by few pieces alone (8, even at ply 0 without a score), by
// length alone (ply 202 but not 200), or by a score beyond 520 either way. Past ply 120 the score
// counts in two more ways: a small one (51 at ply 122) and a large one (-400) both decide, while
// 60 at ply 150 lies between them and does not.
TEST(GameDecided, Table) {
    init_tables();
    // Full board (32 pieces) and a bare-kings-plus-six board (8 pieces).
    const std::string full = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 ";
    const std::string eight = "4k3/pppp4/8/8/8/8/PP6/4K3 w - - 0 ";
    // Works for even plies only: 150 gives fullmove 76, and 2 x (76 - 1) is 150 again. An odd ply
    // would lose one here and fail the game_ply check.
    auto decided = [](const std::string& fenHead, int ply, Value v) {
        // Fullmove n with White to move is game ply 2 * (n - 1).
        std::string fen = fenHead + std::to_string(ply / 2 + 1);
        StateInfo st;
        Position pos;
        pos.set(fen, false, &st, nullptr);
        EXPECT_EQ(pos.game_ply(), ply);
        return Utility::is_game_decided(pos, v);
    };
    struct Case {
        bool fullBoard;
        int ply;
        Value v;
        bool expected;
    } cases[] = {
        {true, 150, 30, true},       {true, 150, 60, false},       {false, 150, 60, true},
        {true, 202, 0, true},        {true, 200, 60, false},       {true, 0, 521, true},
        {true, 0, -521, true},       {true, 0, 520, false},        {true, 122, 51, true},
        {true, 120, 51, false},      {true, 122, -400, true},      {true, 150, NoneValue, false},
        {false, 0, NoneValue, true}, {true, 202, NoneValue, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decided(c.fullBoard ? full : eight, c.ply, c.v), c.expected)
            << c.fullBoard << " " << c.ply << " " << c.v;
}

TEST(EngineInfo, Layout) {
    std::string uci = engine_info(true);
    EXPECT_EQ(uci.rfind("Vorel 1.40a \nid author ", 0), 0u);
    // The first line feed is at index 12, so searching from 13 proves there are just two lines,
    // with no newline at the end.
    EXPECT_EQ(uci.find('\n', 13), std::string::npos);

    std::string banner = engine_info(false);
    EXPECT_EQ(banner.rfind("Vorel 1.40a  by ", 0), 0u);
    EXPECT_NE(banner.find("\n\nCompiled by "), std::string::npos);
    EXPECT_NE(banner.find("\n__VERSION__ macro expands to: "), std::string::npos);
    size_t date = banner.find("\nBuild date/time    : ");
    // Must stop the test here: npos + 22 wraps round to 21, and substr would then cut the stamp
    // from the wrong place.
    ASSERT_NE(date, std::string::npos);
    // yyyy-Mmm-dd hh:mm:ss then the closing end of line
    std::string stamp = banner.substr(date + 22);
    // 20 characters of date and time plus the line feed; the exact size also proves that nothing
    // follows the stamp.
    ASSERT_EQ(stamp.size(), 21u) << stamp;
    EXPECT_EQ(stamp[4], '-');
    EXPECT_EQ(stamp[8], '-');
    EXPECT_EQ(stamp[11], ' ');
    EXPECT_EQ(stamp.back(), '\n');
}

TEST(EngineInfo, LogoAndReport) {
    std::string logo = engine_logo();
    // Starts at 1 because the last line has no line feed to count: five lines mean four line
    // feeds.
    int lines = 1;
    for (char c : logo) lines += c == '\n';
    EXPECT_EQ(lines, 5);
    EXPECT_NE(logo.find("\n\t  "), std::string::npos);

    EXPECT_EQ(SysInfo::report(), "Operating System (OS) : N/A\n"
                                 "CPU Brand             : N/A\n"
                                 "NUMA Nodes            : N/A\n"
                                 "Cores                 : N/A\n"
                                 "Threads               : N/A\n"
                                 "Hyper-Threading       : N/A\n"
                                 "L1/L2/L3 cache size   : N/A/N/A/N/A\n"
                                 "Memory installed (RAM): N/A\n");
}

TEST(AlignedAlloc, AlignmentAndFailure) {
    void* p = aligned_large_pages_alloc(1);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 4096, 0u);
    std::memset(p, 0xAB, 4096); // rounded up to a whole page
    aligned_large_pages_free(p);

    // From 2 MB up the block is aligned for huge pages and rounded up to them.
    const size_t big = (size_t(2) << 20) + 1;
    // One byte over 2 MB must give a usable block of 4 MB, which the memset below writes in full.
    void* h = aligned_large_pages_alloc(big);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(h) % (size_t(2) << 20), 0u);
    std::memset(h, 0xCD, size_t(4) << 20);
    aligned_large_pages_free(h);

    // 1000 is not a multiple of 64, yet the block must still be aligned. Each allocator is paired
    // with its own free function.
    void* q = std_aligned_alloc(64, 1000);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(q) % 64, 0u);
    std_aligned_free(q);

    // Rounding this size up to a page would overflow size_t, so the call has to fail instead of
    // returning a tiny block.
    EXPECT_EQ(aligned_large_pages_alloc(SIZE_MAX - 10), nullptr);
}

TEST(Clock, Monotonic) {
    TimePoint a = now();
    TimePoint b = now();
    // Two readings may fall in the same clock tick, so equal values are allowed.
    EXPECT_LE(a, b);
    EXPECT_GT(a, 0);
}

// The outcome depends on the machine that runs the test as well as on the build.
TEST(CpuCheck, ThisMachineRunsThisBuild) { EXPECT_EQ(CpuCheck::missing_features(), ""); }

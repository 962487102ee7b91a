/*
 * Checks the utility functions, mostly by running tables of inputs and expected results through
 * them. Some tests touch state of the whole process: the path tests set Utility::myFolder, the
 * data folder test changes environment variables and puts them back, and SysInfo::init fills the
 * values behind the report. The report test therefore depends on order, as it looks at the report
 * both before and after that call.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "util/clock.h"
#include "util/cpu_check.h"
#include "util/memory.h"
#include "util/paths.h"
#include "util/sysinfo.h"

namespace {

// Utility::init only overwrites the folder when the path has a directory part,
// so each case starts from a clean folder.
std::string map_with(const char* argv0, const std::string& path) {
    Utility::myFolder.clear();
    Utility::init(argv0);
    return Utility::map_path(path);
}

} // namespace

TEST(MapPath, Table) {
    // A bare file name is joined to the executable's folder, while an empty path or one with a
    // folder of its own stays as it is: with "/opt/e/engine", "x.exp" becomes "/opt/e/x.exp" but
    // "d/x.exp" is unchanged.
    struct Case {
        const char *argv0, *path, *mapped;
    } cases[] = {
        {"engine", "x.exp", "x.exp"},
        {"/opt/e/engine", "x.exp", "/opt/e/x.exp"},
        {"/opt/e/engine", "d/x.exp", "d/x.exp"},
        {"/opt/e/engine", "/abs/x.exp", "/abs/x.exp"},
        {"/opt/e/engine", "", ""},
        {"/vorel", "a", "a"}, // the folder before the root slash is empty
#if defined(_WIN32)
        {"./vorel", "Vorel.exp", ".\\Vorel.exp"}, // a folder without a separator takes the system's
        {"C:\\e\\vorel.exe", "x.exp", "C:\\e\\x.exp"},
        {"C:\\e\\vorel.exe", "d\\x.exp", "d\\x.exp"},
        {"C:\\e\\vorel.exe", "D:x.exp", "D:x.exp"}, // a drive of its own
        {"C:/e/vorel.exe", "x.exp", "C:/e/x.exp"},
        {"C:\\e/f\\vorel.exe", "x.exp", "C:\\e/f\\x.exp"},
#else
        {"./vorel", "Vorel.exp", "./Vorel.exp"},
#endif
    };
    for (const auto& c : cases) EXPECT_EQ(map_with(c.argv0, c.path), c.mapped) << c.argv0 << " " << c.path;
    Utility::myFolder.clear();
    // A null argv[0] must be accepted and leave the folder empty, which is also the state later
    // tests find.
    Utility::init(nullptr);
    EXPECT_EQ(Utility::myFolder, "");
}

#if !defined(_WIN32)  // Windows takes LOCALAPPDATA
// The folder that takes the experience file when the executable's may not be
// written: only absolute settings count, XDG_DATA_HOME first.
TEST(DataFolder, FromTheEnvironment) {
    // An XDG_DATA_HOME that is empty or relative counts as unset and HOME is used; if that is
    // missing or relative too, the result is empty.
    struct Case {
        const char *xdg, *home, *folder;
    } cases[] = {
        {"/x/data", "/h", "/x/data/vorel"}, {nullptr, "/h", "/h/.local/share/vorel"},
        {"", "/h", "/h/.local/share/vorel"}, {"rel/data", "/h", "/h/.local/share/vorel"},
        {nullptr, nullptr, ""},             {nullptr, "rel", ""},
        {"/x", nullptr, "/x/vorel"},
    };
    const char* oldXdg = std::getenv("XDG_DATA_HOME");
    const char* oldHome = std::getenv("HOME");
    // setenv and unsetenv may invalidate what getenv returned, so the values are copied first. The
    // old pointers serve afterwards only to tell unset from set.
    const std::string savedXdg = oldXdg ? oldXdg : "", savedHome = oldHome ? oldHome : "";
    // Null removes the variable, which is a different case from setting it to an empty string.
    auto put = [](const char* name, const char* value) {
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    };
    for (const auto& c : cases) {
        put("XDG_DATA_HOME", c.xdg);
        put("HOME", c.home);
        EXPECT_EQ(Utility::data_folder(), c.folder) << (c.xdg ? c.xdg : "-") << " " << (c.home ? c.home : "-");
    }
    // A failed EXPECT does not leave the test, so the restore is still reached.
    put("XDG_DATA_HOME", oldXdg ? savedXdg.c_str() : nullptr);
    put("HOME", oldHome ? savedHome.c_str() : nullptr);
}
#endif

TEST(Unquote, Table) {
    // Quotes come off only when the same mark stands at both ends with something between them. A
    // lone quote is first and last character at once and must stay.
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
    // The folder exists, but it is not a regular file.
    EXPECT_FALSE(Utility::file_exists(VOREL_SOURCE_DIR));
    EXPECT_FALSE(Utility::file_exists(VOREL_SOURCE_DIR "/no/such/file"));
    EXPECT_FALSE(Utility::file_exists(""));
}

TEST(AlignedAlloc, AlignmentAndFailure) {
    void* p = aligned_large_pages_alloc(1);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 4096, 0u);
    std::memset(p, 0xAB, 4096); // rounded up to a whole page
    aligned_large_pages_free(p);

    // From 2 MB up the block is aligned for huge pages and rounded up to them.
    const size_t big = (size_t(2) << 20) + 1;
    void* h = aligned_large_pages_alloc(big);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(h) % (size_t(2) << 20), 0u);
    // One byte over 2 MB takes two huge pages, so all 4 MB must be writable.
    std::memset(h, 0xCD, size_t(4) << 20);
    aligned_large_pages_free(h);

    // The size, 1000, is not a multiple of 64; only the start of the block has to be aligned.
    void* q = std_aligned_alloc(64, 1000);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(q) % 64, 0u);
    std_aligned_free(q);

    // Rounding this size up to a whole page would wrap around to 0, so the call must fail instead
    // of returning a tiny block.
    EXPECT_EQ(aligned_large_pages_alloc(SIZE_MAX - 10), nullptr);
}

TEST(Clock, Monotonic) {
    TimePoint a = now();
    TimePoint b = now();
    // Two calls may fall in the same tick, so equal times are allowed.
    EXPECT_LE(a, b);
    EXPECT_GT(a, 0);
}

TEST(CpuCheck, ThisMachineRunsThisBuild) { EXPECT_EQ(CpuCheck::missing_features(), ""); }

// The report keeps its labels and order; before the system is read every
// item says "N/A", after it what the system tells.
TEST(SysInfo, ReportLabelsAndSystemValues) {
    const char* labels[] = {"Operating System (OS) : ", "CPU Brand             : ", "NUMA Nodes            : ",
                            "Cores                 : ", "Threads               : ", "Hyper-Threading       : ",
                            "L1/L2/L3 cache size   : ", "Memory installed (RAM): "};
    // Splits at each newline and drops text after the last one, so a report whose lines all end in
    // a newline gives exactly its lines.
    auto lines_of = [](const std::string& r) {
        std::vector<std::string> out;
        for (size_t from = 0, nl; (nl = r.find('\n', from)) != std::string::npos; from = nl + 1)
            out.push_back(r.substr(from, nl - from));
        return out;
    };
    // This holds only while nothing in the process has called SysInfo::init, so a test running
    // earlier must not do so.
    EXPECT_EQ(SysInfo::report(), "Operating System (OS) : N/A\n"
                                 "CPU Brand             : N/A\n"
                                 "NUMA Nodes            : N/A\n"
                                 "Cores                 : N/A\n"
                                 "Threads               : N/A\n"
                                 "Hyper-Threading       : N/A\n"
                                 "L1/L2/L3 cache size   : N/A/N/A/N/A\n"
                                 "Memory installed (RAM): N/A\n");

    SysInfo::init();
    const std::vector<std::string> lines = lines_of(SysInfo::report());
    // The loop reads eight entries, so a wrong count has to end the test here.
    ASSERT_EQ(lines.size(), 8u);
    for (size_t i = 0; i < 8; ++i) {
        // rfind with position 0 can match only at the start, which makes this a prefix test.
        EXPECT_EQ(lines[i].rfind(labels[i], 0), 0u) << lines[i];
        EXPECT_GT(lines[i].size(), std::string(labels[i]).size()) << lines[i];
    }
    // Both Linux and Windows tell the processors and the memory.
    const unsigned hw = std::thread::hardware_concurrency();
    // hardware_concurrency returns 0 when the number is unknown, and then there is nothing to
    // compare with.
    if (hw) {
        EXPECT_EQ(SysInfo::logical_cores(), std::to_string(hw));
    }
    EXPECT_NE(SysInfo::physical_cores(), "N/A");
    EXPECT_NE(SysInfo::os_info(), "N/A");
    const std::string mem = SysInfo::total_memory();
    // "N/A" is exactly three characters long, so an unread value fails the comparison instead of
    // making substr throw.
    EXPECT_EQ(mem.substr(mem.size() - 3), " GB") << mem;
    // std::stoi throws on "N/A", so both counts must be known first. With 16 logical and 8
    // physical cores the answer is "Yes", with equal counts "No".
    if (SysInfo::physical_cores() != "N/A" && SysInfo::logical_cores() != "N/A") {
        EXPECT_EQ(SysInfo::is_hyper_threading(),
                  std::stoi(SysInfo::logical_cores()) > std::stoi(SysInfo::physical_cores()) ? "Yes" : "No");
    }
}

TEST(SysInfo, ListsAndSizes) {
    // Ranges include both ends: "0-3,8,10-11" is 4 + 1 + 2 = 7. Space around the list is accepted,
    // while an empty, reversed or incomplete list gives -1.
    struct ListCase {
        const char* text;
        int count;
    } lists[] = {{"0", 1},  {"0-14", 15}, {"0-3,8,10-11", 7}, {" 0-1\n", 2}, {"", -1},
                 {"a", -1}, {"3-1", -1},  {"0-", -1},         {"1,,2", -1}};
    for (const auto& c : lists) EXPECT_EQ(SysInfo::count_in_list(c.text), c.count) << c.text;

    // K and M are powers of 1024, and a bare number is bytes. Empty text or an unknown suffix
    // gives 0.
    struct SizeCase {
        const char* text;
        uint64_t bytes;
    } sizes[] = {{"32K", 32768}, {"1024K", 1 << 20}, {"8M", 8 << 20}, {"512", 512}, {"", 0}, {"12Q", 0}};
    for (const auto& c : sizes) EXPECT_EQ(SysInfo::parse_size(c.text), c.bytes) << c.text;

    // KB values are rounded, so 1000 bytes show as "1 KB". MB shows a decimal only when needed, GB
    // in both cases: 47 << 29 is 23.5 GB. The casts to uint64_t keep the large shifts from
    // overflowing int.
    struct FormatCase {
        uint64_t bytes;
        const char* text;
    } formats[] = {{48 << 10, "48 KB"},           {1000, "1 KB"},
                   {2 << 20, "2 MB"},             {3 << 19, "1.5 MB"},
                   {uint64_t(24) << 30, "24.0 GB"}, {(uint64_t(47) << 29), "23.5 GB"}};
    for (const auto& c : formats) EXPECT_EQ(SysInfo::format_size(c.bytes), c.text) << c.bytes;
}

// "defrag" and "merge" of experience files from the command line.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <tuple>

#include "learning/experience.h"
#include "learning/learning_env.h"

using namespace Experience;

namespace {

std::string le(uint64_t v, int bytes) {
    std::string s;
    // Lowest byte first, whatever the byte order of the machine: le(0x1234, 2) gives 34 12.
    for (int i = 0; i < bytes; ++i) s += char((v >> (8 * i)) & 0xFF);
    return s;
}

// One record is 8 + 4 + 4 + 4 + 4 = 24 bytes: key, move, value, depth and fill. Negative numbers
// go in as two's complement, so a value of -20 becomes EC FF FF FF.
std::string record(Key k, uint32_t move, int32_t value, int32_t depth) {
    return le(k, 8) + le(move, 4) + le(uint32_t(value), 4) + le(uint32_t(depth), 4) + le(RecordFill, 4);
}

using Rec = std::tuple<Key, uint32_t, int32_t, int32_t>;

// The records of a file as a set (the rewrite's order is the map's).
std::multiset<Rec> records_of(const std::string& bytes) {
    // A multiset keeps equal records apart, so a record written twice does not pass for one.
    std::multiset<Rec> out;
    // Starts after the 5 bytes of the signature and stops when fewer than 24 remain. Leftover
    // bytes are not reported here, which is why tests also check the file's size.
    for (size_t at = 5; at + 24 <= bytes.size(); at += 24) {
        auto get = [&](size_t off, int n) {
            uint64_t v = 0;
            // Goes from the highest byte down, undoing le. Without the unsigned char cast a byte
            // such as EC could be sign-extended and set all the higher bits of v.
            for (int i = n - 1; i >= 0; --i) v = (v << 8) | (unsigned char)bytes[at + off + i];
            return v;
        };
        out.insert({get(0, 8), uint32_t(get(8, 4)), int32_t(uint32_t(get(12, 4))), int32_t(uint32_t(get(16, 4)))});
    }
    return out;
}

// A move is the from square times 64 plus the to square, counted from a1 = 0: b1c3 is 82, g1f3 is
// 405 and e2e4 is 796.
constexpr Move MoveA = (1 << 6) | 18, MoveB = (6 << 6) | 21, MoveC = (12 << 6) | 28;

// Runs a command as if from the command line and returns the lines it printed. args is taken by
// value because argv needs writable characters; its strings must outlive the call and must not be
// moved once their addresses are taken.
std::vector<std::string> run(void (*cmd)(int, char**), std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    CaptureOutput out;
    cmd(int(argv.size()), argv.data());
    return out.lines();
}

// Each test gets its own fixture object and with it its own scratch folder, so the same file name
// in two tests does not clash.
class MaintenanceTest : public ::testing::Test {
  protected:
    void SetUp() override { init_learning_env(); }
    ScratchFolder dir{"vorel-learning-"};
};

}  // namespace

TEST_F(MaintenanceTest, DefragRemovesRepeatedRecordsAndKeepsABackup) {
    const std::string file = dir.path("frag.exp");
    // Position 1 has MoveA twice at depth 10, so the values are averaged: (30 + 41) / 2 gives 35.
    // Position 2 has MoveB at depths 8 and 12, and the deeper record wins with 9. MoveC at depth 3
    // is too shallow to be written. That leaves 3 of 6 records, though only 2 count as duplicates:
    // 2 / 6 is the 33.33% below.
    const std::string original = "Vorel" + record(1, MoveA, 30, 10) + record(2, MoveB, 5, 8)
                               + record(1, MoveA, 41, 10) + record(2, MoveB, 9, 12) + record(1, MoveC, 3, 3)
                               + record(3, MoveC, -20, 6);
    write_file(file, original);

    auto lines = run(defrag, {"vorel", "defrag", file});
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "",
                         "Defragmenting experience file: " + file,
                         "info string " + file
                             + " -> Total moves: 6. Total positions: 3. Duplicate moves: 2. Fragmentation: 33.33%",
                         "info string Saved 3 position(s) and 3 moves to experience file: " + file,
                     }));
    EXPECT_EQ(records_of(read_file(file)),
              (std::multiset<Rec>{{1, MoveA, 35, 10}, {2, MoveB, 9, 12}, {3, MoveC, -20, 6}}));
    EXPECT_EQ(read_file(file).substr(0, 5), "Vorel");
    EXPECT_EQ(read_file(file).size(), 5u + 3 * 24);
    // The backup holds the bytes from before the rewrite, repeated and shallow records included.
    EXPECT_EQ(read_file(file + ".bak"), original);

    // Defragmenting again changes nothing but the backup.
    const std::string once = read_file(file);
    lines = run(defrag, {"vorel", "defrag", file});
    EXPECT_EQ(lines[2], "info string " + file
                            + " -> Total moves: 3. Total positions: 3. Duplicate moves: 0. Fragmentation: 0.00%");
    EXPECT_EQ(read_file(file), once);
}

TEST_F(MaintenanceTest, DefragSyntaxErrorsChangeNothing) {
    const std::string file = dir.path("keep.exp");
    // The two records are equal, so a defrag that ran after all would shrink the file to 5 + 24
    // bytes and the size check would notice.
    write_file(file, "Vorel" + record(1, MoveA, 1, 10) + record(1, MoveA, 1, 10));
    const std::vector<std::string> help = {"info string Error : Incorrect defrag command",
                                           "info string Syntax: defrag [filename]"};
    EXPECT_EQ(run(defrag, {"vorel", "defrag"}), help);
    EXPECT_EQ(run(defrag, {"vorel", "defrag", file, file}), help);
    EXPECT_EQ(read_file(file).size(), 5u + 48);
    EXPECT_FALSE(file_present(file + ".bak"));
}

TEST_F(MaintenanceTest, DefragOfAFileThatFailsToLoadWritesNothing) {
    const std::string file = dir.path("bad.exp");
    // 12 bytes less the 5 of a signature leave 7, which is no whole record; hence exp-size 7 and
    // exp-count 0 in the message.
    write_file(file, std::string(12, 'x'));
    auto lines = run(defrag, {"vorel", "defrag", "\"" + file + "\""});  // quoted names work too
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2], "info string Experience file [" + file + "] is corrupted. Size: 12, exp-size: 7, exp-count: 0");
    EXPECT_EQ(read_file(file).size(), 12u);
    EXPECT_FALSE(file_present(file + ".bak"));
}

TEST_F(MaintenanceTest, MergeIntoAMissingTarget) {
    const std::string target = dir.path("all.exp"), a = dir.path("a.exp"), b = dir.path("b.exp");
    write_file(a, "Vorel" + record(1, MoveA, 10, 10) + record(2, MoveB, 20, 6));
    // Against a.exp this brings one duplicate, MoveA in position 1, averaged to (10 + 20) / 2 =
    // 15, and one new position, 4. MoveC is a new move in a known position, so the result is 3
    // positions with 4 moves.
    write_file(b, "Vorel" + record(1, MoveA, 20, 10) + record(1, MoveC, 7, 5) + record(4, MoveC, 8, 9));

    // The target is loaded first, like any other source. That it cannot be opened is reported but
    // does not stop the merge, which creates it at the end.
    auto lines = run(merge, {"vorel", "merge", target, a, b});
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "",
                         "Merging experience files: ",
                         "\t" + target,
                         "\t" + a,
                         "\t" + b,
                         "Target file: " + target,
                         "",
                         "info string Could not open experience file: " + target,
                         "info string " + a + " -> Total moves: 2. Total positions: 2. Duplicate moves: 0. "
                                              "Fragmentation: 0.00%",
                         "info string " + b + " -> Total new moves: 3. Total new positions: 1. Duplicate moves: 1",
                         "info string Saved 3 position(s) and 4 moves to experience file: " + target,
                     }));
    EXPECT_EQ(records_of(read_file(target)),
              (std::multiset<Rec>{{1, MoveA, 15, 10}, {1, MoveC, 7, 5}, {2, MoveB, 20, 6}, {4, MoveC, 8, 9}}));
    // There was no earlier target, so there is nothing to back up.
    EXPECT_FALSE(file_present(target + ".bak"));
}

TEST_F(MaintenanceTest, MergingAFileIntoItselfKeepsEveryValue) {
    const std::string file = dir.path("self.exp");
    // The file is read once as target and once as source, so each record meets itself at equal
    // depth and the average is the same value: (-21 + -21) / 2 = -21. The odd negative value would
    // show a rounding slip.
    write_file(file, "Vorel" + record(1, MoveA, 10, 10) + record(2, MoveB, -21, 6) + record(2, MoveA, 3, 7));
    auto lines = run(merge, {"vorel", "merge", file, file});
    // The last line reports the save, so the one before it belongs to the second reading of the
    // file.
    EXPECT_EQ(lines[lines.size() - 2],
              "info string " + file + " -> Total new moves: 3. Total new positions: 0. Duplicate moves: 3");
    EXPECT_EQ(records_of(read_file(file)),
              (std::multiset<Rec>{{1, MoveA, 10, 10}, {2, MoveB, -21, 6}, {2, MoveA, 3, 7}}));
}

TEST_F(MaintenanceTest, MergeWithOnlyATargetPrintsHelp) {
    EXPECT_EQ(run(merge, {"vorel", "merge", dir.path("t.exp")}),
              (std::vector<std::string>{
                  "info string Error : Incorrect merge command",
                  "info string Syntax: merge <filename> <filename1> [filename2] ... [filenameX]",
                  "info string The first <filename> is also the target experience file which will contain all the "
                  "merged data",
                  "info string The files <filename1> ... <filenameX> are the other experience files to be merged",
              }));
}

TEST_F(MaintenanceTest, MergeOfNothingLoadableWritesNothing) {
    const std::string target = dir.path("t.exp");
    // Neither file exists, so the map stays empty, and an empty map must not leave behind a file
    // with a signature alone.
    run(merge, {"vorel", "merge", target, dir.path("missing.exp")});
    EXPECT_FALSE(file_present(target));
}

// A file damaged by instances that saved at once before saves took a lock
// (a second signature, a torn record) comes out of a defrag whole.
TEST_F(MaintenanceTest, DefragRepairsADamagedFile) {
    const std::string file = dir.path("twice.exp");
    // The second and third signatures are the 2 repeated ones, and the record of position 2 is cut
    // after 13 of its 24 bytes. Reading picks up again at the next whole record, so 3 are kept;
    // the two for position 1 then merge to (30 + 40) / 2 = 35, leaving 2 to save.
    write_file(file, "VorelVorel" + record(1, MoveA, 30, 10) + record(2, MoveB, 5, 8).substr(0, 13)
                         + record(3, MoveC, -20, 6) + "Vorel" + record(1, MoveA, 40, 10));
    auto lines = run(defrag, {"vorel", "defrag", file});
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[2], "info string Experience file [" + file
                            + "] is damaged: dropped 2 repeated signature(s) and 13 byte(s) of torn records in 1 "
                              "place(s), kept 3 records");
    EXPECT_EQ(lines[4], "info string Saved 2 position(s) and 2 moves to experience file: " + file);
    const std::string bytes = read_file(file);
    // The exact size shows that no extra signature or torn bytes were carried over, which
    // records_of alone might miss.
    EXPECT_EQ(bytes.size(), 5u + 2 * 24);
    EXPECT_EQ(bytes.substr(0, 5), "Vorel");
    EXPECT_EQ(records_of(bytes), (std::multiset<Rec>{{1, MoveA, 35, 10}, {3, MoveC, -20, 6}}));
}

// The backup cannot take its name (a folder has it; in a folder the engine
// may not write, the same goes for every new name): the file is rewritten in
// place of the old one all the same, once, or left as it was. Before, the
// whole map was appended to the old file, which doubled.
TEST_F(MaintenanceTest, DefragWithoutABackupRewritesOnceOrNotAtAll) {
    const std::string file = dir.path("nobak.exp");
    const std::string original = "Vorel" + record(1, MoveA, 30, 10) + record(1, MoveA, 40, 10) + record(2, MoveB, 5, 8);
    write_file(file, original);
    // A folder under the backup's name makes the renaming fail even for the superuser, so this
    // half of the test needs no permissions.
    ASSERT_TRUE(std::filesystem::create_directory(file + ".bak"));
    write_file(file + ".bak/keep", "x");  // a folder that is not empty cannot be replaced by a file
    auto lines = run(defrag, {"vorel", "defrag", file});
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[3], "info string Could not create backup of current experience file");
    EXPECT_EQ(lines[4], "info string Saved 2 position(s) and 2 moves to experience file: " + file);
    EXPECT_EQ(records_of(read_file(file)), (std::multiset<Rec>{{1, MoveA, 35, 10}, {2, MoveB, 5, 8}}));
    // 5 + 48 bytes mean the new records took the place of the old ones; appending them would have
    // given a longer file.
    EXPECT_EQ(read_file(file).size(), 5u + 2 * 24);
    std::filesystem::remove_all(file + ".bak");

#if !defined(_WIN32)
    // Folder permissions do not bind the superuser.
    if (::geteuid() == 0) return;
    const std::string folder = dir.path("locked");
    const std::string inside = folder + "/x.exp";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    // The file has to be written before the folder is locked, as no new name can be made in it
    // afterwards.
    write_file(inside, original);
    // Mode 0555 still lets the file be found and read, so the load succeeds and only the save
    // fails. Write permission is given back straight after the run, before any check, so that the
    // folder can be removed.
    ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
    lines = run(defrag, {"vorel", "defrag", inside});
    ::chmod(folder.c_str(), 0755);
    // An empty line, the heading, the load summary and the failure: no line claims a save.
    EXPECT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines.back(), "info string Failed to open experience file [" + inside + "] for writing");
    EXPECT_EQ(read_file(inside), original);
    std::filesystem::remove_all(folder);
#endif
}

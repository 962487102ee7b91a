// The registry: which files are found where, the index tables of the
// encoding, and that every shared table maps and parses.
#include <dirent.h>

#include <algorithm>
#include <set>
#include <vector>

#include "tablebases/tbcore.h"
#include "tablebases/tbprobe.h"
#include "tb_env.h"
#include "tb_files.h"

using namespace Tablebases;

namespace {

// Lists the base names of the files in the shared folder that end in extension, which must be five
// characters long: "KRvK.rtbw" gives "KRvK". A folder that cannot be opened gives an empty list.
// The length test skips "." and ".." and keeps size() - 5 from wrapping below zero.
std::vector<std::string> shared_tables(const std::string& extension) {
    std::vector<std::string> names;
    if (DIR* d = opendir(syzygy_dir().c_str())) {
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name.size() > 5 && name.substr(name.size() - 5) == extension)
                names.push_back(name.substr(0, name.size() - 5));
        }
        closedir(d);
    }
    // readdir promises no order, so sorting makes the list the same on every machine.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST(TablebaseRegistry, EmptyListRegistersNothingSilently) {
    for (const char* paths : {"<empty>", ""}) {
        EXPECT_EQ(register_tables(paths), "") << paths;
        // MaxCardinality is global and an earlier test in this process may have raised it, so zero
        // also shows that init resets it.
        EXPECT_EQ(MaxCardinality, 0);
    }
}

TEST(TablebaseRegistry, FolderWithoutTablesStillReportsTheCount) {
    TempDir empty;
    EXPECT_EQ(register_tables(empty.path()), "info string Found 0 tablebases\n");
    EXPECT_EQ(MaxCardinality, 0);
    // A folder that does not exist counts like an empty one, with no extra text on standard
    // output.
    EXPECT_EQ(register_tables("/no/such/folder"), "info string Found 0 tablebases\n");
}

TEST(TablebaseRegistry, SharedFolderRegistersEveryWdlFile) {
    REQUIRE_SYZYGY();
    // Only the .rtbw files are counted, so a .rtbz beside one must not raise the number.
    size_t count = shared_tables(".rtbw").size();
    EXPECT_EQ(register_tables(syzygy_dir()), "info string Found " + std::to_string(count) + " tablebases\n");
    // Kings count as pieces, so this holds while the largest shared table has five men; a bigger
    // one in the folder changes the number.
    EXPECT_EQ(MaxCardinality, 5);
}

TEST(TablebaseRegistry, IndexTablesHaveTheirDocumentedShape) {
    REQUIRE_SYZYGY();
    register_tables(syzygy_dir());

    // 462 king pairs, each code used once.
    std::set<int> codes;
    // An unused pair also reads as 0 in MapKK, so a zero is taken as a real code at one place
    // only, row 0 with d1.
    for (int i = 0; i < 10; ++i)
        for (int s = 0; s < 64; ++s)
            if (MapKK[i][s] || (i == 0 && s == SqD1)) codes.insert(MapKK[i][s]);
    EXPECT_EQ(codes.size(), 462u);
    // With 462 different codes and none negative, a largest code of 461 leaves no gap from 0.
    EXPECT_EQ(*codes.rbegin(), 461);

    // The six squares below the diagonal come first as 0 to 5, then the diagonal a1, b2, c3, d4 as
    // 6 to 9.
    const int a1d4[][2] = {{SqB1, 0}, {SqC1, 1}, {SqD1, 2}, {SqC2, 3}, {SqD2, 4},
                           {SqD3, 5}, {SqA1, 6}, {SqB2, 7}, {SqC3, 8}, {SqD4, 9}};
    for (auto& e : a1d4) EXPECT_EQ(MapA1D4[e[0]], e[1]);

    EXPECT_EQ(MapBelowDiagonal[SqB1], 0);
    // There are 7 + 6 + ... + 1 = 28 squares below the a1-h8 diagonal, so h7 as the last one gets
    // 27.
    EXPECT_EQ(MapBelowDiagonal[SqH7], 27);

    // Numbers run down from 47 and alternate between mirrored files: a2 is 47, h2 46, a3 45. Five
    // ranks further up, a7 is 47 - 2 * 5 = 37, and the b and g files go on from 35.
    const int pawnSquares[][2] = {{SqA2, 47}, {SqH2, 46}, {SqA3, 45}, {SqA7, 37},
                                  {SqH7, 36}, {SqB2, 35}, {SqG2, 34}, {SqE7, 0}};
    for (auto& e : pawnSquares) EXPECT_EQ(MapPawnSquare[e[0]], e[1]);

    // The first index is how many are chosen: 2 out of 5 gives 10.
    EXPECT_EQ(BinomialTable[2][5], 10u);
    EXPECT_EQ(BinomialTable[5][63], 7028847u);
    // A single leading pawn has six squares on its file, ranks 2 to 7.
    for (int f = 0; f < 4; ++f) EXPECT_EQ(LeadPawnFileSize[1][f], 6);
}

// Windows folders start with a drive letter and its ':', so GUIs there
// separate them by ';'.
#if defined(_WIN32)
const char* const FolderListSeparator = ";";
#else
const char* const FolderListSeparator = ":";
#endif

TEST(TablebaseRegistry, LaterFolderFillsInAndEarlierFolderWins) {
    REQUIRE_SYZYGY();
    TempDir a, b;
    copy_table("KRvK.rtbw", b.path());
    copy_table("KQvK.rtbw", b.path());
    // The first folder is still empty, so both tables must come from the second.
    EXPECT_EQ(register_tables(a.path() + FolderListSeparator + b.path()), "info string Found 2 tablebases\n");
    EXPECT_EQ(MaxCardinality, 3);

    PositionStore store;
    ProbeState state;
    EXPECT_EQ(probe_wdl(store.add("8/8/8/3k4/8/8/8/R3K3 w - - 0 1"), &state), Win);
    EXPECT_EQ(state, Ok);

    // The same name in the first folder, damaged, is the one taken.
    std::vector<uint8_t> bytes = read_file(syzygy_dir() + "/KQvK.rtbw");
    // The length stays the same, so only the content shows the damage.
    bytes[0] ^= 0xFF;
    write_file(a.file("KQvK.rtbw"), bytes);
    register_tables(a.path() + FolderListSeparator + b.path());
    testing::internal::CaptureStderr();
    probe_wdl(store.add("8/8/8/3k4/8/8/8/Q3K3 w - - 0 1"), &state);
    // The path in the message shows which copy was opened, and Fail shows that the intact one in
    // the second folder is not tried instead.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Corrupted table in file " + a.file("KQvK.rtbw") + "\n");
    EXPECT_EQ(state, Fail);
}

TEST(TablebaseRegistry, ColourSwappedTwinFindsTheSameTable) {
    REQUIRE_SYZYGY();
    register_tables(syzygy_dir());
    PositionStore store;
    Position& white = store.add("8/8/8/3k4/8/8/8/R3K3 b - - 0 1");
    // The position above with colours swapped and the board turned over, so the bare king is to
    // move in both and both probes give Loss.
    Position& black = store.add("r3k3/8/8/8/3K4/8/8/8 w - - 0 1");
    EXPECT_NE(white.material_key(), black.material_key());
    EXPECT_EQ(find_table<Wdl>(white.material_key()), find_table<Wdl>(black.material_key()));
    EXPECT_EQ(find_table<Dtz>(white.material_key()), find_table<Dtz>(black.material_key()));
    EXPECT_EQ(find_table<Wdl>(store.add("8/8/8/3k4/8/8/8/4K3 w - - 0 1").material_key()), nullptr);

    ProbeState s1, s2;
    EXPECT_EQ(probe_wdl(white, &s1), Loss);
    EXPECT_EQ(probe_wdl(black, &s2), Loss);
    EXPECT_EQ(probe_dtz(white, &s1), probe_dtz(black, &s2));
}

// Every shared file passes the header checks: the checks refuse only what
// a real table never contains.
TEST(TablebaseRegistry, EverySharedTableMapsAndParses) {
    REQUIRE_SYZYGY();
    register_tables(syzygy_dir());
    auto names = shared_tables(".rtbw");
    // An empty list would let the loop pass without checking anything.
    ASSERT_FALSE(names.empty());

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    for (const std::string& code : names) {
        for (Color c : {White, Black}) {
            StateInfo st;
            Position pos;
            pos.set(code, c, &st);
            auto* wdl = find_table<Wdl>(pos.material_key());
            // This has to be an ASSERT, since the next line dereferences the pointer.
            ASSERT_NE(wdl, nullptr) << code;
            EXPECT_NE(mapped(*wdl, pos), nullptr) << code << ".rtbw";
            EXPECT_NE(mapped(*find_table<Dtz>(pos.material_key()), pos), nullptr) << code << ".rtbz";
        }
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(TablebaseRegistry, MissingDtzFileLeavesWdlWorking) {
    REQUIRE_SYZYGY();
    TempDir dir;
    copy_table("KRvK.rtbw", dir.path());
    register_tables(dir.path());

    PositionStore store;
    Position& pos = store.add("8/8/8/3k4/8/8/8/R3K3 w - - 0 1");
    ProbeState state;
    EXPECT_EQ(probe_wdl(pos, &state), Win);
    EXPECT_EQ(state, Ok);
    // Zero is also the DTZ value of a draw, so only the state tells a failed probe from a drawn
    // position.
    EXPECT_EQ(probe_dtz(pos, &state), 0);
    EXPECT_EQ(state, Fail);
}

// Damaged table files: copies of small shared tables, truncated, with a wrong
// magic, with header bytes changed and filled with random bytes. None may
// crash the engine or make it read outside the file; the sizes and magics
// the format fixes keep their messages.
#include <algorithm>
#include <vector>

#include "tablebases/tbcore.h"
#include "tablebases/tbprobe.h"
#include "tb_env.h"
#include "tb_files.h"

using namespace Tablebases;

namespace {

// Every pointer a probe follows lies inside the mapping, and every symbol
// the tree names exists.
template <TBType Type>
void expect_inside_mapping(const TBTable<Type>& e) {
    if (!e.baseAddress) return;
    const uint8_t* begin = static_cast<const uint8_t*>(e.baseAddress);
    const uint8_t* end = begin + e.mappingSize;
    auto inside = [&](const void* p, uint64_t bytes) {
        const uint8_t* q = static_cast<const uint8_t*>(p);
        return q >= begin && q <= end && uint64_t(end - q) >= bytes;
    };
    for (int f = 0; f < e.file_count(); ++f)
        for (int i = 0; i < e.side_count(); ++i) {
            const PairsData& d = e.subTables[i][f];
            if (d.tbFlags & SingleValue) continue;
            int h = d.maxCodeLength - d.minCodeLength + 1;
            EXPECT_TRUE(inside(d.lowestSymbol, 2 * uint64_t(h)));
            EXPECT_TRUE(inside(d.symbolTree, 3 * uint64_t(d.symbolCount)));
            EXPECT_TRUE(inside(d.sparseIndex, 6 * uint64_t(d.sparseIndexCount)));
            EXPECT_TRUE(inside(d.blockLength, 2 * uint64_t(d.blockLengthCount)));
            EXPECT_TRUE(inside(d.blockData, uint64_t(d.blockCount) * d.blockSize));
            for (int s = 0; s < d.symbolCount; ++s)
                if (d.symbolTree[s].right() != LeafMark) {
                    EXPECT_LT(d.symbolTree[s].left(), d.symbolCount);
                    EXPECT_LT(d.symbolTree[s].right(), d.symbolCount);
                }
        }
}

struct Outcome {
    std::string out, err;
    int failed = 0, probes = 0;
};

// Registers dir and probes every position (both WDL and DTZ).
Outcome probe_all(const std::string& dir, const std::vector<std::string>& fens) {
    register_tables(dir);
    Outcome o;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    PositionStore store;
    for (const std::string& fen : fens) {
        Position& pos = store.add(fen);
        ProbeState wdlState, dtzState;
        probe_wdl(pos, &wdlState);
        probe_dtz(pos, &dtzState);
        o.failed += (wdlState == Fail) + (dtzState == Fail);
        o.probes += 2;
        // Map both tables even where the probes did not need them.
        if (auto* wdl = find_table<Wdl>(pos.material_key())) mapped(*wdl, pos), expect_inside_mapping(*wdl);
        if (auto* dtz = find_table<Dtz>(pos.material_key())) mapped(*dtz, pos), expect_inside_mapping(*dtz);
    }
    o.out = testing::internal::GetCapturedStdout();
    o.err = testing::internal::GetCapturedStderr();
    return o;
}

// Positions of the material, decisive ones first (judged with the intact
// shared tables) so that DTZ tables are read as well.
std::vector<std::string> positions(const char* white, const char* black, int count) {
    XorShiftRandom rng(0xDA3A6E);
    std::vector<std::string> decisive, drawn;
    register_tables(syzygy_dir());
    PositionStore store;
    for (int i = 0; i < 20 * count && int(decisive.size()) < count; ++i) {
        std::string fen = random_fen(white, black, Color(i & 1), rng);
        ProbeState state;
        (probe_wdl(store.add(fen), &state) != Draw ? decisive : drawn).push_back(fen);
    }
    decisive.insert(decisive.end(), drawn.begin(), drawn.end());
    decisive.resize(size_t(count));
    return decisive;
}

class TablebaseDamage : public testing::Test {
  protected:
    void SetUp() override {
        if (!have_syzygy()) GTEST_SKIP() << "Syzygy tablebase files not found in " << syzygy_dir();
    }
    void TearDown() override { register_tables("<empty>"); }
    TempDir dir;
};

struct Subject {
    const char* name;
    const char* white;
    const char* black;
};

// Small tables of each kind: pawnless, with pawns, symmetric, WDL and DTZ.
const Subject Subjects[] = {
    {"KRvK.rtbw", "KR", "K"},   {"KRvK.rtbz", "KR", "K"},   {"KPvK.rtbw", "KP", "K"},
    {"KPvK.rtbz", "KP", "K"},   {"KRvKR.rtbz", "KR", "KR"}, {"KNvKN.rtbw", "KN", "KN"},
    {"KPvKP.rtbw", "KP", "KP"}, {"KRvKB.rtbz", "KR", "KB"},
};

}  // namespace

TEST_F(TablebaseDamage, WrongMagicIsReportedOnceAndNeverProbed) {
    std::vector<uint8_t> bytes = read_file(syzygy_dir() + "/KRvK.rtbw");
    ASSERT_EQ(bytes.size() % 64, 16u);
    bytes[3] ^= 0x01;
    write_file(dir.file("KRvK.rtbw"), bytes);
    copy_table("KRvK.rtbz", dir.path());

    Outcome o = probe_all(dir.path(), positions("KR", "K", 20));
    EXPECT_EQ(o.err, "Corrupted table in file " + dir.file("KRvK.rtbw") + "\n");
    EXPECT_EQ(o.failed, o.probes);

    // A DTZ file carrying the WDL magic is the wrong kind of file. The old
    // registry goes first: Windows rewrites no file that is still mapped.
    register_tables("<empty>");
    copy_table("KRvK.rtbw", dir.path());
    write_file(dir.file("KRvK.rtbz"), read_file(syzygy_dir() + "/KRvK.rtbw"));
    o = probe_all(dir.path(), positions("KR", "K", 4));
    EXPECT_EQ(o.err, "Corrupted table in file " + dir.file("KRvK.rtbz") + "\n");
}

TEST_F(TablebaseDamage, SizeThatCannotBeATableEndsTheProcess) {
    // Under an emulator the test binary cannot start itself again (no binfmt
    // there), so the child is forked as it is.
    testing::FLAGS_gtest_death_test_style = std::string(VOREL_LAUNCHER).empty() ? "threadsafe" : "fast";
    std::vector<uint8_t> bytes = read_file(syzygy_dir() + "/KRvK.rtbw");
    bytes.resize(bytes.size() - 1);
    write_file(dir.file("KRvK.rtbw"), bytes);
    std::string path = dir.file("KRvK.rtbw");
    // The death test reruns the test in a fresh process with a folder of its own.
    const char* message = "Corrupt tablebase file .*/KRvK\\.rtbw";
    register_tables(dir.path());
    EXPECT_EXIT(
        {
            PositionStore store;
            ProbeState state;
            probe_wdl(store.add("8/8/8/3k4/8/8/8/R3K3 w - - 0 1"), &state);
        },
        testing::ExitedWithCode(1), message);

    write_file(path, {});
    register_tables(dir.path());
    EXPECT_EXIT(
        {
            PositionStore store;
            ProbeState state;
            probe_wdl(store.add("8/8/8/3k4/8/8/8/R3K3 w - - 0 1"), &state);
        },
        testing::ExitedWithCode(1), message);
}

// Cut to every shorter length the format allows: the header or the blocks
// then run past the end, and the table is refused with a message.
TEST_F(TablebaseDamage, TruncatedTablesAreRefused) {
    for (const Subject& s : Subjects) {
        std::vector<uint8_t> bytes = read_file(syzygy_dir() + "/" + s.name);
        std::vector<std::string> fens = positions(s.white, s.black, 10);
        for (size_t size = 16; size < bytes.size(); size += 64 * (1 + bytes.size() / 64 / 40)) {
            TempDir d;
            std::string code = std::string(s.name).substr(0, std::string(s.name).find('.'));
            copy_table(code + ".rtbw", d.path());
            copy_table(code + ".rtbz", d.path());
            write_file(d.file(s.name), std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(size)));

            Outcome o = probe_all(d.path(), fens);
            EXPECT_NE(o.out.find("info string Damaged tablebase file " + d.file(s.name)), std::string::npos)
                << s.name << " cut to " << size;
            EXPECT_EQ(o.err, "") << s.name << " cut to " << size;
        }
    }
}

// Each header byte in turn replaced by values that push counts, lengths and
// offsets to their extremes.
TEST_F(TablebaseDamage, ChangedHeaderBytesNeverLeadOutsideTheFile) {
    for (const Subject& s : Subjects) {
        std::vector<uint8_t> original = read_file(syzygy_dir() + "/" + s.name);
        std::vector<std::string> fens = positions(s.white, s.black, 6);
        std::string code = std::string(s.name).substr(0, std::string(s.name).find('.'));
        copy_table(code + ".rtbw", dir.path());
        copy_table(code + ".rtbz", dir.path());

        size_t headerEnd = std::min<size_t>(original.size(), 56);
        for (size_t at = 4; at < headerEnd; ++at)
            for (uint8_t value : {uint8_t(0xFF), uint8_t(original[at] ^ 0x10)}) {
                if (value == original[at]) continue;
                std::vector<uint8_t> bytes = original;
                bytes[at] = value;
                write_file(dir.file(s.name), bytes);
                Outcome o = probe_all(dir.path(), fens);
                EXPECT_EQ(o.err, "") << s.name << " byte " << at;
            }
    }
}

// Random bytes of a valid size after a correct magic, and random damage
// across whole files, including the index and the compressed blocks.
TEST_F(TablebaseDamage, RandomBytesNeverLeadOutsideTheFile) {
    XorShiftRandom rng(0xBADF11E);
    for (const Subject& s : Subjects) {
        std::vector<uint8_t> original = read_file(syzygy_dir() + "/" + s.name);
        std::vector<std::string> fens = positions(s.white, s.black, 12);
        std::string code = std::string(s.name).substr(0, std::string(s.name).find('.'));
        copy_table(code + ".rtbw", dir.path());
        copy_table(code + ".rtbz", dir.path());

        for (int trial = 0; trial < 24; ++trial) {
            std::vector<uint8_t> bytes = original;
            if (trial < 8) {
                for (size_t k = 4; k < bytes.size(); ++k) bytes[k] = uint8_t(rng.rand64());
            } else {
                // A few bytes anywhere: mostly in the index and blocks.
                for (int k = 0; k < 1 + trial % 5; ++k) bytes[4 + rng.rand64() % (bytes.size() - 4)] ^= uint8_t(1 + rng.rand64() % 255);
            }
            write_file(dir.file(s.name), bytes);
            Outcome o = probe_all(dir.path(), fens);
            EXPECT_EQ(o.err, "") << s.name << " trial " << trial;
        }
    }
}

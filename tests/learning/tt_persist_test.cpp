// The hash file and the EPD import into the transposition table.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "learning/learning_env.h"
#include "search/tt.h"

namespace {

// Checks that the global transposition table TT goes to disk and back as raw bytes, and that EPD
// text is turned into table entries. The fixture points TT at a file in a folder of its own, and
// both kinds of load read whatever file name is set at that moment. Save and load tests compare
// snapshots of the whole table, while EPD tests write lines through import and then look up the
// entries and the printed output. Because TT outlives each test, a test sets the table size it
// needs before anything else.
class HashFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        init_learning_env();
        TT.set_hash_file_name(dir.path("hash.hsh"));
    }
    // TT would otherwise keep a path into this test's folder after the fixture is gone.
    void TearDown() override { TT.set_hash_file_name("hash.hsh"); }

    // Fetched anew at each call, because a resize may move the table; a pointer kept across one
    // could dangle.
    static const char* table() { return reinterpret_cast<const char*>(TT.cluster_start(0)); }
    // A cluster takes 32 bytes, so 1 MiB holds 32768 of them, the factor used in the size checks
    // below.
    static size_t table_bytes() { return size_t(TT.cluster_count() * 32); }

    // Imports the lines and returns what the import printed.
    std::vector<std::string> import(const std::string& text) {
        // Overwrites the file SetUp named, so a test that changes the hash file name cannot use
        // this helper afterwards.
        write_file(dir.path("hash.hsh"), text);
        CaptureOutput out;
        TT.load_epd_to_hash();
        return out.lines();
    }

    // Returns null when the position has no entry. The pointer leads into the live table, so read
    // it before the next import, clear or resize.
    static const TTEntry* entry_of(const std::string& fen) {
        TestPosition tp(fen);
        bool found;
        const TTEntry* e = TT.probe(tp.pos.key(), found);
        return found ? e : nullptr;
    }

    ScratchFolder dir{"vorel-learning-"};
};

}  // namespace

TEST_F(HashFileTest, SaveAndLoadGiveIdenticalBytes) {
    TT.resize(16);
    std::mt19937_64 rng(5);
    for (int i = 0; i < 100000; ++i) {
        bool found;
        Key k = rng();
        // The order in which the arguments call rng is unspecified in C++, so contents may differ
        // between compilers; compare them only with a snapshot from the same run. Bounds run from
        // 1 to 3, depths from 0 to 39.
        TT.probe(k, found)->save(k, Value(rng() % 2000) - 1000, i & 1, Bound(1 + i % 3), int(rng() % 40), Move(rng() & 0xFFFF),
                                 Value(rng() % 500));
    }
    std::string before(table(), table_bytes());

    ASSERT_TRUE(TT.save());
    // 16 x 1048576 bytes: the file is the bare table, with no header.
    EXPECT_EQ(read_file(dir.path("hash.hsh")).size(), 16777216u);
    EXPECT_EQ(read_file(dir.path("hash.hsh")), before);

    // A different size makes the load restore the size as well as the contents.
    TT.resize(2);
    TT.load();
    EXPECT_EQ(TT.cluster_count(), 16u * 32768);
    EXPECT_EQ(std::string(table(), table_bytes()), before);
}

TEST_F(HashFileTest, LoadUsesWholeMebibytesOnly) {
    std::string bytes(3 * 1048576 + 100, '\0');
    std::mt19937 rng(9);
    // Random bytes rather than real entries: the load must copy them unchanged, and the last 100
    // must be dropped.
    for (char& c : bytes) c = char(rng());
    write_file(dir.path("hash.hsh"), bytes);
    TT.resize(1);
    TT.load();
    EXPECT_EQ(TT.cluster_count(), 3u * 32768);
    EXPECT_EQ(std::string(table(), table_bytes()), bytes.substr(0, 3 * 1048576));
}

TEST_F(HashFileTest, MissingOrShortFileKeepsTheTable) {
    TT.resize(2);
    bool found;
    // A recognisable entry, so that a table wrongly cleared would differ from the snapshot.
    TT.probe(42, found)->save(42, 17, false, BoundExact, 9, 0, 3);
    const std::string before(table(), table_bytes());

    CaptureOutput out;
    TT.set_hash_file_name(dir.path("absent.hsh"));
    TT.load();
    // One byte less than 1 MiB, the largest file that must still be refused.
    write_file(dir.path("short.hsh"), std::string(1048575, 'x'));
    TT.set_hash_file_name(dir.path("short.hsh"));
    TT.load();
    EXPECT_EQ(out.lines(), (std::vector<std::string>{
                               "info string Could not open hash file " + dir.path("absent.hsh")
                                   + ", the hash table is unchanged",
                               "info string Hash file " + dir.path("short.hsh")
                                   + " is shorter than 1 MiB, the hash table is unchanged",
                           }));
    EXPECT_EQ(TT.cluster_count(), 2u * 32768);
    EXPECT_EQ(std::string(table(), table_bytes()), before);

    // A directory reports no usable length.
    {
        CaptureOutput dirOut;
        TT.set_hash_file_name(dir.path(""));
        TT.load();
        EXPECT_EQ(dirOut.lines().size(), 1u);
    }
    EXPECT_EQ(TT.cluster_count(), 2u * 32768);

    // The parent folder does not exist, so the file cannot be created and save must report
    // failure.
    TT.set_hash_file_name(dir.path("nodir/x.hsh"));
    EXPECT_FALSE(TT.save());
}

TEST_F(HashFileTest, EpdRecordWithDisambiguatedKnightMove) {
    TT.resize(1);
    // Knights on b1 and f3 both reach d2, so the file letter has to decide. The trailing space
    // stays, since the import prints the FEN with it.
    const std::string fen = "rnbqkb1r/pppppppp/5n2/8/3P4/5N2/PPP1PPPP/RNBQKB1R w KQkq - 2 3 ";
    auto lines = import(fen + "acd 18; bm Nbd2; ce 40;\n");
    // The evaluation is printed after conversion: 40 x 126 / 100 = 50.4, cut to 50.
    EXPECT_EQ(lines, (std::vector<std::string>{fen, "18", "Nbd2", "move ok", "ce 50"}));
    const TTEntry* e = entry_of(fen);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->move(), make_move(SqB1, SqD2));
    EXPECT_EQ(e->depth(), 18);  // depth byte 25
    EXPECT_EQ(e->value(), 50);
    EXPECT_EQ(e->eval(), NoneValue);
    EXPECT_EQ(e->bound(), BoundExact);
    EXPECT_TRUE(e->is_pv());
}

TEST_F(HashFileTest, EpdMovesOfEveryKind) {
    TT.resize(1);
    struct Case {
        std::string fen, san;
        Move expected;
    };
    // Castling is encoded as the king moving to its rook's square. Letters or zeros, a promotion
    // without "=", and check or mate signs are all accepted; MoveNone marks text that fits no
    // legal move.
    const std::vector<Case> cases = {
        {"r3k2r/pppppppp/8/8/8/8/PPPPPPPP/R3K2R b KQkq - 0 1", "O-O", make<Castling>(SqE8, SqH8)},
        {"r3k2r/pppppppp/8/8/8/8/PPPPPPPP/R3K2R w KQkq - 0 1", "0-0-0", make<Castling>(SqE1, SqA1)},
        {"8/4P3/8/8/8/8/k7/7K w - - 0 1", "e8=Q", make<Promotion>(SqE7, SqE8, Queen)},
        {"8/4P3/8/8/8/8/1k6/7K w - - 0 1", "e8Q+", make<Promotion>(SqE7, SqE8, Queen)},
        {"3r4/4P3/8/8/8/8/1k6/7K w - - 0 1", "exd8=N", make<Promotion>(SqE7, SqD8, Knight)},
        {"rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3", "exf6", make<EnPassant>(SqE5, SqF6)},
        // Both rooks stand on the first rank; the lower square is tried first.
        {"4k3/8/8/8/8/8/8/R3K2R w - - 0 1", "R1d1", make_move(SqA1, SqD1)},
        {"4k3/8/8/8/8/8/8/R3K2R w - - 0 1", "Rhf1", make_move(SqH1, SqF1)},
        {"4k3/8/8/8/8/8/8/R3K2R w - - 0 1", "Kd2#", make_move(SqE1, SqD2)},
        {"4k3/8/8/8/8/8/8/R3K2R w - - 0 1", "Nf3", MoveNone},
        {"4k3/8/8/8/8/8/8/R3K2R w - - 0 1", "Rzd1", MoveNone},
    };
    for (const Case& c : cases) {
        TT.clear();  // several cases share a position, whose older move would stay
        auto lines = import(c.fen + " acd 5; bm " + c.san + "\n");
        ASSERT_GE(lines.size(), 3u) << c.san;
        EXPECT_EQ(lines[2], c.san);
        // The output is FEN, depth and move text, then "move ok" only if the move was found. An
        // unknown move still leaves an entry with its depth.
        EXPECT_EQ(lines.size() == 4 && lines[3] == "move ok", c.expected != MoveNone) << c.san;
        const TTEntry* e = entry_of(c.fen);
        ASSERT_NE(e, nullptr) << c.san;
        EXPECT_EQ(e->move(), c.expected) << c.san;
        EXPECT_EQ(e->depth(), 5);
    }
}

TEST_F(HashFileTest, EpdValueConversionAndMissingEvaluation) {
    TT.resize(1);
    // Only the white king's square differs, giving each record its own entry.
    const std::string a = "8/8/8/4k3/8/8/8/K7 w - - 0 1 ", b = "8/8/8/4k3/8/8/8/1K6 w - - 0 1 ",
                      c = "8/8/8/4k3/8/8/8/2K5 w - - 0 1 ", d = "8/8/8/4k3/8/8/8/3K4 w - - 0 1 ",
                      e = "8/8/8/4k3/8/8/8/4K3 w - - 0 1 ";
    auto lines = import(a + "acd 7; ce 32100;\n" + b + "acd 7; ce -32100\n" + c + "acd 9;\n" + d
                        + "acd 3; ce -7; ce 900\n" + e + "acd 3; ce 99999999999\n");
    // The plain scale would make 40446 of 32100, so scores this large do not follow it.
    EXPECT_EQ(entry_of(a)->value(), 31333);
    EXPECT_EQ(entry_of(b)->value(), -31333);
    // No evaluation: the value the search reads as "none".
    EXPECT_EQ(entry_of(c)->value(), NoneValue);
    EXPECT_EQ(entry_of(d)->value(), -8);  // -7 x 126 / 100 toward zero, the second "ce" ignored
    // The number does not fit in 32 bits; it must end at the mate value instead of wrapping round.
    EXPECT_EQ(entry_of(e)->value(), MateValue);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "ce -8"), 1);
}

TEST_F(HashFileTest, EpdStoresWithTheTableAgeAndKeepsAnOlderMove) {
    TT.resize(1);
    const std::string fen = "4k3/8/8/8/8/8/8/R3K2R w - - 0 1 ";
    import(fen + "acd 10; bm Rhf1; ce 20\n");
    import(fen + "acd 12; bm Rh9; ce 30\n");  // unparseable: the old move stays
    TestPosition tp(fen);
    // Looks at the first two entries of the cluster directly, without a probe; the assertion below
    // stops the test if neither holds the key.
    const TTEntry* e = TT.cluster_start(tp.pos.key());
    if (e->key() != tp.pos.key()) ++e;
    ASSERT_EQ(e->key(), tp.pos.key());
    EXPECT_EQ(e->move(), make_move(SqH1, SqF1));
    EXPECT_EQ(e->depth(), 12);
    // 30 x 126 / 100 = 37.8, cut to 37: the new score is stored although the move is the old one.
    EXPECT_EQ(e->value(), 37);
    // Age bits equal the table's age, a multiple of 8; PV flag and exact bound.
    uint8_t ageBound;
    std::memcpy(&ageBound, reinterpret_cast<const char*>(e) + 9, 1);
    // The age leaves the low three bits free, and here all are set: an age of 16 would give 23.
    EXPECT_EQ(ageBound, uint8_t(TT.age() | 7));
    EXPECT_EQ(TT.age() % 8, 0);
}

TEST_F(HashFileTest, EpdLinesWithoutADepthAreSkipped) {
    TT.resize(1);
    auto lines = import("\n4k3/8/8/8/8/8/8/R3K2R w - - 0 1 bm Rhf1;\n4k3/8/8/8/8/8/8/R3K2R w - - 0 1 acd x;\n"
                        "4k3/8/8/8/8/8/8/R3K2R w - - 0 1 acd\nnot a position acd 4; bm e4\n   \r\n"
                        " 4k3/8/8/8/8/8/8/R3K2R w - - acd 4; bm Rhf1\n");
    // The fifth message is compared with itself, guarded against a short list, because only its
    // beginning is fixed; that is checked separately below.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "info string EPD line 1 is empty, skipped",
                         "info string EPD line 2 has no acd, skipped",
                         "info string EPD line 3 has no depth after acd, skipped",
                         "info string EPD line 4 has no depth after acd, skipped",
                         lines.size() > 4 ? lines[4] : "",
                         "info string EPD line 6 is empty, skipped",
                         "info string EPD line 7 has no valid position (FEN must start with the piece placement), "
                         "skipped",
                     }));
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[4].rfind("info string EPD line 5 has no valid position", 0), 0u);
    EXPECT_EQ(entry_of("4k3/8/8/8/8/8/8/R3K2R w - - 0 1"), nullptr);
}

TEST_F(HashFileTest, MissingEpdFileChangesNothing) {
    TT.resize(1);
    TT.set_hash_file_name(dir.path("absent.epd"));
    CaptureOutput out;
    TT.load_epd_to_hash();
    // Unlike load, which reports a file it cannot open, the EPD import stays silent.
    EXPECT_TRUE(out.text().empty());
}

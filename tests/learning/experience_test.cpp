// The experience file: its bytes, the merging of repeated records at load,
// the loader's messages, saving, and the start-up/shut-down functions.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <signal.h>
#include <sys/resource.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <thread>

#include "learning/experience.h"
#include "learning/learning_env.h"

using namespace Experience;

namespace {

std::string le(uint64_t v, int bytes) {
    std::string s;
    for (int i = 0; i < bytes; ++i) s += char((v >> (8 * i)) & 0xFF);
    return s;
}

// The fill can be set by a test to show that a value read from a file is carried through a
// rewrite.
std::string record(Key k, uint32_t move, int32_t value, int32_t depth, uint32_t fill = RecordFill) {
    return le(k, 8) + le(move, 4) + le(uint32_t(value), 4) + le(uint32_t(depth), 4) + le(fill, 4);
}

const std::string Sig = "Vorel";

// Loads a file with waiting; returns the loader's lines.
std::vector<std::string> load_lines(ExperienceData& data, const std::string& path, bool* ok = nullptr) {
    // The capture has to span the whole load. With waiting switched on, load returns after the
    // report is printed and the map can be probed at once.
    CaptureOutput out;
    bool r = data.load(path, true);
    if (ok) *ok = r;
    return out.lines();
}

// A copy of the fields the tests compare. Key and fill are not part of it.
struct Chain {
    Move move;
    Value value;
    Depth depth;
    bool operator==(const Chain& o) const { return move == o.move && value == o.value && depth == o.depth; }
};

// Follows next from the head that probe returns, so the vector shows the chain order as well as
// its contents. An unknown key gives an empty vector.
std::vector<Chain> chain_of(const ExperienceData& data, Key k) {
    std::vector<Chain> c;
    for (const ExpEntryEx* e = data.probe(k); e; e = e->next) c.push_back({e->move, e->value, e->depth});
    return c;
}

// Valid moves: b1c3 = 1 << 6 | 18, g1f3 = 6 << 6 | 21, e2e4 = 12 << 6 | 28.
constexpr Move MoveA = (1 << 6) | 18, MoveB = (6 << 6) | 21, MoveC = (12 << 6) | 28;

class ExperienceTest : public ::testing::Test {
  protected:
    void SetUp() override { init_learning_env(); }
    ScratchFolder dir{"vorel-learning-"};
};

}  // namespace

// Two of the three additions reach the file: depth 3 is dropped, while the MultiPV record of depth
// 4 is kept. The keys have eight different bytes, so a wrong byte order would show; the first key
// must start with EF.
TEST_F(ExperienceTest, NewRecordsAreAppendedByteForByte) {
    const std::string file = dir.path("new.exp");
    ExperienceData data;
    data.add_pv_experience(0x0123456789ABCDEFULL, MoveA, -57, 12);
    data.add_pv_experience(0x42, MoveB, 30, 3);  // too shallow to be kept
    data.add_multipv_experience(0xFEDCBA9876543210ULL, MoveC, 1234, 4);

    {
        CaptureOutput out;
        data.save(file, false);
        EXPECT_EQ(out.lines(), std::vector<std::string>{
                                   "info string Saved 1 PV and 1 MultiPV entries to experience file: " + file});
    }
    // The pending records must be gone after a successful save, or the next save would append them
    // a second time.
    EXPECT_FALSE(data.has_new_experience());
    const std::string expected = Sig + record(0x0123456789ABCDEFULL, MoveA, -57, 12)
                               + record(0xFEDCBA9876543210ULL, MoveC, 1234, 4);
    EXPECT_EQ(read_file(file), expected);
    // The fill of new records is the bytes 00 FF 00 FF.
    EXPECT_EQ(read_file(file).substr(5 + 20, 4), std::string("\x00\xFF\x00\xFF", 4));

    // A second save appends without a second signature.
    data.add_pv_experience(7, MoveB, 1, 20);
    {
        CaptureOutput out;
        data.save(file, false);
    }
    EXPECT_EQ(read_file(file), expected + record(7, MoveB, 1, 20));
}

// An engine kept running from game to game uses what it saved: a save also
// merges the records into the map, as loading the file again would.
TEST_F(ExperienceTest, SavedRecordsEnterTheMap) {
    const std::string file = dir.path("kept.exp");
    write_file(file, Sig + record(9, MoveA, 30, 10));
    ExperienceData data;
    load_lines(data, file);
    data.add_pv_experience(9, MoveA, 50, 12);
    data.add_pv_experience(9, MoveB, 20, 3);  // too shallow: neither written nor kept
    data.add_outcome_experience(10, MoveC, -70, 8);
    EXPECT_EQ(data.probe(10), nullptr);
    {
        CaptureOutput out;
        data.save(file, false);
    }
    EXPECT_EQ(chain_of(data, 9), (std::vector<Chain>{{MoveA, 50, 12}}));
    ASSERT_NE(data.probe(10), nullptr);
    EXPECT_EQ(chain_of(data, 10), (std::vector<Chain>{{MoveC, -70, 8}}));
    EXPECT_TRUE(learnt_from_outcome(*data.probe(10)));

    ExperienceData reloaded;
    load_lines(reloaded, file);
    EXPECT_EQ(chain_of(reloaded, 9), chain_of(data, 9));
    EXPECT_EQ(chain_of(reloaded, 10), chain_of(data, 10));
}

// The products of value and depth are 2000, -500 and -6000, already falling, so the loader has
// nothing to reorder and the rewritten file must equal the input byte for byte. The backup equals
// it for the same reason.
TEST_F(ExperienceTest, RecordsSurviveLoadAndFullRewriteUnchanged) {
    const std::string file = dir.path("one.exp");
    // One position, moves in chain order already, foreign fill values kept.
    const std::string body = record(0x9999, MoveA, 100, 20, 0x12345678)
                           + record(0x9999, MoveB, -100, 5, 0) + record(0x9999, MoveC, -200, 30, 0xFFFFFFFF);
    write_file(file, Sig + body);

    ExperienceData data;
    bool ok;
    auto lines = load_lines(data, file, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(lines, std::vector<std::string>{"info string " + file
                                              + " -> Total moves: 3. Total positions: 1. Duplicate moves: 0. "
                                                "Fragmentation: 0.00%"});

    CaptureOutput out;
    data.save(file, true);
    EXPECT_EQ(out.lines(), std::vector<std::string>{
                               "info string Saved 1 position(s) and 3 moves to experience file: " + file});
    EXPECT_EQ(read_file(file), Sig + body);
    EXPECT_EQ(read_file(file + ".bak"), Sig + body);
}

TEST_F(ExperienceTest, RepeatedMovesAreMergedAtLoad) {
    const std::string file = dir.path("dup.exp");
    write_file(file, Sig + record(1, MoveA, 30, 10) + record(1, MoveA, 41, 10)   // average 35
                         + record(2, MoveA, -3, 10) + record(2, MoveA, 0, 10)      // toward zero: -1
                         + record(3, MoveA, 500, 10) + record(3, MoveA, -7, 12)    // deeper replaces
                         + record(3, MoveA, 900, 11));                              // shallower ignored
    ExperienceData data;
    bool ok;
    auto lines = load_lines(data, file, &ok);
    ASSERT_TRUE(ok);
    // Seven records leave three distinct moves, so 4 are duplicates and 4 / 7 = 57.14%.
    EXPECT_EQ(lines.back(), "info string " + file
                                + " -> Total moves: 7. Total positions: 3. Duplicate moves: 4. Fragmentation: 57.14%");
    EXPECT_EQ(chain_of(data, 1), (std::vector<Chain>{{MoveA, 35, 10}}));
    // (-3 + 0) / 2 is -1 with C++ integer division. A shift to the right would usually give -2 and
    // fail here.
    EXPECT_EQ(chain_of(data, 2), (std::vector<Chain>{{MoveA, -1, 10}}));
    // Depth decides before value: -7 at depth 12 replaces 500 at depth 10, and 900 at depth 11 no
    // longer counts.
    EXPECT_EQ(chain_of(data, 3), (std::vector<Chain>{{MoveA, -7, 12}}));
}

// A record learnt from a game's end sets the value whatever its depth, and
// searches afterwards, deeper or not, leave it: only the ends of games move it.
TEST_F(ExperienceTest, RecordsLearntFromGamesOverrideTheSearchValue) {
    const std::string file = dir.path("outcome.exp");
    const uint32_t O = OutcomeFill;
    write_file(file, Sig + record(1, MoveA, 40, 14) + record(1, MoveA, -60, 12, O)    // -60 at depth 14
                         + record(2, MoveA, 40, 14) + record(2, MoveA, -60, 14, O)
                         + record(2, MoveA, 80, 16)                                     // deeper: depth only
                         + record(3, MoveA, 40, 14, O) + record(3, MoveA, 20, 14)     // equal: nothing
                         + record(4, MoveB, 10, 8) + record(4, MoveA, 30, 9, O));     // a new move is linked
    ExperienceData data;
    bool ok;
    load_lines(data, file, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(chain_of(data, 1), (std::vector<Chain>{{MoveA, -60, 14}}));
    EXPECT_TRUE(learnt_from_outcome(*data.probe(1)));
    EXPECT_EQ(chain_of(data, 2), (std::vector<Chain>{{MoveA, -60, 16}}));
    EXPECT_TRUE(learnt_from_outcome(*data.probe(2)));
    EXPECT_EQ(chain_of(data, 3), (std::vector<Chain>{{MoveA, 40, 14}}));
    EXPECT_TRUE(learnt_from_outcome(*data.probe(3)));
    EXPECT_EQ(chain_of(data, 4), (std::vector<Chain>{{MoveA, 30, 9}, {MoveB, 10, 8}}));
    EXPECT_TRUE(learnt_from_outcome(*data.probe(4)));

    // A full rewrite keeps the mark: the file says the same after a defrag
    CaptureOutput out;
    data.save(file, true);
    ExperienceData again;
    load_lines(again, file, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(chain_of(again, 1), (std::vector<Chain>{{MoveA, -60, 14}}));
    EXPECT_TRUE(learnt_from_outcome(*again.probe(1)));
}

TEST(GameOutcome, KnownFromTheLastScores) {
    const Value M = MateValue - 5, T = TbWinInMaxPly;
    const Value U = NoneValue;  // a book move
    struct Case {
        std::vector<Value> scores;
        Outcome expected;
    } cases[] = {
        {{}, Outcome::Unknown},
        {{30, M}, Outcome::Win},             // a mate found decides alone
        {{-M}, Outcome::Loss},
        {{-20, T}, Outcome::Win},            // so does a tablebase win
        {{900, 1000, 1000}, Outcome::Win},   // two decisive scores in a row: resigned or adjudicated
        {{-1000, -1200}, Outcome::Loss},
        {{1000, -1000}, Outcome::Unknown},
        {{1200, 999}, Outcome::Unknown},
        {{1200}, Outcome::Unknown},
        {{50, 0, 0}, Outcome::Draw},         // a repetition or a dead position ahead
        {{0, 2, -2}, Outcome::Draw},
        {{0, 3}, Outcome::Unknown},          // a game stopped in a level position
        {{0, U}, Outcome::Unknown},
    };
    for (const Case& c : cases) {
        std::ostringstream name;
        for (Value v : c.scores) name << v << ' ';
        EXPECT_EQ(outcome_from_scores(c.scores.data(), int(c.scores.size())), c.expected) << name.str();
    }
}

// The game's end moves each value 40% of the way to a target that is mostly the
// result near the end and mostly the searches that followed further back, by
// 40 at most.
TEST(GameOutcome, ValuesMoveTowardsTheResult) {
    const std::vector<Value> game = {20, 10, -150, -400};
    std::vector<Value> lost(game.size()), won(game.size()), drawn(game.size());
    outcome_values(game.data(), nullptr, int(game.size()), Outcome::Loss, lost.data());
    outcome_values(game.data(), nullptr, int(game.size()), Outcome::Win, won.data());
    outcome_values(game.data(), nullptr, int(game.size()), Outcome::Draw, drawn.data());
    for (size_t i = 0; i < game.size(); ++i) {
        EXPECT_LT(lost[i], game[i]) << i;
        EXPECT_GT(won[i], game[i]) << i;
        EXPECT_LT(std::abs(drawn[i]), std::abs(game[i]) + (i < 2 ? 30 : 0)) << i;
    }
    EXPECT_EQ(lost.back(), -440);  // 40% of the way from -400 to the lost game's -600 is 80: capped
    EXPECT_EQ(won.back(), -360);
    EXPECT_EQ(drawn.back(), -360);
    for (size_t i = 0; i < game.size(); ++i)
        for (Value v : {lost[i], won[i], drawn[i]}) EXPECT_LE(std::abs(v - game[i]), 40) << i;

    // The end weighs less the further back a position is: in a level game of
    // 60 moves the first moves by about 600 x 0.95^59 x 0.4, a fifth of the
    // cap (less the rounding down at each step)
    const std::vector<Value> level(60, 0);
    std::vector<Value> after(60);
    outcome_values(level.data(), nullptr, 60, Outcome::Win, after.data());
    EXPECT_EQ(after[59], 40);
    EXPECT_GT(after[0], 0);
    EXPECT_LT(after[0], 12);

    // A win does not lower a winning value, a loss not raise a lost one; mates stay
    const std::vector<Value> decided = {700, MateValue - 9, -800};
    std::vector<Value> out(decided.size());
    outcome_values(decided.data(), nullptr, 3, Outcome::Win, out.data());
    EXPECT_EQ(out[0], NoneValue);
    EXPECT_EQ(out[1], NoneValue);
    EXPECT_GT(out[2], -800);
    outcome_values(decided.data(), nullptr, 3, Outcome::Loss, out.data());
    EXPECT_LT(out[0], 700);
    EXPECT_EQ(out[2], NoneValue);

    // What earlier games taught is where the step starts: a running average
    const std::vector<Value> search = {30, -400}, taught = {-100, NoneValue};
    std::vector<Value> next(2), fresh(2);
    outcome_values(search.data(), taught.data(), 2, Outcome::Win, next.data());
    outcome_values(search.data(), nullptr, 2, Outcome::Win, fresh.data());
    EXPECT_EQ(next[1], fresh[1]);
    EXPECT_EQ(next[0] - fresh[0], -100 - 30);  // both steps are the largest
}

TEST_F(ExperienceTest, ChainIsOrderedByValueTimesDepth) {
    const std::string file = dir.path("order.exp");
    // The products are 500, 200 and 350 in file order. The last record therefore belongs in the
    // middle of the chain, which tests insertion between two links.
    write_file(file, Sig + record(5, MoveA, 50, 10) + record(5, MoveB, 20, 10) + record(5, MoveC, 35, 10));
    ExperienceData data;
    load_lines(data, file);
    EXPECT_EQ(chain_of(data, 5), (std::vector<Chain>{{MoveA, 50, 10}, {MoveC, 35, 10}, {MoveB, 20, 10}}));
}

TEST_F(ExperienceTest, LoaderMessagesForDamagedFiles) {
    struct Case {
        std::string bytes;
        std::string message;  // with NAME for the file name
    };
    const std::vector<Case> cases = {
        {"", "info string The experience file [NAME] is empty"},
        {std::string(30, 'x'), "info string Experience file [NAME] is corrupted. Size: 30, exp-size: 25, exp-count: 1"},
        {"Vor", "info string Experience file [NAME] is corrupted. Size: 3, exp-size: 18446744073709551614, "
                "exp-count: 768614336404564650"},
        {"Borel" + record(1, MoveA, 1, 10), "info string Experience file [NAME] signature missmatch "},
    };
    for (const Case& c : cases) {
        const std::string file = dir.path("bad.exp");
        write_file(file, c.bytes);
        ExperienceData data;
        bool ok = true;
        auto lines = load_lines(data, file, &ok);
        std::string expected = c.message;
        expected.replace(expected.find("NAME"), 4, file);
        EXPECT_FALSE(ok);
        EXPECT_EQ(lines, std::vector<std::string>{expected});
        EXPECT_EQ(data.position_count(), 0u);
    }

    for (const std::string& name : {dir.path("missing.exp"), dir.path("sub")}) {
        if (name == dir.path("sub")) {
            ASSERT_TRUE(std::filesystem::create_directory(name));
        }
        ExperienceData data;
        bool ok = true;
        auto lines = load_lines(data, name, &ok);
        EXPECT_FALSE(ok);
        EXPECT_EQ(lines, std::vector<std::string>{"info string Could not open experience file: " + name});
    }
    ::rmdir(dir.path("sub").c_str());
}

// Five bytes are a complete file with no records, not a damaged one. With no moves there is
// nothing to divide by, and the percentage is expected as 0.00%.
TEST_F(ExperienceTest, SignatureAloneLoadsWithNoMoves) {
    const std::string file = dir.path("sig.exp");
    write_file(file, Sig);
    ExperienceData data;
    bool ok;
    auto lines = load_lines(data, file, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(lines, std::vector<std::string>{"info string " + file
                                              + " -> Total moves: 0. Total positions: 0. Duplicate moves: 0. "
                                                "Fragmentation: 0.00%"});
}

// Bad records are skipped one by one and the load still succeeds. The second one has a valid move
// in its low 16 bits, so cutting the number down to 16 bits instead of testing it would let the
// record in.
TEST_F(ExperienceTest, ImplausibleRecordsStayOutOfTheMap) {
    const std::string file = dir.path("odd.exp");
    write_file(file, Sig + record(1, 0, 5, 10)                    // no move
                         + record(2, 0x10000 | MoveA, 5, 10)       // more than 16 bits
                         + record(3, MoveA, 40000, 10)             // beyond any score
                         + record(4, MoveA, 5, 100000)             // beyond any depth
                         + record(5, MoveA, 5, 10));
    ExperienceData data;
    bool ok;
    load_lines(data, file, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(data.position_count(), 1u);
    EXPECT_EQ(chain_of(data, 5), (std::vector<Chain>{{MoveA, 5, 10}}));
}

TEST_F(ExperienceTest, OverlongChainsAreCut) {
    const std::string file = dir.path("long.exp");
    std::string bytes = Sig;
    // Bits 6 and up hold m / 64 and the low six bits a rotated m % 64, so all 1000 moves differ
    // and none is merged. Bit 12 keeps each of them nonzero: at m = 63 both other parts are 0, and
    // a zero move would be skipped.
    for (int m = 0; m < 1000; ++m) bytes += record(8, uint32_t((m / 64) << 6 | (m % 64 + 1) % 64) | 1u << 12, 10, 10);
    write_file(file, bytes);
    ExperienceData data;
    load_lines(data, file);
    size_t n = 0;
    for (const ExpEntryEx* e = data.probe(8); e; e = e->next) ++n;
    // With 1000 distinct moves for one key, 256 links are what must remain.
    EXPECT_EQ(n, 256u);
}

TEST_F(ExperienceTest, RandomBytesNeverBreakTheLoader) {
    // The fixed seed makes each run use the same bytes, so a failure can be repeated.
    std::mt19937_64 rng(20261222);
    for (int round = 0; round < 40; ++round) {
        const std::string file = dir.path("fuzz.exp");
        size_t records = rng() % 300;
        // Every fourth round has a wrong signature and must be turned away; the others get past
        // that check.
        std::string bytes = round % 4 ? Sig : std::string("Vorex");
        // In every fifth round up to 23 extra bytes may follow the last whole record. The limit is
        // drawn again at each test of the loop, which ends as soon as i reaches the number just
        // drawn.
        for (size_t i = 0; i < records * 24 + (round % 5 == 0 ? rng() % 24 : 0); ++i) {
            // Few keys so that chains and duplicates occur.
            bytes += char(i % 24 < 8 ? (i % 24 == 0 ? rng() % 4 : 0) : rng());
        }
        write_file(file, bytes);
        ExperienceData data;
        load_lines(data, file);
        for (Key k = 0; k < 4; ++k)
            for (const ExpEntryEx* e = data.probe(k); e; e = e->next) {
                // Whatever was accepted must sit in the chain of its own key, with a move of at
                // most 16 bits and a value within the score range.
                EXPECT_EQ(e->key, k);
                EXPECT_EQ(e->move & ~0xFFFF, 0);
                EXPECT_LE(std::abs(e->value), NoneValue);
            }
        CaptureOutput out;
        // Nothing is compared after this rewrite; it must only run to its end on the chains that
        // random input produced.
        data.save(dir.path("fuzz2.exp"), true);
    }
}

TEST_F(ExperienceTest, FailedSaveKeepsTheNewRecords) {
    ExperienceData data;
    data.add_pv_experience(1, MoveA, 1, 10);
    {
        CaptureOutput out;
        data.save(dir.path("nodir/x.exp"), false);
        EXPECT_EQ(out.lines(), std::vector<std::string>{"info string Failed to open experience file ["
                                                        + dir.path("nodir/x.exp") + "] for writing"});
    }
    EXPECT_TRUE(data.has_new_experience());

    if (file_present("/dev/full")) {
        // A device is no experience file: refused before a byte goes to it.
        const std::string link = dir.path("full.exp");
        std::error_code ec;
        std::filesystem::create_symlink("/dev/full", link, ec);
        ASSERT_FALSE(ec) << ec.message();
        CaptureOutput out;
        data.save(link, false);
        EXPECT_EQ(out.lines(),
                  std::vector<std::string>{"info string Failed to open experience file [" + link + "] for writing"});
        EXPECT_TRUE(data.has_new_experience());
    }
}

#if !defined(_WIN32)
// A full disk, played by a limit on the size of the files this process
// writes: a save that fails half way cuts off what it wrote, to the byte, and
// keeps its records for the next try. What was in the file stays.
TEST_F(ExperienceTest, FailedAppendCutsOffOnlyItsOwnBytes) {
    struct Case {
        std::string before;  // the file's bytes
        rlim_t limit;        // the largest file this process may write
        std::string message;
    };
    const std::string other = Sig + record(5, MoveC, 9, 9) + record(6, MoveC, 9, 9);
    const std::vector<Case> cases = {
        {"", 3, "info string Failed to write signature to experience file [NAME]"},
        {other, other.size() + 24 + 10, "info string Failed to save new PV experience entry to experience file [NAME]"},
    };
    struct sigaction ignore {}, saved {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &saved), 0);
    struct rlimit old;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    for (const Case& c : cases) {
        const std::string file = dir.path("limited.exp");
        write_file(file, c.before);
        ExperienceData data;
        for (int i = 0; i < 3; ++i) data.add_pv_experience(Key(100 + i), MoveA, 1, 10);

        std::vector<std::string> lines;
        {
            CaptureOutput out;
            struct rlimit small = old;
            small.rlim_cur = c.limit;
            ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
            data.save(file, false);
            ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old), 0);
            lines = out.lines();
        }
        std::string expected = c.message;
        expected.replace(expected.find("NAME"), 4, file);
        EXPECT_EQ(lines, std::vector<std::string>{expected});
        EXPECT_EQ(read_file(file), c.before);
        EXPECT_TRUE(data.has_new_experience());

        CaptureOutput out;
        data.save(file, false);
        EXPECT_EQ(read_file(file), (c.before.empty() ? Sig : c.before) + record(100, MoveA, 1, 10)
                                       + record(101, MoveA, 1, 10) + record(102, MoveA, 1, 10));
    }
    ::sigaction(SIGXFSZ, &saved, nullptr);
}
#endif

// Another instance in the middle of its save holds the file's lock: a save
// waits for it and appends after what the other one wrote, never into it.
TEST_F(ExperienceTest, SaveWaitsForTheLockOfAnotherInstance) {
    const std::string file = dir.path("shared.exp");
    write_file(file, Sig + record(1, MoveA, 1, 10));
    ExperienceData data;
    data.add_pv_experience(2, MoveB, 2, 10);

    Files::LockedFile other;
    ASSERT_TRUE(other.open(file, Files::Lock::Exclusive));
    std::thread saver([&] {
        CaptureOutput out;
        data.save(file, false);
    });
    // The other instance writes its record in two pieces, with a pause between.
    const std::string mine = record(3, MoveC, 3, 10);
    ASSERT_TRUE(other.append(mine.data(), 10));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(other.append(mine.data() + 10, mine.size() - 10));
    other.close();
    saver.join();
    EXPECT_EQ(read_file(file), Sig + record(1, MoveA, 1, 10) + mine + record(2, MoveB, 2, 10));
}

// Files damaged by instances that saved at the same moment before saves
// took a lock: a second signature where the first save of each found the file
// empty, a record torn by a full disk. The records before and after the
// damage load; one line says what was left out.
TEST_F(ExperienceTest, DamagedFilesOfOursAreReadAroundTheDamage) {
    const std::string r1 = record(1, MoveA, 10, 10), r2 = record(2, MoveB, 20, 12), r3 = record(3, MoveC, -5, 8);
    const std::map<Key, Chain> whole = {{1, {MoveA, 10, 10}}, {2, {MoveB, 20, 12}}, {3, {MoveC, -5, 8}}};
    struct Case {
        std::string bytes;
        std::string damage;  // the line about it, after "] is damaged: dropped "
        std::vector<Key> kept;
    };
    const std::vector<Case> cases = {
        {Sig + Sig + r1 + r2 + r3, "1 repeated signature(s) and 0 byte(s) of torn records in 0 place(s), kept 3 records",
         {1, 2, 3}},
        {Sig + r1 + Sig + r2 + Sig + Sig + r3,
         "3 repeated signature(s) and 0 byte(s) of torn records in 0 place(s), kept 3 records", {1, 2, 3}},
        {Sig + r1 + r2.substr(0, 20) + r3,
         "0 repeated signature(s) and 20 byte(s) of torn records in 1 place(s), kept 2 records", {1, 3}},
        {Sig + r1 + r2.substr(0, 7) + Sig + r2 + r3,
         "1 repeated signature(s) and 7 byte(s) of torn records in 1 place(s), kept 3 records", {1, 2, 3}},
        {Sig + r1 + r2 + r3.substr(0, 11),
         "0 repeated signature(s) and 11 byte(s) of torn records in 1 place(s), kept 2 records", {1, 2}},
        {Sig + "1234567", "0 repeated signature(s) and 7 byte(s) of torn records in 1 place(s), kept 0 records", {}},
    };
    for (const Case& c : cases) {
        const std::string file = dir.path("damaged.exp");
        write_file(file, c.bytes);
        ExperienceData data;
        bool ok = false;
        auto lines = load_lines(data, file, &ok);
        EXPECT_TRUE(ok);
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], "info string Experience file [" + file + "] is damaged: dropped " + c.damage);
        EXPECT_EQ(lines[1].substr(0, lines[1].find(". Total positions")),
                  "info string " + file + " -> Total moves: " + std::to_string(c.kept.size()));
        EXPECT_EQ(data.position_count(), c.kept.size());
        for (Key k : c.kept) EXPECT_EQ(chain_of(data, k), std::vector<Chain>{whole.at(k)});
    }
}

// An empty map must not create a file, nor replace one, and prints nothing at all.
TEST_F(ExperienceTest, FullRewriteWithNothingLoadedWritesNothing) {
    ExperienceData data;
    CaptureOutput out;
    data.save(dir.path("none.exp"), true);
    EXPECT_TRUE(out.text().empty());
    EXPECT_FALSE(file_present(dir.path("none.exp")));
}

// ---------------------------------------------------------------- globals

class ExperienceGlobals : public ExperienceTest {
  protected:
    void SetUp() override {
        ExperienceTest::SetUp();
        settings.enabled = true;
        settings.readonly = false;
    }
    void TearDown() override {
        CaptureOutput out;
        settings.readonly = true;
        unload();
        settings.readonly = false;
    }
};

TEST_F(ExperienceGlobals, InitLoadsInTheBackgroundAndTheSearchSeesTheChain) {
    const std::string file = dir.path("g.exp");
    write_file(file, Sig + record(77, MoveA, 10, 8) + record(77, MoveB, 20, 8));
    settings.file = file;
    CaptureOutput out;
    init();
    wait_for_loading_finished();
    EXPECT_TRUE(enabled());
    ASSERT_NE(probe(77), nullptr);
    EXPECT_EQ(probe(77)->move, MoveB);
    EXPECT_EQ(probe(77)->next->move, MoveA);
    EXPECT_EQ(probe(78), nullptr);

    // Same name after a successful load: nothing happens.
    const ExperienceData* before = currentExperience;
    init();
    EXPECT_EQ(currentExperience, before);
    EXPECT_EQ(out.lines().size(), 1u);

    settings.enabled = false;
    init();
    EXPECT_FALSE(enabled());
    EXPECT_EQ(currentExperience, nullptr);
    EXPECT_EQ(probe(77), nullptr);
}

TEST_F(ExperienceGlobals, ReadonlyKeepsRecordsInMemoryAndUnloadSavesThem) {
    const std::string file = dir.path("r.exp");
    settings.file = file;
    CaptureOutput out;
    init();
    wait_for_loading_finished();  // the file does not exist yet
    add_pv_experience(9, MoveA, 15, 4);
    add_multipv_experience(9, MoveB, 5, 3);

    settings.readonly = true;
    save();
    EXPECT_FALSE(file_present(file));
    EXPECT_TRUE(currentExperience->has_new_experience());

    settings.readonly = false;
    unload();
    EXPECT_EQ(read_file(file), Sig + record(9, MoveA, 15, 4));
    EXPECT_EQ(out.lines().back(), "info string Saved 1 PV and 0 MultiPV entries to experience file: " + file);
}

TEST_F(ExperienceGlobals, ReloadAfterAFailedLoadSavesAndLoadsAgain) {
    const std::string file = dir.path("re.exp");
    settings.file = file;
    CaptureOutput out;
    init();
    wait_for_loading_finished();
    add_pv_experience(11, MoveC, 25, 9);
    reload();
    wait_for_loading_finished();
    ASSERT_NE(probe(11), nullptr);
    EXPECT_EQ(probe(11)->value, 25);
}

TEST_F(ExperienceGlobals, LearningPauseFlag) {
    // The flag is global, so it is brought to a known state before the first check.
    resume_learning();
    EXPECT_FALSE(is_learning_paused());
    pause_learning();
    EXPECT_TRUE(is_learning_paused());
    resume_learning();
    EXPECT_FALSE(is_learning_paused());
}

TEST_F(ExperienceGlobals, QuitDuringALargeLoadIsPromptAndKeepsTheFile) {
    const std::string file = dir.path("big.exp");
    {
        std::string bytes = Sig;
        bytes.reserve(5 + 24 * 1500000);
        for (uint64_t i = 0; i < 1500000; ++i) bytes += record(i * 0x9E3779B97F4A7C15ULL, MoveA, int(i % 50), 10);
        write_file(file, bytes);
    }
    const std::string before = read_file(file);

    settings.file = file;
    CaptureOutput out;
    init();
    add_pv_experience(123, MoveB, 7, 12);
    unload();  // while the loader is most likely still busy
    const std::string after = read_file(file);
    ASSERT_EQ(after.size(), before.size() + 24);
    EXPECT_EQ(after.compare(0, before.size(), before), 0);
    EXPECT_EQ(after.substr(before.size()), record(123, MoveB, 7, 12));
}

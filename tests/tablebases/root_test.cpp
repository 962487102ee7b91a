// Ranking the root moves, the settings handed to the search, and the lines
// of the board diagram.
#include <algorithm>
#include <iomanip>
#include <mutex>
#include <sstream>

#include "board/movegen.h"
#include "frontend/uci.h"
#include "frontend/ucioption.h"
#include "tablebases/tbprobe.h"
#include "tb_env.h"

using namespace Tablebases;

namespace {

// The moves keep the order of the generator, so two lists built from one position match index by
// index.
Search::RootMoves root_moves(const Position& pos) {
    Search::RootMoves rootMoves;
    for (Move m : LegalMoveList(pos)) rootMoves.emplace_back(m);
    return rootMoves;
}

// The result for the side to move after m, from the mover's side.
WDLScore result_of(Position& pos, Move m) {
    // This record must outlive the move, since the position uses it until undo_move. The probe
    // after the move speaks for the opponent, hence the negation: a Loss for them is a Win for the
    // mover. Undoing restores pos, so callers can loop over moves on one position.
    StateInfo st;
    ProbeState state;
    pos.do_move(m, st);
    int wdl = -int(probe_wdl(pos, &state));
    pos.undo_move(m);
    EXPECT_NE(state, Fail);
    return WDLScore(wdl);
}

// Maps 899 to 1, 0 to 0 and -1000 to -1, so that ranks and WDL scores can be compared although
// their scales differ.
int sign_of(int v) { return (v > 0) - (v < 0); }

// The options are registered once per process, but the three values are written on every call,
// which undoes whatever an earlier test left in them.
void init_options() {
    static std::once_flag once;
    std::call_once(once, [] { UCI::init(Options); });
    Options["Syzygy50MoveRule"] = std::string("true");
    Options["SyzygyProbeDepth"] = std::string("1");
    Options["SyzygyProbeLimit"] = std::string("7");
}

class TablebaseRoot : public testing::Test {
  protected:
    void SetUp() override {
        // Skipping in SetUp also keeps the test body from running.
        if (!have_syzygy()) GTEST_SKIP() << "Syzygy tablebase files not found in " << syzygy_dir();
        // Repeated for each test because others register empty lists or temporary folders in the
        // same process.
        register_tables(syzygy_dir());
        // Tests here change this global, so each one starts with the rule switched on.
        TbUseRule50 = true;
    }
    PositionStore store;
};

// A cursed win of KQPvKQ, White to move (found by probing).
const char* const CursedRoot = "8/4K3/8/7P/2k5/5Q2/8/q7 w - - 0 1";

}  // namespace

TEST_F(TablebaseRoot, MatingMovesRankAboveSlowerWins) {
    // Qa8 mates; with 98 plies on the clock no other win stays inside the rule.
    Position& pos = store.add("7k/8/6K1/8/8/8/Q7/8 w - - 98 80");
    Search::RootMoves rootMoves = root_moves(pos);
    ASSERT_TRUE(root_probe(pos, rootMoves));

    for (const auto& rm : rootMoves) {
        std::string uci = UCI::move(rm.line[0], false);
        bool mate = uci == "a2a8";
        // Comparing two truth values checks both directions: the mate has rank 1000, and no other
        // move has it.
        EXPECT_EQ(rm.tableRank == 1000, mate) << uci << " rank " << rm.tableRank;
        if (mate) {
            EXPECT_EQ(rm.tableScore, 20800 - 208 * 1) << uci;
        }
    }

    // With a fresh clock every winning move stays inside the rule.
    Position& fresh = store.add("7k/8/6K1/8/8/8/Q7/8 w - - 0 80");
    rootMoves = root_moves(fresh);
    ASSERT_TRUE(root_probe(fresh, rootMoves));
    for (const auto& rm : rootMoves)
        EXPECT_EQ(rm.tableRank == 1000, result_of(fresh, rm.line[0]) == Win) << UCI::move(rm.line[0], false);
}

// Only the moves that keep the root's result rank at the top; the rank's sign
// is the move's result.
TEST_F(TablebaseRoot, RanksFollowTheResultOfEachMove) {
    // The fixed seed makes a failing position come up again on the next run.
    XorShiftRandom rng(0xB00C);
    const char* materials[][2] = {{"KR", "KR"}, {"KQ", "KR"}, {"KRP", "KR"}, {"KP", "KP"}, {"KBN", "K"}, {"KQ", "KQ"}};
    int ranked = 0;
    for (auto& m : materials)
        for (int i = 0; i < 40; ++i) {
            // The low bit of i alternates the side to move, giving 20 positions each per material.
            Position& pos = store.add(random_fen(m[0], m[1], Color(i & 1), rng));
            // Each ranking writes into its own list. Both must keep the generated order, since
            // index k is used below for the same move in both.
            Search::RootMoves dtzRanked = root_moves(pos);
            Search::RootMoves wdlRanked = root_moves(pos);
            // Positions without legal moves or without a DTZ ranking are passed over and not
            // counted.
            if (dtzRanked.empty() || !root_probe(pos, dtzRanked)) continue;
            ASSERT_TRUE(root_probe_wdl(pos, wdlRanked)) << pos.fen();

            ProbeState state;
            WDLScore root = probe_wdl(pos, &state);
            // Starting at -1000 instead of 0 lets a root where every move loses keep a negative
            // best rank.
            int best = -1000;
            for (size_t k = 0; k < dtzRanked.size(); ++k) {
                WDLScore result = result_of(pos, dtzRanked[k].line[0]);
                // Only the signs are compared, so a cursed win counts as positive just like a full
                // win.
                ASSERT_EQ(sign_of(dtzRanked[k].tableRank), sign_of(result)) << pos.fen();
                ASSERT_EQ(sign_of(wdlRanked[k].tableRank), sign_of(result)) << pos.fen();
                best = std::max(best, dtzRanked[k].tableRank);
            }
            EXPECT_EQ(sign_of(best), sign_of(root)) << pos.fen();
            ++ranked;
        }
    // Six materials with 40 positions each make 240 tries. The floor keeps the skipped ones from
    // quietly emptying the test.
    EXPECT_GT(ranked, 150);
}

TEST_F(TablebaseRoot, CursedWinWithoutTheFiftyMoveRule) {
    Position& pos = store.add(CursedRoot);
    ProbeState state;
    // Confirms the premise first; the checks below mean nothing for a root with another result.
    ASSERT_EQ(probe_wdl(pos, &state), CursedWin);

    // WDL ranking: rank 899 for the moves that keep the cursed win; its score
    // counts as a win only without the rule.
    for (bool rule50 : {false, true}) {
        TbUseRule50 = rule50;
        Search::RootMoves rootMoves = root_moves(pos);
        ASSERT_TRUE(root_probe_wdl(pos, rootMoves));
        // Counts the moves that reach the checks, so that the loop cannot pass by matching none.
        int keeping = 0;
        for (const auto& rm : rootMoves)
            if (result_of(pos, rm.line[0]) == CursedWin) {
                EXPECT_EQ(rm.tableRank, 899);
                EXPECT_EQ(rm.tableScore, rule50 ? 2 : 19760);
                ++keeping;
            }
        EXPECT_GT(keeping, 0);
    }

    // DTZ ranking: a cursed win ranks below 900, so without the rule (bound 1)
    // it scores as a win, with it as a small edge.
    for (bool rule50 : {false, true}) {
        TbUseRule50 = rule50;
        Search::RootMoves rootMoves = root_moves(pos);
        ASSERT_TRUE(root_probe(pos, rootMoves));
        for (const auto& rm : rootMoves) {
            if (result_of(pos, rm.line[0]) != CursedWin) continue;
            ASSERT_GT(rm.tableRank, 0);
            ASSERT_LT(rm.tableRank, 900);
            // With the rule, ranks up to 803 all give (803 * 208 - 166400) / 200 = 3, and rank 899
            // gives 20592 / 200, cut to 102. Without it the score is 20384 whatever the rank.
            EXPECT_EQ(rm.tableScore, rule50 ? (std::max(803, rm.tableRank) * 208 - 166400) / 200 : 20800 - 208 * 2);
        }
    }
}

TEST_F(TablebaseRoot, RankingSortsAndSetsTheSearchSettings) {
    init_options();
    // Rxa2 wins a rook; everything else draws or loses.
    Position& pos = store.add("8/8/8/3k4/8/8/r7/R3K3 w - - 0 1");
    Search::RootMoves rootMoves = root_moves(pos);
    rank_root_moves(pos, rootMoves);

    EXPECT_TRUE(TbRootInTable);
    EXPECT_TRUE(TbUseRule50);
    EXPECT_EQ(TbProbeLimit, 5);  // "SyzygyProbeLimit" 7, but the largest table has 5 pieces
    // The option says 1, but when the limit has to be cut to the largest table the probe depth
    // drops to 0.
    EXPECT_EQ(TbProbeDepth, 0);
    EXPECT_EQ(UCI::move(rootMoves[0].line[0], false), "a1a2");
    EXPECT_EQ(rootMoves[0].tableRank, 1000);
    // The comparison is strict, so moves of equal rank may stand in any order.
    EXPECT_TRUE(std::is_sorted(rootMoves.begin(), rootMoves.end(),
                               [](const auto& a, const auto& b) { return a.tableRank > b.tableRank; }));

    // A limit of 4 just covers this four-piece root and lies below the largest table, so nothing
    // is cut and the depth of 6 is kept.
    Options["SyzygyProbeLimit"] = std::string("4");
    Options["SyzygyProbeDepth"] = std::string("6");
    Options["Syzygy50MoveRule"] = std::string("false");
    rootMoves = root_moves(pos);
    rank_root_moves(pos, rootMoves);
    EXPECT_TRUE(TbRootInTable);
    EXPECT_FALSE(TbUseRule50);
    EXPECT_EQ(TbProbeLimit, 4);
    EXPECT_EQ(TbProbeDepth, 6);
    // Puts the defaults back, as the options outlive this test.
    init_options();
}

TEST_F(TablebaseRoot, RootsOutsideTheTablesAreNotRanked) {
    init_options();
    const char* unranked[] = {
        "r3k3/8/8/8/8/8/8/R3K3 w Qq - 0 1",                 // castling rights
        "4k3/8/8/8/8/8/1pp5/RR2K3 w - - 0 1",                // six pieces
    };
    for (const char* fen : unranked) {
        Position& pos = store.add(fen);
        Search::RootMoves rootMoves = root_moves(pos);
        // A nonzero rank is planted so that finding 0 afterwards proves it was cleared, not merely
        // left alone.
        for (auto& rm : rootMoves) rm.tableRank = 7;
        Search::RootMoves before = rootMoves;
        rank_root_moves(pos, rootMoves);
        EXPECT_FALSE(TbRootInTable) << fen;
        for (size_t k = 0; k < rootMoves.size(); ++k) {
            EXPECT_EQ(rootMoves[k].tableRank, 0) << fen;
            EXPECT_EQ(rootMoves[k].line[0], before[k].line[0]) << fen;
        }
    }

    // A probe limit below the piece count leaves the root alone too.
    Options["SyzygyProbeLimit"] = std::string("3");
    // Four pieces against a limit of 3, although a table for this material is registered.
    Position& pos = store.add("8/8/3r4/3k4/8/8/8/R3K3 w - - 0 1");
    Search::RootMoves rootMoves = root_moves(pos);
    rank_root_moves(pos, rootMoves);
    EXPECT_FALSE(TbRootInTable);
    EXPECT_EQ(TbProbeLimit, 3);
    init_options();
}

// A plain TEST, since the fixture would skip it on a machine without the files. The engine tables
// are built explicitly because the options are set up before register_tables gets to do it.
TEST(TablebaseRootNoFiles, FailedProbesLeaveTheOrder) {
    init_tb_env();
    init_options();
    register_tables("<empty>");
    PositionStore store;
    Position& pos = store.add("8/8/3r4/3k4/8/8/8/R3K3 w - - 0 1");
    Search::RootMoves rootMoves = root_moves(pos);
    Search::RootMoves before = rootMoves;
    EXPECT_FALSE(root_probe(pos, rootMoves));
    EXPECT_FALSE(root_probe_wdl(pos, rootMoves));
    rank_root_moves(pos, rootMoves);
    EXPECT_FALSE(TbRootInTable);
    // The option asks for 7, but with nothing registered the largest piece count is 0 and the
    // limit follows it.
    EXPECT_EQ(TbProbeLimit, 0);
    for (size_t k = 0; k < rootMoves.size(); ++k) EXPECT_EQ(rootMoves[k].line[0], before[k].line[0]);
}

TEST_F(TablebaseRoot, BoardDiagramLines) {
    Position& pos = store.add("8/8/8/3k4/8/8/8/R3K3 w - - 0 1");
    // The distance and its state are probed rather than written down, because the text depends on
    // whether the DTZ table stores this side to move.
    ProbeState dtzState;
    int dtz = probe_dtz(pos, &dtzState);
    const char* stateText = dtzState == ChangeStm ? "Probed opponent side" : "Success";

    std::ostringstream expected, out;
    expected << "\nTablebases WDL:  Win (Success)\nTablebases DTZ: " << std::setw(4) << dtz << " (" << stateText
             << ")";
    write_board_lines(out, pos);
    EXPECT_EQ(out.str(), expected.str());
    EXPECT_GT(dtz, 0);

    std::ostringstream capture;
    // Black takes the rook on a1, a winning capture that resets the count. Hence the distance of
    // 1, padded to four columns, and the same state text on both lines.
    write_board_lines(capture, store.add("8/8/8/3k4/8/8/r7/R3K3 b - - 0 1"));
    EXPECT_EQ(capture.str(), "\nTablebases WDL:  Win (Best move zeroes DTZ)\nTablebases DTZ:    1 (Best move zeroes DTZ)");

    // Castling rights and a sixth piece each put a position outside the tables, and then not even
    // a heading may be printed.
    for (const char* fen : {"r3k3/8/8/8/8/8/8/R3K3 w Qq - 0 1", "4k3/8/8/8/8/8/1pp5/RR2K3 w - - 0 1"}) {
        std::ostringstream none;
        write_board_lines(none, store.add(fen));
        EXPECT_EQ(none.str(), "") << fen;
    }

    // The same position that printed two lines above must print none once its tables are gone.
    register_tables("<empty>");
    std::ostringstream none;
    write_board_lines(none, pos);
    EXPECT_EQ(none.str(), "");
}

// Probing against results established without the tables: positions decided
// on the board, the KPK bitbase, symmetry, and one-ply consistency of the
// stored values with those of the positions a move away.
#include <dirent.h>

#include <algorithm>
#include <sstream>
#include <thread>
#include <vector>

#include "board/movegen.h"
#include "eval/bitbase.h"
#include "tablebases/tblookup.h"
#include "tablebases/tbprobe.h"
#include "tb_env.h"

using namespace Tablebases;

namespace {

struct Material {
    std::string white, black;
};

// The materials of the shared WDL files, e.g. {"KRP", "KR"}.
std::vector<Material> shared_materials() {
    std::vector<Material> list;
    if (DIR* d = opendir(syzygy_dir().c_str())) {
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            size_t v = name.find('v'), dot = name.find(".rtbw");
            if (v != std::string::npos && dot != std::string::npos && dot + 5 == name.size())
                list.push_back({name.substr(0, v), name.substr(v + 1, dot - v - 1)});
        }
        closedir(d);
    }
    std::sort(list.begin(), list.end(),
              [](const Material& a, const Material& b) { return a.white + a.black < b.white + b.black; });
    return list;
}

int sign_of(int v) { return (v > 0) - (v < 0); }

struct Probe {
    WDLScore wdl;
    ProbeState wdlState;
    int dtz;
    ProbeState dtzState;
};

Probe probe(const std::string& fen) {
    PositionStore store;
    Position& pos = store.add(fen);
    Probe p;
    p.wdl = probe_wdl(pos, &p.wdlState);
    p.dtz = probe_dtz(pos, &p.dtzState);
    return p;
}

Square mirror_file(Square s) { return flip_file(s); }
Square mirror_rank(Square s) { return flip_rank(s); }
Square transpose(Square s) { return Square(((s >> 3) | (s << 3)) & 63); }

class TablebaseProbe : public testing::Test {
  protected:
    void SetUp() override {
        if (!have_syzygy()) GTEST_SKIP() << "Syzygy tablebase files not found in " << syzygy_dir();
        register_tables(syzygy_dir());
    }
};

}  // namespace

TEST(TablebaseProbeNoFiles, TwoKingsNeedNoTable) {
    register_tables("<empty>");
    PositionStore store;
    ProbeState state;
    EXPECT_EQ(probe_wdl(store.add("8/8/8/3k4/8/8/8/4K3 w - - 0 1"), &state), Draw);
    EXPECT_EQ(state, Ok);
    EXPECT_EQ(probe_dtz(store.add("8/8/8/3k4/8/8/8/4K3 b - - 0 1"), &state), 0);
    EXPECT_EQ(state, Ok);
}

TEST(TablebaseProbeNoFiles, UnregisteredMaterialFails) {
    register_tables("<empty>");
    PositionStore store;
    ProbeState state;
    probe_wdl(store.add("8/8/8/3k4/8/8/8/R3K3 w - - 0 1"), &state);
    EXPECT_EQ(state, Fail);
}

// With the single piece of the stronger side safe, KRvK and KQvK are wins;
// the weaker side draws only by taking it or by being stalemated.
TEST_F(TablebaseProbe, LoneMajorPieceWinsUnlessItFalls) {
    XorShiftRandom rng(0x5EED);
    for (const char* piece : {"KR", "KQ"})
        for (int i = 0; i < 3000; ++i) {
            Color stm = Color(i & 1);
            std::string fen = random_fen(piece, "K", stm, rng);
            PositionStore store;
            Position& pos = store.add(fen);
            LegalMoveList moves(pos);
            bool escapes = std::any_of(moves.begin(), moves.end(), [&](Move m) { return pos.capture(m); }) ||
                           (!moves.size() && !pos.checkers());
            WDLScore expected = stm == White ? Win : escapes ? Draw : Loss;

            Probe p = probe(fen);
            ASSERT_EQ(p.wdl, expected) << fen;
            ASSERT_NE(p.wdlState, Fail) << fen;
            ASSERT_EQ(sign_of(p.dtz), sign_of(expected)) << fen;
        }
}

// Every KPK position with the pawn on the queen side, either side to move.
TEST_F(TablebaseProbe, KingAndPawnAgreesWithTheBitbase) {
    int compared = 0;
    for (Square wk = SqA1; wk <= SqH8; ++wk)
        for (Square bk = SqA1; bk <= SqH8; ++bk)
            for (Square wp = SqA2; wp <= SqH7; ++wp) {
                if (file_of(wp) > FileD || distance(wk, bk) <= 1 || wp == wk || wp == bk) continue;
                for (Color stm : {White, Black}) {
                    // The side not to move may not be in check.
                    if (stm == White && (PawnAttacks[White][wp] & bk)) continue;
                    std::string board(64, '.');
                    board[size_t(wk)] = 'K';
                    board[size_t(bk)] = 'k';
                    board[size_t(wp)] = 'P';
                    std::ostringstream fen;
                    for (int r = 7; r >= 0; --r) {
                        int empty = 0;
                        for (int f = 0; f < 8; ++f) {
                            char c = board[size_t(r * 8 + f)];
                            if (c == '.') { ++empty; continue; }
                            if (empty) fen << empty;
                            empty = 0;
                            fen << c;
                        }
                        if (empty) fen << empty;
                        if (r) fen << '/';
                    }
                    fen << (stm == White ? " w - - 0 1" : " b - - 0 1");

                    PositionStore store;
                    ProbeState state;
                    WDLScore wdl = probe_wdl(store.add(fen.str()), &state);
                    ASSERT_NE(state, Fail) << fen.str();
                    WDLScore expected = Bitbases::probe(wk, wp, bk, stm) ? (stm == White ? Win : Loss) : Draw;
                    ASSERT_EQ(wdl, expected) << fen.str();
                    ++compared;
                }
            }
    EXPECT_GT(compared, 100000);
}

// The colour-flipped position, and the board mirrored (left to right; for
// pawnless material also top to bottom and along the diagonal), probe alike.
TEST_F(TablebaseProbe, SymmetricPositionsAgree) {
    XorShiftRandom rng(0xF11B);
    for (const Material& m : shared_materials())
        for (int i = 0; i < 120; ++i) {
            std::string fen = random_fen(m.white, m.black, Color(i & 1), rng);
            Probe p = probe(fen);
            ASSERT_NE(p.wdlState, Fail) << fen;

            std::vector<std::string> twins = {flipped_fen(fen), transformed_fen(fen, mirror_file)};
            if (m.white.find('P') == std::string::npos && m.black.find('P') == std::string::npos) {
                twins.push_back(transformed_fen(fen, mirror_rank));
                twins.push_back(transformed_fen(fen, transpose));
            }
            for (const std::string& twin : twins) {
                Probe q = probe(twin);
                ASSERT_EQ(q.wdl, p.wdl) << fen << " vs " << twin;
                ASSERT_EQ(q.dtz, p.dtz) << fen << " vs " << twin;
                ASSERT_EQ(q.dtzState == Fail, p.dtzState == Fail) << fen << " vs " << twin;
            }
        }
}

// Won, drawn or lost (ignoring the 50-move rule) is exactly the best result
// of the moves: the tables, the capture resolution and every table a capture
// or promotion leads into agree with each other.
TEST_F(TablebaseProbe, ResultIsTheBestResultOfTheMoves) {
    XorShiftRandom rng(0xC0FFEE);
    int checked = 0;
    for (const Material& m : shared_materials())
        for (int i = 0; i < 100; ++i) {
            std::string fen = random_fen(m.white, m.black, Color(i & 1), rng);
            PositionStore store;
            Position& pos = store.add(fen);
            ProbeState state;
            WDLScore wdl = probe_wdl(pos, &state);
            if (state == Fail) continue;  // a capture leads out of the shared tables

            LegalMoveList moves(pos);
            int best = moves.size() ? -2 : pos.checkers() ? -1 : 0;
            bool complete = true;
            StateInfo st;
            for (Move mv : moves) {
                pos.do_move(mv, st);
                ProbeState childState;
                int child = -sign_of(probe_wdl(pos, &childState));
                pos.undo_move(mv);
                if (childState == Fail) complete = false;
                best = std::max(best, child);
            }
            if (!complete) continue;
            ASSERT_EQ(sign_of(wdl), best) << fen;
            ++checked;
        }
    EXPECT_GT(checked, 3000);
}

// Without pawns, a win that does not zero at once is one ply longer than the
// quickest non-capture to a lost position. Tables stored in moves round both
// distances down by up to a ply, so the stored values differ by 0 to 2. With
// pawns the loser's own pawn moves blur the count.
TEST_F(TablebaseProbe, DistanceToZeroCountsDownAlongTheBestMove) {
    XorShiftRandom rng(0xD72);
    int checked = 0;
    for (const Material& m : shared_materials())
        for (int i = 0; i < 150 && (m.white + m.black).find('P') == std::string::npos; ++i) {
            std::string fen = random_fen(m.white, m.black, Color(i & 1), rng);
            PositionStore store;
            Position& pos = store.add(fen);
            ProbeState state;
            if (probe_wdl(pos, &state) != Win || state == Fail) continue;
            int dtz = probe_dtz(pos, &state);
            if (state == Fail || state == ZeroingBestMove) continue;

            int quickest = 1000;
            StateInfo st;
            for (Move mv : LegalMoveList(pos)) {
                if (pos.capture(mv) || type_of(pos.moved_piece(mv)) == Pawn) continue;
                pos.do_move(mv, st);
                ProbeState s;
                if (probe_wdl(pos, &s) == Loss) quickest = std::min(quickest, -probe_dtz(pos, &s));
                pos.undo_move(mv);
            }
            ASSERT_LT(quickest, 1000) << fen;
            ASSERT_GE(dtz - quickest, 0) << fen << " dtz " << dtz << " next " << quickest;
            ASSERT_LE(dtz - quickest, 2) << fen << " dtz " << dtz << " next " << quickest;
            ++checked;
        }
    EXPECT_GT(checked, 500);
}

TEST_F(TablebaseProbe, MateAndStalemateOnTheBoard) {
    Probe mated = probe("7k/6Q1/6K1/8/8/8/8/8 b - - 0 1");
    EXPECT_EQ(mated.wdl, Loss);
    EXPECT_EQ(mated.wdlState, Ok);
    EXPECT_EQ(mated.dtz, -1);

    Probe stalemate = probe("7k/5Q2/6K1/8/8/8/8/8 b - - 0 1");
    EXPECT_EQ(stalemate.wdl, Draw);
    EXPECT_EQ(stalemate.dtz, 0);
}

TEST_F(TablebaseProbe, CapturesAreResolvedBeforeTheTable) {
    // The only legal move takes the rook: the table is not needed.
    Probe forced = probe("k7/1R6/8/8/8/8/8/7K b - - 0 1");
    EXPECT_EQ(forced.wdl, Draw);
    EXPECT_EQ(forced.wdlState, ZeroingBestMove);

    // Taking the undefended rook wins at once, so the zeroing move is best.
    Probe capture = probe("8/8/8/3k4/8/8/r7/R3K3 w - - 0 1");
    EXPECT_EQ(capture.wdl, Win);
    EXPECT_EQ(capture.wdlState, ZeroingBestMove);
    EXPECT_EQ(capture.dtz, 1);
    EXPECT_EQ(capture.dtzState, ZeroingBestMove);

    // Queening wins: a pawn move, so DTZ takes it as the zeroing best move.
    Probe promotion = probe("8/P7/8/8/8/8/8/k6K w - - 0 1");
    EXPECT_EQ(promotion.wdl, Win);
    EXPECT_EQ(promotion.dtz, 1);
    EXPECT_EQ(promotion.dtzState, ZeroingBestMove);
}

TEST_F(TablebaseProbe, DtzFileOfTheOtherSideToMove) {
    PositionStore store;
    // KRvK stores one side to move only: one of the two must be probed through
    // the other side's moves.
    ProbeState white = Ok, black = Ok;
    probe_table<Dtz>(store.add("8/8/8/3k4/8/8/8/R3K3 w - - 0 1"), &white, Win);
    probe_table<Dtz>(store.add("8/8/8/3k4/8/8/8/R3K3 b - - 0 1"), &black, Loss);
    EXPECT_TRUE((white == ChangeStm) != (black == ChangeStm)) << white << " " << black;

    // A symmetric pawnless table answers for both sides to move.
    for (const char* fen : {"8/8/3r4/3k4/8/8/8/R3K3 w - - 0 1", "8/8/3r4/3k4/8/8/8/R3K3 b - - 0 1"}) {
        ProbeState state = Ok;
        probe_table<Dtz>(store.add(fen), &state, Draw);
        EXPECT_EQ(state, Ok) << fen;
    }
}

TEST_F(TablebaseProbe, SingleValueSubTableAnswersEveryIndex) {
    // KNvK holds nothing but draws.
    XorShiftRandom rng(0x1717);
    for (int i = 0; i < 200; ++i) {
        std::string fen = random_fen("KN", "K", Color(i & 1), rng);
        PositionStore store;
        ProbeState state = Ok;
        EXPECT_EQ(probe_table<Wdl>(store.add(fen), &state), Draw) << fen;
        EXPECT_EQ(state, Ok);
    }
}

// Threads that start probing a fresh registry at once map each table once
// between them and all see the same values.
TEST_F(TablebaseProbe, ConcurrentFirstProbesAgree) {
    XorShiftRandom rng(0x7EAD);
    std::vector<std::string> fens;
    for (const Material& m : shared_materials())
        for (int i = 0; i < 8; ++i) fens.push_back(random_fen(m.white, m.black, Color(i & 1), rng));

    std::vector<int> expected;
    for (const std::string& fen : fens) {
        Probe p = probe(fen);
        expected.push_back(int(p.wdl) * 10000 + p.dtz);
    }

    register_tables(syzygy_dir());
    constexpr int ThreadCount = 4;
    std::vector<std::vector<int>> seen(ThreadCount);
    std::vector<std::thread> threads;
    for (int t = 0; t < ThreadCount; ++t)
        threads.emplace_back([&, t] {
            // Each thread walks the list from its own starting point.
            for (size_t k = 0; k < fens.size(); ++k) {
                const std::string& fen = fens[(k + size_t(t) * fens.size() / ThreadCount) % fens.size()];
                StateInfo st;
                Position pos;
                pos.set(fen, false, &st, nullptr);
                ProbeState s1, s2;
                int wdl = probe_wdl(pos, &s1);
                seen[size_t(t)].push_back(wdl * 10000 + probe_dtz(pos, &s2));
            }
        });
    for (auto& th : threads) th.join();

    for (int t = 0; t < ThreadCount; ++t)
        for (size_t k = 0; k < fens.size(); ++k) {
            size_t at = (k + size_t(t) * fens.size() / ThreadCount) % fens.size();
            ASSERT_EQ(seen[size_t(t)][k], expected[at]) << fens[at];
        }
}

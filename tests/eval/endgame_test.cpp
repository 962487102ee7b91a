// KPK bitbase, endgame functions and their registry.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "board/bitboard.h"
#include "board/position.h"
#include "eval/bitbase.h"
#include "eval/endgame.h"
#include "eval/tables.h"
#include "tablebases/tbprobe.h"

namespace {

struct Board {
    StateInfo si;
    Position pos;
    explicit Board(const std::string& fen) {
        init_tables();
        pos.set(fen, false, &si, nullptr);
    }
};

// The same position with files a-h reversed.
std::string mirror_fen(const std::string& fen) {
    std::istringstream ss(fen);
    std::string placement, rest;
    ss >> placement;
    std::getline(ss, rest);

    std::string out, rank;
    auto flush = [&] {
        std::string expanded;
        for (char c : rank)
            expanded += isdigit((unsigned char)c) ? std::string(size_t(c - '0'), '1') : std::string(1, c);
        std::reverse(expanded.begin(), expanded.end());
        std::string packed;
        int empty = 0;
        for (char c : expanded) {
            if (c == '1') {
                ++empty;
                continue;
            }
            if (empty) packed += char('0' + empty), empty = 0;
            packed += c;
        }
        if (empty) packed += char('0' + empty);
        out += packed;
        rank.clear();
    };
    for (char c : placement) {
        if (c == '/') {
            flush();
            out += '/';
        } else
            rank += c;
    }
    flush();
    return out + rest;
}

// Distinct from the colour of the side to move: a value is positive when
// the side with the pawn wins.
Value kpk_for_pawn_side(const std::string& fen) {
    Board b(fen);
    Color strong = b.pos.count<Pawn>(White) ? White : Black;
    Value v = Endgame<KPK>(strong)(b.pos);
    return b.pos.side_to_move() == strong ? v : -v;
}

struct KpkCase {
    const char* fen;
    bool win;
    const char* why;
};

// clang-format off
const KpkCase KpkCases[] = {
    {"5k2/1P6/3K4/8/8/8/8/8 w - - 0 1", true,  "promotes: b8 free and the black king four squares away"},
    {"k7/P7/1K6/8/8/8/8/8 b - - 0 1",   false, "black king stalemated in the corner"},
    {"8/1k6/8/8/P1K5/8/8/8 w - - 0 1",  false, "rook pawn: the black king reaches a8"},
    {"8/1k6/8/8/P1K5/8/8/8 b - - 0 1",  false, "rook pawn: the black king reaches a8"},
    {"7k/1K6/8/P7/8/8/8/8 b - - 0 1",   true,  "rook pawn with the white king controlling a8"},
    {"4k3/8/3K4/8/4P3/8/8/8 b - - 0 1", true,  "white king on a key square of the e4 pawn"},
    {"4k3/8/3K4/8/4P3/8/8/8 w - - 0 1", true,  "white king on a key square of the e4 pawn"},
    {"8/8/4k3/4P3/4K3/8/8/8 w - - 0 1", false, "black king in front of the pawn keeps the opposition"},
    {"8/8/4k3/4P3/4K3/8/8/8 b - - 0 1", false, "king behind its fifth-rank pawn is too slow"},
    {"4k3/4P3/4K3/8/8/8/8/8 b - - 0 1", false, "stalemate in front of the pawn"},
    {"k7/8/8/8/8/8/7P/K7 w - - 0 1",    true,  "the black king is outside the square of the pawn"},
    {"k7/8/8/8/8/8/7P/K7 b - - 0 1",    true,  "the double push keeps the pawn out of reach"},
    {"8/8/8/8/8/8/kP6/7K b - - 0 1",    false, "the black king takes the unguarded pawn"},
    {"8/8/8/8/8/8/kP6/7K w - - 0 1",    true,  "the pawn pushes away from the black king"},
};
// clang-format on

} // namespace

class EndgameTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { init_tables(); }
};

TEST_F(EndgameTest, KpkKnownPositions) {
    for (const KpkCase& c : KpkCases) {
        Value v = kpk_for_pawn_side(c.fen);
        if (c.win)
            EXPECT_GT(v, KnownWinValue) << c.fen << ": " << c.why;
        else
            EXPECT_EQ(v, 0) << c.fen << ": " << c.why;
    }
}

// Only normalised pawns have an index: anything else is no win rather than
// a read past the table.
TEST_F(EndgameTest, KpkProbeOutsideTheNormalisedHalf) {
    for (Square p : {SqA1, SqD1, SqB8, SqD8, SqE4, SqH7})
        for (Color stm : {White, Black}) EXPECT_FALSE(Bitbases::probe(SqA1, p, SqH8, stm)) << int(p);
    // The same kings with a pawn inside the half still answer
    EXPECT_TRUE(Bitbases::probe(SqD6, SqB7, SqF8, White));
}

// The stored orientation must not matter: the colour-flipped and the
// file-mirrored position have the same verdict.
TEST_F(EndgameTest, KpkSymmetries) {
    for (const KpkCase& c : KpkCases) {
        Value v = kpk_for_pawn_side(c.fen);
        Value mirrored = kpk_for_pawn_side(mirror_fen(c.fen));

        Board flipped(c.fen);
        flipped.pos.flip();
        Value f = kpk_for_pawn_side(flipped.pos.fen());

        EXPECT_EQ(v, mirrored) << c.fen;
        EXPECT_EQ(v, f) << c.fen;
    }
}

TEST_F(EndgameTest, KpkWinValueGrowsWithThePawnsRank) {
    // White to move, kings far from each other; the pawn runs in every case.
    EXPECT_EQ(Endgame<KPK>(White)(Board("k7/8/8/8/8/8/7P/K7 w - - 0 1").pos),
              KnownWinValue + PawnValueEg + 1);
    EXPECT_EQ(Endgame<KPK>(White)(Board("k7/7P/8/8/8/8/8/K7 w - - 0 1").pos),
              KnownWinValue + PawnValueEg + 6);
    // The same from Black's side, with Black's pawn on its fifth rank.
    EXPECT_EQ(Endgame<KPK>(Black)(Board("K7/8/8/8/7p/8/8/k7 b - - 0 1").pos),
              KnownWinValue + PawnValueEg + 4);
    EXPECT_EQ(Endgame<KPK>(Black)(Board("K7/8/8/8/7p/8/8/k7 w - - 0 1").pos),
              -(KnownWinValue + PawnValueEg + 4));
}

namespace {

bool kpk_invalid(Color stm, Square wk, Square bk, Square p) {
    return distance(wk, bk) <= 1 || wk == p || bk == p || (stm == White && (PawnAttacks[White][p] & bk));
}

bool kpk_win(Color stm, Square wk, Square bk, Square p) { return Bitbases::probe(wk, p, bk, stm); }

} // namespace

// Every stored bit must agree with its successors: White wins when some move
// wins (or the pawn queens safely), Black loses when every move loses.
TEST_F(EndgameTest, KpkBitbaseIsConsistentWithItsSuccessors) {
    int wins = 0, valid = 0;
    for (Square p = SqA2; p <= SqD7; ++p) {
        if (file_of(p) > FileD) continue;
        for (Square wk = SqA1; wk <= SqH8; ++wk)
            for (Square bk = SqA1; bk <= SqH8; ++bk)
                for (Color stm : {White, Black}) {
                    bool win = kpk_win(stm, wk, bk, p);
                    if (kpk_invalid(stm, wk, bk, p)) {
                        ASSERT_FALSE(win) << "invalid index set";
                        continue;
                    }
                    ++valid;
                    wins += win;

                    bool expected;
                    if (stm == White) {
                        Square promo = p + North;
                        expected = rank_of(p) == Rank7 && wk != promo &&
                                   (distance(bk, promo) > 1 || distance(wk, promo) == 1);
                        Bitboard b = PseudoAttacks[King][wk];
                        while (b) {
                            Square to = pop_lsb(&b);
                            expected |= !kpk_invalid(Black, to, bk, p) && kpk_win(Black, to, bk, p);
                        }
                        if (rank_of(p) < Rank7 && !kpk_invalid(Black, wk, bk, p + North))
                            expected |= kpk_win(Black, wk, bk, p + North);
                        if (rank_of(p) == Rank2 && p + North != wk && p + North != bk &&
                            !kpk_invalid(Black, wk, bk, p + 2 * North))
                            expected |= kpk_win(Black, wk, bk, p + 2 * North);
                    } else {
                        Bitboard moves = PseudoAttacks[King][bk];
                        bool stalemate = !(moves & ~(PseudoAttacks[King][wk] | PawnAttacks[White][p]));
                        bool takes = moves & p & ~PseudoAttacks[King][wk];
                        expected = !stalemate && !takes;
                        while (moves) {
                            Square to = pop_lsb(&moves);
                            if (!kpk_invalid(White, wk, to, p)) expected &= kpk_win(White, wk, to, p);
                        }
                    }
                    EXPECT_EQ(win, expected) << "stm " << stm << " wk " << wk << " bk " << bk << " p " << p;
                }
    }
    // Most KPK positions are wins; a sanity bound against an empty or full table.
    EXPECT_GT(wins, valid / 2);
    EXPECT_LT(wins, valid);
}

namespace {

std::string kpk_fen(Color stm, Square wk, Square bk, Square p) {
    std::string board(64, ' ');
    board[wk] = 'K';
    board[bk] = 'k';
    board[p] = 'P';
    std::string fen;
    for (int r = 7; r >= 0; --r) {
        int empty = 0;
        for (int f = 0; f < 8; ++f) {
            char c = board[8 * r + f];
            if (c == ' ') {
                ++empty;
                continue;
            }
            if (empty) fen += char('0' + empty), empty = 0;
            fen += c;
        }
        if (empty) fen += char('0' + empty);
        if (r) fen += '/';
    }
    return fen + (stm == White ? " w - - 0 1" : " b - - 0 1");
}

} // namespace

// An independent oracle: the win/draw/loss tables agree with every bit.
TEST_F(EndgameTest, KpkBitbaseAgreesWithTablebases) {
    const std::string dir = std::string(VOREL_SHARED_DIR) + "/syzygy";
    if (!std::ifstream(dir + "/KPvK.rtbw")) GTEST_SKIP() << "no KPvK table in " << dir;
    Tablebases::init(dir);
    if (Tablebases::MaxCardinality < 3) GTEST_SKIP() << "tables in " << dir << " not registered";

    int mismatches = 0, probed = 0;
    for (Square p = SqA2; p <= SqD7; ++p) {
        if (file_of(p) > FileD) continue;
        for (Square wk = SqA1; wk <= SqH8; ++wk)
            for (Square bk = SqA1; bk <= SqH8; ++bk)
                for (Color stm : {White, Black}) {
                    if (kpk_invalid(stm, wk, bk, p)) continue;
                    StateInfo st;
                    Position pos;
                    pos.set(kpk_fen(stm, wk, bk, p), false, &st, nullptr);
                    Tablebases::ProbeState state;
                    Tablebases::WDLScore wdl = Tablebases::probe_wdl(pos, &state);
                    ASSERT_NE(state, Tablebases::Fail) << pos.fen();
                    ++probed;
                    bool tbWin = stm == White ? wdl > Tablebases::Draw : wdl < Tablebases::Draw;
                    if (tbWin != kpk_win(stm, wk, bk, p) && ++mismatches <= 10)
                        ADD_FAILURE() << pos.fen() << ": tables say " << int(wdl);
                }
    }
    EXPECT_GT(probed, 150000);
    EXPECT_EQ(mismatches, 0) << "of " << probed;
    Tablebases::init("");
}

TEST_F(EndgameTest, KMaterialK) {
    struct Case {
        const char* fen;
        Color strong;
        Value expected;
    };
    // clang-format off
    const Case cases[] = {
        // Rook: E(e5) 28 + C(e1, e5) 60 + 1276 + known win.
        {"8/8/8/4k3/8/8/8/R3K3 w - - 0 1", White, 11364},
        {"8/8/8/4k3/8/8/8/R3K3 b - - 0 1", White, -11364},
        {"r3k3/8/8/8/4K3/8/8/8 w - - 0 1", Black, -11364},
        // Stalemated bare king to move.
        {"k7/8/1Q6/8/8/8/8/7K b - - 0 1", White, 0},
        // A lone minor piece cannot mate.
        {"8/8/8/4k3/8/8/8/N3K3 w - - 0 1", White, 0},
        {"8/8/8/4k3/8/8/8/B3K3 b - - 0 1", White, 0},
        // Dark bishop, a-pawn (a8 is light): draw with the king near a8...
        {"8/1k6/8/P7/8/8/8/2B1K3 w - - 0 1", White, 0},
        // ... and only E(e3) 45 + C(e1, e3) 100 when it is farther away.
        {"8/8/8/P7/8/4k3/8/2B1K3 w - - 0 1", White, 145},
        {"8/8/8/P7/8/4k3/8/2B1K3 b - - 0 1", White, -145},
        // Light bishop controls a8: E(b7) 84 + C(e1, b7) 20 + 825 + 208 + known win.
        {"8/1k6/8/P7/8/8/8/3BK3 w - - 0 1", White, 11137},
        // Bishops of both colours: 84 + 20 + 1650 + known win.
        {"8/1k6/8/8/8/8/8/2BBK3 w - - 0 1", White, 11754},
        // Knight and pawn: E(b7) 84 + C(e1, b7) 20 + 208 + 781 + known win.
        {"8/1k6/8/8/8/8/P7/1N2K3 w - - 0 1", White, 11093},
        // The cap.
        {"8/8/6k1/8/8/8/8/QQQQK3 w - - 0 1", White, 19552},
        {"8/8/6k1/8/8/8/8/QQQQK3 b - - 0 1", White, -19552},
    };
    // clang-format on
    for (const Case& c : cases)
        EXPECT_EQ(Endgame<KMaterialK>(c.strong)(Board(c.fen).pos), c.expected) << c.fen;
}

TEST_F(EndgameTest, EvaluationFunctions) {
    struct Case {
        const char* fen;
        std::unique_ptr<EndgameBase<Value>> f;
        Value expected;
    };
    Case cases[] = {
        {"4k3/8/8/8/8/8/8/1NN1K3 w - - 0 1", std::make_unique<Endgame<KNNK>>(White), 0},
        // Dark bishop: h8 is the right corner, a8 the wrong one.
        {"7k/8/5K2/8/8/8/8/1NB5 w - - 0 1", std::make_unique<Endgame<KBNK>>(White), 13660 + 420 * 7 - 40},
        {"k7/8/2K5/8/8/8/8/1NB5 w - - 0 1", std::make_unique<Endgame<KBNK>>(White), 13660 - 40},
        {"k7/8/2K5/8/8/8/8/1N1B4 w - - 0 1", std::make_unique<Endgame<KBNK>>(White), 13660 + 420 * 7 - 40},
        {"k7/8/2K5/8/8/8/8/1N1B4 b - - 0 1", std::make_unique<Endgame<KBNK>>(White), -(13660 + 420 * 7 - 40)},
        // Rook against pawn: the king stops the pawn...
        {"8/8/8/8/4p3/k7/4K3/7R w - - 0 1", std::make_unique<Endgame<KRKP>>(White), 1378},
        // ... the black king is far from pawn and rook...
        {"k7/8/8/8/4p3/8/8/3R3K w - - 0 1", std::make_unique<Endgame<KRKP>>(White), 1377},
        {"k7/8/8/8/4p3/8/8/3R3K b - - 0 1", std::make_unique<Endgame<KRKP>>(White), -1377},
        // ... the pawn is supported and the white king far away...
        {"R6K/8/8/8/8/3kp3/8/8 b - - 0 1", std::make_unique<Endgame<KRKP>>(White), -40},
        // ... or a race: 200 - 8 * (2 - 1 - 2).
        {"R7/8/8/8/5K2/3kp3/8/8 w - - 0 1", std::make_unique<Endgame<KRKP>>(White), 208},
        {"7R/8/8/8/8/8/1b6/k1K5 w - - 0 1", std::make_unique<Endgame<KRKB>>(White), 90},
        {"8/8/8/4K3/8/3k4/8/1b5R b - - 0 1", std::make_unique<Endgame<KRKB>>(White), -45},
        {"k7/2K5/8/4R3/8/8/8/7n w - - 0 1", std::make_unique<Endgame<KRKN>>(White), 210},
        // Rook pawn on the seventh with its king beside it...
        {"7Q/8/8/4K3/8/8/pk6/8 w - - 0 1", std::make_unique<Endgame<KQKP>>(White), 80},
        // ... but a centre pawn loses.
        {"7Q/8/8/4K3/8/8/2kp4/8 w - - 0 1", std::make_unique<Endgame<KQKP>>(White), 2554},
        {"k7/8/2K5/8/3Q4/8/8/7r w - - 0 1", std::make_unique<Endgame<KQKR>>(White), 1492},
        {"K7/8/2k5/8/3q4/8/8/7R w - - 0 1", std::make_unique<Endgame<KQKR>>(Black), -1492},
        {"k7/8/2K5/8/8/8/4p3/3NN3 w - - 0 1", std::make_unique<Endgame<KNNKP>>(White), 328},
    };
    for (const Case& c : cases) EXPECT_EQ((*c.f)(Board(c.fen).pos), c.expected) << c.fen;
}

TEST_F(EndgameTest, ScalingFunctions) {
    struct Case {
        const char* fen;
        std::unique_ptr<EndgameBase<ScaleFactor>> f;
        int expected;
    };
    Case cases[] = {
        // Rook and pawn against rook: rook in front of the a-pawn, rook behind.
        {"R7/P5k1/8/1K6/8/8/8/r7 w - - 0 1", std::make_unique<Endgame<KRPKR>>(White), 0},
        // Philidor's defence.
        {"4k3/8/1r6/8/3KP3/8/8/7R w - - 0 1", std::make_unique<Endgame<KRPKR>>(White), 0},
        {"7r/8/8/3kp3/8/1R6/8/4K3 b - - 0 1", std::make_unique<Endgame<KRPKR>>(Black), 0},
        // King and rook escort the pawn on the seventh.
        {"8/3KP3/8/8/8/8/r3R3/7k w - - 0 1", std::make_unique<Endgame<KRPKR>>(White), 126},
        {"8/8/8/3k4/8/3KP3/8/r6R w - - 0 1", std::make_unique<Endgame<KRPKR>>(White), 255},
        // Rook pawn on the fifth with a bishop of its colour.
        {"k7/2b5/8/P7/8/8/1K6/7R w - - 0 1", std::make_unique<Endgame<KRPKB>>(White), 24},
        {"k7/2b5/8/1P6/8/8/1K6/7R w - - 0 1", std::make_unique<Endgame<KRPKB>>(White), 255},
        // Two pawns against one, no passer, the king in front of both.
        {"8/6k1/6p1/6P1/5P2/8/r7/4K2R w - - 0 1", std::make_unique<Endgame<KRPPKRP>>(White), 28},
        {"8/6k1/6p1/6P1/P7/8/r7/4K2R w - - 0 1", std::make_unique<Endgame<KRPPKRP>>(White), 255},
        // Rook pawns with the king in front.
        {"8/8/8/k7/8/P7/P7/6K1 w - - 0 1", std::make_unique<Endgame<KPawnsK>>(White), 0},
        {"8/8/8/k7/8/1P6/P7/6K1 w - - 0 1", std::make_unique<Endgame<KPawnsK>>(White), 255},
        // Bishop and pawn against bishop.
        {"2b4k/8/8/8/4P3/8/8/2B1K3 w - - 0 1", std::make_unique<Endgame<KBPKB>>(White), 0},
        {"5b1k/8/8/8/4P3/8/8/2B1K3 w - - 0 1", std::make_unique<Endgame<KBPKB>>(White), 255},
        {"5b2/8/4k3/8/4P3/8/8/2B1K3 w - - 0 1", std::make_unique<Endgame<KBPKB>>(White), 0},
        {"5b2/4k3/8/8/4P3/8/8/2B1K3 w - - 0 1", std::make_unique<Endgame<KBPKB>>(White), 255},
        // Bishop and pawn against knight.
        {"8/8/4k3/8/4P3/8/8/2B1K1n1 w - - 0 1", std::make_unique<Endgame<KBPKN>>(White), 0},
        {"8/4k3/8/8/4P3/8/8/2B1K1n1 w - - 0 1", std::make_unique<Endgame<KBPKN>>(White), 255},
        // Two pawns against opposite bishops: doubled pawns, then connected ones.
        {"2b5/8/4k3/4P3/4P3/8/8/2B1K3 w - - 0 1", std::make_unique<Endgame<KBPPKB>>(White), 0},
        {"2b5/4k3/8/4P3/4P3/8/8/2B1K3 w - - 0 1", std::make_unique<Endgame<KBPPKB>>(White), 255},
        {"8/6b1/3k4/3P4/4P3/8/8/3BK3 w - - 0 1", std::make_unique<Endgame<KBPPKB>>(White), 0},
        // Wrong bishop for the rook pawn.
        {"1k6/8/8/P7/8/8/8/2B1K3 w - - 0 1", std::make_unique<Endgame<KBPawnsK>>(White), 0},
        {"1k6/8/8/P7/8/8/8/3BK3 w - - 0 1", std::make_unique<Endgame<KBPawnsK>>(White), 255},
        // Blocked b-pawns with the defending king in the corner.
        {"k7/1p6/1P6/8/8/8/8/2B1K3 w - - 0 1", std::make_unique<Endgame<KBPawnsK>>(White), 0},
        {"7k/1p6/1P6/8/8/8/8/2B1K3 w - - 0 1", std::make_unique<Endgame<KBPawnsK>>(White), 255},
        // Queen against rook: the king beside a pawn of the fortress.
        {"7k/6p1/5r2/8/8/8/8/3QK3 w - - 0 1", std::make_unique<Endgame<KQKRPawns>>(White), 0},
        {"8/8/8/pk6/8/5r2/8/3QK3 w - - 0 1", std::make_unique<Endgame<KQKRPawns>>(White), 255},
        // One pawn each: the rook pawn alone draws, a supported one wins.
        {"k7/7p/8/P7/8/8/8/7K w - - 0 1", std::make_unique<Endgame<KPKP>>(White), 0},
        {"7k/1K5p/8/P7/8/8/8/8 w - - 0 1", std::make_unique<Endgame<KPKP>>(White), 255},
        {"7k/7p/8/4P3/8/8/8/K7 w - - 0 1", std::make_unique<Endgame<KPKP>>(White), 255},
    };
    for (const Case& c : cases) EXPECT_EQ(int((*c.f)(Board(c.fen).pos)), c.expected) << c.fen;
}

namespace {

template <EndgameCode E, typename T = EndgameResult<E>> void expect_registered(const std::string& code) {
    for (Color c : {White, Black}) {
        StateInfo st;
        Position pos;
        pos.set(code, c, &st);
        const EndgameBase<T>* f = Endgames::probe<T>(pos.material_key());
        ASSERT_NE(f, nullptr) << code;
        EXPECT_NE(dynamic_cast<const Endgame<E>*>(f), nullptr) << code;
        EXPECT_EQ(f->strongSide, c) << code;
        EXPECT_EQ(f->weakSide, ~c) << code;
    }
}

} // namespace

TEST_F(EndgameTest, RegistryHoldsEveryCodeForBothColours) {
    expect_registered<KPK>("KPK");
    expect_registered<KNNK>("KNNK");
    expect_registered<KBNK>("KBNK");
    expect_registered<KRKP>("KRKP");
    expect_registered<KRKB>("KRKB");
    expect_registered<KRKN>("KRKN");
    expect_registered<KQKP>("KQKP");
    expect_registered<KQKR>("KQKR");
    expect_registered<KNNKP>("KNNKP");
    expect_registered<KRPKR>("KRPKR");
    expect_registered<KRPKB>("KRPKB");
    expect_registered<KBPKB>("KBPKB");
    expect_registered<KBPKN>("KBPKN");
    expect_registered<KBPPKB>("KBPPKB");
    expect_registered<KRPPKRP>("KRPPKRP");

    EXPECT_EQ(Endgames::maps.first.size(), 18u);
    EXPECT_EQ(Endgames::maps.second.size(), 12u);
}

TEST_F(EndgameTest, RegistryFindsTheSideWithTheMaterial) {
    // Only the counts matter, not the squares or the side to move.
    EXPECT_EQ(
        Endgames::probe<Value>(Board("8/8/2k5/8/5r2/8/1P6/4K3 b - - 0 1").pos.material_key())->strongSide,
        Black);
    EXPECT_EQ(
        Endgames::probe<Value>(Board("8/8/2k5/8/5R2/8/1p6/4K3 b - - 0 1").pos.material_key())->strongSide,
        White);
    EXPECT_EQ(Endgames::probe<ScaleFactor>(Board("8/8/2k5/8/5r2/4p3/8/R3K3 w - - 0 1").pos.material_key())
                  ->strongSide,
              Black);
    // Evaluation and scaling keys never mix, and other material is absent.
    EXPECT_EQ(Endgames::probe<ScaleFactor>(Board("8/8/2k5/8/5r2/8/1P6/4K3 b - - 0 1").pos.material_key()),
              nullptr);
    EXPECT_EQ(Endgames::probe<Value>(Board(StartFen).pos.material_key()), nullptr);
    EXPECT_EQ(Endgames::probe<ScaleFactor>(Board(StartFen).pos.material_key()), nullptr);
}

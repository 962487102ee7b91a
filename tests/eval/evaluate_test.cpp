// The classical evaluation: colour symmetry over many positions, the known
// endgame and lazy paths, the clamp, and the trace report.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "board/bitboard.h"
#include "board/movegen.h"
#include "eval/evaluate.h"
#include "eval/material.h"
#include "eval/nnue/evaluate_nnue.h"
#include "eval/nnue/test_network.h"
#include "eval/pawns.h"
#include "eval_env.h"
#include "search/thread.h"

namespace {

// Openings, middlegames and endgames, several with a specialised evaluation
// or scaling function, and a Chess960 start with bishops in the corners.
const char* const Seeds[] = {
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
    "r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R w KQkq - 4 4",
    "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
    "r1bq1rk1/pp2bppp/2n1pn2/3p4/2PP4/2N1PN2/PP3PPP/R2QKB1R w KQ - 0 8",
    "2r3k1/pp3ppp/4p3/3pP3/3P4/P4N2/1P3PPP/2R3K1 w - - 0 25",
    "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
    "rnbqkbnr/pppppppp/8/8/8/8/8/4K3 w kq - 0 1",
    "r4rk1/1pp1qppp/p1np1n2/2b1p1B1/2B1P1b1/P1NP1N2/1PP1QPPP/R4RK1 w - - 0 10",
    "8/8/4k3/8/2K5/3R4/8/8 w - - 0 1",
    "8/8/8/4k3/8/8/4P3/4K3 w - - 0 1",
    "8/8/8/3k4/8/8/8/KBN5 w - - 0 1",
    "8/8/3k4/8/8/2KQ4/8/3r4 w - - 0 1",
    "8/5k2/8/4P3/3K4/8/4R3/6r1 w - - 0 1",
    "8/4kp2/8/4b3/3B4/5P2/4K3/8 w - - 0 1",
    "6k1/5ppp/8/8/8/8/5PPP/6K1 w - - 0 1",
    "8/8/8/3k4/8/2N5/1N6/4K3 b - - 0 1",
    "8/6p1/2k5/8/8/3Q4/3K4/3r4 w - - 0 1",
    "4k3/pppppppp/8/8/8/8/PPPPPPPP/4K3 w - - 0 1",
    "bqnbrkrn/pppppppp/8/8/8/8/PPPPPPPP/BQNBRKRN w - - 0 1",
};

struct Sample {
    std::string fen;
    bool chess960;
};

// Deterministic random games from every seed.
std::vector<Sample> sample_positions() {
    std::vector<Sample> out;
    XorShiftRandom rng(20240611);
    PositionStore store;

    for (const char* seed : Seeds) {
        const bool chess960 = std::string(seed).rfind("bqnb", 0) == 0;
        out.push_back({seed, chess960});

        for (int game = 0; game < 4; ++game) {
            std::deque<StateInfo> states;
            Position& pos = store.add(seed, chess960);
            for (int ply = 0; ply < 24; ++ply) {
                LegalMoveList moves(pos);
                if (!moves.size()) break;
                const Move m = moves.begin()[rng.rand<unsigned>() % moves.size()];
                states.emplace_back();
                pos.do_move(m, states.back());
                out.push_back({pos.fen(), chess960});
            }
        }
    }
    return out;
}

Score term_total(int term) { return Trace::scores[term][White] - Trace::scores[term][Black]; }

TEST(Evaluate, ColourFlipGivesTheSameValue) {
    Thread* th = eval_thread();
    th->contemptScore = ScoreZero;

    const std::vector<Sample> samples = sample_positions();
    ASSERT_GE(samples.size(), 300u);

    int specialised = 0;
    PositionStore store;
    for (const Sample& s : samples) {
        Position& pos = store.add(s.fen, s.chess960);
        Position& flipped = store.flipped_copy(pos);

        const Value v = Eval::evaluate(pos);
        EXPECT_EQ(v, Eval::evaluate(flipped)) << s.fen << "\nflipped: " << flipped.fen();
        EXPECT_LE(std::abs(v), TbWinInMaxPly - 1) << s.fen;

        specialised += Material::probe(pos)->hasEvalFunction();
    }
    // The sample must reach the endgame functions too
    EXPECT_GE(specialised, 10);
}

TEST(Evaluate, SpecialisedEndgameReplacesEverythingWithoutTempo) {
    eval_thread()->contemptScore = ScoreZero;
    PositionStore store;
    for (const char* fen : {"8/8/4k3/8/2K5/3R4/8/8 w - - 0 1", "8/8/4k3/8/2K5/3R4/8/8 b - - 0 1",
                            "8/8/8/4k3/8/8/4P3/4K3 b - - 0 1", "8/8/8/3k4/8/8/8/KBN5 w - - 0 1"}) {
        const Position& pos = store.add(fen);
        Material::Entry* me = Material::probe(pos);
        ASSERT_TRUE(me->hasEvalFunction()) << fen;
        EXPECT_EQ(Eval::evaluate(pos), me->evaluate(pos)) << fen;
    }
}

TEST(Evaluate, ResultIsClampedInsideTablebaseWins) {
    eval_thread()->contemptScore = ScoreZero;
    PositionStore store;
    // The most material a game can give one side, against a bare king.
    const char* fen = "k7/pp6/8/8/8/8/QQQQQQQQ/QRRBBNNK w - - 0 1";
    std::string why;
    ASSERT_TRUE(Position::validate_fen(fen, false, why)) << why;
    const Position& pos = store.add(fen);
    const Value v = Eval::evaluate(pos);
    EXPECT_LE(std::abs(v), TbWinInMaxPly - 1);
}

TEST(Trace, InCheckGivesOnlyTheVerdict) {
    PositionStore store;
    EXPECT_EQ(Eval::trace(store.add("4k3/8/8/8/8/8/4r3/4K3 w - - 0 1")), "Final evaluation: none (in check)");
}

TEST(Trace, StartPositionReport) {
    PositionStore store;
    const std::string report = Eval::trace(store.add(StartFen));

    std::vector<std::string> lines;
    std::istringstream is(report);
    for (std::string line; std::getline(is, line);) lines.push_back(line);

    ASSERT_EQ(lines.size(), 22u) << report;
    EXPECT_EQ(lines[0], "     Term    |    White    |    Black    |    Total   ");
    EXPECT_EQ(lines[1], "             |   MG    EG  |   MG    EG  |   MG    EG ");
    EXPECT_EQ(lines[2], " ------------+-------------+-------------+------------");
    EXPECT_EQ(lines[16], lines[2]);

    const char* const labels[] = {"    Material | ", "   Imbalance | ", "       Pawns | ", "     Knights | ",
                                  "     Bishops | ", "       Rooks | ", "      Queens | ", "    Mobility | ",
                                  " King safety | ", "     Threats | ", "      Passed | ", "       Space | ",
                                  "    Winnable | ", "       Total | "};
    for (int i = 0; i < 14; ++i) {
        const std::string& line = lines[i < 13 ? 3 + i : 17];
        EXPECT_EQ(line.rfind(labels[i], 0), 0u) << line;
        // label, three columns of two width-5 numbers separated by " | "
        EXPECT_EQ(line.size(), 15u + 11 + 3 + 11 + 3 + 11) << line;
        const bool whiteOnly = i == 0 || i == 1 || i == 12 || i == 13;
        EXPECT_EQ(line.substr(15, 25) == " ----  ---- |  ----  ----", whiteOnly) << line;
        // A symmetric position nets out to zero in every term
        EXPECT_EQ(line.substr(line.size() - 11), " 0.00  0.00") << line;
    }

    EXPECT_EQ(lines[3], "    Material |  ----  ---- |  ----  ---- |  0.00  0.00");
    EXPECT_EQ(lines[5], "       Pawns |  0.38 -0.08 |  0.38 -0.08 |  0.00  0.00");
    EXPECT_EQ(lines[18], "");
    EXPECT_EQ(lines[19], "Classical evaluation: 0.13 (white side)");
    EXPECT_EQ(lines[20], "");
    EXPECT_EQ(lines[21], "Final evaluation:     0.13 (white side)");
    EXPECT_EQ(report.substr(report.size() - 41), "\nFinal evaluation:     0.13 (white side)\n");
}

TEST(Trace, TermsAddUpToTheTotalAndTheEvaluation) {
    Thread* th = eval_thread();
    const std::vector<Sample> samples = sample_positions();
    PositionStore store;
    int checked = 0;

    for (size_t i = 0; i < samples.size(); i += 3) {
        const Position& pos = store.add(samples[i].fen, samples[i].chess960);
        if (pos.checkers() || Material::probe(pos)->hasEvalFunction()) continue;

        th->contemptScore = make_score(49, 24);
        const std::string report = Eval::trace(pos);
        EXPECT_EQ(th->contemptScore, ScoreZero);

        Score sum = ScoreZero;
        for (int t = Pawn; t < Trace::TotalTerm; ++t) sum += term_total(t);
        EXPECT_EQ(sum, Trace::scores[Trace::TotalTerm][White]) << samples[i].fen;

        for (int t : {Trace::MaterialTerm, Trace::ImbalanceTerm, Trace::WinnableTerm, Trace::TotalTerm})
            EXPECT_EQ(Trace::scores[t][Black], ScoreZero);

        // The total is the score before the blend; the evaluation is its blend
        // plus the tempo, seen from the side to move
        const Value v = Eval::evaluate(pos);
        const Value white = pos.side_to_move() == White ? v - Eval::Tempo : -(v - Eval::Tempo);
        const int phase = Material::probe(pos)->gamePhase();
        const Score total = Trace::scores[Trace::TotalTerm][White];
        const int blended = (mg_value(total) * phase + eg_value(total) * (128 - phase)) / 128;
        EXPECT_LE(std::abs(blended - white), 1) << samples[i].fen;

        // Classical and final lines agree when the network is off
        const size_t c = report.find("Classical evaluation: ");
        const size_t f = report.find("Final evaluation:     ");
        ASSERT_NE(c, std::string::npos);
        ASSERT_NE(f, std::string::npos);
        EXPECT_EQ(report.substr(c + 22, report.find('\n', c) - c - 22),
                  report.substr(f + 22, report.find('\n', f) - f - 22));
        ++checked;
    }
    EXPECT_GE(checked, 50);
}

TEST(Trace, FarFromBalanceSkipsTheFineTermsButNotTheScaling) {
    PositionStore store;
    Eval::trace(store.add("rnbqkbnr/pppppppp/8/8/8/8/4P3/4K3 w kq - 0 1"));

    for (int t : {int(Knight), int(Bishop), int(Rook), int(Queen), int(King), int(Trace::MobilityTerm),
                  int(Trace::ThreatTerm), int(Trace::PassedTerm), int(Trace::SpaceTerm)}) {
        EXPECT_EQ(Trace::scores[t][White], ScoreZero) << t;
        EXPECT_EQ(Trace::scores[t][Black], ScoreZero) << t;
    }
    EXPECT_NE(Trace::scores[Trace::WinnableTerm][White], ScoreZero);
    EXPECT_EQ(term_total(Trace::MaterialTerm) + term_total(Trace::ImbalanceTerm) + term_total(Pawn) +
                  term_total(Trace::WinnableTerm),
              Trace::scores[Trace::TotalTerm][White]);
}

TEST(Trace, SpaceNeedsMaterialOnTheBoard) {
    PositionStore store;
    Eval::trace(store.add(StartFen));
    EXPECT_NE(Trace::scores[Trace::SpaceTerm][White], ScoreZero);

    Eval::trace(store.add("r1b1k2r/pppp1ppp/8/8/8/8/PPPP1PPP/R1B1K2R w KQkq - 0 1"));
    EXPECT_EQ(Trace::scores[Trace::SpaceTerm][White], ScoreZero);
    EXPECT_EQ(Trace::scores[Trace::SpaceTerm][Black], ScoreZero);
}

struct RookCase {
    const char* fen;
    int whiteMg, whiteEg, blackMg, blackEg;
};

TEST(Trace, RookFilesAndTrappedRooks) {
    const RookCase cases[] = {
        // h-file without pawns for White; only an enemy pawn on a-file for Black
        {"r3k3/1ppp4/8/8/8/8/PPPP4/4K2R w - - 0 1", 47, 26, 19, 6},
        // g1 rook boxed in by its own king on f1 with no castling left
        {"r3k3/pppppppp/8/8/8/8/PPPPPPPP/5KR1 w - - 0 1", -110, -26, 0, 0},
    };
    PositionStore store;
    for (const RookCase& c : cases) {
        Eval::trace(store.add(c.fen));
        EXPECT_EQ(Trace::scores[Rook][White], make_score(c.whiteMg, c.whiteEg)) << c.fen;
        EXPECT_EQ(Trace::scores[Rook][Black], make_score(c.blackMg, c.blackEg)) << c.fen;
    }
}

// A knight pinned to its king moves only along the pin line, which it never
// can: it counts zero squares, whatever lies around it.
TEST(Trace, PinnedKnightHasNoMobility) {
    PositionStore store;
    Eval::trace(store.add("4r2k/p7/8/8/8/8/P3N3/4K3 w - - 0 1"));
    EXPECT_EQ(Trace::scores[Trace::MobilityTerm][White], make_score(-62, -79));

    // Unpinned on the same square it counts its free squares (c1, c3, d4,
    // f4, g3, g1: six)
    Eval::trace(store.add("3r3k/p7/8/8/8/8/P3N3/4K3 w - - 0 1"));
    EXPECT_EQ(Trace::scores[Trace::MobilityTerm][White], make_score(21, 16));
}

// Rooks see through each other along their file: a1 counts a2-a8 and b1-g1
// (13 squares), a3 counts a1, a2, a4-a8 and b3-h3 (14 squares).
TEST(Trace, RooksSeeThroughEachOther) {
    PositionStore store;
    Eval::trace(store.add("7k/7p/3q4/8/8/R7/7P/R6K w - - 0 1"));
    EXPECT_EQ(Trace::scores[Trace::MobilityTerm][White], make_score(58 + 67, 170 + 175));
}

struct QueenCase {
    const char* fen;
    bool penalised;
};

// The queen term holds nothing but the penalty for a rook or bishop with a
// single piece between it and the queen.
TEST(Trace, QueenOnALineWithOnePieceBetween) {
    const QueenCase cases[] = {
        {"3rk3/8/8/3p4/8/8/8/3QK3 w - - 0 1", true},      // enemy pawn between
        {"3rk2q/8/8/8/8/8/3N4/3QK3 w - - 0 1", true},     // own knight pinned to the queen
        {"3rk3/8/8/8/3r4/8/8/3QK3 w - - 0 1", true},      // rook battery: the front rook is the piece
        {"1r2k3/8/8/4b3/8/2p5/8/Q3K3 w - - 0 1", true},   // bishop on the diagonal
        {"3rk3/8/3p4/3p4/8/8/8/3QK3 w - - 0 1", false},   // two pieces between
        {"3rk3/8/8/8/8/8/8/3QK3 w - - 0 1", false},       // nothing between: an attack, not a pin
        {"1r2k3/8/8/4r3/8/2p5/8/Q3K3 w - - 0 1", false},  // a rook does not pin along a diagonal
    };
    PositionStore store;
    for (const QueenCase& c : cases) {
        Eval::trace(store.add(c.fen));
        EXPECT_EQ(Trace::scores[Queen][White], c.penalised ? make_score(-56, -15) : ScoreZero) << c.fen;
    }
}

TEST(Trace, LowPassedPawnGetsOnlyItsRankBonus) {
    PositionStore store;
    Eval::trace(store.add("r3k3/8/8/8/8/P7/8/4K2R w - - 0 1"));
    EXPECT_EQ(Trace::scores[Trace::PassedTerm][White], make_score(16, 32));
    EXPECT_EQ(Trace::scores[Trace::PassedTerm][Black], ScoreZero);
}

// The network path: its value plus the tempo, with both caches untouched;
// the trace then adds the network line.
TEST(Evaluate, NetworkPathUsesOnlyTheNetwork) {
    eval_thread();
    std::istringstream net(Eval::NNUE::TestNetwork::make(7));
    ASSERT_TRUE(Eval::NNUE::load_eval("test.nnue", net));

    struct NetworkOn {
        NetworkOn() { Eval::useNNUE = true; }
        ~NetworkOn() { Eval::useNNUE = false; }
    } on;

    PositionStore store;
    Thread* th = eval_thread();
    for (const char* fen : {StartFen, "8/8/4k3/8/2K5/3R4/8/8 b - - 0 1", Seeds[2], Seeds[5]}) {
        const Position& pos = store.add(fen);
        Pawns::Entry* pe = th->pawnsTable[pos.pawn_key()];
        Material::Entry* me = th->materialTable[pos.material_key()];
        pe->key = pos.pawn_key() ^ 1;
        me->key = pos.material_key() ^ 1;

        const Value nn = Eval::NNUE::evaluate(pos);
        EXPECT_EQ(Eval::evaluate(pos), std::clamp(nn + Eval::Tempo, -(TbWinInMaxPly - 1), TbWinInMaxPly - 1));
        EXPECT_EQ(pe->key, pos.pawn_key() ^ 1) << fen;
        EXPECT_EQ(me->key, pos.material_key() ^ 1) << fen;

        const std::string report = Eval::trace(pos);
        const int white = pos.side_to_move() == White ? 1 : -1;
        char expected[128];
        std::snprintf(expected, sizeof expected, "\nNNUE evaluation:      %.2f (white side)\n", white * nn / 208.0);
        EXPECT_NE(report.find(expected), std::string::npos) << report;
        std::snprintf(expected, sizeof expected, "\nFinal evaluation:     %.2f (white side)\n",
                      white * Eval::evaluate(pos) / 208.0);
        EXPECT_NE(report.find(expected), std::string::npos) << report;
    }
}

}  // namespace

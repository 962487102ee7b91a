/*
 * Checks the move generator in two ways: by perft node counts read from a text file, and by small
 * hand-set positions whose generated moves are compared with expected ones. The gen helper turns
 * raw generator output into move strings, so expectations can be written as text, while the
 * legality checks compare Move values. The shallow and deep perft tests share one loader and one
 * runner and differ by a flag.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

#include "board/movegen.h"
#include "board/position.h"
#include "board_env.h"
#include "frontend/uci.h"

namespace {

// Keeps the generator's order, which the exact list comparisons of promotions rely on.
template <GenType T>
std::vector<std::string> gen(const Position& pos) {
    ExtMove list[MaxMoves];
    ExtMove* end = generate<T>(pos, list);
    std::vector<std::string> out;
    // With true, castling is written as the king moving to its rook's square: "e1h1", not "e1g1".
    for (ExtMove* m = list; m != end; ++m) out.push_back(UCI::move(*m, true));
    return out;
}

struct PerftCase {
    std::string fen;
    bool chess960;
    int depth;
    uint64_t nodes;
};

std::vector<PerftCase> load_perft_cases() {
    // A file that cannot be opened gives an empty list, which the size check in run_perft turns
    // into a failure.
    std::ifstream in(std::string(VOREL_SOURCE_DIR) + "/tests/board/perft.txt");
    std::vector<PerftCase> cases;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> f;
        std::stringstream ss(line);
        std::string part;
        while (std::getline(ss, part, ';')) f.push_back(part);
        if (f.size() != 4) continue;
        // Field order is FEN, Chess960 flag, depth, node count. Blanks before the first semicolon
        // are cut from the FEN; a number field without digits makes the conversion throw.
        cases.push_back({f[0].substr(0, f[0].find_last_not_of(' ') + 1), std::stoi(f[1]) != 0, std::stoi(f[2]),
                         std::stoull(f[3])});
    }
    return cases;
}

void run_perft(bool deep) {
    auto cases = load_perft_cases();
    ASSERT_GT(cases.size(), 20u);
    for (const auto& c : cases) {
        // Depth 4 belongs to the shallow run and depth 5 to the deep one, so a case runs in
        // exactly one of the two.
        if ((c.depth > 4) != deep) continue;
        TestPosition t(c.fen, c.chess960);
        EXPECT_EQ(Perft::root(t.pos, c.depth, nullptr), c.nodes) << c.fen << " depth " << c.depth;
    }
}

}  // namespace

TEST(Perft, ShallowCounts) { run_perft(false); }

TEST(PerftSlow, DeepCounts) { run_perft(true); }

TEST(MoveGen, PromotionSplitBetweenCapturesAndQuiets) {
    TestPosition checkable("r7/1P1k4/8/8/8/8/8/7K w - - 0 1");
    // Captures also holds queen promotions that take nothing. The knight promotion on b8 joins
    // them here because it checks the king on d7.
    EXPECT_EQ(gen<Captures>(checkable.pos), (std::vector<std::string>{"b7a8q", "b7b8q", "b7b8n"}));
    EXPECT_EQ(gen<Quiets>(checkable.pos).size() >= 5, true);
    auto quiets = gen<Quiets>(checkable.pos);
    std::vector<std::string> promos;
    for (auto& m : quiets)
        if (m.size() == 5) promos.push_back(m);
    EXPECT_EQ(promos, (std::vector<std::string>{"b7a8r", "b7a8b", "b7a8n", "b7b8r", "b7b8b"}));

    TestPosition quiet("r3k3/1P6/8/8/8/8/8/7K w - - 0 1");
    // With the king on e8 a knight on b8 gives no check, so b7b8n moves over to the quiets.
    EXPECT_EQ(gen<Captures>(quiet.pos), (std::vector<std::string>{"b7a8q", "b7b8q"}));
    promos.clear();
    for (auto& m : gen<Quiets>(quiet.pos))
        if (m.size() == 5) promos.push_back(m);
    EXPECT_EQ(promos, (std::vector<std::string>{"b7a8r", "b7a8b", "b7a8n", "b7b8r", "b7b8b", "b7b8n"}));
}

TEST(MoveGen, PinsEvasionsAndLegalFilter) {
    // Pinned knight: no moves; pinned rook: along the file only
    TestPosition pinnedN("4r1k1/8/8/8/8/8/4N3/4K3 w - - 0 1");
    for (auto& m : gen<NonEvasions>(pinnedN.pos)) EXPECT_NE(m.substr(0, 2), "e2");
    TestPosition pinnedR("4r1k1/8/8/8/8/8/4R3/4K3 w - - 0 1");
    std::set<std::string> rook;
    for (auto& m : gen<NonEvasions>(pinnedR.pos))
        if (m.substr(0, 2) == "e2") rook.insert(m);
    // The last move, e2e8, takes the pinning rook and so still stays on the pin line.
    EXPECT_EQ(rook, (std::set<std::string>{"e2e3", "e2e4", "e2e5", "e2e6", "e2e7", "e2e8"}));

    // King in check from e8 may not step back along the file
    TestPosition check("4r1k1/8/8/8/4K3/8/8/8 w - - 0 1");
    auto ev = gen<Evasions>(check.pos);
    EXPECT_EQ(std::count(ev.begin(), ev.end(), "e4e3"), 0);
    EXPECT_EQ(std::count(ev.begin(), ev.end(), "e4d3"), 1);

    // The en-passant capture that would expose the king is generated, then filtered
    TestPosition ep("8/8/3p4/KPp4r/1R3p1k/8/4P1P1/8 w - c6 0 2");
    auto all = gen<NonEvasions>(ep.pos);
    // Taking on c6 lifts both b5 and c5 from the fifth rank, opening the line from the h5 rook to
    // the king on a5.
    EXPECT_EQ(std::count(all.begin(), all.end(), "b5c6"), 1);
    EXPECT_FALSE(LegalMoveList(ep.pos).contains(make<EnPassant>(SqB5, SqC6)));

    // Castling through an attacked square: offered by Quiets, removed by Legal
    TestPosition castle("4kr2/8/8/8/8/8/8/4K2R w K - 0 1");
    auto q = gen<Quiets>(castle.pos);
    // The rook on f8 attacks f1, which the king must cross.
    EXPECT_EQ(std::count(q.begin(), q.end(), "e1h1"), 1);
    EXPECT_FALSE(LegalMoveList(castle.pos).contains(make<Castling>(SqE1, SqH1)));
}

TEST(MoveGen, QuietChecksAndPseudoLegal) {
    // Every quiet check gives check, and no quiet checking move is missing
    for (const char* fen : {"r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
                            "4k3/8/8/8/8/8/3PB3/R3K2R w KQ - 0 1", "8/8/8/3k4/8/8/1B1P4/4K2R w K - 0 1"}) {
        TestPosition t(fen);
        ExtMove list[MaxMoves];
        ExtMove* end = generate<QuietChecks>(t.pos, list);
        std::set<Move> qc;
        for (ExtMove* m = list; m != end; ++m) {
            EXPECT_TRUE(t.pos.gives_check(*m)) << fen << " " << UCI::move(*m, true);
            qc.insert(m->move);
        }
        for (const auto& m : LegalMoveList(t.pos)) {
            // Castling is left out of the search for missing checks, but a castling move that is
            // generated must still give check in the loop above.
            if (!t.pos.capture_or_promotion(m) && type_of(m.move) != Castling && t.pos.gives_check(m)) {
                EXPECT_TRUE(qc.count(m.move)) << fen << " missing " << UCI::move(m, true);
            }
        }
    }

    // pseudo_legal agrees with the generator on all 4096 from-to pairs
    for (const char* fen : {StartFen, "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
                            "4r1k1/8/8/8/4K3/8/8/8 w - - 0 1", "8/8/3p4/KPp4r/1R3p1k/8/4P1P1/8 w - c6 0 2"}) {
        TestPosition t(fen);
        ExtMove list[MaxMoves];
        ExtMove* end = generate<Legal>(t.pos, list);
        std::set<Move> legal;
        for (ExtMove* m = list; m != end; ++m) legal.insert(m->move);
        // Moves in the set with values of 4096 or more are not looked at by this loop.
        for (int m = 0; m < 4096; ++m) {
            // legal is asked only about moves that pseudo_legal has accepted.
            bool pl = t.pos.pseudo_legal(m) && t.pos.legal(m);
            EXPECT_EQ(pl, legal.count(m) == 1) << fen << " " << UCI::move(m, true);
        }
    }
}

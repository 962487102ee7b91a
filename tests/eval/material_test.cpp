// Material table: phase, imbalance, endgame function choice and default factors.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "board/position.h"
#include "eval/endgame.h"
#include "eval/material.h"
#include "eval/tables.h"

namespace {

struct Board {
    StateInfo si;
    Position pos;
    explicit Board(const std::string& fen) {
        init_tables();
        pos.set(fen, false, &si, nullptr);
    }
};

template <EndgameCode E, typename T> bool is(const EndgameBase<T>* f, Color strong) {
    return f && dynamic_cast<const Endgame<E>*>(f) && f->strongSide == strong;
}

class MaterialTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { init_tables(); }

    Material::Entry* probe(const Board& b) { return Material::probe(b.pos, table); }

    Material::Table table;
};

TEST_F(MaterialTest, TableStartsEmpty) {
    for (Key k = 0; k < Material::Table::Size; ++k) {
        const Material::Entry* e = table[k];
        ASSERT_EQ(e->key, 0u);
        ASSERT_EQ(e->evalFunction, nullptr);
        ASSERT_EQ(e->scaleFunctions[White], nullptr);
        ASSERT_EQ(e->scaleFunctions[Black], nullptr);
    }
    // Indexing wraps by the low bits of the key.
    EXPECT_EQ(table[5], table[5 + Material::Table::Size]);
}

TEST_F(MaterialTest, GamePhase) {
    EXPECT_EQ(probe(Board(StartFen))->gamePhase(), 128);
    EXPECT_EQ(probe(Board("4k3/8/8/8/8/8/8/R3K3 w - - 0 1"))->gamePhase(), 0);
    // Queen, rook, bishop and knight each: (10840 * 128 - 501120) / 11343.
    EXPECT_EQ(probe(Board("qrbnk3/8/8/8/8/8/8/QRBNK3 w - - 0 1"))->gamePhase(), 78);
    // Below the lower bound (3814), then 6352 and 4595.
    EXPECT_EQ(probe(Board("k7/8/8/8/8/8/8/1QR1K3 w - - 0 1"))->gamePhase(), 0);
    EXPECT_EQ(probe(Board("qrk5/8/8/8/8/8/8/1QK5 w - - 0 1"))->gamePhase(), 27);
    EXPECT_EQ(probe(Board("k7/8/8/8/8/8/8/1QRNK3 w - - 0 1"))->gamePhase(), 7);
}

TEST_F(MaterialTest, ImbalanceOfTheBishopPair) {
    // (1911, 1884) for White against (70, 69) for Black, divided by 16.
    Material::Entry* e = probe(Board("4k3/4p3/8/8/8/8/4P3/2B1KB2 w - - 0 1"));
    EXPECT_EQ(mg_value(e->imbalance()), 115);
    EXPECT_EQ(eg_value(e->imbalance()), 113);
    EXPECT_EQ(probe(Board(StartFen))->imbalance(), ScoreZero);
}

TEST_F(MaterialTest, EvaluationFunctionChoice) {
    // A lone bishop: mating material check first, imbalance never computed.
    Material::Entry* e = probe(Board("8/8/8/4k3/8/8/8/2B1K3 w - - 0 1"));
    EXPECT_TRUE(is<KMaterialK>(e->evalFunction, White));
    EXPECT_TRUE(e->hasEvalFunction());
    EXPECT_EQ(e->imbalance(), ScoreZero);
    EXPECT_EQ(e->gamePhase(), 0);

    // Bishop and pawn against a bare king: still mating material, not KBPawnsK.
    e = probe(Board("8/8/8/4k3/8/8/P7/2B1K3 w - - 0 1"));
    EXPECT_TRUE(is<KMaterialK>(e->evalFunction, White));

    e = probe(Board("4k3/8/8/8/8/8/8/4K1nq b - - 0 1"));
    EXPECT_TRUE(is<KMaterialK>(e->evalFunction, Black));

    // Registered configurations are found before the generic test.
    EXPECT_TRUE(is<KNNK>(probe(Board("4k3/8/8/8/8/8/8/1NN1K3 w - - 0 1"))->evalFunction, White));
    EXPECT_TRUE(is<KRKB>(probe(Board("4k3/8/8/8/8/8/2b5/R3K3 w - - 0 1"))->evalFunction, White));
    EXPECT_TRUE(is<KRKP>(probe(Board("4k3/8/8/8/8/8/2P5/r3K3 w - - 0 1"))->evalFunction, Black));

    // The entry's evaluation is the function's.
    Board krk("8/8/8/4k3/8/8/8/R3K3 b - - 0 1");
    e = probe(krk);
    EXPECT_EQ(e->evaluate(krk.pos), Endgame<KMaterialK>(White)(krk.pos));
    EXPECT_EQ(e->evaluate(krk.pos), -11364);

    EXPECT_FALSE(probe(Board(StartFen))->hasEvalFunction());
}

TEST_F(MaterialTest, ScalingFunctionChoice) {
    Material::Entry* e = probe(Board("8/5pp1/6k1/8/8/5r2/8/3QK3 w - - 0 1"));
    EXPECT_FALSE(e->hasEvalFunction());
    EXPECT_TRUE(is<KQKRPawns>(e->scaleFunctions[White], White));
    EXPECT_EQ(e->scaleFunctions[Black], nullptr);

    // Registered scaling functions: only the strong side's slot.
    e = probe(Board("4k3/8/8/8/8/8/1P6/r2RK3 w - - 0 1"));
    EXPECT_TRUE(is<KRPKR>(e->scaleFunctions[White], White));
    EXPECT_EQ(e->scaleFunctions[Black], nullptr);

    // Bishops of one colour with pawns, against more than a bare king.
    e = probe(Board("4k3/4p3/8/8/8/8/4P3/2B1K3 w - - 0 1"));
    EXPECT_TRUE(is<KBPawnsK>(e->scaleFunctions[White], White));
    EXPECT_EQ(e->scaleFunctions[Black], nullptr);

    // Pawns only.
    e = probe(Board("4k3/8/8/8/8/8/3PP3/4K3 w - - 0 1"));
    EXPECT_TRUE(is<KPawnsK>(e->scaleFunctions[White], White));
    EXPECT_EQ(e->defaultFactor[Black], 0);
    EXPECT_EQ(e->defaultFactor[White], 64);

    e = probe(Board("4k3/4p3/8/8/8/8/4P3/4K3 w - - 0 1"));
    EXPECT_TRUE(is<KPKP>(e->scaleFunctions[White], White));
    EXPECT_TRUE(is<KPKP>(e->scaleFunctions[Black], Black));
    EXPECT_EQ(e->defaultFactor[White], 64);
    EXPECT_EQ(e->defaultFactor[Black], 64);

    e = probe(Board("4k3/3pp3/8/8/8/8/4P3/4K3 w - - 0 1"));
    EXPECT_EQ(e->scaleFunctions[White], nullptr);
    EXPECT_EQ(e->scaleFunctions[Black], nullptr);
}

TEST_F(MaterialTest, DefaultFactorsOfPawnlessSides) {
    struct Case {
        const char* fen;
        int white, black;
    };
    const Case cases[] = {
        {"8/8/8/4k3/4p3/8/8/1N2K3 w - - 0 1", 0, 64},   // a knight cannot win against a pawn
        {"8/8/8/4k3/8/8/1r6/R1B1K3 w - - 0 1", 14, 14}, // rook and bishop against rook
        {"8/8/8/4k3/8/8/1b6/R3K3 w - - 0 1", 64, 64},   // registered: returns before the factors
        {"8/8/8/4k3/8/8/1n6/R1B1K3 w - - 0 1", 64, 0},  // rook and bishop against knight: enough
        {"8/8/8/4k3/8/8/1b6/1NN1K3 w - - 0 1", 4, 0},   // two knights against a bishop
        {"8/8/8/4k3/8/8/1n6/Q3K3 w - - 0 1", 64, 0},    // a queen is more than a bishop up
        {StartFen, 64, 64},
    };
    for (const Case& c : cases) {
        Board b(c.fen);
        Material::Entry* e = probe(b);
        EXPECT_EQ(e->defaultFactor[White], c.white) << c.fen;
        EXPECT_EQ(e->defaultFactor[Black], c.black) << c.fen;
        EXPECT_EQ(int(e->scaleFactor(b.pos, White)), c.white) << c.fen;
    }
}

TEST_F(MaterialTest, ScaleFactorFallsBackToTheDefault) {
    // KPawnsK has no verdict for centre pawns: the default applies.
    Board centre("4k3/8/8/8/8/8/3PP3/4K3 w - - 0 1");
    EXPECT_EQ(probe(centre)->scaleFactor(centre.pos, White), ScaleFactorNormal);
    // Rook pawns with the king in front: a draw.
    Board rookPawns("8/8/8/k7/8/P7/P7/6K1 w - - 0 1");
    EXPECT_EQ(probe(rookPawns)->scaleFactor(rookPawns.pos, White), ScaleFactorDraw);
    EXPECT_EQ(probe(rookPawns)->scaleFactor(rookPawns.pos, Black), ScaleFactorDraw);
}

// Swapping the colours swaps every per-colour field and negates the imbalance.
TEST_F(MaterialTest, ColourSymmetry) {
    const char* fens[] = {
        StartFen,
        "4k3/4p3/8/8/8/8/4P3/2B1KB2 w - - 0 1",
        "8/5pp1/6k1/8/8/5r2/8/3QK3 w - - 0 1",
        "8/8/8/4k3/4p3/8/8/1N2K3 w - - 0 1",
        "8/8/8/4k3/8/8/1n6/R1B1K3 w - - 0 1",
        "r1bqk2r/pp3ppp/2n5/8/8/2N5/PP3PPP/R2QKB1R w KQkq - 0 1",
        "4k3/pppppppp/8/8/8/8/1N6/QQ2K3 w - - 0 1",
        "4k3/8/8/8/8/8/3PP3/4K3 w - - 0 1",
        "8/8/8/4k3/8/8/P7/2B1K3 w - - 0 1",
    };
    for (const char* fen : fens) {
        Board b(fen);
        Material::Entry e = *probe(b);
        b.pos.flip();
        Material::Entry f = *probe(b);

        EXPECT_EQ(mg_value(e.imbalance()), -mg_value(f.imbalance())) << fen;
        EXPECT_EQ(eg_value(e.imbalance()), -eg_value(f.imbalance())) << fen;
        EXPECT_EQ(e.gamePhase(), f.gamePhase()) << fen;
        EXPECT_EQ(e.hasEvalFunction(), f.hasEvalFunction()) << fen;
        if (e.hasEvalFunction()) {
            EXPECT_EQ(e.evalFunction->strongSide, ~f.evalFunction->strongSide) << fen;
        }
        for (Color c : {White, Black}) {
            EXPECT_EQ(e.defaultFactor[c], f.defaultFactor[~c]) << fen;
            EXPECT_EQ(bool(e.scaleFunctions[c]), bool(f.scaleFunctions[~c])) << fen;
        }
    }
}

// Two configurations that share a slot: each probe recomputes and stores its own.
TEST_F(MaterialTest, ColliderOverwritesTheSlot) {
    // Distinct configurations: up to four white pieces in a fixed order
    // against up to two black ones.
    const std::string kinds = "QRBNP";
    std::vector<std::string> groups = {""};
    for (size_t n = 0; n < 4; ++n) {
        std::vector<std::string> longer;
        for (const std::string& g : groups)
            if (g.size() == n)
                for (char k : kinds)
                    if (g.empty() || kinds.find(k) >= kinds.find(g.back())) longer.push_back(g + k);
        groups.insert(groups.end(), longer.begin(), longer.end());
    }

    std::map<Key, std::pair<Key, std::string>> bySlot;
    std::string first, second;
    for (const std::string& white : groups)
        for (const std::string& black : groups) {
            if (black.size() > 2 || !first.empty()) continue;
            std::string code = "K" + white + "K" + black;
            StateInfo st;
            Position pos;
            pos.set(code, White, &st);
            Key key = pos.material_key();
            Key slot = key & (Material::Table::Size - 1);
            auto it = bySlot.find(slot);
            if (it != bySlot.end() && it->second.first != key) {
                first = it->second.second;
                second = code;
            }
            bySlot[slot] = {key, code};
        }
    ASSERT_FALSE(first.empty()) << "no two configurations share a slot";

    StateInfo st1, st2;
    Position p1, p2;
    p1.set(first, White, &st1);
    p2.set(second, White, &st2);
    ASSERT_NE(p1.material_key(), p2.material_key());

    Material::Entry* e1 = Material::probe(p1, table);
    int phase1 = e1->gamePhase();
    Material::Entry* e2 = Material::probe(p2, table);
    EXPECT_EQ(e1, e2);
    EXPECT_EQ(e2->key, p2.material_key());
    Material::Entry* again = Material::probe(p1, table);
    EXPECT_EQ(again->key, p1.material_key());
    EXPECT_EQ(again->gamePhase(), phase1);
}

} // namespace

// Pawn-structure scores and king shelter on small hand-checked fixtures.
#include <gtest/gtest.h>

#include <string>

#include "board/bitboard.h"
#include "eval/pawns.h"
#include "eval_env.h"
#include "search/thread.h"

namespace {

struct StructureCase {
    const char* name;
    const char* fen;
    int whiteMg, whiteEg, blackMg, blackEg;
    int blocked;
};

// Expected values worked out by hand from the structure rules.
const StructureCase StructureCases[] = {
    // Every pawn in a phalanx, opposed, on its second rank: 8 x (10, -2)
    {"start", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", 80, -16, 80, -16, 0},
    // d5 blocked by d6: isolated and blocked on its fifth rank; d6 isolated only
    {"blocked_isolani", "4k3/8/3p4/3P4/8/8/8/4K3 w - - 0 1", -17, -18, -2, -15, 2},
    // d4+d5: both isolated and unopposed; d5 also doubled, early and unsupported
    {"doubled", "4k3/8/8/3P4/3P4/8/8/4K3 w - - 0 1", -69, -137, 0, 0, 0},
    // a2 backward on the rook file: no unopposed penalty; b3 supported (29, 0);
    // b4 isolated and blocked on its fifth rank
    {"backward_rook_pawn", "4k3/8/8/8/1p6/1P6/P7/4K3 w - - 0 1", 23, -23, -17, -18, 2},
    // The same shape on c/d: the backward c2 is also unopposed
    {"backward_unopposed", "4k3/8/8/8/3p4/3P4/2P5/4K3 w - - 0 1", 7, -45, -17, -18, 2},
    // d4 levered twice, without support: one lever penalty
    // c5 and e5: isolated and unopposed, one lever each
    {"double_lever", "4k3/8/8/2p1p3/3P4/8/8/4K3 w - - 0 1", -23, -94, -36, -74, 0},
};

class PawnStructure : public ::testing::TestWithParam<StructureCase> {};

TEST_P(PawnStructure, ScoresMatchHandComputation) {
    const StructureCase& c = GetParam();
    PositionStore store;
    const Position& pos = store.add(c.fen);
    const Pawns::Entry* e = Pawns::probe(pos);

    EXPECT_EQ(e->pawn_score(White), make_score(c.whiteMg, c.whiteEg))
        << mg_value(e->pawn_score(White)) << " " << eg_value(e->pawn_score(White));
    EXPECT_EQ(e->pawn_score(Black), make_score(c.blackMg, c.blackEg))
        << mg_value(e->pawn_score(Black)) << " " << eg_value(e->pawn_score(Black));
    EXPECT_EQ(e->blocked_count(), c.blocked);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, PawnStructure, ::testing::ValuesIn(StructureCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PawnEntry, StartPositionHasNoCandidatesAndPlainAttacks) {
    PositionStore store;
    const Position& pos = store.add(StartFen);
    const Pawns::Entry* e = Pawns::probe(pos);

    EXPECT_EQ(e->passed_pawns(White) | e->passed_pawns(Black), 0u);
    EXPECT_EQ(e->pawn_attacks(White), Rank3BB);
    EXPECT_EQ(e->pawn_attacks(Black), Rank6BB);
    EXPECT_EQ(e->pawn_attacks_span(White), Rank3BB | Rank4BB | Rank5BB | Rank6BB | Rank7BB | Rank8BB);
}

TEST(PawnEntry, PassedCandidates) {
    PositionStore store;
    // d5 free; b4 against a lone lever on a5 is a candidate; g2 behind a black g-pawn is not
    const Position& pos = store.add("4k3/6p1/8/p2P4/1P6/8/6P1/4K3 w - - 0 1");
    const Pawns::Entry* e = Pawns::probe(pos);

    EXPECT_EQ(e->passed_pawns(White), square_bb(SqD5) | SqB4);
    // a5 faces the lever of b4 alone; g7 is opposed by g2
    EXPECT_EQ(e->passed_pawns(Black), square_bb(SqA5));
}

TEST(PawnEntry, SameStructureSharesTheEntry) {
    PositionStore store;
    const Position& a = store.add("4k3/8/8/2p1p3/3P4/8/8/4K3 w - - 0 1");
    // Other kings and side to move: same pawn key, same slot, no recomputation
    const Position& b = store.add("8/8/8/2p1p3/3P4/8/8/k3K3 b - - 0 1");
    EXPECT_EQ(a.pawn_key(), b.pawn_key());
    EXPECT_EQ(Pawns::probe(a), Pawns::probe(b));
    EXPECT_EQ(Pawns::probe(a)->pawn_score(White), make_score(-23, -94));
}

TEST(KingShelter, NoPawnsGivesDistanceSix) {
    PositionStore store;
    const Position& pos = store.add("4k3/8/8/8/8/8/8/4K3 w - - 0 1");
    Pawns::Entry* e = Pawns::probe(pos);

    // Shelter of e1 with empty d/e/f files: (5,5) - 39 - 39 - 11 + 17 + 17 + 8 - (9,-4)
    EXPECT_EQ(e->evaluate_shelter<White>(pos, SqE1), make_score(-51, 9));
    EXPECT_EQ(e->king_safety<White>(pos), make_score(-51, 9 - 96));
}

TEST(KingShelter, CastlingRightsOfferTheBestShelter) {
    PositionStore store;
    const Position& both = store.add("r3k2r/pppppppp/8/8/8/8/PPPPPPPP/R3K2R w KQkq - 0 1");
    const Position& none = store.add("r3k2r/pppppppp/8/8/8/8/PPPPPPPP/R3K2R w - - 0 1");
    const Position& g1 = store.add("r3k2r/pppppppp/8/8/8/8/PPPPPPPP/R5KR w kq - 0 1");

    Pawns::Entry* e = Pawns::probe(both);
    const Score e1 = e->evaluate_shelter<White>(both, SqE1);
    const Score sg1 = e->evaluate_shelter<White>(both, SqG1);
    const Score sc1 = e->evaluate_shelter<White>(both, SqC1);

    Score best = e1;
    if (mg_value(sg1) > mg_value(best)) best = sg1;
    if (mg_value(sc1) > mg_value(best)) best = sc1;

    EXPECT_EQ(e->do_king_safety<White>(both), best - make_score(0, 16));
    EXPECT_EQ(e->do_king_safety<White>(none), e1 - make_score(0, 16));

    // The king already on g1 with no rights left: only g1 is looked at
    Pawns::Entry* eg = Pawns::probe(g1);
    EXPECT_EQ(eg->do_king_safety<White>(g1), eg->evaluate_shelter<White>(g1, SqG1) - make_score(0, 16));
}

TEST(KingShelter, CacheFollowsKingSquareAndCastlingRights) {
    PositionStore store;
    const Position& a = store.add("r3k2r/pppppppp/8/8/8/8/PPPPPPPP/R3K2R w KQkq - 0 1");
    const Position& b = store.add("r3k2r/pppppppp/8/8/8/8/PPPPPPPP/R3K2R w Qkq - 0 1");
    const Position& c = store.add("r3k2r/pppppppp/8/8/8/8/PPPPPPPP/R2K3R w kq - 0 1");

    Pawns::Entry* e = Pawns::probe(a);
    ASSERT_EQ(e, Pawns::probe(b));
    ASSERT_EQ(e, Pawns::probe(c));

    for (const Position* p : {&a, &b, &c, &a}) {
        const Score cached = e->king_safety<White>(*p);
        EXPECT_EQ(e->kingSquareCache[White], p->square<King>(White));
        EXPECT_EQ(e->castlingCache[White], White & CastlingRights(p->castling_rights()));
        Pawns::Entry fresh = *e;
        EXPECT_EQ(cached, fresh.do_king_safety<White>(*p));
    }
}

TEST(KingShelter, PawnMissResetsKingCache) {
    PositionStore store;
    const Position& pos = store.add("4k3/pp6/8/8/8/8/PP6/4K3 w - - 0 1");
    Pawns::Entry* e = Pawns::probe(pos);
    e->king_safety<White>(pos);
    ASSERT_EQ(e->kingSquareCache[White], SqE1);

    // Force a miss on the same slot
    e->key ^= 1;
    e = Pawns::probe(pos);
    EXPECT_EQ(e->kingSquareCache[White], int(SquareNb));
    EXPECT_EQ(e->kingSquareCache[Black], int(SquareNb));
}

}  // namespace

// The incrementally kept accumulator must always equal a sum from scratch,
// whatever mix of moves, undos, null moves and skipped evaluations led there.
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <vector>

#include "board/movegen.h"
#include "eval/nnue/evaluate_nnue.h"
#include "eval/nnue/nnue_file.h"
#include "nnue/nnue_env.h"
#include "search/thread.h"

using namespace Eval::NNUE;
using TestNetwork::Range;

namespace {

// Every test here starts with the playable network loaded and NNUE evaluation switched on. The
// switch is global, so TearDown turns it off again for tests that run later.
class NnueAccumulator : public ::testing::Test {
  protected:
    void SetUp() override {
        init_tables();
        NnueTest::load_network(Range::Playable);
        Eval::useNNUE = true;
    }
    void TearDown() override { Eval::useNNUE = false; }
};

// Call this after evaluate(pos), which fills both perspectives; the first assertion demands a flag
// of 1, meaning computed. A failing ASSERT leaves only this helper, so a caller that goes on must
// check HasFatalFailure itself.
void expect_matches_reference(const Position& pos, const std::string& where) {
    const StateInfo* st = pos.state_info();
    for (Color c : {White, Black}) {
        ASSERT_EQ(st->accumulatorState[c], 1) << where;
        std::vector<int16_t> ref = NnueTest::reference_accumulator(pos, c);
        std::vector<int16_t> got(st->accumulator.accumulation[c], st->accumulator.accumulation[c] + 256);
        ASSERT_EQ(got, ref) << where << " perspective " << c;
    }
}

// A fresh position from the same FEN evaluates from scratch.
Value evaluate_from_scratch(const Position& pos) {
    StateInfo si;
    Position fresh;
    fresh.set(pos.fen(), pos.is_chess960(), &si, nullptr);
    return evaluate(fresh);
}

using NnueTest::MoveMix;

// A random walk that goes forward and back like a search, evaluating only at
// some nodes so the update often has to replay several records.
void random_walk(const std::string& fen, bool chess960, uint64_t seed, int steps, MoveMix& mix,
                 Thread* owner = nullptr) {
    NnueTest::random_walk(fen, chess960, seed, steps, mix, owner, false, [](const Position& pos, const std::string& where) {
        Value v = evaluate(pos);
        expect_matches_reference(pos, where);
        ASSERT_EQ(v, evaluate_from_scratch(pos)) << where;
        ASSERT_EQ(v, Value(NnueTest::reference_output(pos) / 16)) << where;
    });
}

}  // namespace

TEST_F(NnueAccumulator, IncrementalEqualsRefreshInRandomGames) {
    MoveMix mix;
    uint64_t seed = 1;
    for (const auto& start : NnueTest::WalkStarts)
        for (int game = 0; game < 12; ++game) {
            random_walk(start.fen, start.chess960, seed++, 300, mix);
            if (HasFatalFailure()) return;
        }
    EXPECT_GT(mix.captures, 100);
    EXPECT_GT(mix.castlings, 20);
    EXPECT_GT(mix.promotions, 20);
    EXPECT_GT(mix.enPassants, 5);
    EXPECT_GT(mix.kingMoves, 100);
    EXPECT_GT(mix.nullMoves, 50);
    EXPECT_GT(mix.undos, 500);
}

// A position owned by a search thread rebuilds after a king move from the
// thread's last accumulator for that king square; loading another network
// must empty that memory.
TEST_F(NnueAccumulator, ThreadRefreshTableEqualsScratchAcrossNetworks) {
    auto owner = std::make_unique<Thread>(0);  // far too large for the stack
    MoveMix mix;
    uint64_t seed = 1000;
    for (int round = 0; round < 4; ++round) {
        // The same Thread lives through all four rounds, which switch between the two networks.
        // Sums remembered from the previous weights would therefore show up as a mismatch after a
        // king move.
        NnueTest::load_network(round % 2 ? Range::Extreme : Range::Playable);
        for (const char* fen : {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
                                "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
                                "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1"})
            for (int game = 0; game < 4; ++game) {
                random_walk(fen, false, seed++, 300, mix, owner.get());
                if (HasFatalFailure()) return;
            }
    }
    EXPECT_GT(mix.kingMoves, 200);
}

// White's feature indices contain its king square times 641. Going from e1 to f1 takes that square
// from 4 to 5 and shifts each index by 641, so the root's sum is of no use. For Black the move
// changes nothing, because kings are not features.
TEST_F(NnueAccumulator, KingMoveRefreshesOnlyThatSide) {
    std::deque<StateInfo> states(1);
    Position pos;
    pos.set("r3k2r/pppq1ppp/2n2n2/4p3/4P3/2N2N2/PPPQ1PPP/R3K2R w KQkq - 0 1", false, &states.back(), nullptr);
    evaluate(pos);

    states.emplace_back();
    pos.do_move(make_move(SqE1, SqF1), states.back());  // white king
    StateInfo* kingMove = pos.state_info();
    states.emplace_back();
    pos.do_move(make_move(SqA7, SqA6), states.back());
    evaluate(pos);

    // White had to sum from scratch; Black replayed both moves from the root,
    // which leaves the intermediate record computed too.
    EXPECT_EQ(kingMove->accumulatorState[White], 0);
    EXPECT_EQ(kingMove->accumulatorState[Black], 1);
    expect_matches_reference(pos, "after the king move");
}

// The move is written as king takes own rook, e8 to h8. Black's king square changes, so Black is
// summed afresh, while White sees just one piece move, the rook from h8 to f8.
TEST_F(NnueAccumulator, CastlingCountsAsAKingMove) {
    std::deque<StateInfo> states(1);
    Position pos;
    pos.set("r3k2r/pppq1ppp/2n2n2/4p3/4P3/2N2N2/PPPQ1PPP/R3K2R b KQkq - 0 1", false, &states.back(), nullptr);
    evaluate(pos);

    states.emplace_back();
    pos.do_move(make<Castling>(SqE8, SqH8), states.back());
    StateInfo* castled = pos.state_info();
    states.emplace_back();
    pos.do_move(make_move(SqA2, SqA3), states.back());
    evaluate(pos);

    EXPECT_EQ(castled->accumulatorState[Black], 0);
    EXPECT_EQ(castled->accumulatorState[White], 1);
    expect_matches_reference(pos, "after castling");
}

TEST_F(NnueAccumulator, WalkBackStopsAtItsBudget) {
    // Three pieces: a budget of one, so replaying even a single earlier quiet
    // move (cost 2) is refused and the position is summed afresh.
    std::deque<StateInfo> states(1);
    Position pos;
    pos.set("4k3/8/8/8/8/8/8/R3K3 w - - 0 1", false, &states.back(), nullptr);
    evaluate(pos);
    states.emplace_back();
    pos.do_move(make_move(SqA1, SqA2), states.back());
    StateInfo* middle = pos.state_info();
    states.emplace_back();
    pos.do_move(make_move(SqE8, SqD8), states.back());
    evaluate(pos);
    // White's king stayed put, so it is the budget that explains this 0. Black is not checked, as
    // its own king move forces a fresh sum anyway.
    EXPECT_EQ(middle->accumulatorState[White], 0);
    expect_matches_reference(pos, "few pieces");

    // With a full board the same two-move replay is well within budget.
    std::deque<StateInfo> full(1);
    Position pos2;
    pos2.set(StartFen, false, &full.back(), nullptr);
    evaluate(pos2);
    full.emplace_back();
    pos2.do_move(make_move(SqG1, SqF3), full.back());
    StateInfo* middle2 = pos2.state_info();
    full.emplace_back();
    pos2.do_move(make_move(SqB8, SqC6), full.back());
    evaluate(pos2);
    EXPECT_EQ(middle2->accumulatorState[White], 1);
    EXPECT_EQ(middle2->accumulatorState[Black], 1);
    expect_matches_reference(pos2, "full board");
}

TEST_F(NnueAccumulator, NullMoveIsSteppedOver) {
    std::deque<StateInfo> states(1);
    Position pos;
    pos.set(StartFen, false, &states.back(), nullptr);
    evaluate(pos);
    states.emplace_back();
    pos.do_move(make_move(SqE2, SqE4), states.back());
    states.emplace_back();
    pos.do_null_move(states.back());
    StateInfo* null = pos.state_info();
    EXPECT_EQ(null->dirtyPiece.dirtyCount, 0);
    states.emplace_back();
    pos.do_move(make_move(SqD2, SqD4), states.back());
    evaluate(pos);
    // With no changed piece, the null record adds nothing to the replay and gets no sums of its
    // own, yet the position after d2-d4 must still come out right.
    EXPECT_EQ(null->accumulatorState[White], 0);
    expect_matches_reference(pos, "after a null move");

    // Evaluating at the null move itself: the side to move changed, the sums did not.
    pos.undo_move(make_move(SqD2, SqD4));
    EXPECT_EQ(evaluate(pos), evaluate_from_scratch(pos));
}

TEST_F(NnueAccumulator, NewPositionsStartFromScratch) {
    StateInfo si;
    Position pos;
    pos.set(StartFen, false, &si, nullptr);
    // A new position is marked 2 rather than 0: not merely uncomputed, but with no earlier record
    // to build on. The evaluation below turns both flags into 1.
    EXPECT_EQ(si.accumulatorState[White], 2);
    EXPECT_EQ(si.accumulatorState[Black], 2);
    evaluate(pos);
    expect_matches_reference(pos, "start");
}

// A white pawn on e2 is square 12 for White. Rotated and recoloured it is a black pawn on d7,
// square 51, which Black sees as 63 - 51 = 12, so both positions give the network equal inputs.
TEST_F(NnueAccumulator, RotatedPositionWithColoursSwappedEvaluatesTheSame) {
    for (Range range : {Range::Playable, Range::Extreme}) {
        NnueTest::load_network(range);
        NnueTest::XorShift rng(7);
        std::deque<StateInfo> states(1);
        Position pos;
        pos.set(StartFen, false, &states.back(), nullptr);
        for (int ply = 0; ply < 120; ++ply) {
            LegalMoveList moves(pos);
            if (moves.size() == 0) break;
            states.emplace_back();
            pos.do_move(moves.begin()[rng.below(unsigned(moves.size()))].move, states.back());

            StateInfo si;
            Position rotated;
            rotated.set(NnueTest::rotate_and_swap(pos.fen()), false, &si, nullptr);
            ASSERT_EQ(evaluate(pos), evaluate(rotated)) << pos.fen();
        }
    }
}

TEST_F(NnueAccumulator, PlayableNetworkCountsMaterial) {
    // Both sides level: only the small random part remains.
    StateInfo a, b;
    Position level, queenUp;
    level.set(StartFen, false, &a, nullptr);
    queenUp.set("rnb1kbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", false, &b, nullptr);
    // White is to move in both, and the second position lacks Black's queen, so the difference
    // must come out positive. The wide bounds leave room for the random part.
    Value v0 = evaluate(level), v1 = evaluate(queenUp);
    EXPECT_LT(std::abs(v0), 150);
    EXPECT_GT(v1 - v0, 1200);
}

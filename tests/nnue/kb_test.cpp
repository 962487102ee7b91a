// The king-bucketed network format: its features, its file checks, its
// incremental accumulators against sums from scratch, and every vector
// vocabulary against the scalar one.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "board/movegen.h"
#include "eval/nnue/evaluate_nnue.h"
#include "eval/nnue/kb_network.h"
#include "eval/nnue/nnue_file.h"
#include "nnue/nnue_env.h"
#include "search/thread.h"

using namespace Eval::NNUE;

namespace {

// Small weights with a material count on top, or values over the whole of
// their types, where every sum wraps and every path must wrap alike.
std::string kb_file(uint64_t seed, bool extreme) {
    return TestNetwork::make_kb(seed, extreme ? TestNetwork::Range::Extreme : TestNetwork::Range::Playable);
}

bool load(const std::string& bytes, const std::string& name = "kb.nnue") {
    std::istringstream in(bytes);
    return load_eval(name, in);
}

// The sums of one perspective from scratch, straight from the parameters.
std::vector<int16_t> reference_accumulator(const Position& pos, Color c) {
    const Kb::Network& net = *kb_network;
    std::vector<int16_t> acc(net.biases, net.biases + Kb::HalfDims);
    const Kb::View view = Kb::view_of(c, pos.king_square(c));
    for (Bitboard bb = pos.pieces(); bb;) {
        const Square s = pop_lsb(&bb);
        const int16_t* row = net.weights + std::size_t(Kb::make_index(c, view, s, pos.piece_on(s))) * Kb::HalfDims;
        for (IndexType k = 0; k < Kb::HalfDims; ++k) acc[k] = int16_t(uint16_t(acc[k]) + uint16_t(row[k]));
    }
    return acc;
}

// The output by the formula, in 32 bits wrapping like the engine.
int32_t reference_output(const Position& pos) {
    const Kb::Network& net = *kb_network;
    const IndexType bucket = Kb::output_bucket(popcount(pos.pieces()));
    uint32_t sum = 0;
    for (int p = 0; p < 2; ++p) {
        const Color c = p == 0 ? pos.side_to_move() : ~pos.side_to_move();
        const std::vector<int16_t> acc = reference_accumulator(pos, c);
        const int16_t* w = net.outWeights + (bucket * 2 + IndexType(p)) * Kb::HalfDims;
        for (IndexType k = 0; k < Kb::HalfDims; ++k) {
            const int a = std::clamp<int>(acc[k], 0, 127);
            sum += uint32_t(int32_t(int16_t(uint16_t(a * w[k]))) * a);
        }
    }
    return (int32_t(sum) / 127 + net.outBiases[bucket]) / 16;
}

class KbNetwork : public ::testing::Test {
  protected:
    void SetUp() override {
        init_tables();
        Eval::useNNUE = true;
    }
    void TearDown() override { Eval::useNNUE = false; }
};

}  // namespace

TEST(KbFeatures, IndexExamples) {
    // (perspective, king, piece, square) -> bucket * 768 + piece * 64 + square as that side sees it.
    const struct {
        Color c;
        Square ksq, s;
        Piece pc;
        IndexType index;
    } cases[] = {
        {White, SqG1, SqE2, WhitePawn, 0 * 768 + 0 * 64 + 12},    // castled: bucket 0, no mirror
        {White, SqE1, SqE2, WhitePawn, 1 * 768 + 0 * 64 + 12},    // e1: bucket 1
        {White, SqD1, SqE2, WhitePawn, 1 * 768 + 0 * 64 + 11},    // d1 mirrors to e1: e2 is seen as d2
        {White, SqB1, SqA8, BlackQueen, 0 * 768 + 10 * 64 + 63},  // b1 mirrors to g1; a8 as h8, an opponent's queen
        {White, SqF2, SqF2, WhiteKing, 2 * 768 + 5 * 64 + 13},    // the king is an input too
        {White, SqE5, SqH3, WhiteRook, 3 * 768 + 3 * 64 + 23},
        {Black, SqG8, SqE7, BlackPawn, 0 * 768 + 0 * 64 + 12},    // Black's board is flipped rank for rank
        {Black, SqC8, SqE2, WhiteKnight, 1 * 768 + 7 * 64 + 51},  // c8 -> c1 -> f1 mirrored; e2 -> e7 -> d7
        {Black, SqH3, SqA1, WhiteBishop, 3 * 768 + 8 * 64 + 56},
    };
    for (const auto& t : cases) {
        const Kb::View v = Kb::view_of(t.c, t.ksq);
        EXPECT_EQ(Kb::make_index(t.c, v, t.s, t.pc), t.index) << int(t.c) << " " << int(t.ksq) << " " << int(t.s);
    }
    // Material buckets: four pieces apiece, the full board in the last.
    for (const auto& [pieces, bucket] : {std::pair{2, 0}, {5, 0}, {6, 1}, {17, 3}, {29, 6}, {30, 7}, {32, 7}, {40, 7}})
        EXPECT_EQ(Kb::output_bucket(pieces), IndexType(bucket)) << pieces;
}

TEST_F(KbNetwork, FileLoadsAndDamagedFilesAreRejected) {
    const std::string file = kb_file(1, false);
    const std::size_t header = 24 + std::strlen("kb test");
    ASSERT_TRUE(load(file));
    EXPECT_TRUE(parameters_loaded());
    EXPECT_TRUE(kb_network && !feature_transformer && !network);
    EXPECT_EQ(kb_network->biases[0], int16_t(uint8_t(file[header]) | uint8_t(file[header + 1]) << 8));
    EXPECT_EQ(file.size(), header + 2 * (512 + 3072 * 512 + 8 * 1024) + 4 * 8);

    std::vector<std::pair<std::string, std::string>> damaged = {
        {"empty", ""},
        {"header only", file.substr(0, header)},
        {"cut in the weights", file.substr(0, file.size() / 2)},
        {"last byte missing", file.substr(0, file.size() - 1)},
        {"one byte more", file + '\0'},
    };
    const char* fields[] = {"magic", "version", "king buckets", "width", "output buckets", "description length"};
    for (int field = 0; field < 6; ++field)
        for (int byte : {0, 1, 3}) {
            std::string bad = file;
            bad[std::size_t(4 * field + byte)] ^= 1;
            damaged.emplace_back(std::string(fields[field]) + " byte " + std::to_string(byte), bad);
        }
    for (const auto& [what, bytes] : damaged) {
        ASSERT_TRUE(load(file));
        EXPECT_FALSE(load(bytes, "bad.nnue")) << what;
        EXPECT_FALSE(parameters_loaded()) << what;
        EXPECT_EQ(fileName, "bad.nnue");
    }

    // A HalfKP file after a king-bucketed one evaluates exactly as before.
    ASSERT_TRUE(load(file));
    NnueTest::load_network(TestNetwork::Range::Playable);
    EXPECT_TRUE(feature_transformer && network && !kb_network);
    for (const char* fen : {StartFen, "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1"}) {
        StateInfo si;
        Position pos;
        pos.set(fen, false, &si, nullptr);
        EXPECT_EQ(evaluate(pos), Value(NnueTest::reference_output(pos) / 16)) << fen;
    }
}

// Forward and back like a search: every evaluation must equal the sums and
// the output from scratch. Without a thread every rebuild sums from scratch;
// with one it starts from the thread's table, which a newly loaded network
// must empty.
TEST_F(KbNetwork, IncrementalEqualsRefreshInRandomGames) {
    auto owner = std::make_unique<Thread>(0);
    NnueTest::MoveMix mix;
    int viewChanges = 0;
    auto check = [&](const Position& pos, const std::string& where) {
        const Value v = evaluate(pos);
        for (Color c : {White, Black}) {
            const int16_t* acc = pos.state_info()->accumulator.accumulation[c];
            ASSERT_EQ(std::vector<int16_t>(acc, acc + Kb::HalfDims), reference_accumulator(pos, c)) << where;
        }
        ASSERT_EQ(v, Value(reference_output(pos))) << where;
        const DirtyPiece& dp = pos.state_info()->dirtyPiece;
        const Color moved = ~pos.side_to_move();
        viewChanges += dp.dirtyCount && dp.piece[0] == make_piece(moved, King) &&
                       Kb::view_of(moved, dp.from[0]).key() != Kb::view_of(moved, dp.to[0]).key();
    };
    uint64_t seed = 1;
    for (Thread* th : {static_cast<Thread*>(nullptr), owner.get()})
        for (bool extreme : {false, true}) {
            ASSERT_TRUE(load(kb_file(extreme ? 2 : 1, extreme)));
            for (const auto& start : NnueTest::WalkStarts)
                for (int game = 0; game < 4; ++game) {
                    NnueTest::random_walk(start.fen, start.chess960, seed++, 250, mix, th, true, check);
                    if (HasFatalFailure()) return;
                }
        }
    EXPECT_GT(mix.captures, 100);
    EXPECT_GT(mix.castlings, 20);
    EXPECT_GT(mix.promotions, 20);
    EXPECT_GT(mix.enPassants, 5);
    EXPECT_GT(mix.kingMoves, 200);
    EXPECT_GT(viewChanges, 30);
    EXPECT_GT(mix.nullMoves, 50);
}

// A king move inside its view is an ordinary incremental update; one into
// another bucket or across the middle of the board refreshes that side only.
TEST_F(KbNetwork, OnlyAChangeOfViewRefreshes) {
    ASSERT_TRUE(load(kb_file(1, false)));
    const struct {
        Move move;
        bool refresh;
    } cases[] = {
        {make_move(SqG1, SqH1), false},  // bucket 0 to bucket 0
        {make_move(SqG1, SqF1), true},   // bucket 0 to bucket 1
        {make_move(SqG1, SqH2), true},   // to the second rank
    };
    for (const auto& t : cases) {
        std::deque<StateInfo> states(1);
        Position pos;
        pos.set("r3k2r/pppq1ppp/2n2n2/4p3/4P3/2N2N2/PPPQ1PP1/R5K1 w kq - 0 1", false, &states.back(), nullptr);
        evaluate(pos);
        states.emplace_back();
        pos.do_move(t.move, states.back());
        StateInfo* kingMove = pos.state_info();
        states.emplace_back();
        pos.do_move(make_move(SqA7, SqA6), states.back());
        EXPECT_EQ(evaluate(pos), Value(reference_output(pos)));
        // Replaying from the root leaves the intermediate record computed.
        EXPECT_EQ(kingMove->accumulatorState[White], t.refresh ? 0 : 1) << int(to_sq(t.move));
        EXPECT_EQ(kingMove->accumulatorState[Black], 1);
    }
    // The e-file king castling long crosses to the other half: a refresh.
    std::deque<StateInfo> states(1);
    Position pos;
    pos.set("r3k2r/pppq1ppp/2n2n2/4p3/4P3/2N2N2/PPPQ1PPP/R3K2R b KQkq - 0 1", false, &states.back(), nullptr);
    evaluate(pos);
    states.emplace_back();
    pos.do_move(make<Castling>(SqE8, SqA8), states.back());
    StateInfo* castled = pos.state_info();
    states.emplace_back();
    pos.do_move(make_move(SqA2, SqA3), states.back());
    EXPECT_EQ(evaluate(pos), Value(reference_output(pos)));
    EXPECT_EQ(castled->accumulatorState[Black], 0);
    EXPECT_EQ(castled->accumulatorState[White], 1);
}

namespace {

using NnueTest::Vocabularies;

template <typename V>
class KbSimd : public ::testing::Test {};
TYPED_TEST_SUITE(KbSimd, Vocabularies);

}  // namespace

// The operations the output layer uses, on random 16-bit data, and the whole
// network along random games, against the scalar vocabulary.
TYPED_TEST(KbSimd, MatchesScalar) {
    using V = TypeParam;
    using S = Simd::Scalar;
    NnueTest::XorShift rng(7);
    for (int round = 0; round < 200; ++round) {
        alignas(64) int16_t a[32], b[32];
        for (int i = 0; i < 32; ++i) a[i] = int16_t(rng.next()), b[i] = int16_t(rng.next());
        if (round % 2)
            for (int16_t& x : a) x = int16_t(x % 200 - 30);  // mostly inside the clamp
        alignas(64) int32_t got[16], want[16];
        for (int o = 0; o < 32; o += V::Width / 2) {
            const auto c = V::clamp_16(V::load(a + o), 127);
            V::store(got + o / 2, V::add_32(V::madd_16(V::mul_16(c, V::load(b + o)), c), V::madd_16(V::load(a + o), V::load(b + o))));
        }
        for (int o = 0; o < 32; o += S::Width / 2) {
            const auto c = S::clamp_16(S::load(a + o), 127);
            S::store(want + o / 2, S::add_32(S::madd_16(S::mul_16(c, S::load(b + o)), c), S::madd_16(S::load(a + o), S::load(b + o))));
        }
        ASSERT_TRUE(std::equal(got, got + 16, want)) << "round " << round;
        for (int k = 0; k < 16; ++k) {
            const int c0 = std::clamp<int>(a[2 * k], 0, 127), c1 = std::clamp<int>(a[2 * k + 1], 0, 127);
            const uint32_t direct = uint32_t(int16_t(uint16_t(c0 * b[2 * k])) * c0 + int16_t(uint16_t(c1 * b[2 * k + 1])) * c1) +
                                    uint32_t(a[2 * k] * b[2 * k]) + uint32_t(a[2 * k + 1] * b[2 * k + 1]);
            ASSERT_EQ(uint32_t(want[k]), direct) << k;
        }
    }

    init_tables();
    Eval::useNNUE = true;  // moves record their changed pieces
    for (bool extreme : {true, false}) {
        ASSERT_TRUE(load(kb_file(extreme ? 3 : 4, extreme)));
        for (const char* fen : {StartFen, "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
                                "n1n5/PPPk4/8/8/8/8/4Kppp/5N1N b - - 0 1"}) {
            std::deque<StateInfo> sv(1), ss(1);
            Position pv, ps;
            pv.set(fen, false, &sv.back(), nullptr);
            ps.set(fen, false, &ss.back(), nullptr);
            for (int ply = 0; ply < 80; ++ply) {
                LegalMoveList legal(pv);
                if (legal.size() == 0) break;
                const Move m = legal.begin()[rng.below(unsigned(legal.size()))].move;
                sv.emplace_back(), ss.emplace_back();
                pv.do_move(m, sv.back());
                ps.do_move(m, ss.back());
                if (rng.below(3) == 0) continue;
                const int32_t got = kb_network->evaluate<V>(pv), want = kb_network->evaluate<S>(ps);
                ASSERT_EQ(got, want) << pv.fen();
                for (Color c : {White, Black})
                    ASSERT_EQ(0, std::memcmp(pv.state_info()->accumulator.accumulation[c],
                                             ps.state_info()->accumulator.accumulation[c], 2 * Kb::HalfDims))
                        << pv.fen();
                if (!extreme) {
                    ASSERT_EQ(want, reference_output(ps)) << ps.fen();
                }
            }
        }
    }
    Eval::useNNUE = false;
}

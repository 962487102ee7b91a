// Every vector vocabulary this build has must give exactly what the scalar
// one gives: each operation on random data, and the whole network on random
// positions with random weights.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <iostream>
#include <string>
#include <vector>

#include "board/movegen.h"
#include "eval/nnue/evaluate_nnue.h"
#include "eval/nnue/nnue_file.h"
#include "eval/nnue/simd.h"
#include "nnue/nnue_env.h"

using namespace Eval::NNUE;
using TestNetwork::Range;

namespace {

using NnueTest::Vocabularies;

template <typename V>
class NnueSimd : public ::testing::Test {};
TYPED_TEST_SUITE(NnueSimd, Vocabularies);

constexpr int Block = 64;  // bytes: one AVX-512 vector, two AVX2 ones, four of the others

struct alignas(64) Bytes {
    unsigned char b[Block];
};

void fill(Bytes& x, NnueTest::XorShift& rng) {
    for (auto& c : x.b) c = (unsigned char)rng.next();
}

// Applies a vocabulary operation over a whole block, vector by vector.
template <typename V, typename F>
void per_vector(F f) {
    for (int off = 0; off < Block; off += V::Width) f(off);
}

template <typename T>
struct Tag {
    using type = T;
};

// Applies the two-operand op to x and y at every offset of the block, once with
// V and once with the scalar vocabulary (op gets a Tag of the vocabulary and the
// two loaded vectors), and tells whether the two results agree.
template <typename V, typename Op>
bool agree(const Bytes& x, const Bytes& y, Op op) {
    using S = Simd::Scalar;
    Bytes out, ref;
    per_vector<V>([&](int o) { V::store(out.b + o, op(Tag<V>{}, V::load(x.b + o), V::load(y.b + o))); });
    per_vector<S>([&](int o) { S::store(ref.b + o, op(Tag<S>{}, S::load(x.b + o), S::load(y.b + o))); });
    return std::equal(out.b, out.b + Block, ref.b);
}

}  // namespace

TYPED_TEST(NnueSimd, OperationsMatchScalar) {
    using V = TypeParam;
    using S = Simd::Scalar;
    std::cout << "[ checking  ] vector path " << V::Name << std::endl;
    NnueTest::XorShift rng(99);

    for (int round = 0; round < 2000; ++round) {
        Bytes a, b, c, d, in, out;
        fill(a, rng), fill(b, rng), fill(c, rng), fill(d, rng), fill(in, rng);
        for (auto& x : in.b) x &= 0x7F;  // activations never exceed 127

        // add and subtract, wrapping
        ASSERT_TRUE(agree<V>(a, b, [](auto t, auto p, auto q) { return decltype(t)::type::add_16(p, q); }))
            << "add_16";
        ASSERT_TRUE(agree<V>(a, b, [](auto t, auto p, auto q) { return decltype(t)::type::sub_16(p, q); }))
            << "sub_16";

        // multiply-add into 32-bit lanes, then the horizontal sum
        {
            int32_t sumV = 0, sumS = 0;
            typename V::Vec accV = V::zero();
            per_vector<V>([&](int o) { accV = V::dot_add(accV, V::load(in.b + o), V::load(a.b + o)); });
            sumV = V::sum_32(accV);
            typename S::Vec accS = S::zero();
            per_vector<S>([&](int o) { accS = S::dot_add(accS, S::load(in.b + o), S::load(a.b + o)); });
            sumS = S::sum_32(accS);
            int32_t direct = 0;
            for (int i = 0; i < Block; ++i) direct += int(in.b[i]) * int(int8_t(a.b[i]));
            ASSERT_EQ(sumS, direct);
            ASSERT_EQ(sumV, direct);
        }

        // the same from accumulators anywhere in 32 bits, lanes wrapping at the limits
        {
            Bytes refS;
            per_vector<V>([&](int o) { V::store(out.b + o, V::dot_add(V::load(b.b + o), V::load(in.b + o), V::load(a.b + o))); });
            per_vector<S>([&](int o) { S::store(refS.b + o, S::dot_add(S::load(b.b + o), S::load(in.b + o), S::load(a.b + o))); });
            ASSERT_TRUE(std::equal(out.b, out.b + Block, refS.b)) << "dot_add from any accumulator";
        }

        // byte products summed in pairs, any weights (inputs at most 127 keep the
        // pair inside 16 bits), and 16-bit lanes widened into 32 onto any accumulator
        ASSERT_TRUE(agree<V>(in, a, [](auto t, auto p, auto q) { return decltype(t)::type::dot_pairs_16(p, q); }))
            << "dot_pairs_16";
        ASSERT_TRUE(agree<V>(b, c, [](auto t, auto p, auto q) { return decltype(t)::type::widen_add(p, q); }))
            << "widen_add";
        // x86 reads the inputs as unsigned bytes and saturates the pair sums, as
        // the reference does; ARM reads them as signed and is only asked to agree
        // up to 127
        if (std::string(V::Name) != "neon") {
            ASSERT_TRUE(agree<V>(d, a, [](auto t, auto p, auto q) { return decltype(t)::type::dot_pairs_16(p, q); }))
                << "dot_pairs_16 with inputs past 127";
        }

        // lane sums of vectors anywhere in 32 bits, wrapping
        {
            auto wrapped = [&](int width) {
                uint32_t lanes[Block / 4], t = 0;
                std::memcpy(lanes, c.b, Block);
                for (int i = 0; i < width / 4; ++i) t += lanes[i];
                return int32_t(t);
            };
            ASSERT_EQ(V::sum_32(V::load(c.b)), wrapped(V::Width)) << "sum_32";
            ASSERT_EQ(S::sum_32(S::load(c.b)), wrapped(S::Width)) << "sum_32 (scalar)";
        }

        // two pair sums added in 16 bits, then widened, with weights inside the
        // bound the network checks on loading (four weights per 16-bit lane
        // summing to at most 258 in magnitude); every other round at the bound itself
        {
            Bytes in2, w0, w1;
            fill(in2, rng);
            for (int i = 0; i < Block; ++i) {
                in2.b[i] &= 0x7F;
                w0.b[i] = (unsigned char)(int8_t(int(a.b[i] % 129) - 64));
                w1.b[i] = (unsigned char)(int8_t(int(b.b[i] % 129) - 64));
                if (round % 2) {
                    const int sign = (i / 2) % 2 ? -1 : 1;  // both signs of the extreme
                    in.b[i] = in2.b[i] = 127;
                    w0.b[i] = (unsigned char)int8_t(sign * 65);
                    w1.b[i] = (unsigned char)int8_t(sign * 64);
                }
            }
            typename V::Vec accV = V::zero();
            per_vector<V>([&](int o) {
                accV = V::widen_add(accV, V::add_16(V::dot_pairs_16(V::load(in.b + o), V::load(w0.b + o)),
                                                    V::dot_pairs_16(V::load(in2.b + o), V::load(w1.b + o))));
            });
            int32_t direct = 0;
            for (int i = 0; i < Block; ++i)
                direct += int(in.b[i]) * int(int8_t(w0.b[i])) + int(in2.b[i]) * int(int8_t(w1.b[i]));
            ASSERT_EQ(V::sum_32(accV), direct) << "paired sums";
        }

        // eight vectors summed across their lanes, each into its own output, bias added
        {
            constexpr int L = V::Width / 4;
            alignas(64) int32_t lanes[8][Block / 4];
            int32_t bias[8], sums[8];
            typename V::Vec s[8];
            for (int k = 0; k < 8; ++k) {
                // every other round anywhere in 32 bits, where the sums wrap
                auto value = [&] {
                    return round % 2 ? int32_t(uint32_t(rng.next())) : int32_t(rng.below(2000001)) - 1000000;
                };
                bias[k] = value();
                for (int l = 0; l < L; ++l) lanes[k][l] = value();
                s[k] = V::load(lanes[k]);
            }
            V::sum_32x8(s, bias, sums);
            for (int k = 0; k < 8; ++k) {
                uint32_t direct = uint32_t(bias[k]);
                for (int l = 0; l < L; ++l) direct += uint32_t(lanes[k][l]);
                ASSERT_EQ(sums[k], int32_t(direct)) << "sum_32x8 output " << k;
            }
        }

        // 16-bit values clamped into bytes: two input vectors per output vector
        {
            alignas(64) int16_t x[2 * Block / 2];
            std::memcpy(x, a.b, Block);
            std::memcpy(x + Block / 2, b.b, Block);
            if (round % 2) for (auto& v : x) v = int16_t(v % 200 - 40);  // mostly inside the clamp
            constexpr int L = V::Width / 2;
            for (int j = 0; j < Block; j += 2 * L)
                V::store(out.b + j % Block, V::clamp_pack_16(V::load(x + j), V::load(x + j + L)));
            for (int j = 0; j < Block; ++j) ASSERT_EQ(int(out.b[j]), std::clamp<int>(x[j], 0, 127)) << j;
        }

        // 32-bit sums shifted and clamped into bytes: four input vectors per output vector
        {
            alignas(64) int32_t x[Block];
            for (int i = 0; i < Block; ++i) {
                uint32_t r = uint32_t(rng.next());
                x[i] = round % 2 ? int32_t(r) : int32_t(r % 20000) - 5000;
            }
            constexpr int L = V::Width / 4;
            for (int j = 0; j < Block; j += 4 * L)
                V::store(out.b + j, V::template clamp_pack_32<6>(V::load(x + j), V::load(x + j + L),
                                                                  V::load(x + j + 2 * L), V::load(x + j + 3 * L)));
            for (int j = 0; j < Block; ++j) ASSERT_EQ(int(out.b[j]), std::clamp(x[j] >> 6, 0, 127)) << j;
        }
    }
}

namespace {

struct Snapshot {
    std::vector<uint8_t> transformed;
    std::vector<int32_t> output;  // layer 2 sums, then the final output
};

// Replays the same random game with one vocabulary, recording the transformed
// inputs and the layer outputs at every ply; some plies are skipped so the
// updates replay several records.
template <typename V>
std::vector<Snapshot> replay(const std::string& fen, const std::vector<Move>& moves, const std::vector<bool>& evalAt) {
    std::deque<StateInfo> states(1);
    Position pos;
    pos.set(fen, false, &states.back(), nullptr);
    std::vector<Snapshot> shots;
    for (std::size_t i = 0; i < moves.size(); ++i) {
        states.emplace_back();
        pos.do_move(moves[i], states.back());
        if (!evalAt[i]) continue;

        alignas(64) uint8_t transformed[FeatureTransformer::BufferSize];
        alignas(64) char buffer[Network::BufferSize];
        feature_transformer->Transform<V>(pos, transformed);
        const int32_t* hidden = network->previous.previous.template Propagate<V>(transformed, buffer + 64);
        Snapshot s;
        s.transformed.assign(transformed, transformed + sizeof(transformed));
        s.output.assign(hidden, hidden + 32);
        s.output.push_back(network->Propagate<V>(transformed, buffer)[0]);
        if (std::is_same_v<V, Simd::Scalar>) {
            EXPECT_EQ(s.output.back(), NnueTest::reference_output(pos));
        }
        shots.push_back(std::move(s));
    }
    return shots;
}

// One random game from fen, evaluated at random plies with V and with the
// scalar vocabulary: every transformed input and layer output must agree.
template <typename V>
void expect_random_game_matches_scalar(const char* fen, uint64_t seed, IndexType run) {
    NnueTest::XorShift rng(seed);
    std::deque<StateInfo> states(1);
    Position pos;
    pos.set(fen, false, &states.back(), nullptr);
    std::vector<Move> moves;
    std::vector<bool> evalAt;
    for (int ply = 0; ply < 100; ++ply) {
        LegalMoveList legal(pos);
        if (legal.size() == 0) break;
        Move m = legal.begin()[rng.below(unsigned(legal.size()))].move;
        states.emplace_back();
        pos.do_move(m, states.back());
        moves.push_back(m);
        evalAt.push_back(rng.below(3) != 0);
    }
    auto expected = replay<Simd::Scalar>(fen, moves, evalAt);
    auto got = replay<V>(fen, moves, evalAt);
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(got[i].transformed, expected[i].transformed) << "evaluation " << i << ", run " << run;
        ASSERT_EQ(got[i].output, expected[i].output) << "evaluation " << i << ", run " << run;
    }
}

}  // namespace

TYPED_TEST(NnueSimd, NetworkMatchesScalarOnRandomPositions) {
    init_tables();
    Eval::useNNUE = true;
    const char* fens[] = {StartFen, "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
                          "n1n5/PPPk4/8/8/8/8/4Kppp/5N1N b - - 0 1"};

    for (Range range : {Range::Extreme, Range::Playable}) {
        NnueTest::load_network(range);
        // The playable weights take long paired runs in the first layer, the
        // extreme ones the plain pass.
        auto& first = network->previous.previous.previous.previous;
        const IndexType longest[2] = {first.pairedSteps[0], first.pairedSteps[1]};
        if (range == Range::Extreme) {
            EXPECT_EQ(longest[0] + longest[1], 0u);
        } else {
            EXPECT_GE(longest[0], 2u);
            EXPECT_GE(longest[1], 2u);
        }
        // Every shorter run, and the plain pass, must give the same evaluations.
        for (IndexType steps = 0;; steps = steps ? 2 * steps : 1) {
            first.pairedSteps[0] = std::min(steps, longest[0]);
            first.pairedSteps[1] = std::min(steps, longest[1]);
            const bool last = first.pairedSteps[0] == longest[0] && first.pairedSteps[1] == longest[1];
            uint64_t seed = 11;
            for (const char* fen : fens)
                for (int game = 0; game < (last ? 6 : 2); ++game)
                    ASSERT_NO_FATAL_FAILURE(expect_random_game_matches_scalar<TypeParam>(fen, seed++, steps));
            if (last) break;
        }
    }
    Eval::useNNUE = false;
}

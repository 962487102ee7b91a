#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "board/position.h"
#include "eval/nnue/simd.h"
#include "eval/nnue/test_network.h"
#include "eval/tables.h"

namespace NnueTest {

// Every vector vocabulary this build has, the scalar reference first.
using Vocabularies = ::testing::Types<Eval::NNUE::Simd::Scalar
#if defined(USE_SSSE3)
                                      ,
                                      Eval::NNUE::Simd::Sse
#endif
#if defined(USE_AVX2)
                                      ,
                                      Eval::NNUE::Simd::Avx2
#endif
#if defined(USE_AVX512)
                                      ,
                                      Eval::NNUE::Simd::Avx512
#endif
#if defined(USE_NEON)
                                      ,
                                      Eval::NNUE::Simd::Neon
#endif
#if defined(USE_WASM_SIMD)
                                      ,
                                      Eval::NNUE::Simd::Wasm
#endif
                                      >;

// Generated network files, made once and kept for the whole run.
const std::string& network_file(Eval::NNUE::TestNetwork::Range range);

// Loads a generated network into the engine's parameter storage.
void load_network(Eval::NNUE::TestNetwork::Range range);

// The first-layer sums of a position computed straight from the parameters,
// with feature indices worked out here rather than by the engine.
std::vector<int16_t> reference_accumulator(const Position& pos, Color perspective);

// The whole forward pass by the formulas, in plain integer arithmetic.
int32_t reference_output(const Position& pos);

// The position turned half a turn with the colours swapped: the network must
// see exactly the same inputs from the other side.
std::string rotate_and_swap(const std::string& fen);

// Positions a random walk starts from: captures, castling both ways (in
// Chess960 too), promotions and en passant all come up within a few moves.
struct WalkStart {
    const char* fen;
    bool chess960;
};
extern const WalkStart WalkStarts[6];

struct MoveMix {
    int captures = 0, castlings = 0, promotions = 0, enPassants = 0, kingMoves = 0, nullMoves = 0, undos = 0;
};

// A random walk that goes forward and back like a search, with null moves,
// preferring the rarer kinds of move (and king moves with preferKingMoves);
// at two positions in three it calls check(pos, where) and stops after a
// fatal failure.
void random_walk(const std::string& fen, bool chess960, uint64_t seed, int steps, MoveMix& mix,
                 Eval::ThreadState* owner, bool preferKingMoves,
                 const std::function<void(const Position&, const std::string&)>& check);

struct XorShift {
    uint64_t s;
    explicit XorShift(uint64_t seed) : s(seed * 2654435761u + 1) {}
    uint64_t next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    }
    unsigned below(unsigned n) { return unsigned(next() % n); }
};

}  // namespace NnueTest

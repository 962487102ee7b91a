#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "board/position.h"
#include "eval/nnue/test_network.h"
#include "eval/tables.h"

namespace NnueTest {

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

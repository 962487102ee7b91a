// Network files made from a seed, so the whole network path can be exercised
// without a trained file: the tool make_test_net writes them, the tests use
// them in memory. Not part of the engine binary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Eval::NNUE::TestNetwork {

enum class Range {
    // Small random weights plus a material count, so games with the net are sane.
    Playable,
    // Weights and biases over their whole types: sums wrap and clamp, stressing the arithmetic.
    Extreme
};

// Bytes of a complete file with a description of the given length.
std::size_t file_size(std::size_t descriptionLength);

// A complete, valid network file.
std::string make(uint64_t seed, Range range = Range::Playable);

// The same in the king-bucketed format: small weights with a material count
// on top (playable), or values over the whole of their types (extreme).
std::string make_kb(uint64_t seed, Range range = Range::Playable, const std::string& description = "kb test");

}  // namespace Eval::NNUE::TestNetwork

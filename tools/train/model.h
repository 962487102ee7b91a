// The HalfKP 256x2-32-32-1 network in floating point for training, its
// quantisation to the engine's integer network, the network file writer and
// an integer forward pass that computes exactly what the engine computes.
//
// Scales (float -> integer):
//   transformer weights and biases  x 127         (int16; activation 1.0 = 127)
//   hidden weights                  x 64          (int8; the engine shifts sums right by 6)
//   hidden biases                   x 127 * 64    (int32)
//   output weights                  x 64          (int8)
//   output bias                     x 127 * 64    (int32)
// The engine divides the output sum by 16, so an evaluation in internal units
// is ValueScale = 64 * 127 / 16 = 508 times the float network's output.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "train/averaging.h"
#include "train/record.h"
#include "train/sample.h"

namespace NetTrain {

// The name the files' descriptions and the trainer's messages use.
constexpr const char* NetworkName = "HalfKP 256x2-32-32";

constexpr int HalfDims = 256;
constexpr int L1 = 32, L2 = 32;
constexpr float ValueScale = 508.0f;
// Clipping that keeps every quantised parameter inside its type: hidden and
// output weights within int8 after x64, transformer values small enough that
// a bias plus 31 rows never leaves int16 after x127.
constexpr float HiddenWeightLimit = 127.0f / 64.0f;
// The limit holds for the sum of a row and its shared factor.
constexpr float TransformerLimit = 8.0f;
// One transformer weight (a row or a shared factor) within half the limit.
inline float clip_transformer(float w) { return std::clamp(w, -TransformerLimit / 2, TransformerLimit / 2); }

// ftW holds TrainingRows rows: the HalfKP rows, then the shared factors.
struct Model {
    std::vector<float> ftW, ftB, l1W, l1B, l2W, l2B, outW, outB;

    // Every parameter vector, in checkpoint order.
    std::array<std::vector<float>*, 8> parameters() { return {&ftW, &ftB, &l1W, &l1B, &l2W, &l2B, &outW, &outB}; }
    std::array<const std::vector<float>*, 8> parameters() const {
        return {&ftW, &ftB, &l1W, &l1B, &l2W, &l2B, &outW, &outB};
    }

    Model();
    void init(uint64_t seed);
    void clip();
    // clip() without the transformer rows, which the trainer clips as it updates them.
    void clip_dense();
    // Float forward pass; returns the evaluation in internal units.
    float evaluate(const int board[64], int stm) const;

    bool save(const std::string& path) const;  // checkpoint (raw floats)
    bool load(const std::string& path);
    // The parameters of a network file of this architecture, each transformer
    // row split into its shared factor (the mean over king squares) and the
    // king-specific rest; false when the file is not such a network.
    bool load_network(const std::string& path);

    // Hidden neurons that the clipping holds at a constant over every sample
    // position (always 0, or always 1) take no gradient and never come back;
    // a network continued for long collects them. revive() folds the constant
    // each contributes into the next layer's biases and makes the neuron a
    // copy of a live one, the outgoing weights split at random between the
    // two: the float network's function is unchanged and the copies learn
    // apart. Returns how many of each kind it found.
    struct Revived {
        int l1Zero = 0, l1One = 0, l2Zero = 0, l2One = 0;
    };
    Revived revive(const std::vector<Record>& samples, uint64_t seed);
};

// The parameter-wise mean of network files; on failure, names the file that
// is not a network of this architecture in error.
bool mean_of_networks(const std::vector<std::string>& paths, Model& mean, std::string& error);

// The integer parameters in the engine's file order.
struct QuantNet {
    std::vector<int16_t> ftB, ftW;
    std::vector<int32_t> l1B, l2B;
    std::vector<int8_t> l1W, l2W, outW;
    int32_t outB = 0;

    explicit QuantNet(const Model& m);
    // The engine's evaluation of the position: output sum / 16, side to move's view.
    int evaluate(const int board[64], int stm) const;
    // The complete network file.
    std::string file_bytes(const std::string& description) const;
};

}  // namespace NetTrain

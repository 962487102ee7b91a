// The king-bucketed network (768x4 -> 512x2 -> 1x8, see docs/network-format.md)
// in floating point for training, its quantisation to the engine's integers,
// the file writer and reader, and an integer forward pass that computes
// exactly what the engine computes.
//
// Scales (float -> integer):
//   transformer weights and biases  x 127         (int16; activation 1.0 = 127)
//   output weights                  x 64          (int16, within int8's range)
//   output biases                   x 127 * 64    (int32)
// The squared activation of an accumulator value a is clamp(a, 0, 127)^2 / 127
// in the engine (the division comes once, after the sum), so the output sum is
// again in units of 127 * 64 and the engine's evaluation, that sum divided by
// 16, is ValueScale = 508 times the float network's output, as for HalfKP.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "train/record.h"

namespace NetTrain::Kb {

// The name the files' descriptions and the trainer's messages use.
constexpr const char* NetworkName = "king-bucketed 768x4-512x2-1x8";

constexpr int KingBuckets = 4;
constexpr int PieceSquares = 768;  // 12 pieces x 64 squares
constexpr int FeatureCount = KingBuckets * PieceSquares;
constexpr int HalfDims = 512;
constexpr int OutputBuckets = 8;
constexpr int MaxActive = 32;  // every piece is an input, kings too

// Training adds one shared factor per piece-square, the same for every king
// bucket, folded into each bucket's row on export.
constexpr int TrainingRows = FeatureCount + PieceSquares;
inline int shared_of(int feature) { return FeatureCount + feature % PieceSquares; }

// Seen from perspective c (0 White, 1 Black), the board is flipped rank for
// rank for Black, then mirrored from the a-file to the h-file when c's king
// stands on files a-d, so that the king always stands on files e-h.
inline int orientation(int c, int ksq) {
    const int flip = c == 0 ? 0 : 56;
    return flip | (((ksq ^ flip) & 7) < 4 ? 7 : 0);
}

// Bucket of the oriented king square: 0 on g1/h1, 1 on e1/f1, 2 on the second
// rank, 3 further up.
inline int king_bucket(int orientedKing) {
    const int rank = orientedKing >> 3, file = orientedKing & 7;
    return rank >= 2 ? 3 : rank == 1 ? 2 : file >= 6 ? 0 : 1;
}

// Feature of piece pc (1..6 white, 9..14 black) on s for perspective c with c's king on ksq.
inline int feature_index(int c, int ksq, int pc, int s) {
    const int o = orientation(c, ksq);
    const int piece = (pc & 7) - 1 + ((pc >> 3) != c ? 6 : 0);
    return king_bucket(ksq ^ o) * PieceSquares + piece * 64 + (s ^ o);
}

// The output bucket of a position with this many pieces, kings included.
inline int output_bucket(int pieces) { return pieces >= 34 ? OutputBuckets - 1 : (pieces - 2) / 4; }

// Active features of both perspectives, in increasing square order; returns the count.
inline int active_features(const int board[64], int out[2][MaxActive]) {
    int ksq[2] = {0, 0};
    for (int s = 0; s < 64; ++s)
        if ((board[s] & 7) == 6) ksq[board[s] >> 3] = s;
    int n = 0;
    for (int s = 0; s < 64 && n < MaxActive; ++s)
        if (board[s]) {
            out[0][n] = feature_index(0, ksq[0], board[s], s);
            out[1][n] = feature_index(1, ksq[1], board[s], s);
            ++n;
        }
    return n;
}

// Clipping that keeps the quantised parameters in their types: an output
// weight within 127 after x64, and a bias plus 32 rows within int16 after x127.
constexpr float OutputWeightLimit = 127.0f / 64.0f;
constexpr float TransformerLimit = 7.5f;  // for a row plus its shared factor, and for the bias
inline float clip_transformer(float w) { return std::clamp(w, -TransformerLimit / 2, TransformerLimit / 2); }

// ftW holds TrainingRows rows of HalfDims: the bucketed rows, then the shared factors.
struct Model {
    std::vector<float> ftW, ftB, outW, outB;

    std::array<std::vector<float>*, 4> parameters() { return {&ftW, &ftB, &outW, &outB}; }
    std::array<const std::vector<float>*, 4> parameters() const { return {&ftW, &ftB, &outW, &outB}; }

    Model();
    void init(uint64_t seed);
    void clip();
    void clip_dense();
    // Float forward pass; the evaluation in internal units.
    float evaluate(const int board[64], int stm) const;

    bool save(const std::string& path) const;  // checkpoint (raw floats)
    bool load(const std::string& path);
    // A network file of this format, each row split into its shared factor
    // (the mean over the buckets) and the rest; false for any other file.
    bool load_network(const std::string& path);
};

// The parameter-wise mean of network files of this format; on failure, names the file in error.
bool mean_of_networks(const std::vector<std::string>& paths, Model& mean, std::string& error);

// The integer parameters in the engine's file order.
struct QuantNet {
    std::vector<int16_t> ftB, ftW, outW;
    std::vector<int32_t> outB;

    explicit QuantNet(const Model& m);
    // The engine's evaluation of the position: output sum / 16, side to move's view.
    int evaluate(const int board[64], int stm) const;
    std::string file_bytes(const std::string& description) const;
};

// The file's first four bytes, which tell it from a HalfKP file.
constexpr uint32_t FileMagic = 0x3142'4B56u;  // "VKB1"
// True when the file at path starts like a network of this format.
bool is_network_file(const std::string& path);

}  // namespace NetTrain::Kb

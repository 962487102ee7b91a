// A training position as the trainer's passes see it: the rows of both
// perspectives' active features (with their shared factors) and the target.
#pragma once

#include <algorithm>
#include <cmath>

#include "train/bytes.h"
#include "train/record.h"

namespace NetTrain {

// The engine adds this bonus for the side to move to the network's output, so
// the trainer fits output + Tempo to the targets.
constexpr int Tempo = 28;

struct Sample {
    int n, stm;  // n counts the shared factors too
    int feats[2][2 * MaxActive];
    float target;
};

inline float sigmoid(float x) { return 1.0f / (1.0f + std::exp(-x)); }

// Kept apart so that the compiler sees two distinct arrays and vectorises.
template <int Width>
__attribute__((noinline)) void add_row(float* __restrict a, const float* __restrict row) {
    for (int k = 0; k < Width; ++k) a[k] += row[k];
}

// Fills the sample's rows from the active features: each feature, then the
// shared factor of each. Returns the number of rows per perspective.
template <int MaxFeatures, typename Active, typename Shared>
int sample_rows(const int board[64], Sample& s, Active active, Shared shared) {
    static_assert(2 * MaxFeatures <= 2 * MaxActive, "the sample holds the rows");
    int f[2][MaxFeatures];
    const int n = active(board, f);
    for (int p = 0; p < 2; ++p)
        for (int i = 0; i < n; ++i) s.feats[p][i] = f[p][i], s.feats[p][n + i] = shared(f[p][i]);
    return s.n = 2 * n;
}

}  // namespace NetTrain

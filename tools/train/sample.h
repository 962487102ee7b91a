// A training position as the trainer's passes see it: the active features of
// both perspectives and the target; and the vector loops over transformer rows.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "train/bytes.h"
#include "train/record.h"

namespace NetTrain {

// The engine adds this bonus for the side to move to the network's output, so
// the trainer fits output + Tempo to the targets.
constexpr int Tempo = 28;

struct Sample {
    int n, stm;  // active features per perspective
    int feats[2][MaxActive];
    float target;
};

inline float sigmoid(float x) { return 1.0f / (1.0f + std::exp(-x)); }

// The pieces of a record in square order, with both kings' squares.
struct PieceList {
    int n;
    int ksq[2];
    uint8_t sq[32], pc[32];
};

// The record's pieces, each square mirrored from the a-file to the h-file when
// mirror is set; false when the record is malformed (as for unpack_board).
inline bool pieces_of(const Record& r, bool mirror, PieceList& out) {
    int n = 0, kings[2] = {0, 0};
    const int flip = mirror ? 7 : 0;
    for (uint64_t occ = r.occupied; occ; occ &= occ - 1) {
        if (n >= 32) return false;
        const int s = __builtin_ctzll(occ), pc = (r.pieces[n / 2] >> ((n & 1) * 4)) & 15;
        if ((pc & 7) == 0 || (pc & 7) == 7) return false;
        if ((pc & 7) == 6) ++kings[pc >> 3], out.ksq[pc >> 3] = s ^ flip;
        out.sq[n] = uint8_t(s ^ flip), out.pc[n] = uint8_t(pc);
        ++n;
    }
    out.n = n;
    return kings[0] == 1 && kings[1] == 1 && r.stm <= 1 && r.result >= -1 && r.result <= 1;
}

// The pieces of a board of piece codes by square (0 empty) with one king of each colour.
inline PieceList pieces_of(const int board[64]) {
    PieceList p{};
    for (int s = 0; s < 64; ++s)
        if (board[s]) {
            if ((board[s] & 7) == 6) p.ksq[board[s] >> 3] = s;
            p.sq[p.n] = uint8_t(s), p.pc[p.n] = uint8_t(board[s]);
            ++p.n;
        }
    return p;
}

// The transformer as the passes read it: one row of Width floats per feature,
// its shared factor already added (CombinedRows), and the bias.
struct FeatureRows {
    const float* table;
    const float* bias;
};

// Float vectors as wide as the target's registers; the loops below keep eight
// of them as accumulators, so that a row is read once and nothing is stored
// until the end.
#if defined(__AVX512F__)
constexpr int VecFloats = 16;
#elif defined(__AVX__)
constexpr int VecFloats = 8;
#else
constexpr int VecFloats = 4;
#endif
typedef float VecF __attribute__((vector_size(VecFloats * sizeof(float))));
constexpr int BlockFloats = 8 * VecFloats;

inline VecF load_vec(const float* p) {
    VecF v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void store_vec(float* p, VecF v) { std::memcpy(p, &v, sizeof v); }

// out = first (zeros when null) + the rows rows[0..n) of table, each Width floats.
template <int Width>
inline void sum_rows(float* __restrict out, const float* __restrict first, const float* __restrict table,
                     const int* __restrict rows, int n) {
    static_assert(Width % BlockFloats == 0, "rows are whole blocks");
    for (int c = 0; c < Width; c += BlockFloats) {
        VecF acc[8];
        for (int r = 0; r < 8; ++r) acc[r] = first ? load_vec(first + c + r * VecFloats) : VecF{};
        for (int i = 0; i < n; ++i) {
            if (i + 4 < n) {
                const char* ahead = reinterpret_cast<const char*>(table + size_t(rows[i + 4]) * Width + size_t(c));
                for (int l = 0; l < BlockFloats * 4; l += 64) __builtin_prefetch(ahead + l);
            }
            const float* row = table + size_t(rows[i]) * Width + size_t(c);
            for (int r = 0; r < 8; ++r) acc[r] += load_vec(row + r * VecFloats);
        }
        for (int r = 0; r < 8; ++r) store_vec(out + c + r * VecFloats, acc[r]);
    }
}

}  // namespace NetTrain

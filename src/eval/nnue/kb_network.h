// The king-bucketed network, the engine's second network format (see
// docs/network-format.md): 768 piece-square inputs per perspective in four
// king buckets, the board mirrored so that the perspective's king stands on
// files e-h; one 512-wide accumulator per perspective; the squared clipped
// activation; one output per material bucket.
#pragma once

#include <cstdint>
#include <istream>

#include "board/types.h"
#include "eval/nnue/nnue_common.h"
#include "eval/nnue/refresh_table.h"
#include "eval/nnue/simd.h"

class Position;
struct StateInfo;

namespace Eval::NNUE::Kb {

constexpr uint32_t FileMagic = 0x3142'4B56u;  // "VKB1"
constexpr uint32_t FileVersion = 1;

constexpr IndexType KingBuckets = 4;
constexpr IndexType PieceSquares = 12 * 64;
constexpr IndexType FeatureCount = KingBuckets * PieceSquares;
constexpr IndexType HalfDims = 512;
constexpr IndexType OutputBuckets = 8;
constexpr int ActivationMax = 127;

// The mirrored, bucketed view of a perspective: squares are xor-ed with
// `flip`, features start at `base`. Two positions whose perspective's king
// has the same view share every feature; a king move that changes the view
// is the only move that forces a refresh.
struct View {
    int flip;
    IndexType base;
    int key() const { return int(base / PieceSquares) * 2 + (flip & 7 ? 1 : 0); }
};
constexpr int ViewCount = int(KingBuckets) * 2;

constexpr int orientation(Color perspective, Square ksq) {
    const int flip = perspective == White ? 0 : 56;
    return flip | (((int(ksq) ^ flip) & 7) < 4 ? 7 : 0);
}

// 0 on g1/h1, 1 on e1/f1, 2 on the second rank, 3 further up (after orientation).
constexpr IndexType king_bucket(int orientedKing) {
    return orientedKing >= 16 ? 3 : orientedKing >= 8 ? 2 : (orientedKing & 7) >= 6 ? 0 : 1;
}

constexpr View view_of(Color perspective, Square ksq) {
    const int flip = orientation(perspective, ksq);
    return {flip, king_bucket(int(ksq) ^ flip) * PieceSquares};
}

inline IndexType make_index(Color perspective, const View& v, Square s, Piece pc) {
    const IndexType piece = IndexType(type_of(pc) - 1) + (color_of(pc) == perspective ? 0 : 6);
    return v.base + piece * 64 + IndexType(int(s) ^ v.flip);
}

// The output bucket of a position with this many pieces, kings included.
constexpr IndexType output_bucket(int pieces) { return pieces >= 34 ? OutputBuckets - 1 : IndexType(pieces - 2) / 4; }

// A search thread's last accumulator for every view of each perspective, and
// the pieces it holds (see refresh_table.h for the idea).
struct RefreshTable {
    using Entry = RefreshEntry<HalfDims>;
    Entry entries[ColorNb][ViewCount];
    uint32_t generation = 0;
};

struct Network {
    alignas(CacheLineSize) int16_t biases[HalfDims];
    alignas(CacheLineSize) int16_t weights[FeatureCount * HalfDims];
    // Per output bucket: the side to move's half, then the other side's.
    alignas(CacheLineSize) int16_t outWeights[OutputBuckets * 2 * HalfDims];
    alignas(CacheLineSize) int32_t outBiases[OutputBuckets];

    // The rest of a file whose magic has been recognised by its first byte:
    // the whole header is checked, and the file must end after the last value.
    bool read(std::istream& stream);

    template <typename V = Simd::Native>
    void update_accumulator(const Position& pos, Color perspective) const;

    // Output sum / 16 from the side to move's view.
    template <typename V = Simd::Native>
    int32_t evaluate(const Position& pos) const;

    void prefetch_changes(const Position& pos) const;
    void reset_table(RefreshTable& table) const;
};

}  // namespace Eval::NNUE::Kb

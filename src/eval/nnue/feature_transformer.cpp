#include "eval/nnue/feature_transformer.h"

#include <algorithm>
#include <cstring>

#include "board/position.h"
#include "eval/nnue/halfkp.h"
#include "eval/nnue/refresh_table.h"
#include "eval/thread_state.h"

namespace Eval::NNUE {

static_assert(sizeof(Accumulator::accumulation) == sizeof(int16_t) * ColorNb * HalfDimensions,
              "the board's accumulator must match the transformer's width");

namespace {

// Eight vectors of a row at a time, so the running sums stay in registers:
// half a row with 256-bit vectors, all of it with 512-bit ones.
template <typename V>
void apply_changes(const int16_t* src, int16_t* dst, const int16_t* weights, const Features::IndexList& removed,
                   const Features::IndexList& added) {
    constexpr IndexType Lanes = V::Width / sizeof(int16_t);
    constexpr IndexType TileHeight = std::min<IndexType>(HalfDimensions, std::max<IndexType>(128, 16 * Lanes));
    constexpr IndexType Regs = TileHeight / Lanes;
    static_assert(HalfDimensions % TileHeight == 0 && TileHeight % Lanes == 0, "tiles must divide the row");

    for (IndexType tile = 0; tile < HalfDimensions / TileHeight; ++tile) {
        const IndexType offset = tile * TileHeight;
        typename V::Vec acc[Regs];
        for (IndexType r = 0; r < Regs; ++r) acc[r] = V::load(src + offset + r * Lanes);

        for (IndexType index : removed) {
            const int16_t* row = weights + index * HalfDimensions + offset;
            for (IndexType r = 0; r < Regs; ++r) acc[r] = V::sub_16(acc[r], V::load(row + r * Lanes));
        }
        for (IndexType index : added) {
            const int16_t* row = weights + index * HalfDimensions + offset;
            for (IndexType r = 0; r < Regs; ++r) acc[r] = V::add_16(acc[r], V::load(row + r * Lanes));
        }

        for (IndexType r = 0; r < Regs; ++r) V::store(dst + offset + r * Lanes, acc[r]);
    }
}

inline bool moved_king(const StateInfo* st, Color c) { return st->dirtyPiece.piece[0] == make_piece(c, King); }

}  // namespace

template <typename V>
void FeatureTransformer::UpdateAccumulator(const Position& pos, Color c) const {
    StateInfo* cur = pos.state_info();
    if (cur->accumulatorState[c] == 1) return;

    StateInfo* found = nullptr;
    StateInfo* next = nullptr;

    // Walk back to the nearest record with a computed accumulator, giving up
    // once replaying the moves would cost as much as summing every feature.
    if (cur->accumulatorState[c] == 0 && !moved_king(cur, c)) {
        int budget = popcount(pos.pieces()) - 2;
        for (StateInfo* p = cur;;) {
            budget -= p->dirtyPiece.dirtyCount + 1;
            StateInfo* s = p->previous;
            if (budget < 0 || !s) break;
            if (s->accumulatorState[c] != 0) {
                found = s;
                next = p;
                break;
            }
            if (moved_king(s, c)) break;
            p = s;
        }
    }

    if (found && found->accumulatorState[c] == 1) {
        Features::IndexList removed[2], added[2];
        Features::HalfKP::AppendChangedIndices(pos, next->dirtyPiece, c, &removed[0], &added[0]);
        for (StateInfo* st = cur; st != next; st = st->previous)
            Features::HalfKP::AppendChangedIndices(pos, st->dirtyPiece, c, &removed[1], &added[1]);

        next->accumulatorState[c] = 1;
        cur->accumulatorState[c] = 1;

        int16_t* nextAcc = next->accumulator.accumulation[c];
        apply_changes<V>(found->accumulator.accumulation[c], nextAcc, weights, removed[0], added[0]);
        if (cur != next)
            apply_changes<V>(nextAcc, cur->accumulator.accumulation[c], weights, removed[1], added[1]);
        return;
    }

    cur->accumulatorState[c] = 1;
    Eval::ThreadState* owner = pos.this_thread();
    if (!owner) {
        Features::IndexList active;
        Features::HalfKP::AppendActiveIndices(pos, c, &active);
        apply_changes<V>(biases, cur->accumulator.accumulation[c], weights, Features::IndexList(), active);
        return;
    }

    // From the thread's last accumulator on this king square, replaying the
    // pieces that have come and gone since.
    RefreshTable& table = owner->refreshTable;
    if (table.generation != networkGeneration) reset_table(table);
    const Square ksq = pos.king_square(c);
    RefreshTable::Entry& entry = table.entries[c][ksq];
    Features::IndexList removed, added;
    for (Color side : {White, Black})
        for (PieceType pt = Pawn; pt < King; ++pt) {
            const Piece pc = make_piece(side, pt);
            const Bitboard now = pos.pieces(side, pt);
            for (Bitboard gone = entry.byPiece[pc] & ~now; gone;)
                removed.push_back(Features::HalfKP::make_index(c, pop_lsb(&gone), pc, ksq));
            for (Bitboard come = now & ~entry.byPiece[pc]; come;)
                added.push_back(Features::HalfKP::make_index(c, pop_lsb(&come), pc, ksq));
            entry.byPiece[pc] = now;
        }
    apply_changes<V>(entry.accumulation, entry.accumulation, weights, removed, added);
    std::memcpy(cur->accumulator.accumulation[c], entry.accumulation, sizeof(entry.accumulation));
}

void FeatureTransformer::reset_table(RefreshTable& table) const {
    for (auto& byKing : table.entries)
        for (RefreshTable::Entry& entry : byKing) {
            std::memcpy(entry.accumulation, biases, sizeof(entry.accumulation));
            for (Bitboard& b : entry.byPiece) b = 0;
        }
    table.generation = networkGeneration;
}

template <typename V>
void FeatureTransformer::Transform(const Position& pos, OutputType* output) const {
    UpdateAccumulator<V>(pos, White);
    UpdateAccumulator<V>(pos, Black);

    constexpr IndexType Lanes = V::Width / sizeof(int16_t);
    const auto& acc = pos.state_info()->accumulator.accumulation;
    const Color perspectives[2] = {pos.side_to_move(), ~pos.side_to_move()};
    for (int p = 0; p < 2; ++p) {
        const int16_t* in = acc[perspectives[p]];
        OutputType* out = output + p * HalfDimensions;
        for (IndexType j = 0; j < HalfDimensions; j += 2 * Lanes)
            V::store(out + j, V::clamp_pack_16(V::load(in + j), V::load(in + j + Lanes)));
    }
}

bool FeatureTransformer::ReadParameters(std::istream& stream) {
    return read_little_endian(stream, biases, HalfDimensions) &&
           read_little_endian(stream, weights, std::size_t(HalfDimensions) * InputDimensions);
}

template void FeatureTransformer::Transform<Simd::Scalar>(const Position&, OutputType*) const;
template void FeatureTransformer::UpdateAccumulator<Simd::Scalar>(const Position&, Color) const;
#if defined(USE_SSSE3)
template void FeatureTransformer::Transform<Simd::Sse>(const Position&, OutputType*) const;
template void FeatureTransformer::UpdateAccumulator<Simd::Sse>(const Position&, Color) const;
#endif
#if defined(USE_AVX2)
template void FeatureTransformer::Transform<Simd::Avx2>(const Position&, OutputType*) const;
template void FeatureTransformer::UpdateAccumulator<Simd::Avx2>(const Position&, Color) const;
#endif
#if defined(USE_AVX512)
template void FeatureTransformer::Transform<Simd::Avx512>(const Position&, OutputType*) const;
template void FeatureTransformer::UpdateAccumulator<Simd::Avx512>(const Position&, Color) const;
#endif
#if defined(USE_NEON)
template void FeatureTransformer::Transform<Simd::Neon>(const Position&, OutputType*) const;
template void FeatureTransformer::UpdateAccumulator<Simd::Neon>(const Position&, Color) const;
#endif

}  // namespace Eval::NNUE

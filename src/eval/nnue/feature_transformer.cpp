/*
 * Supplies the HalfKP side of the shared accumulator update and turns the finished sums into the
 * bytes the next layer reads. Transform calls UpdateAccumulator for both colours, which passes a
 * HalfKpRows to update_accumulator; the sums stay in the position's state records, so later
 * positions can build on them. The thread's refresh table serves the rebuilds and is reset on
 * first use after the network generation changes.
 */
#include "eval/nnue/feature_transformer.h"

#include <algorithm>
#include <cstring>

#include "board/position.h"
#include "eval/nnue/accumulator_update.h"
#include "eval/nnue/halfkp.h"
#include "eval/nnue/refresh_table.h"
#include "eval/thread_state.h"

namespace Eval::NNUE {

static_assert(sizeof(Accumulator::accumulation[0]) >= sizeof(int16_t) * HalfDimensions,
              "the board's accumulator must hold the transformer's width");

namespace {

// The HalfKP rows for the shared update: kings are no inputs, and a king move
// rebuilds its side's sums.
struct HalfKpRows {
    static constexpr IndexType Dims = HalfDimensions;
    static constexpr PieceType Last = Queen;
    const FeatureTransformer& ft;
    const int16_t* weights;
    const int16_t* biases;

    // Looks at slot 0 alone, so a moving king has to be recorded there. The other side's king move
    // forces no rebuild.
    static bool refreshes(const StateInfo* st, Color c) { return st->dirtyPiece.piece[0] == make_piece(c, King); }
    // The king square is captured once and applied to every replayed move. That holds because the
    // walk back stops at a move of c's own king.
    static auto index(const Position& pos, Color c) {
        const Square ksq = pos.king_square(c);
        return [c, ksq](Square s, Piece pc) { return Features::HalfKP::make_index(c, s, pc, ksq); };
    }
    RefreshTable::Entry& entry(Eval::ThreadState& owner, const Position& pos, Color c) const {
        RefreshTable& table = owner.refreshTable;
        // Entries summed from earlier weights would corrupt each later difference, so the
        // generation is compared before an entry is handed out.
        if (table.generation != networkGeneration) ft.reset_table(table);
        return table.entries[c][pos.king_square(c)];
    }
};

}  // namespace

template <typename V>
void FeatureTransformer::UpdateAccumulator(const Position& pos, Color c) const {
    // Replaying the moves pays while it costs fewer rows than summing every non-king piece.
    update_accumulator<V>(HalfKpRows{*this, weights, biases}, pos, c, popcount(pos.pieces()) - 2);
}

void FeatureTransformer::reset_table(RefreshTable& table) const { reset_entries(table, biases); }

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
        // Two vectors of 16-bit sums pack into one of bytes, hence the double step: 16 lanes read
        // and write 32 values a turn.
        for (IndexType j = 0; j < HalfDimensions; j += 2 * Lanes)
            V::store(out + j, V::clamp_pack_16(V::load(in + j), V::load(in + j + Lanes)));
    }
}

// Biases precede weights in the stream. A failure may leave either array partly overwritten, so
// false means neither is usable.
bool FeatureTransformer::ReadParameters(std::istream& stream) {
    return read_little_endian(stream, biases, HalfDimensions) &&
           read_little_endian(stream, weights, std::size_t(HalfDimensions) * InputDimensions);
}

// The template bodies are visible only here, so each vector type needs its pair of instantiations
// for other sources to link.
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
#if defined(USE_WASM_SIMD)
template void FeatureTransformer::Transform<Simd::Wasm>(const Position&, OutputType*) const;
template void FeatureTransformer::UpdateAccumulator<Simd::Wasm>(const Position&, Color) const;
#endif

}  // namespace Eval::NNUE

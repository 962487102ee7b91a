#include "eval/nnue/kb_network.h"

#include <algorithm>
#include <cstring>

#include "board/position.h"
#include "eval/nnue/accumulator_update.h"
#include "eval/thread_state.h"
#include "util/memory.h"

namespace Eval::NNUE::Kb {

static_assert(sizeof(Accumulator::accumulation[0]) >= sizeof(int16_t) * HalfDims,
              "the board's accumulator must hold a perspective's sums");

namespace {

// True when the move into st changed the view of perspective c: its king
// crossed into another bucket or to the other half of the board.
inline bool changes_view(const StateInfo* st, Color c) {
    const DirtyPiece& dp = st->dirtyPiece;
    return dp.piece[0] == make_piece(c, King) && view_of(c, dp.from[0]).key() != view_of(c, dp.to[0]).key();
}

auto index_for(Color c, const View& view) {
    return [c, view](Square s, Piece pc) { return make_index(c, view, s, pc); };
}

// The rows for the shared update: every piece is an input, and only a change
// of view rebuilds.
struct KbRows {
    static constexpr IndexType Dims = HalfDims;
    static constexpr PieceType Last = King;
    const Network& net;
    const int16_t* weights;
    const int16_t* biases;

    static bool refreshes(const StateInfo* st, Color c) { return changes_view(st, c); }
    static auto index(const Position& pos, Color c) { return index_for(c, view_of(c, pos.king_square(c))); }
    RefreshTable::Entry& entry(Eval::ThreadState& owner, const Position& pos, Color c) const {
        RefreshTable& table = owner.kbRefreshTable;
        if (table.generation != networkGeneration) net.reset_table(table);
        return table.entries[c][view_of(c, pos.king_square(c)).key()];
    }
};

bool skip(std::istream& stream, uint32_t count) {
    if (count == 0) return true;
    stream.ignore(std::streamsize(count));
    return stream && stream.gcount() == std::streamsize(count);
}

}  // namespace

bool Network::read(std::istream& stream) {
    uint32_t descriptionLength = 0;
    if (!read_constant(stream, FileMagic) || !read_constant(stream, FileVersion) ||
        !read_constant(stream, KingBuckets) || !read_constant(stream, HalfDims) ||
        !read_constant(stream, OutputBuckets) || !read_little_endian(stream, &descriptionLength, 1) ||
        !skip(stream, descriptionLength))
        return false;
    return read_little_endian(stream, biases, HalfDims) &&
           read_little_endian(stream, weights, std::size_t(FeatureCount) * HalfDims) &&
           read_little_endian(stream, outWeights, std::size_t(OutputBuckets) * 2 * HalfDims) &&
           read_little_endian(stream, outBiases, OutputBuckets) &&
           stream.peek() == std::char_traits<char>::eof();
}

template <typename V>
void Network::update_accumulator(const Position& pos, Color c) const {
    // Replaying the moves pays while it costs fewer rows than summing every piece.
    NNUE::update_accumulator<V>(KbRows{*this, weights, biases}, pos, c, popcount(pos.pieces()));
}

void Network::reset_table(RefreshTable& table) const { reset_entries(table, biases); }

// sum over both halves of clamp(a, 0, 127)^2 * w, in 32 bits: the product
// c * w of a clamped value and a weight fits 16 bits (127 * 127), and madd
// multiplies it by c again. With the weights within int8's range the total
// stays below 1024 * 127^3 < 2^31; beyond, every path wraps the same way.
template <typename V>
int32_t Network::evaluate(const Position& pos) const {
    update_accumulator<V>(pos, White);
    update_accumulator<V>(pos, Black);

    constexpr IndexType Lanes = V::Width / sizeof(int16_t);
    const IndexType bucket = output_bucket(popcount(pos.pieces()));
    const int16_t* w = outWeights + bucket * 2 * HalfDims;
    const auto& acc = pos.state_info()->accumulator.accumulation;
    const Color perspectives[2] = {pos.side_to_move(), ~pos.side_to_move()};
    typename V::Vec sum = V::zero();
    for (int p = 0; p < 2; ++p) {
        const int16_t* in = acc[perspectives[p]];
        const int16_t* half = w + p * HalfDims;
        for (IndexType j = 0; j < HalfDims; j += Lanes) {
            const typename V::Vec c = V::clamp_16(V::load(in + j), ActivationMax);
            sum = V::add_32(sum, V::madd_16(V::mul_16(c, V::load(half + j)), c));
        }
    }
    return (V::sum_32(sum) / ActivationMax + outBiases[bucket]) / OutputScale;
}

void Network::prefetch_changes(const Position& pos) const {
    const StateInfo* st = pos.state_info();
    for (Color c : {White, Black}) {
        if (changes_view(st, c)) continue;  // rebuilt from the refresh table
        Features::IndexList removed, added;
        append_changes<King>(st->dirtyPiece, index_for(c, view_of(c, pos.king_square(c))), &removed, &added);
        for (const Features::IndexList* list : {&removed, &added})
            for (IndexType index : *list) {
                const auto* row = reinterpret_cast<const char*>(weights + std::size_t(index) * HalfDims);
                for (std::size_t line = 0; line < HalfDims * sizeof(int16_t); line += CacheLineSize)
                    prefetch(row + line);
            }
    }
}

#define VOREL_KB_INSTANTIATE(V)                                                        \
    template void Network::update_accumulator<Simd::V>(const Position&, Color) const; \
    template int32_t Network::evaluate<Simd::V>(const Position&) const;
VOREL_KB_INSTANTIATE(Scalar)
#if defined(USE_SSSE3)
VOREL_KB_INSTANTIATE(Sse)
#endif
#if defined(USE_AVX2)
VOREL_KB_INSTANTIATE(Avx2)
#endif
#if defined(USE_AVX512)
VOREL_KB_INSTANTIATE(Avx512)
#endif
#if defined(USE_NEON)
VOREL_KB_INSTANTIATE(Neon)
#endif
#if defined(USE_WASM_SIMD)
VOREL_KB_INSTANTIATE(Wasm)
#endif
#undef VOREL_KB_INSTANTIATE

}  // namespace Eval::NNUE::Kb

// The incremental accumulator update both network formats share: rows added
// and taken away a tile of vectors at a time, the walk back to the last
// computed record, and the rebuild from the thread's refresh table. A format
// says which moves force a rebuild, which pieces are inputs and how a piece
// on a square maps to a row.
#pragma once

#include <algorithm>
#include <cstring>

#include "board/position.h"
#include "eval/nnue/nnue_common.h"
#include "eval/nnue/refresh_table.h"

namespace Eval::NNUE {

// dst = src - the removed rows + the added ones. Eight vectors of a row at a
// time or more, so the running sums stay in registers.
template <typename V, IndexType Dims>
void apply_changes(const int16_t* src, int16_t* dst, const int16_t* weights, const Features::IndexList& removed,
                   const Features::IndexList& added) {
    constexpr IndexType Lanes = V::Width / sizeof(int16_t);
    constexpr IndexType TileHeight = std::min<IndexType>(Dims, std::max<IndexType>(128, 16 * Lanes));
    constexpr IndexType Regs = TileHeight / Lanes;
    static_assert(Dims % TileHeight == 0 && TileHeight % Lanes == 0, "tiles must divide the row");

    for (IndexType tile = 0; tile < Dims / TileHeight; ++tile) {
        const IndexType offset = tile * TileHeight;
        typename V::Vec acc[Regs];
        for (IndexType r = 0; r < Regs; ++r) acc[r] = V::load(src + offset + r * Lanes);

        for (IndexType index : removed) {
            const int16_t* row = weights + index * Dims + offset;
            for (IndexType r = 0; r < Regs; ++r) acc[r] = V::sub_16(acc[r], V::load(row + r * Lanes));
        }
        for (IndexType index : added) {
            const int16_t* row = weights + index * Dims + offset;
            for (IndexType r = 0; r < Regs; ++r) acc[r] = V::add_16(acc[r], V::load(row + r * Lanes));
        }

        for (IndexType r = 0; r < Regs; ++r) V::store(dst + offset + r * Lanes, acc[r]);
    }
}

// The rows a move took away and added, through index(square, piece); pieces
// of a type beyond Last are no inputs.
template <PieceType Last, typename Index>
void append_changes(const DirtyPiece& dp, Index index, Features::IndexList* removed, Features::IndexList* added) {
    for (int i = 0; i < dp.dirtyCount; ++i) {
        const Piece pc = dp.piece[i];
        if (type_of(pc) > Last) continue;
        if (dp.from[i] != NoSquare) removed->push_back(index(dp.from[i], pc));
        if (dp.to[i] != NoSquare) added->push_back(index(dp.to[i], pc));
    }
}

// Brings perspective c's sums of the position up to date. F provides:
//   Dims, Last                        row width, last piece type that is an input
//   weights, biases                   the parameters
//   refreshes(st, c)                  the move into st forces c's sums to be rebuilt
//   index(pos, c)                     a callable (square, piece) -> row for the position's view
//   entry(owner, pos, c)              the owner's table entry for the position's view, fresh
// Walks back to the nearest computed record while replaying the moves costs
// less than the budget (about the rows of a rebuild); else rebuilds from the
// thread's table, or from the biases without one.
template <typename V, typename F>
void update_accumulator(const F& f, const Position& pos, Color c, int budget) {
    constexpr IndexType Dims = F::Dims;
    static_assert(F::Last == Queen || F::Last == King, "pieces up to the queens or the kings are inputs");
    StateInfo* cur = pos.state_info();
    if (cur->accumulatorState[c] == 1) return;

    StateInfo* found = nullptr;
    StateInfo* next = nullptr;
    if (cur->accumulatorState[c] == 0 && !f.refreshes(cur, c)) {
        for (StateInfo* p = cur;;) {
            budget -= p->dirtyPiece.dirtyCount + 1;
            StateInfo* s = p->previous;
            if (budget < 0 || !s) break;
            if (s->accumulatorState[c] != 0) {
                found = s;
                next = p;
                break;
            }
            if (f.refreshes(s, c)) break;
            p = s;
        }
    }

    const auto index = f.index(pos, c);
    if (found && found->accumulatorState[c] == 1) {
        // The move after the found record first, then all later ones at once:
        // the record after the found one is often evaluated next too.
        Features::IndexList removed[2], added[2];
        append_changes<F::Last>(next->dirtyPiece, index, &removed[0], &added[0]);
        for (StateInfo* st = cur; st != next; st = st->previous)
            append_changes<F::Last>(st->dirtyPiece, index, &removed[1], &added[1]);

        next->accumulatorState[c] = 1;
        cur->accumulatorState[c] = 1;

        int16_t* nextAcc = next->accumulator.accumulation[c];
        apply_changes<V, Dims>(found->accumulator.accumulation[c], nextAcc, f.weights, removed[0], added[0]);
        if (cur != next)
            apply_changes<V, Dims>(nextAcc, cur->accumulator.accumulation[c], f.weights, removed[1], added[1]);
        return;
    }

    cur->accumulatorState[c] = 1;
    auto* owner = pos.this_thread();
    if (!owner) {
        Features::IndexList active;
        for (Bitboard bb = F::Last == King ? pos.pieces() : pos.pieces() & ~pos.pieces(King); bb;) {
            const Square s = pop_lsb(&bb);
            active.push_back(index(s, pos.piece_on(s)));
        }
        apply_changes<V, Dims>(f.biases, cur->accumulator.accumulation[c], f.weights, Features::IndexList(), active);
        return;
    }

    // From the thread's last sums of this view, replaying the pieces that
    // have come and gone since.
    RefreshEntry<Dims>& entry = f.entry(*owner, pos, c);
    Features::IndexList removed, added;
    for (Color side : {White, Black})
        for (PieceType pt = Pawn; pt <= F::Last; ++pt) {
            const Piece pc = make_piece(side, pt);
            const Bitboard now = pos.pieces(side, pt);
            for (Bitboard gone = entry.byPiece[pc] & ~now; gone;) removed.push_back(index(pop_lsb(&gone), pc));
            for (Bitboard come = now & ~entry.byPiece[pc]; come;) added.push_back(index(pop_lsb(&come), pc));
            entry.byPiece[pc] = now;
        }
    apply_changes<V, Dims>(entry.accumulation, entry.accumulation, f.weights, removed, added);
    std::memcpy(cur->accumulator.accumulation[c], entry.accumulation, sizeof(entry.accumulation));
}

}  // namespace Eval::NNUE

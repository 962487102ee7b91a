// Pawn-structure cache: everything that depends only on where the pawns
// stand, plus each side's king shelter, computed once per pawn configuration.
#pragma once

#include <memory>

#include "board/position.h"
#include "board/types.h"
#include "eval/hash_table.h"

namespace Pawns {

// One slot of the per-thread cache. The king-shelter part is valid only for
// the king square and castling rights it was computed with.
struct Entry {
    Score pawn_score(Color c) const { return pawnScore[c]; }
    Bitboard pawn_attacks(Color c) const { return attacks[c]; }
    Bitboard passed_pawns(Color c) const { return passed[c]; }
    Bitboard pawn_attacks_span(Color c) const { return attackSpan[c]; }
    int passed_count() const { return popcount(passed[White] | passed[Black]); }
    int blocked_count() const { return blockedPawns; }

    template <Color Us>
    Score king_safety(const Position& pos) {
        return kingSquareCache[Us] == pos.square<King>(Us) && castlingCache[Us] == (Us & CastlingRights(pos.castling_rights()))
                   ? kingSafetyCache[Us]
                   : (kingSafetyCache[Us] = do_king_safety<Us>(pos));
    }

    template <Color Us>
    Score do_king_safety(const Position& pos);

    template <Color Us>
    Score evaluate_shelter(const Position& pos, Square ksq) const;

    Key key;
    Score pawnScore[ColorNb];
    Bitboard passed[ColorNb];
    Bitboard attacks[ColorNb];
    Bitboard attackSpan[ColorNb];
    int kingSquareCache[ColorNb];
    Score kingSafetyCache[ColorNb];
    int castlingCache[ColorNb];
    int blockedPawns;
};

static_assert(sizeof(Entry) == 96, "pawn entries are meant to stay at 96 bytes");

struct Table : HashTable<Entry, 131072> {
    Table() : HashTable("pawn") {}
};

Entry* probe(const Position& pos);

}  // namespace Pawns

// Bitboard tables and the bit operations the rest of the engine is built on.
#pragma once

#include <string>

#if defined(USE_PEXT)
#include <immintrin.h>  // _pext_u64
#endif

#include "board/types.h"

namespace Bitboards {
void init();
std::string pretty(Bitboard b);
}  // namespace Bitboards

constexpr Bitboard AllSquares = ~Bitboard(0);
constexpr Bitboard DarkSquares = 0xAA55AA55AA55AA55ULL;

// Squares are numbered from a1 = 0 along the rank, so one file is a shift by 1 and one rank a
// shift by 8.
constexpr Bitboard FileABB = 0x0101010101010101ULL;
constexpr Bitboard FileBBB = FileABB << 1;
constexpr Bitboard FileCBB = FileABB << 2;
constexpr Bitboard FileDBB = FileABB << 3;
constexpr Bitboard FileEBB = FileABB << 4;
constexpr Bitboard FileFBB = FileABB << 5;
constexpr Bitboard FileGBB = FileABB << 6;
constexpr Bitboard FileHBB = FileABB << 7;

constexpr Bitboard Rank1BB = 0xFF;
constexpr Bitboard Rank2BB = Rank1BB << (8 * 1);
constexpr Bitboard Rank3BB = Rank1BB << (8 * 2);
constexpr Bitboard Rank4BB = Rank1BB << (8 * 3);
constexpr Bitboard Rank5BB = Rank1BB << (8 * 4);
constexpr Bitboard Rank6BB = Rank1BB << (8 * 5);
constexpr Bitboard Rank7BB = Rank1BB << (8 * 6);
constexpr Bitboard Rank8BB = Rank1BB << (8 * 7);

constexpr Bitboard QueenSideBB = FileABB | FileBBB | FileCBB | FileDBB;
constexpr Bitboard CenterFilesBB = FileCBB | FileDBB | FileEBB | FileFBB;
constexpr Bitboard KingSideBB = FileEBB | FileFBB | FileGBB | FileHBB;
constexpr Bitboard CenterBB = (FileDBB | FileEBB) & (Rank4BB | Rank5BB);

extern uint8_t SquareDistance[SquareNb][SquareNb];
extern Bitboard SquareBB[SquareNb];
// Holds the full line from edge to edge through both squares. It is empty for squares that share
// no line and also when both squares are the same.
extern Bitboard LineBB[SquareNb][SquareNb];
// Attacks on an empty board, by piece type. init() fills no pawn row, since pawn attacks depend on
// colour and are kept in PawnAttacks.
extern Bitboard PseudoAttacks[PieceTypeNb][SquareNb];
extern Bitboard PawnAttacks[ColorNb][SquareNb];

// Magic bitboard record of one square: the relevant occupancy mask, the
// multiplier, the square's block of attack sets and the index shift. Where the
// processor extracts bits (BMI2), the masked occupancy's bits are the index
// themselves and no multiplier is searched for.
struct Magic {
    Bitboard mask;
    Bitboard magic;
    Bitboard* attackTable;
    // 64 minus the number of mask bits; it is read just by the multiplying form of index().
    unsigned shift;

    unsigned index(Bitboard occupied) const {
#if defined(USE_PEXT)
        return unsigned(_pext_u64(occupied, mask));
#else
        // Bits outside the mask must be cleared before multiplying, or irrelevant pieces would
        // change the index.
        return unsigned(uint32_t(((occupied & mask) * magic) >> shift));
#endif
    }
};

extern Magic RookMagics[SquareNb];
extern Magic BishopMagics[SquareNb];

// Reads a table filled at run time, so this function and the Square operators built on it give
// empty sets before Bitboards::init().
inline Bitboard square_bb(Square s) { return SquareBB[s]; }

inline Bitboard operator&(Bitboard b, Square s) { return b & square_bb(s); }
inline Bitboard operator|(Bitboard b, Square s) { return b | square_bb(s); }
inline Bitboard operator^(Bitboard b, Square s) { return b ^ square_bb(s); }
inline Bitboard& operator|=(Bitboard& b, Square s) { return b |= square_bb(s); }
inline Bitboard& operator^=(Bitboard& b, Square s) { return b ^= square_bb(s); }
inline Bitboard operator&(Square s, Bitboard b) { return b & s; }
inline Bitboard operator|(Square s, Bitboard b) { return b | s; }
inline Bitboard operator^(Square s, Bitboard b) { return b ^ s; }
inline Bitboard operator|(Square s1, Square s2) { return square_bb(s1) | s2; }

// b & (b - 1) clears the lowest set bit, so something remains just when there were two or more. An
// empty set gives false.
constexpr bool more_than_one(Bitboard b) { return b & (b - 1); }

constexpr bool opposite_colors(Square s1, Square s2) {
    // The parity of index plus rank is a square's colour. a1 gives 0 and b1 gives 1, so their sum
    // is odd and the colours differ; a2 gives 8 + 1 = 9 and also differs from a1.
    return (int(s1) + int(rank_of(s1)) + int(s2) + int(rank_of(s2))) & 1;
}

constexpr Bitboard rank_bb(Rank r) { return Rank1BB << (8 * r); }
constexpr Bitboard rank_bb(Square s) { return rank_bb(rank_of(s)); }
constexpr Bitboard file_bb(File f) { return FileABB << f; }
constexpr Bitboard file_bb(Square s) { return file_bb(file_of(s)); }

// Moves a set one step in a direction, dropping what wraps over a file edge.
template <Direction D>
constexpr Bitboard shift(Bitboard b) {
    // The edge file is masked out before the shift because afterwards a wrapped bit looks like any
    // other: h4 moved by 1 would land on a5. Vertical steps need no mask, as their bits fall off
    // the end of the word.
    return D == North             ? b << 8
           : D == South           ? b >> 8
           : D == North + North   ? b << 16
           : D == South + South   ? b >> 16
           : D == East            ? (b & ~FileHBB) << 1
           : D == West            ? (b & ~FileABB) >> 1
           : D == NorthEast       ? (b & ~FileHBB) << 9
           : D == NorthWest       ? (b & ~FileABB) << 7
           : D == SouthEast       ? (b & ~FileHBB) >> 7
           : D == SouthWest       ? (b & ~FileABB) >> 9
                                  : 0;
}

template <Color C>
constexpr Bitboard pawn_attacks_bb(Bitboard b) {
    return C == White ? shift<NorthWest>(b) | shift<NorthEast>(b) : shift<SouthWest>(b) | shift<SouthEast>(b);
}

inline Bitboard pawn_attacks_bb(Color c, Square s) { return PawnAttacks[c][s]; }

template <Color C>
constexpr Bitboard pawn_double_attacks_bb(Bitboard b) {
    // Intersecting the two capture directions leaves the squares attacked by two pawns at once.
    return C == White ? shift<NorthWest>(b) & shift<NorthEast>(b) : shift<SouthWest>(b) & shift<SouthEast>(b);
}

constexpr Bitboard adjacent_files_bb(Square s) {
    return shift<East>(file_bb(s)) | shift<West>(file_bb(s));
}

inline Bitboard line_bb(Square s1, Square s2) { return LineBB[s1][s2]; }

// Squares strictly between s1 and s2 on a common line, empty when none.
inline Bitboard between_bb(Square s1, Square s2) {
    // The XOR keeps the bits from the lower square up to, but excluding, the higher one, whichever
    // argument comes first. For a1 and d4 the line leaves a1, b2 and c3; clearing the lowest bit
    // then drops a1 and leaves b2 and c3. Squares without a common line start from 0 and stay 0.
    Bitboard b = LineBB[s1][s2] & ((AllSquares << s1) ^ (AllSquares << s2));
    return b & (b - 1);
}

constexpr Bitboard forward_ranks_bb(Color c, Square s) {
    // For White on e4 the relative rank is 3, so ranks 2 to 8 move up three ranks and leave 5 to
    // 8. On the last rank everything is shifted out and the set is empty.
    return c == White ? ~Rank1BB << 8 * relative_rank(White, s) : ~Rank8BB >> 8 * relative_rank(Black, s);
}

constexpr Bitboard forward_file_bb(Color c, Square s) { return forward_ranks_bb(c, s) & file_bb(s); }

constexpr Bitboard pawn_attack_span(Color c, Square s) { return forward_ranks_bb(c, s) & adjacent_files_bb(s); }

// Covers the squares from which an enemy pawn could block or capture the pawn on its way. For a
// white pawn on e4 these are files d to f on ranks 5 to 8.
constexpr Bitboard passed_pawn_span(Color c, Square s) {
    return pawn_attack_span(c, s) | forward_file_bb(c, s);
}

// False whenever s1 and s2 share no line, since the table entry is then empty. s3 may lie beyond
// either square, not just between them.
inline bool aligned(Square s1, Square s2, Square s3) { return LineBB[s1][s2] & s3; }

template <typename T1 = Square>
inline int distance(Square x, Square y);
// The file and rank forms compute their result directly, which lets init() use them to fill the
// table that the Square form reads.
template <>
inline int distance<File>(Square x, Square y) { return std::abs(file_of(x) - file_of(y)); }
template <>
inline int distance<Rank>(Square x, Square y) { return std::abs(rank_of(x) - rank_of(y)); }
template <>
inline int distance<Square>(Square x, Square y) { return SquareDistance[x][y]; }

// Files count from 0, so b gives 1 and g gives 8 - 6 - 1 = 1.
inline int edge_distance(File f) { return f < FileNb - f - 1 ? f : FileNb - f - 1; }
inline int edge_distance(Rank r) { return r < RankNb - r - 1 ? r : RankNb - r - 1; }

template <PieceType Pt>
inline Bitboard attacks_bb(Square s) {
    // Takes no account of blockers, so for a slider this is its reach on an empty board.
    return PseudoAttacks[Pt][s];
}

template <PieceType Pt>
inline Bitboard attacks_bb(Square s, Bitboard occupied) {
    // Pt is a template constant, so each instantiation uses a single case. The occupied set
    // matters for sliders and is ignored for the other types.
    switch (Pt) {
    case Bishop: return BishopMagics[s].attackTable[BishopMagics[s].index(occupied)];
    case Rook: return RookMagics[s].attackTable[RookMagics[s].index(occupied)];
    case Queen: return attacks_bb<Bishop>(s, occupied) | attacks_bb<Rook>(s, occupied);
    default: return PseudoAttacks[Pt][s];
    }
}

// For callers that learn the piece type at run time, such as the discovered-check loop of the move
// generator.
inline Bitboard attacks_bb(PieceType pt, Square s, Bitboard occupied) {
    switch (pt) {
    case Bishop: return attacks_bb<Bishop>(s, occupied);
    case Rook: return attacks_bb<Rook>(s, occupied);
    case Queen: return attacks_bb<Bishop>(s, occupied) | attacks_bb<Rook>(s, occupied);
    default: return PseudoAttacks[pt][s];
    }
}

inline int popcount(Bitboard b) {
#if defined(USE_POPCNT) || defined(__POPCNT__)
    return int(_mm_popcnt_u64(b));
#else
    return __builtin_popcountll(b);
#endif
}

inline Square lsb(Bitboard b) {
    // The set must not be empty: the builtin's result is undefined for 0, and the assert
    // disappears in builds with NDEBUG.
    assert(b);
    return Square(__builtin_ctzll(b));
}

inline Square msb(Bitboard b) {
    assert(b);
    // The builtin counts leading zeros, and XOR with 63 turns that into an index: for b = 1 it
    // counts 63, giving square 0.
    return Square(63 ^ __builtin_clzll(b));
}

// Removes the returned square from the caller's set, so a loop that runs while the set is
// non-empty visits each square once, in ascending order.
inline Square pop_lsb(Bitboard* b) {
    const Square s = lsb(*b);
    *b &= *b - 1;
    return s;
}

// Higher ranks have higher indices, so the most advanced square is the highest bit for White and
// the lowest for Black. The set must not be empty.
inline Square frontmost_sq(Color c, Bitboard b) { return c == White ? msb(b) : lsb(b); }

// The 64-bit xorshift generator used for the magic search and the hash keys.
class XorShiftRandom {
    uint64_t s;

  public:
    // A zero state would stay zero through every shift and XOR, and the generator would return
    // nothing but zeros.
    explicit XorShiftRandom(uint64_t seed) : s(seed) { assert(seed); }

    uint64_t rand64() {
        s ^= s >> 12;
        s ^= s << 25;
        s ^= s >> 27;
        // The multiplication scrambles the output alone; the state keeps the value before it.
        return s * 2685821657736338717ULL;
    }

    template <typename T>
    T rand() { return T(rand64()); }

    // About 8 bits set: the AND of three outputs.
    uint64_t sparse_random() { return rand64() & rand64() & rand64(); }
};

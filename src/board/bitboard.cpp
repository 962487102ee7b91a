/*
 * Builds the lookup tables behind the inline attack, distance and line functions, so that later
 * queries are array reads. init() runs in a fixed order: single-square sets and distances come
 * first because the slider walk reads both, then the rook and bishop magic tables, then the
 * pseudo-attacks and lines, which are themselves looked up through those magic tables. The globals
 * start as zeros, so init() has to run before any lookup. The slow ray walk serves just to fill
 * the tables.
 */
#include "board/bitboard.h"

#include <algorithm>
#include <sstream>

uint8_t SquareDistance[SquareNb][SquareNb];
Bitboard SquareBB[SquareNb];
Bitboard LineBB[SquareNb][SquareNb];
Bitboard PseudoAttacks[PieceTypeNb][SquareNb];
Bitboard PawnAttacks[ColorNb][SquareNb];

Magic RookMagics[SquareNb];
Magic BishopMagics[SquareNb];

Value PieceValue[PhaseNb][PieceNb] = {
    {0, PawnValueMg, KnightValueMg, BishopValueMg, RookValueMg, QueenValueMg, 0, 0,
     0, PawnValueMg, KnightValueMg, BishopValueMg, RookValueMg, QueenValueMg, 0, 0},
    {0, PawnValueEg, KnightValueEg, BishopValueEg, RookValueEg, QueenValueEg, 0, 0,
     0, PawnValueEg, KnightValueEg, BishopValueEg, RookValueEg, QueenValueEg, 0, 0}};

namespace {

// The size is the sum of 2^bits over all squares: 4 corners with 12 mask bits, 24 other edge
// squares with 11 and 36 inner squares with 10 give 16384 + 49152 + 36864 = 102400.
Bitboard RookTable[0x19000];   // 102400 rook attack sets
Bitboard BishopTable[0x1480];  // 5248 bishop attack sets

// A step from s in direction d, or nothing when it would leave the board or
// wrap around an edge.
Bitboard safe_destination(Square s, int step) {
    int to = int(s) + step;
    // The range test must come first because it guards the array index. The distance limit of 2
    // admits king and knight steps but rejects wraps: h1 (7) plus 1 is a2 (8), seven files away.
    return (to >= 0 && to <= 63 && SquareDistance[s][to] <= 2) ? SquareBB[to] : Bitboard(0);
}

Bitboard sliding_attack(PieceType pt, Square sq, Bitboard occupied) {
    static const int RookDirections[4] = {North, South, East, West};
    static const int BishopDirections[4] = {NorthEast, SouthEast, SouthWest, NorthWest};
    Bitboard attacks = 0;
    for (int d : (pt == Rook ? RookDirections : BishopDirections)) {
        Square s = sq;
        // The first occupied square is added before the ray stops, whatever its colour, so callers
        // have to mask out their own pieces.
        while (safe_destination(s, d)) {
            s = Square(int(s) + d);
            attacks |= s;
            if (occupied & s) break;
        }
    }
    return attacks;
}

void init_magics(PieceType pt, Bitboard table[], Magic magics[]) {
    // 4096 is 2^12, the subset count of the largest mask, a rook in a corner.
    static Bitboard occupancy[4096], reference[4096];
#if !defined(USE_PEXT)
    static const uint64_t Seeds[RankNb] = {728, 10316, 55013, 32803, 12281, 15100, 16645, 255};
    static int epoch[4096];
    // The array is static and outlives the rook call, while attempts restarts at 0. Stale epochs
    // would make unused slots look taken in the bishop call.
    std::fill(epoch, epoch + 4096, 0);
    int attempts = 0;
#endif
    int size = 0;

    for (Square s = SqA1; s <= SqH8; ++s) {
        // A piece on the last square of a ray cannot shorten it, so edges are left out of the
        // mask. The slider's own rank and file are exempt: a rook on a1 still needs b1 to g1.
        Bitboard edges = ((Rank1BB | Rank8BB) & ~rank_bb(s)) | ((FileABB | FileHBB) & ~file_bb(s));
        Magic& m = magics[s];
        m.mask = sliding_attack(pt, s, 0) & ~edges;
        // A 12-bit mask gives a shift of 52, which keeps the top 12 bits of the product, an index
        // from 0 to 4095.
        m.shift = 64 - popcount(m.mask);
        // Here size still holds the previous square's subset count, so the blocks lie end to end.
        // It must not be reset before this line.
        m.attackTable = s == SqA1 ? table : magics[s - 1].attackTable + size;

        Bitboard b = 0;
        size = 0;
        do {
            occupancy[size] = b;
            reference[size] = sliding_attack(pt, s, b);
            size++;
            // Steps through every subset of the mask and returns to 0 after the last. For mask 101
            // in binary the sequence is 000, 001, 100, 101, 000.
            b = (b - m.mask) & m.mask;
        } while (b);

#if defined(USE_PEXT)
        // Extracted bits index every subset exactly once.
        for (int i = 0; i < size; ++i) m.attackTable[m.index(occupancy[i])] = reference[i];
#else
        XorShiftRandom rng(Seeds[rank_of(s)]);

        for (int i = 0; i < size;) {
            // Candidates that put fewer than six bits into the top byte of the product are skipped
            // before the costly full test.
            for (m.magic = 0; popcount((m.magic * m.mask) >> 56) < 6;) m.magic = rng.sparse_random();

            // Each attempt gets its own epoch so the block need not be cleared.
            for (++attempts, i = 0; i < size; ++i) {
                unsigned idx = m.index(occupancy[i]);
                // A slot from an older attempt counts as free. Two occupancies may share a slot if
                // their attack sets are equal; a differing set ends the attempt with i below size,
                // so the outer loop draws a new multiplier.
                if (epoch[idx] < attempts) {
                    epoch[idx] = attempts;
                    m.attackTable[idx] = reference[i];
                } else if (m.attackTable[idx] != reference[i])
                    break;
            }
        }
#endif
    }
}

}  // namespace

std::string Bitboards::pretty(Bitboard b) {
    std::string s = "+---+---+---+---+---+---+---+---+\n";
    // Rank 8 is printed first so that the board appears from White's side.
    for (Rank r = Rank8; r >= Rank1; --r) {
        for (File f = FileA; f <= FileH; ++f) s += (b & make_square(f, r)) ? "| X " : "|   ";
        s += "| " + std::to_string(1 + r) + "\n+---+---+---+---+---+---+---+---+\n";
    }
    return s + "  a   b   c   d   e   f   g   h\n";
}

void Bitboards::init() {
    for (Square s = SqA1; s <= SqH8; ++s) SquareBB[s] = Bitboard(1) << s;

    // The larger of file and rank distance is the number of king steps between two squares.
    for (Square s1 = SqA1; s1 <= SqH8; ++s1)
        for (Square s2 = SqA1; s2 <= SqH8; ++s2)
            SquareDistance[s1][s2] = uint8_t(std::max(distance<File>(s1, s2), distance<Rank>(s1, s2)));

    init_magics(Rook, RookTable, RookMagics);
    init_magics(Bishop, BishopTable, BishopMagics);

    for (Square s1 = SqA1; s1 <= SqH8; ++s1) {
        PawnAttacks[White][s1] = pawn_attacks_bb<White>(square_bb(s1));
        PawnAttacks[Black][s1] = pawn_attacks_bb<Black>(square_bb(s1));

        for (int step : {-9, -8, -7, -1, 1, 7, 8, 9}) PseudoAttacks[King][s1] |= safe_destination(s1, step);
        for (int step : {-17, -15, -10, -6, 6, 10, 15, 17})
            PseudoAttacks[Knight][s1] |= safe_destination(s1, step);

        PseudoAttacks[Queen][s1] = PseudoAttacks[Bishop][s1] = attacks_bb<Bishop>(s1, 0);
        // The inner assignment stores the rook set first, then the same value is merged into the
        // queen's bishop set.
        PseudoAttacks[Queen][s1] |= PseudoAttacks[Rook][s1] = attacks_bb<Rook>(s1, 0);

        // Two aligned squares see the rest of their common line from both ends, and neither attack
        // set contains its own square, so both are added back. For a1 and d4 the result is the
        // whole diagonal a1 to h8. Pairs without a common line keep 0.
        for (PieceType pt : {Bishop, Rook})
            for (Square s2 = SqA1; s2 <= SqH8; ++s2)
                if (PseudoAttacks[pt][s1] & s2)
                    LineBB[s1][s2] = (attacks_bb(pt, s1, 0) & attacks_bb(pt, s2, 0)) | s1 | s2;
    }
}

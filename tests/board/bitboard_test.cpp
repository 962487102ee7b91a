/*
 * Checks the precomputed board tables against independent calculations and known constants.
 * Sliding attacks are compared with a plain ray walk for each blocker subset, while the line,
 * distance, score, piece-square and hash tables are compared with fixed values. Each test that
 * reads the tables calls init_tables() first, so it can also run alone.
 */
#include <gtest/gtest.h>

#include "board/bitboard.h"
#include "board/position.h"
#include "board_env.h"

namespace {

// Slow ray walk, independent of the magic tables.
Bitboard reference_slider(PieceType pt, Square s, Bitboard occ) {
    const int rookDirs[4][2] = {{0, 1}, {0, -1}, {1, 0}, {-1, 0}};
    const int bishopDirs[4][2] = {{1, 1}, {1, -1}, {-1, 1}, {-1, -1}};
    Bitboard result = 0;
    for (auto& d : (pt == Rook ? rookDirs : bishopDirs)) {
        int f = file_of(s) + d[0], r = rank_of(s) + d[1];
        while (f >= 0 && f < 8 && r >= 0 && r < 8) {
            Bitboard b = Bitboard(1) << (r * 8 + f);
            result |= b;
            // The blocker's own square is added before the walk stops, because a slider attacks
            // the piece that blocks it.
            if (occ & b) break;
            f += d[0], r += d[1];
        }
    }
    return result;
}

Bitboard bb(std::initializer_list<Square> squares) {
    Bitboard b = 0;
    for (Square s : squares) b |= Bitboard(1) << s;
    return b;
}

}  // namespace

TEST(Bitboards, MagicsMatchRayWalkForEverySubset) {
    init_tables();
    size_t rookEntries = 0, bishopEntries = 0;
    for (PieceType pt : {Rook, Bishop})
        for (Square s = SqA1; s <= SqH8; ++s) {
            const Magic& m = pt == Rook ? RookMagics[s] : BishopMagics[s];
            (pt == Rook ? rookEntries : bishopEntries) += size_t(1) << popcount(m.mask);
            Bitboard b = 0;
            // The empty subset comes first and also ends the loop, so the test has to be at the
            // bottom.
            do {
                ASSERT_EQ(attacks_bb(pt, s, b), reference_slider(pt, s, b)) << "square " << s;
                // Edge squares outside the mask never change the result
                ASSERT_EQ(attacks_bb(pt, s, b | ~m.mask), reference_slider(pt, s, b | ~m.mask));
                // Steps to the next subset of the mask, borrowing through the bits outside it. For
                // a mask of binary 101 the sequence is 000, 001, 100, 101 and back to 000.
                b = (b - m.mask) & m.mask;
            } while (b);
        }
    // The sum over all squares of two to the number of mask bits, that is, one entry per blocker
    // subset.
    EXPECT_EQ(rookEntries, 102400u);
    EXPECT_EQ(bishopEntries, 5248u);
    // Six squares along the rank and six along the file; the far edge squares do not count. The
    // shift keeps those 12 top bits of 64, hence 52.
    EXPECT_EQ(popcount(RookMagics[SqA1].mask), 12);
    EXPECT_EQ(RookMagics[SqA1].shift, 52u);
    EXPECT_EQ(popcount(RookMagics[SqD4].mask), 10);
    EXPECT_EQ(popcount(BishopMagics[SqD4].mask), 9);
    EXPECT_EQ(popcount(BishopMagics[SqA1].mask), 6);
}

TEST(Bitboards, FixedTables) {
    init_tables();
    EXPECT_EQ(LineBB[SqA1][SqH8], bb({SqA1, SqB2, SqC3, SqD4, SqE5, SqF6, SqG7, SqH8}));
    // Squares that share no rank, file or diagonal have an empty line, and so does a square with
    // itself.
    EXPECT_EQ(LineBB[SqA1][SqB3], 0u);
    EXPECT_EQ(LineBB[SqE4][SqE4], 0u);
    // Both end squares are excluded, so neighbours such as a1 and b2 have nothing between them.
    EXPECT_EQ(between_bb(SqA1, SqH8), bb({SqB2, SqC3, SqD4, SqE5, SqF6, SqG7}));
    EXPECT_EQ(between_bb(SqA1, SqB2), 0u);
    EXPECT_EQ(between_bb(SqE1, SqE8), bb({SqE2, SqE3, SqE4, SqE5, SqE6, SqE7}));
    EXPECT_EQ(between_bb(SqA1, SqB3), 0u);
    EXPECT_TRUE(aligned(SqA1, SqC3, SqH8));
    EXPECT_FALSE(aligned(SqA1, SqC3, SqH7));
    EXPECT_EQ(PseudoAttacks[Knight][SqA1], bb({SqB3, SqC2}));
    EXPECT_EQ(PseudoAttacks[King][SqH8], bb({SqG7, SqH7, SqG8}));
    EXPECT_EQ(PawnAttacks[White][SqH2], bb({SqG3}));
    EXPECT_EQ(PawnAttacks[Black][SqA7], bb({SqB6}));
    EXPECT_EQ(PawnAttacks[White][SqD8], 0u);
    EXPECT_EQ(SquareDistance[SqA1][SqH8], 7);
    // One file and two ranks apart: the larger of the two counts, as for king moves.
    EXPECT_EQ(SquareDistance[SqB2][SqC4], 2);
}

TEST(Bitboards, ScorePacking) {
    // Pairs with opposite signs show whether the sign of one half spills into the other when both
    // are packed.
    struct { int mg, eg; } cases[] = {{-1, 1}, {5, -3}, {0, 0}, {-32000, 32000}, {2538, -2682}};
    for (auto c : cases) {
        Score s = make_score(c.mg, c.eg);
        EXPECT_EQ(mg_value(s), c.mg);
        EXPECT_EQ(eg_value(s), c.eg);
    }
    Score a = make_score(100, -50), b = make_score(-30, 20);
    EXPECT_EQ(mg_value(a + b), 70);
    EXPECT_EQ(eg_value(a + b), -30);
    EXPECT_EQ(eg_value(a - b), -70);
    EXPECT_EQ(mg_value(b * 4), -120);
    EXPECT_EQ(eg_value(b * 4), 80);
}

TEST(Bitboards, PieceSquareTable) {
    init_tables();
    auto expect = [](Piece pc, Square s, int mg, int eg) {
        EXPECT_EQ(mg_value(PSQT::psq[pc][s]), mg) << int(pc) << " " << int(s);
        EXPECT_EQ(eg_value(PSQT::psq[pc][s]), eg) << int(pc) << " " << int(s);
    };
    // A black piece has the negated value of the white one on the rank-mirrored square, which is
    // why the start position sums to zero below.
    expect(WhiteKnight, SqA1, 606, 758);
    expect(BlackKnight, SqA8, -606, -758);
    expect(WhiteBishop, SqC4, 843, 915);
    expect(WhiteBishop, SqF4, 843, 915);
    expect(WhitePawn, SqE4, 166, 195);
    expect(BlackPawn, SqE5, -166, -195);
    expect(WhitePawn, SqE1, 126, 208);
    expect(WhiteKing, SqG1, 327, 45);
    expect(NoPiece, SqE4, 0, 0);
    TestPosition t(StartFen);
    EXPECT_EQ(t.pos.psq_score(), ScoreZero);
}

TEST(Bitboards, ZobristKeysAndCuckoo) {
    init_tables();
    EXPECT_EQ(Zobrist::psq[WhitePawn][SqA1], 0x083610FB1CD7C6A5ULL);
    EXPECT_EQ(Zobrist::psq[WhitePawn][SqB1], 0xA37F944BE9DFC323ULL);
    EXPECT_EQ(Zobrist::enpassant[FileA], 0x7D56D658294A9988ULL);
    EXPECT_EQ(Zobrist::side, 0x4416F6191E3975A5ULL);
    EXPECT_EQ(Zobrist::noPawns, 0x0C6F19A61656271DULL);
    EXPECT_EQ(Zobrist::castling[0], 0u);
    // The key of a set of castling rights is the XOR of the keys of its single rights.
    EXPECT_EQ(Zobrist::castling[15], Zobrist::castling[1] ^ Zobrist::castling[2] ^ Zobrist::castling[4] ^
                                         Zobrist::castling[8]);
    EXPECT_EQ(Zobrist::psq[NoPiece][SqE4], 0u);
    int filled = 0;
    for (int i = 0; i < Cuckoo::Size; ++i) filled += Cuckoo::cuckooMove[i] != MoveNone;
    // One slot per reversible move, with both directions counted together: 168 knight, 280 bishop,
    // 448 rook, 728 queen and 210 king moves make 1834 per colour. A smaller number means that an
    // insertion lost an entry.
    EXPECT_EQ(filled, 3668);
}

// Core value types shared by every part of the engine: colours, pieces,
// squares, moves, values and packed middlegame/endgame scores.
#pragma once

#include <cassert>
#include <cstdint>
#include <cstdlib>

#if defined(USE_POPCNT) || defined(__POPCNT__)
#include <nmmintrin.h>
#endif

using Bitboard = uint64_t;
using Key = uint64_t;
using Value = int;
using Depth = int;
using Move = int;

constexpr int MaxMoves = 256;
constexpr int MaxPly = 245;

enum Color : int { White, Black, ColorNb = 2 };

// One bit per right, so sets combine with | and a mask of 0 to 15 can index arrays of
// CastlingRightNb entries.
enum CastlingRights : int {
    NoCastling = 0,
    WhiteKingSide = 1,
    WhiteQueenSide = 2,
    BlackKingSide = 4,
    BlackQueenSide = 8,
    KingSide = WhiteKingSide | BlackKingSide,
    QueenSide = WhiteQueenSide | BlackQueenSide,
    WhiteCastling = WhiteKingSide | WhiteQueenSide,
    BlackCastling = BlackKingSide | BlackQueenSide,
    AnyCastling = WhiteCastling | BlackCastling,
    CastlingRightNb = 16
};

enum Phase : int { Mg = 0, Eg = 1, PhaseNb = 2 };

enum ScaleFactor : int {
    ScaleFactorDraw = 0,
    ScaleFactorNormal = 64,
    ScaleFactorMax = 128,
    ScaleFactorNone = 255
};

enum Bound : int { BoundNone = 0, BoundUpper = 1, BoundLower = 2, BoundExact = 3 };

// The score bands are nested: evaluations reach 31509, tablebase bounds start at 31510, mate
// scores at 31755, and mate itself is 32000. InfiniteValue lies outside every score and NoneValue
// outside that. Raising MaxPly lowers both bounds, and EvalLimit with them.
constexpr Value DrawValue = 0;
constexpr Value KnownWinValue = 10000;
constexpr Value MateValue = 32000;
constexpr Value InfiniteValue = 32001;
constexpr Value NoneValue = 32002;
constexpr Value MateInMaxPly = MateValue - MaxPly;
constexpr Value MatedInMaxPly = -MateInMaxPly;
constexpr Value TbWinInMaxPly = MateInMaxPly - MaxPly;
constexpr Value TbLossInMaxPly = -TbWinInMaxPly;
// Every static evaluation lies within +-EvalLimit, below the tablebase scores.
constexpr Value EvalLimit = TbWinInMaxPly - 1;

constexpr Value PawnValueMg = 126, PawnValueEg = 208;
// A win the tablebases proved, 95 endgame pawns: above every evaluation, below
// every mate score. Scores beyond it are not smoothed in the output.
constexpr Value TbWinValue = 95 * PawnValueEg;
constexpr Value KnightValueMg = 781, KnightValueEg = 854;
constexpr Value BishopValueMg = 825, BishopValueEg = 915;
constexpr Value RookValueMg = 1276, RookValueEg = 1380;
constexpr Value QueenValueMg = 2538, QueenValueEg = 2682;

// AllPieces and NoPieceType share 0, so slot 0 of a bitboard array by type can hold all occupied
// squares.
enum PieceType : int {
    AllPieces = 0, NoPieceType = 0,
    Pawn = 1, Knight, Bishop, Rook, Queen, King,
    PieceTypeNb = 8
};

// Bit 3 is the colour and the low three bits are the PieceType, which make_piece, type_of and
// color_of rely on. Values 7 and 8 name no piece, so a walk over real pieces should use the Pieces
// array.
enum Piece : int {
    NoPiece = 0,
    WhitePawn = 1, WhiteKnight, WhiteBishop, WhiteRook, WhiteQueen, WhiteKing,
    BlackPawn = 9, BlackKnight, BlackBishop, BlackRook, BlackQueen, BlackKing,
    PieceNb = 16
};

constexpr Piece Pieces[12] = {WhitePawn, WhiteKnight, WhiteBishop, WhiteRook, WhiteQueen, WhiteKing,
                              BlackPawn, BlackKnight, BlackBishop, BlackRook, BlackQueen, BlackKing};

extern Value PieceValue[PhaseNb][PieceNb];

// clang-format off
enum Square : int {
    SqA1, SqB1, SqC1, SqD1, SqE1, SqF1, SqG1, SqH1,
    SqA2, SqB2, SqC2, SqD2, SqE2, SqF2, SqG2, SqH2,
    SqA3, SqB3, SqC3, SqD3, SqE3, SqF3, SqG3, SqH3,
    SqA4, SqB4, SqC4, SqD4, SqE4, SqF4, SqG4, SqH4,
    SqA5, SqB5, SqC5, SqD5, SqE5, SqF5, SqG5, SqH5,
    SqA6, SqB6, SqC6, SqD6, SqE6, SqF6, SqG6, SqH6,
    SqA7, SqB7, SqC7, SqD7, SqE7, SqF7, SqG7, SqH7,
    SqA8, SqB8, SqC8, SqD8, SqE8, SqF8, SqG8, SqH8,
    // NoSquare is 64, the same as SquareNb, and must not index a board array.
    NoSquare,
    SquareNb = 64
};
// clang-format on

enum Direction : int {
    North = 8, East = 1, South = -North, West = -East,
    NorthEast = North + East, SouthEast = South + East,
    SouthWest = South + West, NorthWest = North + West
};

enum File : int { FileA, FileB, FileC, FileD, FileE, FileF, FileG, FileH, FileNb };
enum Rank : int { Rank1, Rank2, Rank3, Rank4, Rank5, Rank6, Rank7, Rank8, RankNb };

// A move packs the target in bits 0-5, the origin in bits 6-11, the promotion piece less Knight in
// bits 12-13 and the type in bits 14-15.
enum MoveType : int { Normal = 0, Promotion = 1 << 14, EnPassant = 2 << 14, Castling = 3 << 14 };

constexpr Move MoveNone = 0;
// 65 is b1 to b1, and MoveNone is a1 to a1. Equal squares never occur in a real move, which is how
// is_ok rejects both.
constexpr Move MoveNull = 65;

enum GenType : int { Captures, Quiets, QuietChecks, Evasions, NonEvasions, Legal };

// A middlegame and an endgame value packed into one int: eg * 65536 + mg.
enum Score : int { ScoreZero = 0 };

// The shift is done unsigned so that a negative eg is well defined. A negative mg borrows one from
// the upper half: mg -1 with eg 1 packs to 65535.
constexpr Score make_score(int mg, int eg) {
    return Score(int((unsigned int)eg << 16) + mg);
}

// Adding 0x8000 undoes the borrow of a negative mg: 65535 + 32768 = 98303, whose upper half is 1
// again. The value then passes through int16_t to regain its sign.
inline Value eg_value(Score s) {
    union { uint16_t u; int16_t s; } eg = {uint16_t(unsigned(s + 0x8000) >> 16)};
    return Value(eg.s);
}

inline Value mg_value(Score s) {
    union { uint16_t u; int16_t s; } mg = {uint16_t(unsigned(s))};
    return Value(mg.s);
}

#define ENABLE_BASE_OPERATORS_ON(T)                                        \
    constexpr T operator+(T d1, int d2) { return T(int(d1) + d2); }        \
    constexpr T operator-(T d1, int d2) { return T(int(d1) - d2); }        \
    constexpr T operator-(T d) { return T(-int(d)); }                      \
    inline T& operator+=(T& d1, int d2) { return d1 = d1 + d2; }           \
    inline T& operator-=(T& d1, int d2) { return d1 = d1 - d2; }

#define ENABLE_INCR_OPERATORS_ON(T)                                        \
    inline T& operator++(T& d) { return d = T(int(d) + 1); }               \
    inline T& operator--(T& d) { return d = T(int(d) - 1); }

// These enums have int as their base, so a loop may step outside the named values: counting down
// from Rank8 ends when r is -1.
ENABLE_INCR_OPERATORS_ON(PieceType)
ENABLE_INCR_OPERATORS_ON(Piece)
ENABLE_INCR_OPERATORS_ON(Square)
ENABLE_INCR_OPERATORS_ON(File)
ENABLE_INCR_OPERATORS_ON(Rank)
ENABLE_INCR_OPERATORS_ON(Color)

// Both halves live in one 32-bit word that wraps around, as in make_score.
constexpr Score operator+(Score a, Score b) { return Score(int(unsigned(a) + unsigned(b))); }
constexpr Score operator-(Score a, Score b) { return Score(int(unsigned(a) - unsigned(b))); }
constexpr Score operator-(Score a) { return Score(int(0u - unsigned(a))); }
inline Score& operator+=(Score& a, Score b) { return a = a + b; }
inline Score& operator-=(Score& a, Score b) { return a = a - b; }
// One multiplication scales both halves: mg -1, eg 1 is 65535, and times 3 gives 196605, which
// unpacks to -3 and 3. Each half must still fit 16 bits afterwards.
inline Score operator*(Score s, int i) { return Score(int(unsigned(int(s)) * unsigned(i))); }
inline Score operator*(Score s, bool b) { return b ? s : ScoreZero; }
// Division has to unpack first, as dividing the packed word would carry the remainder of eg into
// mg.
inline Score operator/(Score s, int i) { return make_score(mg_value(s) / i, eg_value(s) / i); }

constexpr Square operator+(Square s, Direction d) { return Square(int(s) + int(d)); }
constexpr Square operator-(Square s, Direction d) { return Square(int(s) - int(d)); }
inline Square& operator+=(Square& s, Direction d) { return s = s + d; }
inline Square& operator-=(Square& s, Direction d) { return s = s - d; }
constexpr Direction operator+(Direction a, Direction b) { return Direction(int(a) + int(b)); }
constexpr Direction operator*(int i, Direction d) { return Direction(i * int(d)); }

constexpr Color operator~(Color c) { return Color(c ^ Black); }
// XOR with 56 flips the three rank bits: e2, 12, becomes 52, e7. XOR with 7 in flip_file does the
// same for the file.
constexpr Square flip_rank(Square s) { return Square(s ^ SqA8); }
constexpr Square flip_file(Square s) { return Square(s ^ SqH1); }
constexpr Piece operator~(Piece pc) { return Piece(pc ^ 8); }

// Keeps the rights of one colour: Black & KingSide is 12 & 5 = 4, BlackKingSide.
constexpr CastlingRights operator&(Color c, CastlingRights cr) {
    return CastlingRights((c == White ? WhiteCastling : BlackCastling) & cr);
}
constexpr CastlingRights operator|(CastlingRights a, CastlingRights b) { return CastlingRights(int(a) | int(b)); }

// Shorter mates score higher: mate_in(3) is 31997 and mate_in(5) 31995. mated_in mirrors this, so
// a later loss is the better one.
constexpr Value mate_in(int ply) { return MateValue - ply; }
constexpr Value mated_in(int ply) { return -MateValue + ply; }

constexpr Square make_square(File f, Rank r) { return Square((r << 3) + f); }
// With AllPieces this gives 0 or 8, the slots where Position keeps each side's total count.
constexpr Piece make_piece(Color c, PieceType pt) { return Piece((c << 3) + pt); }
constexpr PieceType type_of(Piece pc) { return PieceType(pc & 7); }
inline Color color_of(Piece pc) { return Color(pc >> 3); }
constexpr bool is_ok(Square s) { return s >= SqA1 && s <= SqH8; }
constexpr File file_of(Square s) { return File(s & 7); }
constexpr Rank rank_of(Square s) { return Rank(s >> 3); }
constexpr Square relative_square(Color c, Square s) { return Square(s ^ (c * 56)); }
constexpr Rank relative_rank(Color c, Rank r) { return Rank(r ^ (c * 7)); }
constexpr Rank relative_rank(Color c, Square s) { return relative_rank(c, rank_of(s)); }
constexpr Direction pawn_push(Color c) { return c == White ? North : South; }

constexpr Square from_sq(Move m) { return Square((m >> 6) & 0x3F); }
constexpr Square to_sq(Move m) { return Square(m & 0x3F); }
constexpr int from_to(Move m) { return m & 0xFFF; }
constexpr MoveType type_of(Move m) { return MoveType(m & (3 << 14)); }
// Meaningful only when type_of(m) is Promotion; other moves built with the default pt read as
// Knight.
constexpr PieceType promotion_type(Move m) { return PieceType(((m >> 12) & 3) + Knight); }
constexpr Move make_move(Square from, Square to) { return Move((from << 6) + to); }
constexpr Move reverse_move(Move m) { return make_move(to_sq(m), from_sq(m)); }
// make<Promotion>(SqE7, SqE8, Queen) is 16384 + (3 << 12) + (52 << 6) + 60 = 32060. The default
// Knight leaves the promotion bits at zero for other types.
template <MoveType T>
constexpr Move make(Square from, Square to, PieceType pt = Knight) {
    return Move(T + ((pt - Knight) << 12) + (from << 6) + to);
}
constexpr bool is_ok(Move m) { return from_sq(m) != to_sq(m); }

// A move with a sort value. The conversion to Move lets std::find compare entries with a plain
// Move, and assigning a Move leaves value as it was.
struct ExtMove {
    Move move;
    int value;
    operator Move() const { return move; }
    void operator=(Move m) { move = m; }
};

// Compares values only, so different moves with equal values rank as equivalent in a sort.
inline bool operator<(const ExtMove& f, const ExtMove& s) { return f.value < s.value; }

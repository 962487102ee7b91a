// The board: placement, side to move, castling geometry and the per-ply
// state record, with move making, legality, exchange and draw tests.
#pragma once

#include <cstdint>
#include <deque>
#include <iosfwd>
#include <memory>
#include <string>

#include "board/bitboard.h"
#include "board/types.h"
#include "board/psqt.h"

namespace Eval {
struct ThreadState;

// Whether the network evaluates, set from "Use NNUE" by the network code and
// false at start. Move making records DirtyPiece only while it is set.
extern bool useNNUE;
}  // namespace Eval

// Network accumulator: per perspective, the first-layer sums of the active
// features, wide enough for either network format (HalfKP uses the first 256);
// each format checks the width against its own.
constexpr int AccumulatorWidth = 512;
struct Accumulator {
    alignas(64) int16_t accumulation[ColorNb][AccumulatorWidth];
};

// The piece changes of the move that led to a state, for the network's
// incremental update. from == NoSquare: the piece appeared; to == NoSquare: it left.
struct DirtyPiece {
    int dirtyCount;
    Piece piece[3];
    Square from[3];
    Square to[3];
};

struct alignas(64) StateInfo {
    // Copied from the previous record when a move is made
    Key pawnKey;
    Key materialKey;
    Value nonPawnMaterial[ColorNb];
    int castlingRights;
    int halfmoveClock;
    int pliesSinceNull;
    Square enPassantSquare;

    // Recomputed after every move
    Key key;
    Bitboard checkers;
    Piece capturedPiece;
    StateInfo* previous;
    Bitboard kingBlockers[ColorNb];
    Bitboard pinners[ColorNb];
    Bitboard checkSquares[PieceTypeNb];
    int repetition;
    int kingDanger;  // king_danger() once asked: 0 or 1; -1 not yet

    // Network data
    Accumulator accumulator;
    int accumulatorState[ColorNb];  // 0 empty, 1 computed, 2 initial
    DirtyPiece dirtyPiece;
};

// The command loop's list of the game's records; a deque keeps addresses stable.
using StateList = std::deque<StateInfo>;
using StateListPtr = std::unique_ptr<StateList>;

extern const char* const StartFen;
extern const std::string PieceLetters;

namespace Zobrist {
extern Key psq[PieceNb][SquareNb];
extern Key enpassant[FileNb];
extern Key castling[CastlingRightNb];
extern Key side, noPawns;
}  // namespace Zobrist

class Position {
  public:
    static void init();

    Position() = default;
    Position(const Position&) = default;
    Position& operator=(const Position&) = default;

    // FEN input and output
    Position& set(const std::string& fenStr, bool isChess960, StateInfo* si, Eval::ThreadState* th);
    Position& set(const std::string& code, Color c, StateInfo* si);
    std::string fen() const;

    // Checks a FEN before it is set: returns false and a reason for texts the
    // board cannot represent (bad placement, king counts, impossible material,
    // pawns on the back ranks, castling letters without a rook, the side not
    // to move in check).
    static bool validate_fen(const std::string& fenStr, bool isChess960, std::string& why);

    // Placement
    Bitboard pieces(PieceType pt = AllPieces) const { return piecesByType[pt]; }
    Bitboard pieces(PieceType pt1, PieceType pt2) const { return piecesByType[pt1] | piecesByType[pt2]; }
    Bitboard pieces(Color c) const { return piecesByColor[c]; }
    Bitboard pieces(Color c, PieceType pt) const { return piecesByColor[c] & piecesByType[pt]; }
    Bitboard pieces(Color c, PieceType pt1, PieceType pt2) const {
        return piecesByColor[c] & (piecesByType[pt1] | piecesByType[pt2]);
    }
    Piece piece_on(Square s) const { return board[s]; }
    Square en_passant_square() const { return state->enPassantSquare; }
    bool is_empty(Square s) const { return board[s] == NoPiece; }
    Piece moved_piece(Move m) const { return board[from_sq(m)]; }
    template <PieceType Pt>
    int count(Color c) const { return pieceCount[make_piece(c, Pt)]; }
    template <PieceType Pt>
    int count() const { return count<Pt>(White) + count<Pt>(Black); }
    int count(Color c, PieceType pt) const { return pieceCount[make_piece(c, pt)]; }
    int count_all(Color c) const { return pieceCount[c * 8]; }
    int count_all() const { return pieceCount[0] + pieceCount[8]; }
    Square king_square(Color c) const { return lsb(pieces(c, King)); }
    template <PieceType Pt>
    Square square(Color c) const { return lsb(pieces(c, Pt)); }

    // Castling
    int castling_rights() const { return state->castlingRights; }
    bool can_castle(int cr) const { return state->castlingRights & cr; }
    bool castling_blocked(int cr) const { return castlingPath[cr] & pieces(); }
    Square castling_rook(int cr) const { return castlingRookSquare[cr]; }

    // Checking
    Bitboard checkers() const { return state->checkers; }
    Bitboard king_blockers(Color c) const { return state->kingBlockers[c]; }
    Bitboard pinners(Color c) const { return state->pinners[c]; }
    Bitboard check_squares(PieceType pt) const { return state->checkSquares[pt]; }

    // Attacks to/from a given square
    Bitboard attackers_to(Square s) const { return attackers_to(s, pieces()); }
    Bitboard attackers_to(Square s, Bitboard occupied) const;
    Bitboard slider_blockers(Bitboard sliders, Square s, Bitboard& pinnersOut) const;

    // Properties of moves
    bool legal(Move m) const;
    bool pseudo_legal(const Move m) const;
    bool capture(Move m) const {
        return (!is_empty(to_sq(m)) && type_of(m) != Castling) || type_of(m) == EnPassant;
    }
    bool capture_or_promotion(Move m) const {
        return type_of(m) != Normal ? type_of(m) != Castling : !is_empty(to_sq(m));
    }
    bool gives_check(Move m) const;
    bool advanced_pawn_push(Move m) const {
        return type_of(moved_piece(m)) == Pawn && relative_rank(side_to_move(), to_sq(m)) > Rank5;
    }
    Piece captured_piece() const { return state->capturedPiece; }

    // Doing and undoing moves
    void do_move(Move m, StateInfo& newSt);
    void do_move(Move m, StateInfo& newSt, bool givesCheck);
    void undo_move(Move m);
    void do_null_move(StateInfo& newSt);
    void undo_null_move();

    // Static exchange evaluation
    bool see_ge(Move m, Value threshold = 0) const;

    // Hash keys
    Key key() const { return state->key; }
    Key key_after(Move m) const;
    Key material_key() const { return state->materialKey; }
    Key pawn_key() const { return state->pawnKey; }

    // Other properties of the position
    Color side_to_move() const { return sideToMove; }
    int game_ply() const { return gamePly; }
    int halfmove_clock() const { return state->halfmoveClock; }
    bool is_chess960() const { return chess960; }
    Eval::ThreadState* this_thread() const { return ownerThread; }
    bool is_draw(int ply) const;
    bool has_game_cycle(int ply) const;
    bool has_repeated() const;
    bool is_scb(Color c) const;
    bool king_danger() const;
    Score psq_score() const { return psqScore; }
    Value non_pawn_material(Color c) const { return state->nonPawnMaterial[c]; }
    Value non_pawn_material() const { return state->nonPawnMaterial[White] + state->nonPawnMaterial[Black]; }
    bool opposite_bishops() const {
        return pieceCount[WhiteBishop] == 1 && pieceCount[BlackBishop] == 1 &&
               opposite_colors(square<Bishop>(White), square<Bishop>(Black));
    }
    bool pawn_passed(Color c, Square s) const {
        return !(pieces(~c, Pawn) & passed_pawn_span(c, s));
    }

    // Position consistency check, for debugging
    bool pos_is_ok() const;
    void flip();

    StateInfo* state_info() const { return state; }

    // Placement primitives
    void put_piece(Piece pc, Square s);
    void remove_piece(Square s);
    void move_piece(Square from, Square to);

  private:
    void set_castling_right(Color c, Square rfrom);
    void set_state(StateInfo* si) const;
    void set_check_info(StateInfo* si) const;
    template <bool Do>
    void do_castling(Color us, Square from, Square& to, Square& rfrom, Square& rto);

    Piece board[SquareNb];
    Bitboard piecesByType[PieceTypeNb];
    Bitboard piecesByColor[ColorNb];
    int pieceCount[PieceNb];
    int castlingMaskBySquare[SquareNb];
    Square castlingRookSquare[CastlingRightNb];
    Bitboard castlingPath[CastlingRightNb];
    int gamePly;
    Color sideToMove;
    Score psqScore;
    Eval::ThreadState* ownerThread;
    StateInfo* state;
    bool chess960;
};

std::ostream& operator<<(std::ostream& os, const Position& pos);

inline Bitboard Position::attackers_to(Square s, Bitboard occupied) const {
    return (pawn_attacks_bb(Black, s) & pieces(White, Pawn)) | (pawn_attacks_bb(White, s) & pieces(Black, Pawn)) |
           (attacks_bb<Knight>(s) & pieces(Knight)) | (attacks_bb<Rook>(s, occupied) & pieces(Rook, Queen)) |
           (attacks_bb<Bishop>(s, occupied) & pieces(Bishop, Queen)) | (attacks_bb<King>(s) & pieces(King));
}

inline void Position::do_move(Move m, StateInfo& newSt) { do_move(m, newSt, gives_check(m)); }

inline void Position::put_piece(Piece pc, Square s) {
    board[s] = pc;
    piecesByType[AllPieces] |= piecesByType[type_of(pc)] |= s;
    piecesByColor[color_of(pc)] |= s;
    pieceCount[pc]++;
    pieceCount[make_piece(color_of(pc), AllPieces)]++;
    psqScore += PSQT::psq[pc][s];
}

// Leaves board[s] as it was: callers that need the square empty clear it.
inline void Position::remove_piece(Square s) {
    Piece pc = board[s];
    piecesByType[AllPieces] ^= s;
    piecesByType[type_of(pc)] ^= s;
    piecesByColor[color_of(pc)] ^= s;
    pieceCount[pc]--;
    pieceCount[make_piece(color_of(pc), AllPieces)]--;
    psqScore -= PSQT::psq[pc][s];
}

inline void Position::move_piece(Square from, Square to) {
    Piece pc = board[from];
    Bitboard fromTo = from | to;
    piecesByType[AllPieces] ^= fromTo;
    piecesByType[type_of(pc)] ^= fromTo;
    piecesByColor[color_of(pc)] ^= fromTo;
    board[from] = NoPiece;
    board[to] = pc;
    psqScore += PSQT::psq[pc][to] - PSQT::psq[pc][from];
}

// Key differences of reversible piece moves, for upcoming-repetition tests.
namespace Cuckoo {
constexpr int Size = 8192;
extern Key cuckoo[Size];
extern Move cuckooMove[Size];
inline int index_low(Key k) { return int(k & 0x1FFF); }
inline int index_high(Key k) { return int((k >> 16) & 0x1FFF); }
}  // namespace Cuckoo

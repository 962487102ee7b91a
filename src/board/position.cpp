// Keys, derived state and check information of a position.
#include "board/position.h"

#include <utility>

// The flag lives with the board, the first code that reads it; the network
// evaluation sets it. (Do not define it again in eval/.)
namespace Eval {
bool useNNUE = false;
}

namespace Zobrist {
// Each key is a XOR of these random numbers, so adding and removing a term are the same operation.
Key psq[PieceNb][SquareNb];
Key enpassant[FileNb];
Key castling[CastlingRightNb];
Key side, noPawns;
}  // namespace Zobrist

namespace Cuckoo {
Key cuckoo[Size];
Move cuckooMove[Size];
}  // namespace Cuckoo

const char* const StartFen = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";
// Indexed by piece code: white pieces occupy 1 to 6 and black ones 9 to 14, with spaces at the
// unused codes.
const std::string PieceLetters(" PNBRQK  pnbrqk");

// Needs the attack tables, so Bitboards::init() has to run first. The fixed seed makes the keys
// the same on every run, and they depend on the order of the draws: moving a loop changes every
// key drawn after it.
void Position::init() {
    XorShiftRandom rng(1070372);

    for (Piece pc : Pieces)
        for (Square s = SqA1; s <= SqH8; ++s) Zobrist::psq[pc][s] = rng.rand<Key>();

    for (File f = FileA; f <= FileH; ++f) Zobrist::enpassant[f] = rng.rand<Key>();

    // A single right's key is drawn the first time a set containing it is
    // built, which happens in the order of the rights themselves.
    Key single[CastlingRightNb] = {};
    // The key of a set of rights is the XOR of its single-right keys, so set 3 gets single[1] ^
    // single[2] and the empty set gets 0.
    for (int cr = 0; cr < CastlingRightNb; ++cr) {
        Zobrist::castling[cr] = 0;
        for (int r = 1; r < CastlingRightNb; r <<= 1)
            if (cr & r) {
                if (!single[r]) single[r] = rng.rand<Key>();
                Zobrist::castling[cr] ^= single[r];
            }
    }

    Zobrist::side = rng.rand<Key>();
    Zobrist::noPawns = rng.rand<Key>();

    std::fill(Cuckoo::cuckoo, Cuckoo::cuckoo + Cuckoo::Size, 0);
    std::fill(Cuckoo::cuckooMove, Cuckoo::cuckooMove + Cuckoo::Size, MoveNone);
    for (Piece pc : Pieces) {
        // Pawn moves cannot be taken back, so they play no part in repetitions.
        if (type_of(pc) == Pawn) continue;
        for (Square s1 = SqA1; s1 <= SqH8; ++s1)
            for (Square s2 = Square(s1 + 1); s2 <= SqH8; ++s2)
                if (PseudoAttacks[type_of(pc)][s1] & s2) {
                    Move move = make_move(s1, s2);
                    // XOR is symmetric, so one entry covers the move in both directions and s2 can
                    // start above s1. The side key is included because a single move also changes
                    // the side to move.
                    Key key = Zobrist::psq[pc][s1] ^ Zobrist::psq[pc][s2] ^ Zobrist::side;
                    int i = Cuckoo::index_low(key);
                    while (true) {
                        // Puts the entry in its slot and picks up whatever was there. An evicted
                        // entry goes to the other of its two slots, perhaps evicting another,
                        // until the slot taken was empty. A lookup thus has just two places to
                        // examine.
                        std::swap(Cuckoo::cuckoo[i], key);
                        std::swap(Cuckoo::cuckooMove[i], move);
                        if (move == MoveNone) break;
                        i = (i == Cuckoo::index_low(key)) ? Cuckoo::index_high(key) : Cuckoo::index_low(key);
                    }
                }
    }
}

void Position::set_castling_right(Color c, Square rfrom) {
    Square kfrom = king_square(c);
    // The side follows from where the rook stands relative to the king rather than from fixed
    // squares, so Chess960 setups work too.
    int cr = (c == White ? WhiteCastling : BlackCastling) & (kfrom < rfrom ? KingSide : QueenSide);

    state->castlingRights |= cr;
    // The king's square collects the bits of both sides, while each rook's square holds its own
    // right.
    castlingMaskBySquare[kfrom] |= cr;
    castlingMaskBySquare[rfrom] |= cr;
    castlingRookSquare[cr] = rfrom;

    Square kto = relative_square(c, (cr & KingSide) ? SqG1 : SqC1);
    Square rto = relative_square(c, (cr & KingSide) ? SqF1 : SqD1);

    // Collects every square that king and rook cross or land on, apart from the two they start
    // from. With the king on e1 and the rook on h1 this gives f1 and g1; with the rook on a1 it
    // gives b1, c1 and d1.
    castlingPath[cr] = (between_bb(rfrom, rto) | between_bb(kfrom, kto) | rto | kto) & ~(kfrom | rfrom);
}

void Position::set_check_info(StateInfo* si) const {
    si->kingDanger = -1;
    // The indices differ on purpose: blockers are filed under the colour of the shielded king,
    // pinners under the colour of the pinning side.
    si->kingBlockers[White] = slider_blockers(pieces(Black), king_square(White), si->pinners[Black]);
    si->kingBlockers[Black] = slider_blockers(pieces(White), king_square(Black), si->pinners[White]);

    Square ksq = king_square(~sideToMove);

    // Looks outward from the enemy king: a piece of the side to move gives check from just those
    // squares its own type would reach from there.
    si->checkSquares[Pawn] = pawn_attacks_bb(~sideToMove, ksq);
    si->checkSquares[Knight] = attacks_bb<Knight>(ksq);
    si->checkSquares[Bishop] = attacks_bb<Bishop>(ksq, pieces());
    si->checkSquares[Rook] = attacks_bb<Rook>(ksq, pieces());
    si->checkSquares[Queen] = si->checkSquares[Bishop] | si->checkSquares[Rook];
    si->checkSquares[King] = 0;
}

// Everything derived from the placement; called once when a position is set.
void Position::set_state(StateInfo* si) const {
    si->key = si->materialKey = 0;
    // Starting from noPawns gives a position without pawns that key instead of 0.
    si->pawnKey = Zobrist::noPawns;
    si->nonPawnMaterial[White] = si->nonPawnMaterial[Black] = 0;
    si->checkers = attackers_to(king_square(sideToMove)) & pieces(~sideToMove);

    set_check_info(si);

    for (Bitboard b = pieces(); b;) {
        Square s = pop_lsb(&b);
        Piece pc = piece_on(s);
        si->key ^= Zobrist::psq[pc][s];

        if (type_of(pc) == Pawn)
            si->pawnKey ^= Zobrist::psq[pc][s];
        else if (type_of(pc) != King)
            si->nonPawnMaterial[color_of(pc)] += PieceValue[Mg][pc];
    }

    if (si->enPassantSquare != NoSquare) si->key ^= Zobrist::enpassant[file_of(si->enPassantSquare)];

    if (sideToMove == Black) si->key ^= Zobrist::side;

    si->key ^= Zobrist::castling[si->castlingRights];

    // The running count takes the place of the square, so the key depends on how many pieces there
    // are and not where they stand. Two white knights contribute entries 0 and 1 of their row.
    for (Piece pc : Pieces)
        for (int cnt = 0; cnt < pieceCount[pc]; ++cnt) si->materialKey ^= Zobrist::psq[pc][cnt];
}

// Finds the pieces of either colour that alone stand between s and one of the given sliders. The
// square s must be occupied, as the colour of its piece decides which sliders count as pinners.
Bitboard Position::slider_blockers(Bitboard sliders, Square s, Bitboard& pinnersOut) const {
    Bitboard blockers = 0;
    pinnersOut = 0;

    // Looks along empty-board lines, so sliders that are currently blocked are found as well.
    Bitboard snipers = ((attacks_bb<Rook>(s) & pieces(Queen, Rook)) | (attacks_bb<Bishop>(s) & pieces(Queen, Bishop))) &
                       sliders;
    // Snipers are taken off the board so that one standing in front of another does not count as a
    // blocker.
    Bitboard occupancy = pieces() ^ snipers;

    while (snipers) {
        Square sniperSq = pop_lsb(&snipers);
        Bitboard b = between_bb(s, sniperSq) & occupancy;

        // With nothing in between, the slider attacks s directly; with two or more pieces, moving
        // one opens nothing.
        if (b && !more_than_one(b)) {
            blockers |= b;
            // A blocker of the other colour is not pinned, but it can uncover an attack on s by
            // moving away.
            if (b & pieces(color_of(piece_on(s)))) pinnersOut |= sniperSq;
        }
    }
    return blockers;
}

bool Position::pos_is_ok() const {
    // The king counts are tested first because king_square() further down needs a non-empty set.
    if ((sideToMove != White && sideToMove != Black) || popcount(pieces(White, King)) != 1 ||
        popcount(pieces(Black, King)) != 1 || (en_passant_square() != NoSquare && relative_rank(sideToMove, en_passant_square()) != Rank6))
        return false;

    if (pieces(White) & pieces(Black)) return false;
    if ((pieces(White) | pieces(Black)) != pieces()) return false;
    if (popcount(pieces(White)) > 16 || popcount(pieces(Black)) > 16) return false;

    for (Piece pc : Pieces)
        if (pieceCount[pc] != popcount(pieces(color_of(pc), type_of(pc)))) return false;

    for (Square s = SqA1; s <= SqH8; ++s) {
        Piece pc = board[s];
        // Compares both ways: an empty square must be absent from the occupied set, and a piece
        // must appear in the set of its colour and type.
        if (pc == NoPiece ? bool(pieces() & s) : !(pieces(color_of(pc), type_of(pc)) & s)) return false;
    }

    // The side that has just moved may not have left its king attacked.
    if (attackers_to(king_square(~sideToMove)) & pieces(sideToMove)) return false;
    return true;
}

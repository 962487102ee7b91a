/*
 * Turns a written move into the engine's Move by stripping the text down to its squares and
 * matching it against the legal moves. Check signs, promotion piece and capture mark come off
 * first, which leaves the destination as the last two characters. Each piece that could be meant
 * is then tried until one yields a legal move; text that does not fit gives MoveNone.
 */
#include "board/san.h"

#include "board/movegen.h"
#include "board/position.h"

namespace {

// NoPieceType is 0, so callers can test the result as a condition.
PieceType promotion_letter(char c) {
    switch (c) {
    case 'B': return Bishop;
    case 'N': return Knight;
    case 'Q': return Queen;
    case 'R': return Rook;
    default: return NoPieceType;
    }
}

}  // namespace

Move parse_san(const Position& pos, const std::string& text) {
    if (text.empty()) return MoveNone;

    std::string s = text.substr(0, text.find_first_of("+#"));

    PieceType promotion = NoPieceType;
    size_t eq = s.find('=');
    if (eq != std::string::npos) {
        if (eq + 1 >= s.size() || !(promotion = promotion_letter(s[eq + 1]))) return MoveNone;
        // Also accepts "e8Q" without '='. Ordinary moves end in a rank digit and pass through
        // untouched.
        s.erase(eq);
    } else if (!s.empty() && (promotion = promotion_letter(s.back())))
        s.pop_back();

    size_t x = s.find('x');
    if (x != std::string::npos) s.erase(x, 1);

    const LegalMoveList legal(pos);
    const Color us = pos.side_to_move();

    PieceType pt;
    switch (text[0]) {
    case 'K': pt = King; break;
    case 'Q': pt = Queen; break;
    case 'R': pt = Rook; break;
    case 'B': pt = Bishop; break;
    case 'N': pt = Knight; break;
    case '0':
    case 'O': {
        // Castling is the king taking its own rook in the engine's encoding.
        Square rook;
        if (s == "0-0" || s == "O-O")
            rook = relative_square(us, SqH1);
        else if (s == "0-0-0" || s == "O-O-O")
            rook = relative_square(us, SqA1);
        else
            return MoveNone;
        Move m = make<Castling>(relative_square(us, SqE1), rook);
        return legal.contains(m) ? m : MoveNone;
    }
    default: pt = Pawn;
    }

    if (s.size() < 2) return MoveNone;
    const char fileChar = s[s.size() - 2], rankChar = s[s.size() - 1];
    if (fileChar < 'a' || fileChar > 'h' || rankChar < '1' || rankChar > '8') return MoveNone;
    const Square to = make_square(File(fileChar - 'a'), Rank(rankChar - '1'));

    Bitboard candidates = pos.pieces(us, pt);
    if (pt != Pawn && pt != King && s.size() >= 4) {
        // In "Nbd7" this is 'b', in "R1e2" it is '1'. Of a full origin square, as in "Qh4e1", only
        // the rank is used.
        const char d = s[s.size() - 3];
        if (d >= 'a' && d <= 'h')
            candidates &= file_bb(File(d - 'a'));
        else if (d >= '1' && d <= '8')
            candidates &= rank_bb(Rank(d - '1'));
        else
            return MoveNone;
    }

    // In ascending square order; a pawn's capture file is not consulted.
    while (candidates) {
        const Square from = pop_lsb(&candidates);
        // The type and promotion bits must be set before the lookup, because contains compares
        // whole encoded moves.
        Move m = make_move(from, to);
        if (pt == Pawn) {
            if (to == pos.en_passant_square())
                m = make<EnPassant>(from, to);
            else if (promotion)
                m = make<Promotion>(from, to, promotion);
        }
        if (legal.contains(m)) return m;
    }
    return MoveNone;
}


// FEN input and output, endgame codes, the board diagram and colour flipping.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <iomanip>
#include <sstream>

#include "board/position.h"

namespace {

// Reads an integer the way a stream would, but never overflows: the value is
// capped far enough below the int range that the game ply made of a fullmove
// number, and the moves played and searched after it, stay inside it too.
bool read_int(std::istringstream& ss, int& out) {
    // False means no number was found, and out then keeps its earlier value, which is why callers
    // set a default first. A whole token is consumed even when only its leading digits count:
    // "12abc" yields 12.
    ss >> std::ws;
    std::string tok;
    if (!(ss >> tok)) return false;
    long v = 0;
    size_t i = 0;
    bool neg = false;
    if (i < tok.size() && (tok[i] == '-' || tok[i] == '+')) neg = tok[i++] == '-';
    if (i >= tok.size() || !std::isdigit((unsigned char)tok[i])) return false;
    // Capping at each digit holds v at 268435456 however long the number is. As a fullmove number
    // that gives a game ply near 537 million, about a quarter of the int range.
    for (; i < tok.size() && std::isdigit((unsigned char)tok[i]); ++i) v = std::min(v * 10 + (tok[i] - '0'), 1L << 28);
    out = int(neg ? -v : v);
    return true;
}

}  // namespace

// Parses in one pass, field by field, and skips what it cannot use instead of reporting it;
// validate_fen is the place for error messages. The caller owns si, which must outlive its use as
// this position's state.
Position& Position::set(const std::string& fenStr, bool isChess960, StateInfo* si, Eval::ThreadState* th) {
    unsigned char col, row, token;
    size_t idx;
    Square sq = SqA8;
    std::istringstream ss(fenStr);

    // Clearing comes first because put_piece only adds to bitboards, counts and psqScore; zero
    // also means NoPiece on every square.
    std::memset(static_cast<void*>(this), 0, sizeof(Position));
    std::memset(static_cast<void*>(si), 0, sizeof(StateInfo));
    state = si;

    // Blanks must now be read as characters, since the loops below use them to detect the end of a
    // field.
    ss >> std::noskipws;

    // 1. Piece placement. Squares off the board are never written: the scan
    // simply drops anything that would land outside it.
    while ((ss >> token) && !std::isspace(token)) {
        // The scan runs from a8 eastwards. A full rank leaves sq one past its h-file, so the slash
        // steps back two ranks: a8 is 56, eight files make 64, and 64 - 16 = 48 is a7.
        if (std::isdigit(token))
            sq = Square(int(sq) + (token - '0') * East);
        else if (token == '/')
            sq = Square(int(sq) + 2 * South);
        else if ((idx = PieceLetters.find(char(token))) != std::string::npos && token != ' ') {
            // The letter's index in PieceLetters is the Piece value itself. A square already
            // filled keeps its first piece, while sq moves on in either case.
            if (is_ok(sq) && board[sq] == NoPiece) put_piece(Piece(idx), sq);
            ++sq;
        }
    }

    // 2. Active colour
    ss >> token;
    // Any letter but 'w' gives Black. The read after it takes the blank before the castling field.
    sideToMove = (token == 'w' ? White : Black);
    ss >> token;

    // 3. Castling availability
    while ((ss >> token) && !std::isspace(token)) {
        Square rsq;
        // Colour is carried by the letter's case alone, so it is taken before token is made upper
        // case.
        Color c = std::islower(token) ? Black : White;
        Piece rook = make_piece(c, Rook);

        token = (unsigned char)std::toupper(token);

        // king_square takes the lowest set bit and needs a king to exist, so the letter is dropped
        // before that call below.
        if (!pieces(c, King)) continue;

        if (token == 'K') {
            // Scans from the h-file towards the a-file, so K means the outermost rook on that
            // wing, not necessarily one on h1. For White a failed scan ends at -1, below a1, and
            // the letter is ignored; the bound is tested before piece_on reads the board.
            for (rsq = relative_square(c, SqH1); rsq >= relative_square(c, SqA1) && piece_on(rsq) != rook; --rsq) {}
            if (rsq < relative_square(c, SqA1)) continue;
        } else if (token == 'Q') {
            // The mirror scan, a-file first, so Q picks the rook nearest the a-file.
            for (rsq = relative_square(c, SqA1); rsq <= relative_square(c, SqH1) && piece_on(rsq) != rook; ++rsq) {}
            if (rsq > relative_square(c, SqH1)) continue;
        } else if (token >= 'A' && token <= 'H')
            rsq = make_square(File(token - 'A'), relative_rank(c, Rank1));
        else
            continue;

        // A right needs its king and rook on the back rank, or castling would
        // move pieces that are not there.
        if (piece_on(rsq) != rook || relative_rank(c, king_square(c)) != Rank1) continue;
        set_castling_right(c, rsq);
    }

    // 4. En passant square, kept only when a capture is really possible
    bool enpassant = false;
    // A '-' fails the file test, and the short circuit then leaves the next character unread for
    // the counters. The rank must fit the mover: 6 for White, 3 for Black.
    if (((ss >> col) && (col >= 'a' && col <= 'h')) && ((ss >> row) && (row == (sideToMove == White ? '6' : '3')))) {
        state->enPassantSquare = make_square(File(col - 'a'), Rank(row - '1'));
        Square epSq = state->enPassantSquare;
        // With White to move and e6 given, this asks for a white pawn on d5 or f5, a black pawn on
        // e5, and both e6 and e7 empty, as the double push from e7 must have left them.
        enpassant = (attackers_to(epSq) & pieces(sideToMove, Pawn)) &&
                    (pieces(~sideToMove, Pawn) & (epSq + pawn_push(~sideToMove))) &&
                    !(pieces() & (epSq | (epSq + pawn_push(sideToMove))));
    }
    // The cleared record holds 0 here, which is a1, so the absence of a square has to be written
    // explicitly.
    if (!enpassant) state->enPassantSquare = NoSquare;

    // 5-6. Halfmove clock and fullmove number
    ss >> std::skipws;
    int halfmove = 0, fullmove = 0;
    if (read_int(ss, halfmove)) read_int(ss, fullmove);
    state->halfmoveClock = std::max(halfmove, 0);
    // Plies count from 0 at White's first move: fullmove 10 with Black to move gives 18 + 1 = 19,
    // and fen() turns 19 back into 10. A missing or zero fullmove number counts as move 1.
    gamePly = std::max(2 * (fullmove - 1), 0) + (sideToMove == Black);

    chess960 = isChess960;
    ownerThread = th;
    set_state(state);
    // Both perspectives go from the cleared value 0, empty, to 2, initial.
    state->accumulatorState[White] = state->accumulatorState[Black] = 2;

    return *this;
}

// Builds a position from a material code, where c is the colour of the side named first. "KBPvKN"
// with White puts KBP on rank 2 as White and kn on rank 7 as Black. The code needs a second K,
// otherwise substr throws std::out_of_range.
Position& Position::set(const std::string& code, Color c, StateInfo* si) {
    size_t second = code.find('K', 1);
    // sides[0] is the part from the second K, sides[1] the part before it or before the 'v'.
    // Indexing by c therefore lowers the second side for White and the first side for Black.
    std::string sides[] = {code.substr(second), code.substr(0, std::min(code.find('v'), second))};
    std::transform(sides[c].begin(), sides[c].end(), sides[c].begin(), ::tolower);

    // Ranks 2 and 7 keep pawns off the end ranks. The digit fills the rest of the rank: "KBP" is
    // followed by 5. White is to move whatever c is.
    std::string fenStr = "8/" + sides[0] + char(8 - sides[0].length() + '0') + "/8/8/8/8/" + sides[1] +
                         char(8 - sides[1].length() + '0') + "/8 w - - 0 10";

    return set(fenStr, false, si, nullptr);
}

std::string Position::fen() const {
    int emptyCnt;
    std::ostringstream ss;

    for (Rank r = Rank8; r >= Rank1; --r) {
        for (File f = FileA; f <= FileH; ++f) {
            // The inner loop advances the outer f over a run of empty squares, so f may already be
            // past the h-file and must be tested again before a piece is written.
            for (emptyCnt = 0; f <= FileH && is_empty(make_square(f, r)); ++f) ++emptyCnt;
            if (emptyCnt) ss << emptyCnt;
            if (f <= FileH) ss << PieceLetters[piece_on(make_square(f, r))];
        }
        if (r > Rank1) ss << '/';
    }

    ss << (sideToMove == White ? " w " : " b ");

    // Chess960 output names the rook's file, because K or Q alone would not tell which of two
    // rooks on a wing holds the right.
    if (can_castle(WhiteKingSide)) ss << (chess960 ? char('A' + file_of(castling_rook(WhiteKingSide))) : 'K');
    if (can_castle(WhiteQueenSide)) ss << (chess960 ? char('A' + file_of(castling_rook(WhiteQueenSide))) : 'Q');
    if (can_castle(BlackKingSide)) ss << (chess960 ? char('a' + file_of(castling_rook(BlackKingSide))) : 'k');
    if (can_castle(BlackQueenSide)) ss << (chess960 ? char('a' + file_of(castling_rook(BlackQueenSide))) : 'q');
    if (!can_castle(AnyCastling)) ss << '-';

    if (en_passant_square() == NoSquare)
        ss << " - ";
    else
        ss << ' ' << char('a' + file_of(en_passant_square())) << char('1' + rank_of(en_passant_square())) << ' ';

    ss << state->halfmoveClock << " " << 1 + (gamePly - (sideToMove == Black)) / 2;
    return ss.str();
}

// Mirrors the ranks and swaps colours by editing the FEN text, then sets it into the same
// StateInfo, which clears what that record held, its link to the previous record included.
void Position::flip() {
    std::string f, token;
    std::stringstream ss(fen());

    for (Rank r = Rank8; r >= Rank1; --r) {
        std::getline(ss, token, r > Rank1 ? '/' : ' ');
        // Each rank goes in front of the earlier ones, so rank 8, read first, ends last and gets
        // the blank that closes the field.
        f.insert(0, token + (f.empty() ? " " : "/"));
    }

    ss >> token;
    // Written in upper case because the case swap below lowers it: "w" becomes "B " and then "b ".
    f += (token == "w" ? "B " : "W ");
    ss >> token;
    f += token + " ";

    std::transform(f.begin(), f.end(), f.begin(),
                   [](char c) { return char(std::islower((unsigned char)c) ? std::toupper(c) : std::tolower(c)); });

    ss >> token;
    // Added after the case swap so that the file letter stays lower case; only the rank changes,
    // e3 to e6 or back.
    f += (token == "-" ? token : token.replace(1, 1, token[1] == '3' ? "6" : "3"));

    std::getline(ss, token);
    f += token;

    set(f, is_chess960(), state, this_thread());
}

std::ostream& operator<<(std::ostream& os, const Position& pos) {
    os << "\n +---+---+---+---+---+---+---+---+\n";
    for (Rank r = Rank8; r >= Rank1; --r) {
        for (File f = FileA; f <= FileH; ++f) os << " | " << PieceLetters[pos.piece_on(make_square(f, r))];
        os << " | " << (1 + r) << "\n +---+---+---+---+---+---+---+---+\n";
    }

    // setw applies to the key alone, but the fill character and number base persist in the stream,
    // so both are put back afterwards.
    os << "   a   b   c   d   e   f   g   h\n"
       << "\nFen: " << pos.fen() << "\nKey: " << std::hex << std::uppercase << std::setfill('0') << std::setw(16)
       << pos.key() << std::setfill(' ') << std::dec << "\nCheckers: ";

    for (Bitboard b = pos.checkers(); b;) {
        Square s = pop_lsb(&b);
        os << char('a' + file_of(s)) << char('1' + rank_of(s)) << " ";
    }
    return os;
}

// Checks the text on a plain array first and sets a real Position only when kings and material are
// known to fit. Fields after the placement may be missing, the move counters are not checked, and
// why is written only on failure.
bool Position::validate_fen(const std::string& fenStr, bool isChess960, std::string& why) {
    std::istringstream ss(fenStr);
    std::string placement, side, castling, ep;
    ss >> placement >> side >> castling >> ep;

    if (placement.empty()) return why = "FEN is empty", false;

    // The board reads its first four fields character by character: they must
    // start the text and be parted by single blanks, or it would read others.
    if (std::isspace((unsigned char)fenStr[0])) return why = "FEN must start with the piece placement", false;
    size_t at = placement.size();  // the blank after the field just passed
    for (const std::string* field : {&side, &castling, &ep}) {
        if (field->empty()) break;
        if (std::isspace((unsigned char)fenStr[at + 1]))
            return why = "FEN fields must be parted by single blanks", false;
        // After a placement of 43 characters, at is 43 and the side letter sits at 44; adding 1 +
        // 1 gives 45, the next blank.
        at += 1 + field->size();
    }

    Piece board[SquareNb] = {};
    int rank = 7, file = 0;
    for (char ch : placement) {
        if (ch == '/') {
            if (file != 8) return why = "FEN rank " + std::to_string(rank + 1) + " does not have 8 squares", false;
            if (--rank < 0) return why = "FEN placement has more than 8 ranks", false;
            file = 0;
        } else if (ch >= '1' && ch <= '8') {
            file += ch - '0';
            if (file > 8) return why = "FEN rank " + std::to_string(rank + 1) + " runs past the h-file", false;
        } else {
            size_t idx = PieceLetters.find(ch);
            if (idx == std::string::npos || ch == ' ')
                return why = std::string("FEN placement has an invalid character '") + ch + "'", false;
            if (file >= 8) return why = "FEN rank " + std::to_string(rank + 1) + " runs past the h-file", false;
            // Indices match Square, a1 = 0 to h8 = 63, although the text starts with rank 8.
            board[rank * 8 + file++] = Piece(idx);
        }
    }
    if (rank != 0 || file != 8) return why = "FEN placement does not cover the whole board", false;

    if (!side.empty() && side != "w" && side != "b") return why = "FEN side to move must be 'w' or 'b'", false;

    int count[PieceNb] = {};
    for (int s = 0; s < 64; ++s) {
        count[board[s]]++;
        if (type_of(board[s]) == Pawn && (s < 8 || s >= 56)) return why = "FEN has a pawn on the first or last rank", false;
    }
    for (Color c : {White, Black}) {
        const char* name = c == White ? "White" : "Black";
        int k = count[make_piece(c, King)];
        if (k != 1) return why = std::string("FEN must have exactly one ") + name + " king", false;
        int pawns = count[make_piece(c, Pawn)];
        // Each piece beyond the starting set must be a promoted pawn. Two queens and three knights
        // make 2 extras, so at most 6 pawns may remain.
        int extra = std::max(count[make_piece(c, Queen)] - 1, 0) + std::max(count[make_piece(c, Rook)] - 2, 0) +
                    std::max(count[make_piece(c, Bishop)] - 2, 0) + std::max(count[make_piece(c, Knight)] - 2, 0);
        int total = 0;
        for (PieceType pt = Pawn; pt <= King; ++pt) total += count[make_piece(c, pt)];
        if (pawns > 8 || total > 16 || extra > 8 - pawns)
            return why = std::string("FEN has more ") + name + " pieces than a game can produce", false;
    }

    // Castling letters need a rook of that colour on its back rank, and the king there too.
    if (castling != "-")
        for (char ch : castling) {
            Color c = std::islower((unsigned char)ch) ? Black : White;
            char u = char(std::toupper((unsigned char)ch));
            int back = c == White ? 0 : 56;
            Piece rook = make_piece(c, Rook), king = make_piece(c, King);
            int ksq = -1;
            for (int f = 0; f < 8; ++f)
                if (board[back + f] == king) ksq = back + f;
            bool ok = false;
            // K and Q accept a rook on any back-rank file, while a file letter demands a rook on
            // exactly that file.
            if (u == 'K' || u == 'Q')
                for (int f = 0; f < 8; ++f) ok |= board[back + f] == rook;
            else if (u >= 'A' && u <= 'H')
                ok = board[back + (u - 'A')] == rook;
            else
                return why = std::string("FEN castling field has an invalid character '") + ch + "'", false;
            if (ksq < 0 || !ok)
                return why = std::string("FEN castling right '") + ch + "' has no matching king and rook", false;
        }

    // The side that just moved cannot be in check.
    StateInfo si;
    // A scratch position supplies the attack tests. The king count above guarantees that
    // king_square finds a king.
    Position pos;
    pos.set(fenStr, isChess960, &si, nullptr);
    if (pos.attackers_to(pos.king_square(~pos.side_to_move())) & pos.pieces(pos.side_to_move()))
        return why = "FEN has the side not to move in check", false;
    // A single move can give check with the moved piece and uncover one more, so two checkers is
    // the limit.
    if (popcount(pos.checkers()) > 2) return why = "FEN has the side to move in check by more than two pieces", false;
    return true;
}

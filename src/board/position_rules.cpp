// Legality, check detection, static exchange and draw detection.
#include "board/movegen.h"
#include "board/position.h"

// Expects a move that already follows the piece's way of moving, and decides whether it leaves the
// own king attacked.
bool Position::legal(Move m) const {
    Color us = sideToMove;
    Square from = from_sq(m);
    Square to = to_sq(m);

    // Castling: no square the king crosses may be attacked
    if (type_of(m) == Castling) {
        to = relative_square(us, to > from ? SqG1 : SqC1);
        // The direction comes from the king's destination, not the castling side: a Chess960 king
        // on b1 castling queenside moves right to c1. The loop runs back from there and leaves out
        // the starting square.
        Direction step = to > from ? West : East;

        for (Square s = to; s != from; s += step)
            if (attackers_to(s) & pieces(~us)) return false;

        // In Chess960 the castling rook itself may have been hiding a slider
        return !chess960 || !(attacks_bb<Rook>(to, pieces() ^ to_sq(m)) & pieces(~us, Rook, Queen));
    }

    // En passant can expose the king along the rank or a diagonal
    if (type_of(m) == EnPassant) {
        Square ksq = king_square(us);
        Square capsq = to - pawn_push(us);
        // The board as it will be after the capture, with two pawns gone from one rank. With a
        // king on a5, pawns on d5 and e5 and an enemy rook on h5, neither pawn alone is pinned,
        // yet exd6 opens the whole rank.
        Bitboard occupied = (pieces() ^ from ^ capsq) | to;

        return !(attacks_bb<Rook>(ksq, occupied) & pieces(~us, Queen, Rook)) &&
               !(attacks_bb<Bishop>(ksq, occupied) & pieces(~us, Queen, Bishop));
    }

    // The king still stands on its old square in this test, so it shields the squares behind it
    // from a slider. pseudo_legal() covers that case when in check by lifting the king off.
    if (type_of(piece_on(from)) == King) return !(attackers_to(to) & pieces(~us));

    // A piece that does not shield the king may go anywhere; one that does must stay on the line
    // through the king.
    return !(king_blockers(us) & from) || aligned(from, to, king_square(us));
}

// Tests a move that may come from another position, so even the presence and colour of the moving
// piece are checked.
bool Position::pseudo_legal(const Move m) const {
    Color us = sideToMove;
    Square from = from_sq(m);
    Square to = to_sq(m);
    Piece pc = moved_piece(m);

    // Special moves are checked against the full list
    if (type_of(m) != Normal) return LegalMoveList(*this).contains(m);

    // A normal move must carry the lowest value, Knight, in its promotion field; anything else is
    // a malformed move.
    if (promotion_type(m) - Knight != NoPieceType) return false;

    if (pc == NoPiece || color_of(pc) != us) return false;

    if (pieces(us) & to) return false;

    if (type_of(pc) == Pawn) {
        // A pawn reaching the last rank must be a Promotion move, which was dealt with above.
        if ((Rank8BB | Rank1BB) & to) return false;

        // One of three must hold: a capture, a single push to an empty square, or a double push
        // from the second rank with both squares empty.
        if (!(pawn_attacks_bb(us, from) & pieces(~us) & to) &&
            !((from + pawn_push(us) == to) && is_empty(to)) &&
            !((from + 2 * pawn_push(us) == to) && (relative_rank(us, from) == Rank2) && is_empty(to) &&
              is_empty(to - pawn_push(us))))
            return false;
    } else if (!(attacks_bb(type_of(pc), from, pieces()) & to))
        return false;

    // Evasions are not all generated in check: the move must resolve it
    if (checkers()) {
        if (type_of(pc) != King) {
            // Against a double check only the king can move, since one move cannot block or
            // capture both pieces.
            if (more_than_one(checkers())) return false;
            if (!((between_bb(lsb(checkers()), king_square(us)) | checkers()) & to)) return false;
        } else if (attackers_to(to, pieces() ^ from) & pieces(~us))
            return false;
    }
    return true;
}

// Must be called before the move is made, as it reads the board and side to move as they stand.
// Its answer is what do_move() takes as givesCheck.
bool Position::gives_check(Move m) const {
    Square from = from_sq(m);
    Square to = to_sq(m);

    // Direct check
    if (check_squares(type_of(piece_on(from))) & to) return true;

    // Discovered check
    if ((king_blockers(~sideToMove) & from) && !aligned(from, to, king_square(~sideToMove))) return true;

    switch (type_of(m)) {
    case Normal: return false;

    // The pawn is lifted off first, so a new queen on e8 also sees a king down the e-file through
    // e7.
    case Promotion: return attacks_bb(promotion_type(m), to, pieces() ^ from) & king_square(~sideToMove);

    case EnPassant: {
        // The captured pawn is on the file of the target and the rank of the start. The tests
        // above miss a line opened by its removal, so sliders are looked at again with both pawns
        // moved.
        Square capsq = make_square(file_of(to), rank_of(from));
        Bitboard b = (pieces() ^ from ^ capsq) | to;

        return (attacks_bb<Rook>(king_square(~sideToMove), b) & pieces(sideToMove, Queen, Rook)) |
               (attacks_bb<Bishop>(king_square(~sideToMove), b) & pieces(sideToMove, Queen, Bishop));
    }
    default: {  // Castling
        Square kto = relative_square(sideToMove, to > from ? SqG1 : SqC1);
        Square rto = relative_square(sideToMove, to > from ? SqF1 : SqD1);

        // The rook is the piece that can give check here. A lookup on an empty board rules out
        // most cases cheaply; the second uses the occupancy after castling.
        return (attacks_bb<Rook>(rto) & king_square(~sideToMove)) &&
               (attacks_bb<Rook>(rto, (pieces() ^ from ^ to) | rto | kto) & king_square(~sideToMove));
    }
    }
}

// Plays out the captures on the target square, cheapest piece first, and tells whether the side
// making m ends with at least threshold. The sum is not computed; the loop stops once the outcome
// is settled.
bool Position::see_ge(Move m, Value threshold) const {
    if (type_of(m) != Normal) return DrawValue >= threshold;

    Square from = from_sq(m), to = to_sq(m);

    // The margin if the captured piece is won and nothing is taken back. If even that falls short,
    // the answer is no.
    int swap = PieceValue[Mg][piece_on(to)] - threshold;
    if (swap < 0) return false;

    // Now the loss beyond that margin if the moving piece is taken for nothing. With a target of
    // 500, a mover of 300 and threshold 0, this is 300 - 500 = -200, so the move already suffices.
    swap = PieceValue[Mg][piece_on(from)] - swap;
    if (swap <= 0) return true;

    Bitboard occupied = pieces() ^ from ^ to;
    Color stm = color_of(piece_on(from));
    Bitboard attackers = attackers_to(to, occupied);
    Bitboard stmAttackers, bb;
    // 1 while the side that made m is ahead, flipped at each capture.
    int res = 1;

    while (true) {
        stm = ~stm;
        // Drops the pieces already used, which are taken out of occupied one at a time.
        attackers &= occupied;

        if (!(stmAttackers = attackers & pieces(stm))) break;

        // Pinned pieces stay out while their pinner is still on the board
        if (pinners(~stm) & occupied) stmAttackers &= ~king_blockers(stm);

        if (!stmAttackers) break;

        res ^= 1;

        // The least valuable attacker captures next
        if ((bb = stmAttackers & pieces(Pawn))) {
            // swap becomes the balance if this capturer is lost too; below res, its side holds the
            // result anyway. Using res as the bound gives ties to the side that made m. A mover of
            // 300 taking 100 has swap 200; a pawn worth 100 retakes, 100 - 200 = -100 is below 0,
            // and the answer is false.
            if ((swap = PawnValueMg - swap) < res) break;
            occupied ^= lsb(bb);
            // A pawn leaving may uncover a bishop or queen behind it on the diagonal. A knight is
            // never in line with the target, so its branch has no such step.
            attackers |= attacks_bb<Bishop>(to, occupied) & pieces(Bishop, Queen);
        } else if ((bb = stmAttackers & pieces(Knight))) {
            if ((swap = KnightValueMg - swap) < res) break;
            occupied ^= lsb(bb);
        } else if ((bb = stmAttackers & pieces(Bishop))) {
            if ((swap = BishopValueMg - swap) < res) break;
            occupied ^= lsb(bb);
            attackers |= attacks_bb<Bishop>(to, occupied) & pieces(Bishop, Queen);
        } else if ((bb = stmAttackers & pieces(Rook))) {
            if ((swap = RookValueMg - swap) < res) break;
            occupied ^= lsb(bb);
            attackers |= attacks_bb<Rook>(to, occupied) & pieces(Rook, Queen);
        } else if ((bb = stmAttackers & pieces(Queen))) {
            if ((swap = QueenValueMg - swap) < res) break;
            occupied ^= lsb(bb);
            attackers |= (attacks_bb<Bishop>(to, occupied) & pieces(Bishop, Queen)) |
                         (attacks_bb<Rook>(to, occupied) & pieces(Rook, Queen));
        } else
            // The king may capture only if nothing recaptures
            return (attackers & ~pieces(stm)) ? res ^ 1 : res;
    }

    return bool(res);
}

bool Position::is_draw(int ply) const {
    // At exactly 100 plies a checked side may already be mated, which counts before the draw, so
    // the draw waits one more ply in that case.
    if (state->halfmoveClock > 99 && (!checkers() || state->halfmoveClock > 100)) return true;

    // A repetition inside the search line, or one before the root that occurred twice
    return state->repetition && state->repetition < ply;
}

bool Position::has_repeated() const {
    StateInfo* stc = state;
    int end = std::min(state->halfmoveClock, state->pliesSinceNull);
    // A repetition needs at least four reversible plies behind it, so the walk stops when fewer
    // remain. With end at 5, two records are looked at.
    while (end-- >= 4) {
        if (stc->repetition) return true;
        stc = stc->previous;
    }
    return false;
}

// Tells whether one reversible move could lead back to an earlier position, without generating
// moves.
bool Position::has_game_cycle(int ply) const {
    int j;
    int end = std::min(state->halfmoveClock, state->pliesSinceNull);

    // The other side was to move in such a position, so the distance is odd, and three plies is
    // the least.
    if (end < 3) return false;

    Key originalKey = state->key;
    StateInfo* stp = state->previous;

    for (int i = 3; i <= end; i += 2) {
        stp = stp->previous->previous;

        // If one move separates the two positions, the XOR of their keys leaves just that move's
        // part, which is looked up in its two possible table slots.
        Key moveKey = originalKey ^ stp->key;
        if ((j = Cuckoo::index_low(moveKey), Cuckoo::cuckoo[j] == moveKey) ||
            (j = Cuckoo::index_high(moveKey), Cuckoo::cuckoo[j] == moveKey)) {
            Move move = Cuckoo::cuckooMove[j];
            Square s1 = from_sq(move);
            Square s2 = to_sq(move);

            if (!(between_bb(s1, s2) & pieces())) {
                // The earlier position then lies below the root, inside the search line, and one
                // return to it is enough.
                if (ply > i) return true;

                // For nodes before or at the root, the position must have repeated
                // and the move must belong to the side to move
                if (color_of(piece_on(is_empty(s1) ? s2 : s1)) != side_to_move()) continue;

                if (stp->repetition) return true;
            }
        }
    }
    return false;
}

// True when the side's pieces besides king and pawns are one or more bishops, all on squares of
// one colour.
bool Position::is_scb(Color c) const {
    if (pieces(c, Queen, Rook) || pieces(c, Knight) || !pieces(c, Bishop)) return false;
    Bitboard b = pieces(c, Bishop);
    return !(b & DarkSquares) || !(b & ~DarkSquares);
}

// Asked after a move by the parent's reductions and again by the child's
// pruning, so the answer is kept with the position's record.
bool Position::king_danger() const {
    // A negative value means the answer has not been worked out for this record yet.
    if (state->kingDanger >= 0) return state->kingDanger;
    Color us = sideToMove;
    Bitboard ring = attacks_bb<King>(king_square(us));
    Bitboard escapes = 0, attackers = 0;

    while (ring) {
        Square s = pop_lsb(&ring);
        Bitboard b = attackers_to(s) & pieces(~us);
        if (!b) {
            // An escape is a neighbouring square that no enemy piece attacks and no own piece
            // occupies.
            if (!(pieces(us) & s)) escapes |= s;
        } else if (more_than_one(b))
            attackers |= b;
        else if (!(b & ring))
            attackers |= b;
    }

    int a = popcount(attackers), e = popcount(escapes);
    // Two attackers are enough with at most one escape, while a single attacker needs none left: a
    // = 2, e = 1 is danger, a = 1, e = 1 is not.
    state->kingDanger = (a >= 2 && e < 2) || (a >= 1 && e == 0);
    return state->kingDanger;
}

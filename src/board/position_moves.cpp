// Making and unmaking moves with incremental keys, counts and scores.
#include <cstring>

#include "board/position.h"

// The caller owns newSt and must keep it alive until undo_move(), since the position points into
// it. The move must be legal, and givesCheck must be right for it: when it is false, checkers is
// cleared without a look at the board.
void Position::do_move(Move m, StateInfo& newSt, bool givesCheck) {
    // 1. The fields before `key` carry over; the rest is rebuilt below.
    std::memcpy(static_cast<void*>(&newSt), static_cast<const void*>(state), offsetof(StateInfo, key));
    newSt.previous = state;
    state = &newSt;

    // 2. Clocks, network bookkeeping
    Key k = state->previous->key ^ Zobrist::side;
    ++gamePly;
    // Counted up for every move; the capture and pawn branches below set it back to 0.
    ++state->halfmoveClock;
    ++state->pliesSinceNull;
    state->accumulatorState[White] = state->accumulatorState[Black] = 0;
    DirtyPiece& dp = state->dirtyPiece;
    dp.dirtyCount = 1;

    Color us = sideToMove;
    Color them = ~us;
    Square from = from_sq(m);
    Square to = to_sq(m);
    Piece pc = piece_on(from);
    // The target square of an en-passant capture is empty, so the captured pawn has to be named
    // here. For castling this picks up the player's own rook.
    Piece captured = type_of(m) == EnPassant ? make_piece(them, Pawn) : piece_on(to);

    // 3. Castling: the king "captures" its own rook
    if (type_of(m) == Castling) {
        Square rfrom, rto;
        // The call changes to from the rook's square to the king's destination, and step 5 depends
        // on that when it hashes the king's move.
        do_castling<true>(us, from, to, rfrom, rto);
        k ^= Zobrist::psq[captured][rfrom] ^ Zobrist::psq[captured][rto];
        // Cleared so that step 4 does not treat the rook as taken.
        captured = NoPiece;
    }

    // 4. Captures
    if (captured) {
        Square capsq = to;
        if (type_of(captured) == Pawn) {
            // The pawn taken en passant stands behind the target: e5xd6 removes the pawn on d5.
            if (type_of(m) == EnPassant) capsq -= pawn_push(us);
            state->pawnKey ^= Zobrist::psq[captured][capsq];
        } else
            state->nonPawnMaterial[them] -= PieceValue[Mg][captured];

        if (Eval::useNNUE) {
            // Slot 1 holds the captured piece, with NoSquare as its way off the board. Slot 0 is
            // left for the moving piece in step 8.
            dp.dirtyCount = 2;
            dp.piece[1] = captured;
            dp.from[1] = capsq;
            dp.to[1] = NoSquare;
        }

        remove_piece(capsq);
        // In an ordinary capture the moving piece takes over the square in step 8. After en
        // passant nothing lands here, so the entry must be cleared.
        if (type_of(m) == EnPassant) board[capsq] = NoPiece;

        k ^= Zobrist::psq[captured][capsq];
        // The count has already dropped, so it is the index of the piece just removed: with two
        // knights, losing one leaves 1 and takes out entry 1, keeping entry 0.
        state->materialKey ^= Zobrist::psq[captured][pieceCount[captured]];
        state->halfmoveClock = 0;
    }

    // 5. The moving piece
    k ^= Zobrist::psq[pc][from] ^ Zobrist::psq[pc][to];

    // 6. The old en-passant square is gone
    if (state->enPassantSquare != NoSquare) {
        k ^= Zobrist::enpassant[file_of(state->enPassantSquare)];
        state->enPassantSquare = NoSquare;
    }

    // 7. Castling rights lost by touching a king or rook square
    if (state->castlingRights && (castlingMaskBySquare[from] | castlingMaskBySquare[to])) {
        // The key holds one value for the whole set of rights, so the old value is taken out
        // before the change and the new one put in after it.
        k ^= Zobrist::castling[state->castlingRights];
        state->castlingRights &= ~(castlingMaskBySquare[from] | castlingMaskBySquare[to]);
        k ^= Zobrist::castling[state->castlingRights];
    }

    // 8. Move the piece (castling already did)
    if (type_of(m) != Castling) {
        if (Eval::useNNUE) {
            dp.piece[0] = pc;
            dp.from[0] = from;
            dp.to[0] = to;
        }
        move_piece(from, to);
    }

    // 9. Pawn moves: en-passant square, promotion, pawn key
    if (type_of(pc) == Pawn) {
        // Two ranks apart on the same file is the one case where the XOR is 16, as with e2 (12)
        // and e4 (28).
        if ((int(to) ^ int(from)) == 16) {
            // The square is recorded only if an enemy pawn attacks it, as in set(). Otherwise the
            // same position would get different keys and repetitions would be missed.
            if (pawn_attacks_bb(us, to - pawn_push(us)) & pieces(them, Pawn)) {
                state->enPassantSquare = to - pawn_push(us);
                k ^= Zobrist::enpassant[file_of(state->enPassantSquare)];
            }
        } else if (type_of(m) == Promotion) {
            Piece promotion = make_piece(us, promotion_type(m));

            // Step 8 has already put the pawn on this square, so it is exchanged in place.
            remove_piece(to);
            put_piece(promotion, to);

            if (Eval::useNNUE) {
                // The pawn disappears and the new piece goes into the next free slot: 1 for a
                // quiet promotion, 2 after a capture.
                dp.to[0] = NoSquare;
                dp.piece[dp.dirtyCount] = promotion;
                dp.from[dp.dirtyCount] = NoSquare;
                dp.to[dp.dirtyCount] = to;
                dp.dirtyCount++;
            }

            // Step 5 hashed a pawn arriving on to; the same value here cancels it. The pawnKey
            // line below cancels in advance what is added after this branch.
            k ^= Zobrist::psq[pc][to] ^ Zobrist::psq[promotion][to];
            state->pawnKey ^= Zobrist::psq[pc][to];
            // The new piece is already counted, so its index is the count minus one. The pawn is
            // already gone, so its index is the count itself.
            state->materialKey ^= Zobrist::psq[promotion][pieceCount[promotion] - 1] ^ Zobrist::psq[pc][pieceCount[pc]];
            state->nonPawnMaterial[us] += PieceValue[Mg][promotion];
        }

        state->pawnKey ^= Zobrist::psq[pc][from] ^ Zobrist::psq[pc][to];
        state->halfmoveClock = 0;
    }

    // 10-12. Captured piece, key, check information
    state->capturedPiece = captured;
    state->key = k;
    state->checkers = givesCheck ? attackers_to(king_square(them)) & pieces(us) : 0;

    sideToMove = ~sideToMove;
    // Must follow the change of side, since the check information is for the player now to move.
    set_check_info(state);

    // 13. Repetition distance, negative when the earlier position repeated too
    state->repetition = 0;
    // No earlier position can recur across a capture, a pawn move or a null move, so the search
    // back stops at the nearest of them.
    int end = std::min(state->halfmoveClock, state->pliesSinceNull);
    if (end >= 4) {
        StateInfo* stp = state->previous->previous;
        for (int i = 4; i <= end; i += 2) {
            // Starts two plies back and steps two more, so the first comparison is with the
            // position four plies ago, the shortest possible repetition. Steps of two keep the
            // same side to move.
            stp = stp->previous->previous;
            if (stp->key == state->key) {
                state->repetition = stp->repetition ? -i : i;
                break;
            }
        }
    }
}

// Must be given the move made last. Just the board is played backwards; keys, clocks and rights
// return by going back to the previous record.
void Position::undo_move(Move m) {
    sideToMove = ~sideToMove;

    Color us = sideToMove;
    Square from = from_sq(m);
    Square to = to_sq(m);

    if (type_of(m) == Castling) {
        Square rfrom, rto;
        do_castling<false>(us, from, to, rfrom, rto);
    } else {
        if (type_of(m) == Promotion) {
            // The promoted piece becomes a pawn again while still on to, so the common step below
            // can take it back.
            remove_piece(to);
            board[to] = NoPiece;
            put_piece(make_piece(us, Pawn), to);
        }

        move_piece(to, from);

        // Runs after the move back, because the captured piece may need the square just left.
        if (state->capturedPiece) {
            Square capsq = to;
            if (type_of(m) == EnPassant) capsq -= pawn_push(us);
            put_piece(state->capturedPiece, capsq);
        }
    }

    state = state->previous;
    --gamePly;
}

// King and rook move together; removing both before placing either lets
// their squares overlap in Chess960.
template <bool Do>
void Position::do_castling(Color us, Square from, Square& to, Square& rfrom, Square& rto) {
    // On entry to is the rook's square, so comparing it with the king's square gives the side even
    // in Chess960.
    bool kingSide = to > from;
    rfrom = to;
    rto = relative_square(us, kingSide ? SqF1 : SqD1);
    to = relative_square(us, kingSide ? SqG1 : SqC1);

    if (Do && Eval::useNNUE) {
        DirtyPiece& dp = state->dirtyPiece;
        dp.piece[0] = make_piece(us, King);
        dp.from[0] = from;
        dp.to[0] = to;
        dp.piece[1] = make_piece(us, Rook);
        dp.from[1] = rfrom;
        dp.to[1] = rto;
        dp.dirtyCount = 2;
    }

    remove_piece(Do ? from : to);
    remove_piece(Do ? rfrom : rto);
    // With the king on f1 and its rook on g1 the two swap places, so both entries are cleared
    // before either piece is put down.
    board[Do ? from : to] = board[Do ? rfrom : rto] = NoPiece;
    put_piece(make_piece(us, King), Do ? to : from);
    put_piece(make_piece(us, Rook), Do ? rto : rfrom);
}

// The template body is in a .cpp, so both forms are instantiated here for callers elsewhere.
template void Position::do_castling<true>(Color, Square, Square&, Square&, Square&);
template void Position::do_castling<false>(Color, Square, Square&, Square&, Square&);

// Passes the turn without moving a piece. It must not be used in check, as the opponent could then
// take the king. newSt has the same lifetime rule as in do_move().
void Position::do_null_move(StateInfo& newSt) {
    // Copies further than do_move() does, because the key is adjusted in place below instead of
    // being rebuilt.
    std::memcpy(static_cast<void*>(&newSt), static_cast<const void*>(state), offsetof(StateInfo, accumulator));
    newSt.previous = state;
    state = &newSt;

    state->dirtyPiece.dirtyCount = 0;
    state->dirtyPiece.piece[0] = NoPiece;
    state->accumulatorState[White] = state->accumulatorState[Black] = 0;

    if (state->enPassantSquare != NoSquare) {
        state->key ^= Zobrist::enpassant[file_of(state->enPassantSquare)];
        state->enPassantSquare = NoSquare;
    }

    state->key ^= Zobrist::side;
    ++state->halfmoveClock;
    // Keeps the repetition searches from looking back across the pass.
    state->pliesSinceNull = 0;

    sideToMove = ~sideToMove;

    set_check_info(state);
    state->repetition = 0;
}

void Position::undo_null_move() {
    state = state->previous;
    sideToMove = ~sideToMove;
}

// Works out the key without making the move. It matches the key from do_move() when the move is
// not special and changes neither castling rights nor the en-passant square, since none of those
// are hashed here.
Key Position::key_after(Move m) const {
    Square from = from_sq(m);
    Square to = to_sq(m);
    Piece pc = piece_on(from);
    Piece captured = piece_on(to);
    Key k = state->key ^ Zobrist::side;

    if (captured) k ^= Zobrist::psq[captured][to];

    return k ^ Zobrist::psq[pc][to] ^ Zobrist::psq[pc][from];
}

// Move generation. Pinned pieces and king moves are filtered while
// generating; pawn moves, en passant and castling are left to legal().
#include "board/movegen.h"

#include <string>

#include "board/position.h"

namespace {

// Splits the four promotions of one pawn step between the stages: Captures yields the queen, plus
// the knight if it gives check, and Quiets yields the rest. Running both stages therefore produces
// each promotion once, while Evasions and NonEvasions emit all four together. D is the step the
// pawn made, so to - D is its origin.
template <GenType Type, Direction D>
ExtMove* make_promotions(ExtMove* moveList, Square to, bool knightChecks) {
    constexpr bool All = Type == Evasions || Type == NonEvasions;

    if (Type == Captures || All) {
        *moveList++ = make<Promotion>(to - D, to, Queen);
        if (knightChecks) *moveList++ = make<Promotion>(to - D, to, Knight);
    }
    if (Type == Quiets || All) {
        *moveList++ = make<Promotion>(to - D, to, Rook);
        *moveList++ = make<Promotion>(to - D, to, Bishop);
        if (!knightChecks) *moveList++ = make<Promotion>(to - D, to, Knight);
    }
    return moveList;
}

// Generates pawn moves a set at a time by shifting all pawns at once. The meaning of target
// depends on Type: enemy pieces for Captures, empty squares for Quiets and QuietChecks, and the
// blocking squares plus the checker for Evasions.
template <Color Us, GenType Type>
ExtMove* generate_pawn_moves(const Position& pos, ExtMove* moveList, Bitboard target) {
    constexpr Color Them = ~Us;
    // Ranks as seen by the moving side: a pawn here promotes on its next step, and one that
    // reaches TRank3BB by a single push came from its starting square.
    constexpr Bitboard TRank7BB = (Us == White ? Rank7BB : Rank2BB);
    constexpr Bitboard TRank3BB = (Us == White ? Rank3BB : Rank6BB);
    constexpr Direction Up = pawn_push(Us);
    constexpr Direction UpRight = (Us == White ? NorthEast : SouthWest);
    constexpr Direction UpLeft = (Us == White ? NorthWest : SouthEast);

    const Square ksq = pos.king_square(Them);
    Bitboard emptySquares = 0;

    Bitboard pawnsOn7 = pos.pieces(Us, Pawn) & TRank7BB;
    Bitboard pawnsNotOn7 = pos.pieces(Us, Pawn) & ~TRank7BB;

    // In an evasion a capture helps only if it takes the checker, the one enemy piece within
    // target.
    Bitboard enemies = (Type == Evasions ? pos.pieces(Them) & target : Type == Captures ? target : pos.pieces(Them));

    // 1. Single and double pushes, no promotions
    if (Type != Captures) {
        emptySquares = (Type == Quiets || Type == QuietChecks ? target : ~pos.pieces());

        Bitboard b1 = shift<Up>(pawnsNotOn7) & emptySquares;
        // Built from the single pushes, so both squares in front of the pawn have to be empty.
        Bitboard b2 = shift<Up>(b1 & TRank3BB) & emptySquares;

        // The target is applied after b2 has been derived from b1. Masking earlier would lose
        // double pushes that block where the single push does not, such as e2-e4 against a rook
        // checking along the fourth rank.
        if (Type == Evasions) {
            b1 &= target;
            b2 &= target;
        }

        if (Type == QuietChecks) {
            // The squares an enemy pawn would attack from their king's square are the ones from
            // which our pawns attack that king.
            b1 &= pawn_attacks_bb(Them, ksq);
            b2 &= pawn_attacks_bb(Them, ksq);

            // Pushes of pawns that uncover a check, unless they stay on the king's file
            Bitboard dcCandidateQuiets = pos.king_blockers(Them) & pawnsNotOn7;
            if (dcCandidateQuiets) {
                Bitboard dc1 = shift<Up>(dcCandidateQuiets) & emptySquares & ~file_bb(ksq);
                Bitboard dc2 = shift<Up>(dc1 & TRank3BB) & emptySquares;

                b1 |= dc1;
                b2 |= dc2;
            }
        }

        while (b1) {
            Square to = pop_lsb(&b1);
            *moveList++ = make_move(to - Up, to);
        }
        while (b2) {
            Square to = pop_lsb(&b2);
            *moveList++ = make_move(to - Up - Up, to);
        }
    }

    // 2. Promotions
    if (pawnsOn7 && Type != QuietChecks) {
        // Step 1 is skipped for captures, so the empty squares are still unset here, yet queening
        // by a plain push belongs to this stage.
        if (Type == Captures) emptySquares = ~pos.pieces();
        if (Type == Evasions) emptySquares &= target;

        Bitboard b1 = shift<UpRight>(pawnsOn7) & enemies;
        Bitboard b2 = shift<UpLeft>(pawnsOn7) & enemies;
        Bitboard b3 = shift<Up>(pawnsOn7) & emptySquares;

        while (b1) {
            Square to = pop_lsb(&b1);
            // The last argument tells whether a knight on the promotion square would attack the
            // enemy king, which decides the stage that emits it.
            moveList = make_promotions<Type, UpRight>(moveList, to, bool(attacks_bb<Knight>(to) & ksq));
        }
        while (b2) {
            Square to = pop_lsb(&b2);
            moveList = make_promotions<Type, UpLeft>(moveList, to, bool(attacks_bb<Knight>(to) & ksq));
        }
        while (b3) {
            Square to = pop_lsb(&b3);
            moveList = make_promotions<Type, Up>(moveList, to, bool(attacks_bb<Knight>(to) & ksq));
        }
    }

    // 3-4. Standard and en-passant captures
    if (Type == Captures || Type == Evasions || Type == NonEvasions) {
        Bitboard b1 = shift<UpRight>(pawnsNotOn7) & enemies;
        Bitboard b2 = shift<UpLeft>(pawnsNotOn7) & enemies;

        while (b1) {
            Square to = pop_lsb(&b1);
            *moveList++ = make_move(to - UpRight, to);
        }
        while (b2) {
            Square to = pop_lsb(&b2);
            *moveList++ = make_move(to - UpLeft, to);
        }

        if (pos.en_passant_square() != NoSquare) {
            // An en-passant capture cannot resolve a check discovered through
            // the square the enemy pawn started from
            if (Type == Evasions && (target & (pos.en_passant_square() + Up))) return moveList;

            // Attacks are symmetric, so an enemy pawn's attacks from the en-passant square mark
            // our pawns that can capture there. For e6 these are d5 and f5, hence at most two
            // moves.
            b1 = pawnsNotOn7 & pawn_attacks_bb(Them, pos.en_passant_square());
            while (b1) *moveList++ = make<EnPassant>(pop_lsb(&b1), pos.en_passant_square());
        }
    }

    return moveList;
}

template <PieceType Pt, bool Checks>
ExtMove* generate_moves(const Position& pos, ExtMove* moveList, Color us, Bitboard target) {
    Bitboard bb = pos.pieces(us, Pt);
    const Square ksq = pos.king_square(us);

    while (bb) {
        Square from = pop_lsb(&bb);

        // Pieces that shield the enemy king from our slider were already given all their quiet
        // moves by generate_all(), so handling them here would list moves twice.
        if (Checks && (pos.king_blockers(~us) & from)) continue;

        Bitboard b = attacks_bb<Pt>(from, pos.pieces()) & target;
        if (Checks) b &= pos.check_squares(Pt);
        // A pinned piece may move just along the line through its king. A pinned knight ends up
        // with no moves, because no knight jump stays on a line.
        if (pos.king_blockers(us) & from) b &= line_bb(from, ksq);

        while (b) *moveList++ = make_move(from, pop_lsb(&b));
    }
    return moveList;
}

// Chooses the target squares for the requested kind, then hands them to the pawn and piece
// generators. Each generator appends at moveList and returns the new end, so the calls can be
// chained. The caller's buffer must have room, since nothing here checks its size.
template <Color Us, GenType Type>
ExtMove* generate_all(const Position& pos, ExtMove* moveList) {
    constexpr bool Checks = Type == QuietChecks;
    const Square ksq = pos.king_square(Us);
    Bitboard target;

    if (Type == Evasions) {
        // King moves first, never along the line of a sliding checker
        Bitboard sliderAttacks = 0;
        // Knight and pawn checks have no ray that continues behind the king.
        Bitboard sliders = pos.checkers() & ~pos.pieces(Knight, Pawn);
        while (sliders) {
            Square checksq = pop_lsb(&sliders);
            // attackers_to() below still counts the king as a blocker, so with a rook on e8 and
            // the king on e4 the square e3 would seem shielded; the line mask rules it out. The
            // XOR takes the checker's own square out of the mask so that the king may capture it.
            sliderAttacks |= line_bb(checksq, ksq) ^ checksq;
        }
        Bitboard b = attacks_bb<King>(ksq) & ~pos.pieces(Us) & ~sliderAttacks;
        while (b) {
            Square to = pop_lsb(&b);
            if (!(pos.attackers_to(to) & pos.pieces(~Us))) *moveList++ = make_move(ksq, to);
        }

        // Two checkers cannot both be captured or blocked by one move, so the king moves are all
        // there is.
        if (more_than_one(pos.checkers())) return moveList;

        // Needs at least one checker, so Evasions may be requested just for a position in check.
        Square checksq = lsb(pos.checkers());
        // Every other piece must block or capture the checker. Next to the king, or with a knight,
        // nothing lies between and capturing is all that remains.
        target = between_bb(checksq, ksq) | checksq;
    } else if (Type == QuietChecks) {
        // Discovered-check candidates move anywhere empty
        Bitboard dc = pos.king_blockers(~Us) & pos.pieces(Us) & ~pos.pieces(Pawn);
        while (dc) {
            Square from = pop_lsb(&dc);
            PieceType pt = type_of(pos.piece_on(from));
            Bitboard b = attacks_bb(pt, from, pos.pieces()) & ~pos.pieces();
            // A king uncovers the check just by leaving the line, so squares in line with the
            // enemy king are excluded.
            if (pt == King) b &= ~attacks_bb<Queen>(pos.king_square(~Us));
            while (b) *moveList++ = make_move(from, pop_lsb(&b));
        }
        target = ~pos.pieces();
    } else
        target = Type == Captures ? pos.pieces(~Us) : Type == Quiets ? ~pos.pieces() : ~pos.pieces(Us);

    moveList = generate_pawn_moves<Us, Type>(pos, moveList, target);
    moveList = generate_moves<Knight, Checks>(pos, moveList, Us, target);
    moveList = generate_moves<Bishop, Checks>(pos, moveList, Us, target);
    moveList = generate_moves<Rook, Checks>(pos, moveList, Us, target);
    moveList = generate_moves<Queen, Checks>(pos, moveList, Us, target);

    // Evasions has already produced its king moves, and for QuietChecks the king can take part
    // just through the discovered-check loop above.
    if (Type != QuietChecks && Type != Evasions) {
        Bitboard b = attacks_bb<King>(ksq) & target;
        while (b) {
            Square to = pop_lsb(&b);
            if (!(pos.attackers_to(to) & pos.pieces(~Us))) *moveList++ = make_move(ksq, to);
        }

        // Castling is written as king takes own rook: the destination is the rook's square, not
        // the king's final one.
        if (Type == Quiets || Type == NonEvasions)
            for (int cr : {Us & KingSide, Us & QueenSide})
                if (pos.can_castle(cr) && !pos.castling_blocked(cr))
                    *moveList++ = make<Castling>(ksq, pos.castling_rook(cr));
    }

    return moveList;
}

}  // namespace

template <GenType Type>
ExtMove* generate(const Position& pos, ExtMove* moveList) {
    // Legal has its own specialization below, which filters the output of the kinds generated
    // here.
    static_assert(Type != Legal, "Unsupported type in generate()");
    Color us = pos.side_to_move();
    return us == White ? generate_all<White, Type>(pos, moveList) : generate_all<Black, Type>(pos, moveList);
}

// The template body lives in this source file, so each kind used elsewhere has to be instantiated
// here to be linked.
template ExtMove* generate<Captures>(const Position&, ExtMove*);
template ExtMove* generate<Quiets>(const Position&, ExtMove*);
template ExtMove* generate<QuietChecks>(const Position&, ExtMove*);
template ExtMove* generate<Evasions>(const Position&, ExtMove*);
template ExtMove* generate<NonEvasions>(const Position&, ExtMove*);

template <>
ExtMove* generate<Legal>(const Position& pos, ExtMove* moveList) {
    Color us = pos.side_to_move();
    Bitboard pinned = pos.king_blockers(us) & pos.pieces(us);
    Square ksq = pos.king_square(us);
    ExtMove* cur = moveList;

    moveList = pos.checkers() ? generate<Evasions>(pos, moveList) : generate<NonEvasions>(pos, moveList);
    // A rejected move is overwritten by the last one and cur stays put, so the replacement is
    // tested as well. This avoids shifting the list but changes its order. If any piece of ours is
    // pinned, every move goes through legal(); otherwise just king moves, castling included, and
    // en passant do.
    while (cur != moveList)
        if ((pinned || from_sq(*cur) == ksq || type_of(*cur) == EnPassant) && !pos.legal(*cur))
            *cur = (--moveList)->move;
        else
            ++cur;

    return moveList;
}

uint64_t Perft::perft(Position& pos, int depth, const std::atomic<bool>* stop) {
    // One record serves all moves of this level, because each move is undone before the next is
    // made.
    StateInfo st;
    uint64_t nodes = 0;
    // Checking the flag away from the leaves keeps its cost out of the count.
    if (depth > 3 && stop && stop->load(std::memory_order_relaxed)) return 0;
    for (const auto& m : LegalMoveList(pos)) {
        pos.do_move(m, st, pos.gives_check(m));
        // At depth 2 the size of the reply list is already the leaf count, so the last ply is
        // never played. From the starting position, 20 moves with 20 replies each give 400.
        nodes += depth == 2 ? LegalMoveList(pos).size() : perft(pos, depth - 1, stop);
        pos.undo_move(m);
    }
    return nodes;
}

uint64_t Perft::root(Position& pos, int depth, const std::function<void(Move, uint64_t)>& report,
                     const std::atomic<bool>* stop) {
    StateInfo st;
    uint64_t nodes = 0;
    // Each level keeps its move list and record on the stack. No count this
    // deep could ever finish, but the recursion would exhaust the stack before
    // a "stop" came: one as deep as a game can be searched is as good.
    depth = std::min(depth, MaxPly);
    for (const auto& m : LegalMoveList(pos)) {
        uint64_t cnt = 1;
        if (depth > 1) {
            pos.do_move(m, st, pos.gives_check(m));
            cnt = depth == 2 ? LegalMoveList(pos).size() : perft(pos, depth - 1, stop);
            pos.undo_move(m);
        }
        // The flag is read before reporting because a count that was interrupted inside perft()
        // may be too small.
        if (stop && stop->load(std::memory_order_relaxed)) break;
        if (report) report(m, cnt);
        nodes += cnt;
    }
    return nodes;
}

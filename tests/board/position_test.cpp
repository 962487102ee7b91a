/*
 * Checks Position through its public interface: reading, writing and validating FENs, making and
 * taking back moves, castling, en passant, static exchange, draws and king danger. The main tool
 * is comparison: the state kept up move by move is held against a second position set up afresh
 * from the same FEN. Moves are given as UCI text and played with one StateInfo each, which must
 * stay alive and in place while the position refers to it; a deque does that, since growing at the
 * end moves no element. Tests that set up a bare Position or call validate_fen run init_tables
 * first.
 */
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <vector>

#include "board/movegen.h"
#include "board/position.h"
#include "board_env.h"
#include "frontend/uci.h"

namespace {

// Copies of the values a move changes, so that they can be compared after the position has moved
// on. Checkers, king blockers, pinners and king danger are not part of it; expect_matches_fresh
// compares those itself.
struct Snapshot {
    Key key, pawnKey, materialKey;
    Score psq;
    Value npm[2];
    std::string fen;
    Bitboard all, white;
    int castling;

    explicit Snapshot(const Position& p)
        : key(p.key()), pawnKey(p.pawn_key()), materialKey(p.material_key()), psq(p.psq_score()),
          npm{p.non_pawn_material(White), p.non_pawn_material(Black)}, fen(p.fen()), all(p.pieces()),
          white(p.pieces(White)), castling(p.castling_rights()) {}

    bool operator==(const Snapshot& o) const {
        return key == o.key && pawnKey == o.pawnKey && materialKey == o.materialKey && psq == o.psq &&
               npm[0] == o.npm[0] && npm[1] == o.npm[1] && fen == o.fen && all == o.all && white == o.white &&
               castling == o.castling;
    }
};

// The incremental state must match a position built from scratch.
void expect_matches_fresh(const Position& pos) {
    // Declared before fresh, so the record outlives the position that points to it.
    StateInfo si;
    Position fresh;
    fresh.set(pos.fen(), pos.is_chess960(), &si, nullptr);
    // The FEN carries the en passant square, and set drops one that no pawn can use; a square
    // wrongly kept by do_move therefore shows up as a difference here. A failed ASSERT leaves only
    // this helper, and the calling test goes on.
    ASSERT_EQ(Snapshot(pos), Snapshot(fresh)) << pos.fen();
    ASSERT_EQ(pos.checkers(), fresh.checkers()) << pos.fen();
    ASSERT_EQ(pos.king_blockers(White), fresh.king_blockers(White));
    ASSERT_EQ(pos.king_blockers(Black), fresh.king_blockers(Black));
    ASSERT_EQ(pos.pinners(White), fresh.pinners(White));
    ASSERT_EQ(pos.king_danger(), fresh.king_danger()) << pos.fen();
    ASSERT_TRUE(pos.pos_is_ok()) << pos.fen();
}

// Plays space-separated UCI moves, appending to states. Later calls may continue with the same
// deque, as the earlier records are still in use.
void play(Position& pos, std::deque<StateInfo>& states, const std::string& moves) {
    std::istringstream ss(moves);
    std::string tok;
    while (ss >> tok) {
        Move m = UCI::to_move(pos, tok);
        // Text that is no legal move here stops the sequence with the position that refused it,
        // before do_move can see it.
        ASSERT_NE(m, MoveNone) << tok << " in " << pos.fen();
        states.emplace_back();
        pos.do_move(m, states.back());
    }
}

}  // namespace

TEST(Position, StartPosition) {
    TestPosition t(StartFen);
    EXPECT_EQ(t.pos.fen(), StartFen);
    // A fixed value: any change to the Zobrist numbers, or to what goes into the key, fails here.
    EXPECT_EQ(t.pos.key(), 0xB4D30CD15A43432DULL);
    EXPECT_NE(t.pos.material_key(), 0u);
    EXPECT_NE(t.pos.pawn_key(), 0u);
    // Two knights, two bishops, two rooks and a queen, 8302 in all; pawns and the king are left
    // out.
    EXPECT_EQ(t.pos.non_pawn_material(White), 2 * 781 + 2 * 825 + 2 * 1276 + 2538);
}

TEST(Position, FenFieldsAndRoundTrips) {
    struct Case { const char* in; const char* out; bool chess960; int gamePly; };
    // Expected output differs from the input where the reader normalises. In the second case d6 is
    // dropped because no white pawn can capture there. Rook letters HFhf are written back only
    // with the Chess960 flag and become KQkq without it. Missing clocks are read as 0 and 1. The
    // ply is twice the move number less one, plus one for Black: move 40 with Black to move gives
    // 2 * 39 + 1 = 79.
    const Case cases[] = {
        {"4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1", "4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1", false, 0},
        {"4k3/8/8/3p4/8/8/8/4K3 w - d6 0 1", "4k3/8/8/3p4/8/8/8/4K3 w - - 0 1", false, 0},
        {"bbqnnrkr/pppppppp/8/8/8/8/PPPPPPPP/BBQNNRKR w HFhf - 0 1",
         "bbqnnrkr/pppppppp/8/8/8/8/PPPPPPPP/BBQNNRKR w HFhf - 0 1", true, 0},
        {"bbqnnrkr/pppppppp/8/8/8/8/PPPPPPPP/BBQNNRKR w HFhf - 0 1",
         "bbqnnrkr/pppppppp/8/8/8/8/PPPPPPPP/BBQNNRKR w KQkq - 0 1", false, 0},
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq -", StartFen, false, 0},
        {"rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1",
         "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1", false, 1},
        {"r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 7 40", "r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 7 40", false, 79},
    };
    for (const Case& c : cases) {
        TestPosition t(c.in, c.chess960);
        EXPECT_EQ(t.pos.fen(), c.out) << c.in;
        EXPECT_EQ(t.pos.game_ply(), c.gamePly) << c.in;
    }

    TestPosition c960("bbqnnrkr/pppppppp/8/8/8/8/PPPPPPPP/BBQNNRKR w HFhf - 0 1", true);
    // The king stands on g1 between its rooks, so the h-file letter is the king side and the
    // f-file letter the queen side.
    EXPECT_EQ(c960.pos.castling_rook(WhiteKingSide), SqH1);
    EXPECT_EQ(c960.pos.castling_rook(WhiteQueenSide), SqF1);

    // "K" takes the outermost rook scanning from the h-file
    TestPosition outer("4k3/8/8/8/8/8/8/R3K1RR w K - 0 1");
    EXPECT_EQ(outer.pos.castling_rook(WhiteKingSide), SqH1);
}

TEST(Position, EndgameCodes) {
    init_tables();
    struct Case { const char* code; Color c; const char* fen; };
    // The first K opens the side given to colour c and the second K the other side; a "v" between
    // them changes nothing. The placement is the same for either colour: that side stands on the
    // second rank and its opponent on the seventh, so only the letter case differs between the
    // first two rows.
    const Case cases[] = {{"KBPKN", White, "8/kn6/8/8/8/8/KBP5/8 w - - 0 10"},
                          {"KBPKN", Black, "8/KN6/8/8/8/8/kbp5/8 w - - 0 10"},
                          {"KRPvKR", White, "8/kr6/8/8/8/8/KRP5/8 w - - 0 10"}};
    for (const Case& c : cases) {
        StateInfo si;
        Position pos;
        pos.set(c.code, c.c, &si);
        EXPECT_EQ(pos.fen(), c.fen);
    }
}

TEST(Position, Flip) {
    TestPosition t(StartFen);
    t.pos.flip();
    // The start position mirrors onto itself, so only the side to move changes, and with it the
    // ply from 0 to 1.
    EXPECT_EQ(t.pos.fen(), "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR b KQkq - 0 1");
    EXPECT_EQ(t.pos.game_ply(), 1);

    // Two flips must give back the exact text, clocks, castling rights and en passant square
    // included. That alone would also hold if flip did nothing, which the single flips before and
    // after this loop rule out.
    for (const char* fen : {"r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
                            "4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1", "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 b - - 3 17"}) {
        TestPosition f(fen);
        f.pos.flip();
        f.pos.flip();
        EXPECT_EQ(f.pos.fen(), fen);
    }
    TestPosition ep("4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1");
    ep.pos.flip();
    // Ranks are mirrored and colours swapped: White's e5 pawn becomes Black's on e4, Black's d5
    // pawn becomes White's on d4, and d6 becomes d3.
    EXPECT_EQ(ep.pos.fen(), "4k3/8/8/8/3Pp3/8/8/4K3 b - d3 0 1");
}

TEST(Position, ValidateRejectsUnrepresentableFens) {
    init_tables();
    // Each entry breaks one rule, except the one marked "fine placement", which must pass. For the
    // promotion case: seven queens need six promoted pawns, yet all eight pawns are still on the
    // board.
    const char* bad[] = {
        "",
        "rnbqkbnr/pppppppp/9/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",           // rank runs off
        "rnbqkbnrr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",          // nine files
        "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR/8 w KQkq - 0 1",         // nine ranks
        "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP w KQkq - 0 1",                    // seven ranks
        "rnbq1bnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQ - 0 1",             // no black king
        "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBKKBNR w kq - 0 1",             // two white kings
        "4k3/8/8/8/8/8/8/P3K3 w - - 0 1",                                     // pawn on rank 1
        "P3k3/8/8/8/8/8/8/4K3 w - - 0 1",                                     // pawn on rank 8
        "QQQQkQQQ/QQQQQQQQ/8/8/8/8/8/4K3 w - - 0 1",                          // impossible material
        "4k3/8/8/8/8/8/PPPPPPPP/QQQQKQQQ w - - 0 1",                          // promotions beyond pawns
        "4k3/r7/8/8/8/8/8/4K2R w Kq - 0 1",                                   // q rook off the back rank
        "4k3/8/8/8/8/8/8/4K3 w K - 0 1",                                      // K without a rook
        "4k3/8/8/8/8/8/8/4K2R w A - 0 1",                                     // file letter without rook
        "4k3/8/8/8/8/8/4K3/7R w K - 0 1",                                     // king off its back rank
        "4k3/8/8/8/8/8/8/4KR2 b - - 0 1",                                     // fine placement, but...
        "4k3/4R3/8/8/8/8/8/4K3 w - - 0 1",                                    // side not to move in check
        "4k3/8/8/8/8/8/8/4K3 x - - 0 1",                                      // bad side letter
        "4k3/8/8/8/8/8/8/4K3 w Z - 0 1",                                      // bad castling letter
        // The board reads the fields character by character: a leading blank
        // leaves it empty, a double one shifts every field after it.
        " 8/P7/8/8/8/8/7p/K6k w - - 0 1",
        "4k3/8/8/8/8/8/8/4K2R  w K - 0 1",
        "4k3/8/8/8/8/8/8/4K2R w  K - 0 1",
        "4k3/8/8/8/8/8/8/4K2R w K\t\t- 0 1",
    };
    for (const char* fen : bad) {
        std::string why;
        bool ok = Position::validate_fen(fen, false, why);
        // The accepted entry is recognised by its text, so a change to it in the table must be
        // made here as well.
        if (std::string(fen) == "4k3/8/8/8/8/8/8/4KR2 b - - 0 1")
            EXPECT_TRUE(ok) << why;
        else {
            EXPECT_FALSE(ok) << fen;
            // A refusal must come with a reason for the caller to show.
            EXPECT_FALSE(why.empty()) << fen;
        }
    }
    std::string why;
    EXPECT_TRUE(Position::validate_fen(StartFen, false, why));
    EXPECT_TRUE(Position::validate_fen("bbqnnrkr/pppppppp/8/8/8/8/PPPPPPPP/BBQNNRKR w HFhf - 0 1", true, why));
    // The two clocks may be left out altogether.
    EXPECT_TRUE(Position::validate_fen("8/8/8/8/8/8/8/k1K5 w - -", false, why)) << why;
    // Blanks before the clocks, and after the text, are read as the board reads them.
    EXPECT_TRUE(Position::validate_fen("4k3/8/8/8/8/8/8/4K2R w K -   3   9  ", false, why)) << why;
}

TEST(Position, ParserNeverWritesOffTheBoard) {
    init_tables();
    // Placement that runs past the board: the parser drops what lands outside.
    // Validation rejects these before a "position" command gets this far.
    const std::string overfull = "kK" + std::string(80, 'Q') + " w - - 99999999999999999999 -5";
    // The first text puts 82 pieces on 64 squares and adds clocks too large for an int or below
    // zero; the second runs far past the end of the last rank; the third has many more rank
    // separators than ranks.
    for (const std::string& fen : {overfull, std::string("k7/8/8/8/8/8/8/K7777777 b - -"),
                                   std::string("kK////////////////////////// w")}) {
        StateInfo si;
        Position pos;
        std::string why;
        EXPECT_FALSE(Position::validate_fen(fen, false, why)) << fen;
        // Called in spite of the refusal, because the parser's own handling of such text is what
        // is tested.
        pos.set(fen, false, &si, nullptr);
        EXPECT_LE(popcount(pos.pieces()), 64);
    }
}

TEST(Position, HugeMoveNumbersLeaveRoomForTheGame) {
    init_tables();
    // The game ply is twice the fullmove number: read in full, one of 2^30 or
    // more would wrap after a move or two.
    TestPosition t("4k3/8/8/8/8/8/8/R3K3 b - - 99999999999 99999999999");
    // One record for each move, all kept to the end, since a later state builds on the earlier
    // ones.
    StateInfo st[4];
    const char* moves[] = {"e8d7", "a1a2", "d7e8", "a2a1"};
    for (int i = 0; i < 4; ++i) {
        t.pos.do_move(UCI::to_move(t.pos, moves[i]), st[i]);
        ASSERT_GT(t.pos.game_ply(), 0);
    }
    // Both clocks are cut to 2^28 = 268435456 on reading. Four quiet plies bring the first to
    // 268435460, and the two black moves bring the move number to 268435458. The starting ply is 2
    // * (2^28 - 1) + 1 = 536870911, well below the limit of an int.
    EXPECT_EQ(t.pos.fen(), "4k3/8/8/8/8/8/8/R3K3 b - - 268435460 268435458");
}

TEST(Position, DoUndoRestoresEverything) {
    // Between them these positions offer castling on both sides, promotions with and without
    // capture, en passant and checks, the moves where taking back has more to restore than one
    // piece.
    const char* fens[] = {StartFen,
                          "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
                          "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
                          "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1",
                          "rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8",
                          "4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1"};
    // The whole set runs with the network flag off and on, so making and taking back moves is
    // checked in either mode.
    for (bool nnue : {false, true}) {
        Eval::useNNUE = nnue;
        for (const char* fen : fens) {
            TestPosition t(fen);
            Snapshot before(t.pos);
            // Asked before and after each move: the answer kept with a record
            // must not leak into the next one, nor be lost on the way back.
            const bool danger = t.pos.king_danger();
            // The list is generated once, before the first move; it stays valid because every pass
            // takes its move back.
            for (const auto& m : LegalMoveList(t.pos)) {
                StateInfo st;
                t.pos.do_move(m, st);
                // Also asks king_danger after the move, so the new record gets an answer of its
                // own before the undo.
                expect_matches_fresh(t.pos);
                t.pos.undo_move(m);
                ASSERT_TRUE(Snapshot(t.pos) == before) << fen;
                ASSERT_EQ(t.pos.king_danger(), danger) << fen;
            }
            // A null move while in check would leave the king to be captured, so such positions
            // are left out.
            if (!t.pos.checkers()) {
                StateInfo st;
                t.pos.do_null_move(st);
                expect_matches_fresh(t.pos);
                // A null move flips the side and removes the en passant file, if there was one. In
                // the last position the d-file number must therefore leave the key as well.
                EXPECT_EQ(t.pos.key(), before.key ^ Zobrist::side ^
                                           (t.si.enPassantSquare != NoSquare
                                                ? Zobrist::enpassant[file_of(t.si.enPassantSquare)]
                                                : 0));
                t.pos.undo_null_move();
                EXPECT_TRUE(Snapshot(t.pos) == before);
            }
        }
    }
    // The flag is global, so it is put back for the tests that follow.
    Eval::useNNUE = false;
}

TEST(Position, RandomGamesKeepIncrementalStateExact) {
    init_tables();
    // A fixed seed makes the same draws in every run, so a failing game can be played again as
    // long as move generation keeps its order.
    std::mt19937 rng(20261222);
    for (int game = 0; game < 60; ++game) {
        // Every third game, 20 of the 60, starts from a Chess960 position.
        bool c960 = game % 3 == 2;
        const char* fen = c960 ? "bqnbrkrn/pppppppp/8/8/8/8/PPPPPPPP/BQNBRKRN w GEge - 0 1" : StartFen;
        TestPosition t(fen, c960);
        std::deque<StateInfo> states;
        for (int ply = 0; ply < 200; ++ply) {
            LegalMoveList moves(t.pos);
            // No legal move means mate or stalemate, and the game ends early.
            if (!moves.size()) break;
            Move m = moves.begin()[rng() % moves.size()];
            states.emplace_back();
            // Hands gives_check's answer to do_move, so a wrong prediction shows up in the stored
            // checkers.
            t.pos.do_move(m, states.back(), t.pos.gives_check(m));
            // Works the check out again from the attackers of the king now to move, independently
            // of what was stored.
            ASSERT_EQ(bool(t.pos.checkers()), bool(t.pos.attackers_to(t.pos.king_square(t.pos.side_to_move())) &
                                                    t.pos.pieces(~t.pos.side_to_move())));
            expect_matches_fresh(t.pos);
            ASSERT_EQ(t.pos.key_after(MoveNone) != 0, true);
        }
    }
}

TEST(Position, EnPassantSquareAfterMoves) {
    TestPosition t(StartFen);
    std::deque<StateInfo> states;
    play(t.pos, states, "e2e4");
    TestPosition noEp("rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1");
    // No black pawn stands beside e4, so the double step sets no en passant square. The key must
    // equal that of the FEN without one, or the same position reached in two ways would count as
    // two.
    EXPECT_EQ(t.pos.key(), noEp.pos.key());
    EXPECT_EQ(t.pos.en_passant_square(), NoSquare);
    play(t.pos, states, "a7a6 e4e5 d7d5");
    // With White's pawn on e5, d7d5 can be captured in passing, so this time the square is kept.
    EXPECT_EQ(t.pos.en_passant_square(), SqD6);
}

TEST(Position, Chess960Castling) {
    struct Case { const char* fen; const char* move; Square king, rook; };
    // In Chess960 a castling move is written as the king taking its own rook. In the first case
    // king and rook trade squares, and in the second the king goes from b1 to c1 and the rook from
    // a1 to d1; both pieces must be lifted before either is set down. The last case is ordinary
    // castling in the usual notation.
    const Case cases[] = {{"4k3/8/8/8/8/8/8/5KR1 w G - 0 1", "f1g1", SqG1, SqF1},
                          {"4k3/8/8/8/8/8/8/RK6 w A - 0 1", "b1a1", SqC1, SqD1},
                          {"4k3/8/8/8/8/8/8/R3K2R w KQ - 0 1", "e1g1", SqG1, SqF1}};
    for (const Case& c : cases) {
        // The move text decides the mode: e1g1 is the one case in standard notation.
        bool c960 = std::string(c.move) != "e1g1";
        TestPosition t(c.fen, c960);
        std::deque<StateInfo> states;
        play(t.pos, states, c.move);
        EXPECT_EQ(t.pos.piece_on(c.king), WhiteKing) << c.fen;
        EXPECT_EQ(t.pos.piece_on(c.rook), WhiteRook) << c.fen;
        expect_matches_fresh(t.pos);
    }
}

TEST(Position, StaticExchange) {
    struct Case { const char* fen; const char* move; Value threshold; bool expected; };
    // see_ge tells whether the exchange on the target square brings at least the threshold. An
    // even pawn trade is worth 0 and so fails at 1. The two knight cases bracket a loss: at least
    // -700 holds, at least -600 does not. Castling passes at 0 and fails at 1, since nothing is
    // captured, and a plain promotion is treated in the same way.
    const Case cases[] = {
        {"4k3/8/8/3p4/4P3/8/8/4K3 w - - 0 1", "e4d5", 0, true},                 // free pawn
        {"4k3/8/2p5/3p4/4P3/8/8/4K3 w - - 0 1", "e4d5", 1, false},              // even trade
        {"4k3/8/2p5/3p4/8/8/8/3QK3 w - - 0 1", "d1d5", 0, false},               // queen for pawn
        {"4k3/8/2p5/3p4/8/4N3/8/4K3 w - - 0 1", "e3d5", -700, true},            // knight for pawn
        {"4k3/8/2p5/3p4/8/4N3/8/4K3 w - - 0 1", "e3d5", -600, false},
        {"1k1r4/1pp4p/p7/4p3/8/P5P1/1PP4P/2K1R3 w - - 0 1", "e1e5", 0, true},
        {"1k1r3q/1ppn3p/p4b2/4p3/8/P2N2P1/1PP1R1BP/2K1Q3 w - - 0 1", "d3e5", 0, false},
        // The black knight shields its king from the bishop: it may not recapture
        {"4k3/3n4/8/1B3p2/4P3/8/8/4K3 w - - 0 1", "e4f5", 1, true},
        {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", "e1g1", 0, true},
        {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", "e1g1", 1, false},
        {"4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1", "e5d6", 1, false},
        {"4k3/1P6/8/8/8/8/8/4K3 w - - 0 1", "b7b8q", 0, true},
        {"4k3/1P6/8/8/8/8/8/4K3 w - - 0 1", "b7b8q", 1, false},
    };
    for (const Case& c : cases) {
        TestPosition t(c.fen);
        Move m = UCI::to_move(t.pos, c.move);
        // A mistyped move in the table fails here instead of being judged as an exchange.
        ASSERT_NE(m, MoveNone) << c.fen << " " << c.move;
        EXPECT_EQ(t.pos.see_ge(m, c.threshold), c.expected) << c.fen << " " << c.move << " " << c.threshold;
    }
}

TEST(Position, DrawsAndCycles) {
    struct Case { const char* fen; bool draw; };
    // The clock draws at 100 and not at 99. With the side to move in check, 100 is not yet enough
    // and 101 is.
    const Case fifty[] = {{"4k3/8/8/8/8/8/8/R3K3 b - - 100 80", true},
                          {"4k3/8/8/8/8/8/8/4KR2 w - - 99 80", false},
                          {"4R1k1/8/8/8/8/8/8/4K3 b - - 100 80", false},
                          {"4R1k1/8/8/8/8/8/8/4K3 b - - 101 80", true}};
    for (const Case& c : fifty) {
        TestPosition t(c.fen);
        EXPECT_EQ(t.pos.is_draw(1), c.draw) << c.fen;
    }

    TestPosition t(StartFen);
    std::deque<StateInfo> states;
    play(t.pos, states, "g1f3 g8f6 f3g1");
    // Black can return to the start position with f6g8, so the cycle is seen one move before it
    // happens, while nothing has repeated yet.
    EXPECT_TRUE(t.pos.has_game_cycle(4));
    EXPECT_FALSE(t.pos.has_repeated());
    play(t.pos, states, "f6g8");
    // The distance in plies back to the earlier occurrence. is_draw counts one repetition only
    // when that distance is smaller than the ply given: 4 is below 5 but not below 4.
    EXPECT_EQ(t.pos.state_info()->repetition, 4);
    EXPECT_TRUE(t.pos.is_draw(5));
    EXPECT_FALSE(t.pos.is_draw(4));
    EXPECT_TRUE(t.pos.has_repeated());
}

TEST(Position, SameColouredBishopsAndKingDanger) {
    struct Case { const char* fen; Color c; bool scb; };
    // c1 and e3 are both dark squares, c1 and f1 are not. One bishop beside a knight, or no bishop
    // at all, does not count.
    const Case scb[] = {{"4k3/8/8/8/8/4B3/PPP5/2B1K3 w - - 0 1", White, true},
                        {"4k3/8/8/8/8/8/PPP5/2B1KB2 w - - 0 1", White, false},
                        {"4k3/8/8/8/8/8/PPP5/2B1KN2 w - - 0 1", White, false},
                        {"4k3/8/8/8/8/8/PPP5/4K3 w - - 0 1", White, false}};
    for (const Case& c : scb) {
        TestPosition t(c.fen);
        EXPECT_EQ(t.pos.is_scb(c.c), c.scb) << c.fen;
    }
    // Every kind of attacker on the squares around the king, and sliders whose
    // line is blocked
    struct DangerCase { const char* fen; bool danger; };
    // In the cases with the king on h1, its own pawns leave it only g1, or g1 and g2. An attacker
    // covering what is left means danger even without a check. The blocked cases repeat the one
    // before with a pawn on the slider's line, which must turn the answer to false.
    const DangerCase danger[] = {
        {"4k3/8/8/8/8/8/5PPP/6K1 w - - 0 1", false},
        {"4k3/8/8/8/8/5q2/5PPP/3r2K1 w - - 0 1", true},  // queen and rook: covered ring, no escapes
        {"4k3/8/8/8/8/8/5pPP/7K w - - 0 1", true},        // a pawn attacks g1
        {"4k3/8/8/8/8/8/4n1PP/7K w - - 0 1", true},       // a knight attacks g1
        {"4k3/8/8/8/8/4n3/6PP/7K w - - 0 1", false},      // the knight attacks g2 instead; g1 is free
        {"8/8/8/8/8/8/5kPP/7K w - - 0 1", true},          // the other king attacks g1
        {"4k3/b7/8/8/8/8/6PP/7K w - - 0 1", true},        // a bishop attacks g1
        {"4k3/b7/8/8/3P4/8/6PP/7K w - - 0 1", false},     // ... behind a pawn
        {"4k1r1/8/8/8/8/8/7P/7K w - - 0 1", true},        // a rook attacks g1 and g2
        {"4k1r1/8/8/8/8/6P1/7P/7K w - - 0 1", false},     // ... behind a pawn
    };
    for (const DangerCase& c : danger) {
        TestPosition t(c.fen);
        EXPECT_EQ(t.pos.king_danger(), c.danger) << c.fen;
    }
}

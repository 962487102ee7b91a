/*
 * Checks the text side of the UCI protocol in both directions. Scores, win/draw/loss figures,
 * squares and moves are turned into strings and compared with fixed tables or with properties such
 * as symmetry. The other way, UCI::to_move reads a move text against a position and gives MoveNone
 * unless it names a legal move there. The parsing tests call init_tables before setting up a
 * position.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "board/movegen.h"
#include "board/position.h"
#include "eval/tables.h"
#include "frontend/uci.h"

// Centipawns are v x 100 / 208, cut toward zero; 100 after 50 is averaged to 75 first and gives
// 36. From 31755 up the score is a mate, counted in moves from the distance to 32000: 31755 is 245
// plies away, so (245 + 1) / 2 = 123 when winning, but 245 / 2 = 122 when losing.
TEST(UciValue, Table) {
    struct Case {
        Value v, previous;
        const char* text;
    } cases[] = {
        {31999, 31999, "mate 1"},
        {31998, 31998, "mate 1"},
        {31997, 31997, "mate 2"},
        {-32000, -32000, "mate 0"},
        {-31998, -31998, "mate -1"},
        {-31999, -31999, "mate 0"},
        {31755, 31755, "mate 123"},
        {-31755, -31755, "mate -122"},
        {100, 50, "cp 36"},
        {400, 50, "cp 192"},
        {0, 0, "cp 0"},
        {208, 208, "cp 100"},
        {-208, -208, "cp -100"},
        {-100, -50, "cp -36"},
        {300, 93, "cp 94"},        // difference 207: averaged, (300 + 93) / 2 = 196
        {300, 92, "cp 144"},       // difference 208: not averaged
        {20000, 19900, "cp 9615"}, // large scores are never averaged
        {31754, 31754, "cp 15266"},
    };
    for (const auto& c : cases) EXPECT_EQ(UCI::value(c.v, c.previous), c.text) << c.v << " " << c.previous;
    // Without a previous score nothing is averaged: 100 x 100 / 208 = 48.
    EXPECT_EQ(UCI::value(100), "cp 48");
}

TEST(UciWdl, SymmetricAndSumsToThousand) {
    std::string even = UCI::wdl(0, 0);
    std::istringstream ss(even);
    std::string word;
    int w, d, l;
    // Reading with >> skips the leading blank; the substr check below makes sure it is there, so
    // the text can be appended straight after other output.
    ss >> word >> w >> d >> l;
    EXPECT_EQ(word, "wdl");
    EXPECT_EQ(even.substr(0, 5), " wdl ");
    EXPECT_EQ(w, l);
    EXPECT_EQ(w + d + l, 1000);

    for (Value v : {-5000, -300, -1, 1, 150, 600, 31000})
        for (int ply : {0, 40, 120, 400}) {
            // Negating the score must swap wins and losses and keep the draws, at every ply tried.
            std::istringstream a(UCI::wdl(v, ply)), b(UCI::wdl(-v, ply));
            int w1, d1, l1, w2, d2, l2;
            a >> word >> w1 >> d1 >> l1;
            b >> word >> w2 >> d2 >> l2;
            EXPECT_EQ(w1, l2) << v << " " << ply;
            EXPECT_EQ(d1, d2) << v << " " << ply;
            EXPECT_EQ(w1 + d1 + l1, 1000);
            EXPECT_GE(w1, 0);
            EXPECT_GE(d1, 0);
        }
    // A big advantage is nearly a sure win.
    std::istringstream big(UCI::wdl(3000, 60));
    big >> word >> w >> d >> l;
    EXPECT_GT(w, 990);
    // With no losses left, whatever is missing from 1000 wins must be draws.
    EXPECT_EQ(l, 0);
}

// h1 and a8 would trade places if file and rank were mixed up.
TEST(UciSquare, Corners) {
    EXPECT_EQ(UCI::square(SqA1), "a1");
    EXPECT_EQ(UCI::square(SqH1), "h1");
    EXPECT_EQ(UCI::square(SqA8), "a8");
    EXPECT_EQ(UCI::square(SqH8), "h8");
    EXPECT_EQ(UCI::square(SqE4), "e4");
}

// Castling is stored as the king moving onto its own rook. Standard notation prints the king's
// target instead, chosen by the side the rook is on: g1 with a rook on f1 gives "g1c1". Chess960
// notation prints the rook's square. Promotion letters are lower case for both colours.
TEST(UciMove, Table) {
    struct Case {
        Move m;
        bool chess960;
        const char* text;
    } cases[] = {
        {MoveNone, false, "(none)"},
        {MoveNull, false, "0000"},
        {make_move(SqE2, SqE4), false, "e2e4"},
        {make<Castling>(SqE1, SqH1), false, "e1g1"},
        {make<Castling>(SqE1, SqH1), true, "e1h1"},
        {make<Castling>(SqE1, SqA1), false, "e1c1"},
        {make<Castling>(SqE8, SqA8), true, "e8a8"},
        {make<Castling>(SqG1, SqF1), false, "g1c1"}, // Chess960 rook left of the king
        {make<Castling>(SqB8, SqA8), false, "b8c8"},
        {make<Promotion>(SqE7, SqE8, Queen), false, "e7e8q"},
        {make<Promotion>(SqE7, SqD8, Knight), false, "e7d8n"},
        {make<Promotion>(SqA2, SqA1, Rook), false, "a2a1r"},
        {make<Promotion>(SqB2, SqB1, Bishop), true, "b2b1b"},
        {make<EnPassant>(SqE5, SqD6), false, "e5d6"},
    };
    for (const auto& c : cases) EXPECT_EQ(UCI::move(c.m, c.chess960), c.text);
}

TEST(UciToMove, ParsesLegalMovesOnly) {
    init_tables();
    StateInfo st;
    Position pos;
    pos.set(StartFen, false, &st, nullptr);

    EXPECT_EQ(UCI::to_move(pos, "e2e4"), make_move(SqE2, SqE4));
    EXPECT_EQ(UCI::to_move(pos, "g1f3"), make_move(SqG1, SqF3));
    // Covers an illegal target, a move of the wrong side, texts too short or too long, upper case,
    // squares off the board and the texts printed for MoveNull and MoveNone. The "\r" case shows
    // that a line ending must be removed before the call.
    for (const char* bad : {"e2e5", "e7e5", "", "e2", "e2e4e", "E2E4", "z9z9", "0000", "(none)", "e2e4\r"})
        EXPECT_EQ(UCI::to_move(pos, bad), MoveNone) << bad;

    // Every legal move round-trips through its text.
    for (const auto& m : LegalMoveList(pos)) EXPECT_EQ(UCI::to_move(pos, UCI::move(m, false)), Move(m));
}

// Only the fifth letter may be upper case; "E2E4" is refused above. A missing letter does not
// default to a queen, and a king is no valid choice.
TEST(UciToMove, PromotionLetterAnyCase) {
    init_tables();
    StateInfo st;
    Position pos;
    pos.set("8/4P3/8/8/8/8/k7/7K w - - 0 1", false, &st, nullptr);
    Move q = make<Promotion>(SqE7, SqE8, Queen);
    EXPECT_EQ(UCI::to_move(pos, "e7e8q"), q);
    EXPECT_EQ(UCI::to_move(pos, "e7e8Q"), q);
    EXPECT_EQ(UCI::to_move(pos, "e7e8N"), make<Promotion>(SqE7, SqE8, Knight));
    EXPECT_EQ(UCI::to_move(pos, "e7e8"), MoveNone);
    EXPECT_EQ(UCI::to_move(pos, "e7e8k"), MoveNone);
}

// Each mode accepts only its own spelling: king to g1 or c1 in standard chess, king onto the rook
// in Chess960. The same FEN serves both, so the flag given to set makes the difference.
TEST(UciToMove, CastlingNotation) {
    init_tables();
    const char* fen = "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1";
    StateInfo st;
    Position pos;
    pos.set(fen, false, &st, nullptr);
    EXPECT_EQ(UCI::to_move(pos, "e1g1"), make<Castling>(SqE1, SqH1));
    EXPECT_EQ(UCI::to_move(pos, "e1c1"), make<Castling>(SqE1, SqA1));
    EXPECT_EQ(UCI::to_move(pos, "e1h1"), MoveNone);

    StateInfo st960;
    Position pos960;
    pos960.set(fen, true, &st960, nullptr);
    EXPECT_EQ(UCI::to_move(pos960, "e1h1"), make<Castling>(SqE1, SqH1));
    EXPECT_EQ(UCI::to_move(pos960, "e1a1"), make<Castling>(SqE1, SqA1));
    EXPECT_EQ(UCI::to_move(pos960, "e1g1"), MoveNone); // two-square king moves are not 960 castling
}

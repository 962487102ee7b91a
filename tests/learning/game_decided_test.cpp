/*
 * Checks Experience::is_game_decided against a table of board, ply and value: each row is turned
 * into a FEN, set up as a position and compared with the expected verdict.
 */
#include <gtest/gtest.h>

#include <string>

#include "board/position.h"
#include "eval/tables.h"
#include "learning/experience.h"

TEST(GameDecided, Table) {
    init_tables();
    // Full board (32 pieces) and a bare-kings-plus-six board (8 pieces).
    const std::string full = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 ";
    const std::string eight = "4k3/pppp4/8/8/8/8/PP6/4K3 w - - 0 ";
    auto decided = [](const std::string& fenHead, int ply, Value v) {
        // Fullmove n with White to move is game ply 2 * (n - 1).
        std::string fen = fenHead + std::to_string(ply / 2 + 1);
        StateInfo st;
        Position pos;
        pos.set(fen, false, &st, nullptr);
        // Ply 150 becomes fullmove 150 / 2 + 1 = 76 and reads back as 2 * 75 = 150; an odd ply
        // would read back one lower, so the rows need even plies.
        EXPECT_EQ(pos.game_ply(), ply);
        return Experience::is_game_decided(pos, v);
    };
    // Close rows pin the limits: on the full board at ply 0, 520 is undecided and 521 decided.
    struct Case {
        bool fullBoard;
        int ply;
        Value v;
        bool expected;
    } cases[] = {
        {true, 150, 30, true},       {true, 150, 60, false},       {false, 150, 60, true},
        {true, 202, 0, true},        {true, 200, 60, false},       {true, 0, 521, true},
        {true, 0, -521, true},       {true, 0, 520, false},        {true, 122, 51, true},
        {true, 120, 51, false},      {true, 122, -400, true},      {true, 150, NoneValue, false},
        {false, 0, NoneValue, true}, {true, 202, NoneValue, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decided(c.fullBoard ? full : eight, c.ply, c.v), c.expected)
            << c.fullBoard << " " << c.ply << " " << c.v;
}

// Shared set-up of the tablebase tests: engine tables, the shared Syzygy
// files and random legal positions of a given material.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "board/bitboard.h"
#include "board/position.h"
#include "support/position_store.h"

// Builds the board tables and the KPK bitbase once per test binary.
void init_tb_env();

// The shared Syzygy folder beside the repository.
std::string syzygy_dir();
bool have_syzygy();

#define REQUIRE_SYZYGY()                                                                                       \
    do {                                                                                                       \
        if (!have_syzygy()) GTEST_SKIP() << "Syzygy tablebase files not found in " << syzygy_dir();           \
    } while (0)

// Registers the tables of paths, swallowing the "Found" line; returns it.
std::string register_tables(const std::string& paths);

// Positions with records of their own, the tables built first.
class PositionStore : public TestSupport::PositionStore {
  public:
    PositionStore() { init_tb_env(); }
};

// A random legal FEN with the given pieces ("KRP" for White, "KR" for Black,
// upper case) and side to move: kings apart, pawns off the back ranks, the
// side not to move not in check.
std::string random_fen(const std::string& white, const std::string& black, Color stm, XorShiftRandom& rng);

// A FEN of the same position with colours swapped (and the board turned over).
std::string flipped_fen(const std::string& fen);

// The FEN with every piece moved to map(square); side to move and the rest unchanged.
std::string transformed_fen(const std::string& fen, Square (*map)(Square));

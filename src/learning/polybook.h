// Opening books in the Polyglot format: the whole file is held in memory and
// answered by binary search on the Polyglot key of the position.
#pragma once

#include <cstdint>
#include <string>

#include "board/types.h"

class Position;

namespace Polyglot {

// 768 piece-square numbers, castling rights at 768-771, en-passant files at
// 772-779, the side to move at 780.
extern const uint64_t PG[781];

// The Polyglot key of a position (not the engine's own Zobrist key).
Key key(const Position& pos);

}  // namespace Polyglot

// One book record, in host byte order once loaded (big-endian in the file).
struct PolyEntry {
    uint64_t key;
    uint16_t move;
    uint16_t weight;
    uint32_t learn;
};

static_assert(sizeof(PolyEntry) == 16, "a book record is 16 bytes");

class PolyBook {
  public:
    PolyBook() = default;
    ~PolyBook();
    PolyBook(const PolyBook&) = delete;
    PolyBook& operator=(const PolyBook&) = delete;

    void init(const std::string& fileName);
    // A legal book move for the position, or MoveNone. The position is used to
    // test moves for draws and is restored before returning.
    Move probe(Position& pos);

    void set_best_book_move(bool best) { bestBookMove = best; }
    void set_book_depth(int depth) { bookDepth = depth; }

    bool enabled() const { return bookEnabled; }
    int entry_count() const { return entryCount; }
    // Every legal move the book holds for the position with its weight, in file
    // order; returns the number written (at most maxMoves). For tests and tools.
    int moves(const Position& pos, Move* out, int* weights, int maxMoves) const;
    // Engine move of a Polyglot move in this position: a legal move or MoveNone.
    static Move convert(const Position& pos, uint16_t polyMove);

  private:
    void release();
    bool new_game_detected(const Position& pos);
    int find_first(Key key) const;
    void lookup(Key key);
    uint64_t next_random();

    int entryCount = 0;
    PolyEntry* bookEntries = nullptr;
    bool bestBookMove = false;
    int bookDepth = 350;
    int bookMovesPlayed = 0;

    int firstIndex = -1, matchCount = 0, bestIndex = -1, randomIndex = -1;
    // Weights are 16 bits each but a damaged book can repeat one key many times.
    int64_t totalWeight = 0;

    uint64_t rngState = 0;
    Bitboard lastOccupied = 0, currentOccupied = 0;
    int lastPieceCount = 0, currentPieceCount = 0;
    int missCount = 0;
    bool bookEnabled = false;
    bool inBook = true;
};

extern PolyBook polybook;
extern PolyBook polybook2;

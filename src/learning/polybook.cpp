// Polyglot opening books: loading, the Polyglot key, the lookup by binary
// search, the choice among the matching entries and the game tracking that
// stops asking a book once the game has left it.
#include "learning/polybook.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>

#include "board/movegen.h"
#include "board/position.h"
#include "util/files.h"
#include "util/sync_out.h"

PolyBook polybook;
PolyBook polybook2;

namespace {

constexpr Key StartPositionKey = 0xB4D30CD15A43432DULL;

uint64_t from_big_endian(const unsigned char* p, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
    return v;
}

// Drawn for the purpose of leaving the book: the 50-move rule or a recent repetition.
bool is_drawn(const Position& pos) {
    const int clock = pos.halfmove_clock();
    if (clock > 99 && (!pos.checkers() || clock > 100)) return true;
    const int rep = pos.state_info()->repetition;
    return rep != 0 && rep < 64;
}

}  // namespace

namespace Polyglot {

Key key(const Position& pos) {
    Key k = 0;
    Bitboard b = pos.pieces();
    while (b) {
        Square s = pop_lsb(&b);
        Piece pc = pos.piece_on(s);
        int kind = 2 * (type_of(pc) - 1) + (color_of(pc) == White ? 1 : 0);
        k ^= PG[64 * kind + s];
    }

    // Castling rights in the order white king side, white queen side, black
    // king side, black queen side: the engine's bits 0-3 in the same order.
    int cr = pos.castling_rights();
    for (int i = 0; i < 4; ++i)
        if (cr & (1 << i)) k ^= PG[768 + i];

    // The board keeps an en-passant square only when a pawn of the side to move
    // attacks it, which is exactly when the Polyglot key counts it.
    if (pos.en_passant_square() != NoSquare) k ^= PG[772 + file_of(pos.en_passant_square())];

    if (pos.side_to_move() == White) k ^= PG[780];
    return k;
}

}  // namespace Polyglot

PolyBook::~PolyBook() { release(); }

void PolyBook::release() {
    std::free(bookEntries);
    bookEntries = nullptr;
    entryCount = 0;
}

void PolyBook::init(const std::string& fileName) {
    if (fileName.empty()) return;

    if (fileName == "<empty>") {
        release();
        bookEnabled = false;
        return;
    }

    if (Files::is_special_file(fileName)) {
        release();
        bookEnabled = false;
        sync_cout << "info string Could not open " << fileName << sync_endl;
        return;
    }

    std::FILE* f = Files::open(fileName, "rb");
    // Only a regular file has a length to go by (a directory reports anything).
    const long long fileSize = Files::regular_size(f);
    if (f && fileSize < 0) {
        std::fclose(f);
        f = nullptr;
    }
    if (!f) {
        release();
        bookEnabled = false;
        sync_cout << "info string Could not open " << fileName << sync_endl;
        return;
    }

    release();
    bookEnabled = false;

    // A remainder of less than one record is ignored.
    bool ok = fileSize >= 0;
    size_t count = ok ? size_t(fileSize) / sizeof(PolyEntry) : 0;
    // Counts are kept in an int; a larger file cannot be a real book.
    ok = ok && count <= size_t(0x7FFFFFFF);

    unsigned char* raw = nullptr;
    if (ok && count) {
        raw = static_cast<unsigned char*>(std::malloc(count * sizeof(PolyEntry)));
        ok = raw && std::fread(raw, sizeof(PolyEntry), count, f) == count;
    }
    std::fclose(f);

    if (!ok) {
        std::free(raw);
        sync_cout << "info string Could not read " << fileName << sync_endl;
        return;
    }

    // Converted in place: each record is read whole before it is overwritten.
    bookEntries = reinterpret_cast<PolyEntry*>(raw);
    entryCount = int(count);
    for (size_t i = 0; i < count; ++i) {
        const unsigned char* p = raw + i * sizeof(PolyEntry);
        PolyEntry e;
        e.key = from_big_endian(p, 8);
        e.move = uint16_t(from_big_endian(p + 8, 2));
        e.weight = uint16_t(from_big_endian(p + 10, 2));
        e.learn = uint32_t(from_big_endian(p + 12, 4));
        bookEntries[i] = e;
    }

    rngState = uint64_t(std::time(nullptr));
    for (int i = 0; i < 10; ++i) next_random();

    sync_cout << "info string Book loaded: " << fileName << sync_endl;
    bookEnabled = true;
}

uint64_t PolyBook::next_random() {
    rngState ^= rngState >> 12;
    rngState ^= rngState << 25;
    rngState ^= rngState >> 27;
    return rngState;
}

bool PolyBook::new_game_detected(const Position& pos) {
    currentOccupied = pos.pieces();
    currentPieceCount = popcount(currentOccupied);

    bool newGame = pos.key() == StartPositionKey
                || currentPieceCount < lastPieceCount - 2
                || currentPieceCount > lastPieceCount
                || currentOccupied == lastOccupied
                || popcount(currentOccupied ^ lastOccupied) > 6;

    lastOccupied = currentOccupied;
    lastPieceCount = currentPieceCount;
    return newGame;
}

// First entry with the key, or -1. The loop narrows by halves and stops on a
// window of at most eight, so it ends on any file content, sorted or not.
int PolyBook::find_first(Key key) const {
    int lo = 0, hi = entryCount;
    while (hi - lo > 8) {
        int mid = lo + (hi - lo) / 2;
        if (bookEntries[mid].key < key)
            lo = mid;
        else if (bookEntries[mid].key > key)
            hi = mid;
        else {
            lo = mid - 4 > 0 ? mid - 4 : 0;
            hi = mid + 4 < entryCount ? mid + 4 : entryCount;
        }
    }

    for (int i = lo; i < hi; ++i)
        if (bookEntries[i].key == key) {
            while (i > 0 && bookEntries[i - 1].key == key) --i;
            return i;
        }
    return -1;
}

void PolyBook::lookup(Key key) {
    firstIndex = find_first(key);
    matchCount = 0;
    bestIndex = randomIndex = -1;
    totalWeight = 0;
    if (firstIndex < 0) return;

    int bestWeight = -1;
    for (int i = firstIndex; i < entryCount && bookEntries[i].key == key; ++i) {
        ++matchCount;
        totalWeight += bookEntries[i].weight;
        if (bookEntries[i].weight > bestWeight) {
            bestWeight = bookEntries[i].weight;
            bestIndex = i;
        }
    }

    uint64_t rnd = next_random() * 0x2545F4914F6CDD1DULL;
    if (totalWeight == 0) {
        randomIndex = bestIndex;
        return;
    }

    uint64_t r = rnd % uint64_t(totalWeight);
    uint64_t sum = 0;
    for (int i = firstIndex; i < firstIndex + matchCount; ++i) {
        uint64_t w = bookEntries[i].weight;
        if (r >= sum && r < sum + w) {
            randomIndex = i;
            return;
        }
        sum += w;
    }
    randomIndex = bestIndex;
}

Move PolyBook::convert(const Position& pos, uint16_t polyMove) {
    const Square to = Square(polyMove & 0x3F);
    const Square from = Square((polyMove >> 6) & 0x3F);
    const int promo = (polyMove >> 12) & 7;
    if (promo > 4) return MoveNone;

    // Matching against the legal moves covers castling (king onto its own rook
    // in both encodings) and en passant, and refuses promotions the position
    // does not allow.
    for (const ExtMove& em : LegalMoveList(pos)) {
        Move m = em.move;
        if (from_sq(m) != from || to_sq(m) != to) continue;
        if (promo == 0 ? type_of(m) != Promotion
                       : type_of(m) == Promotion && promotion_type(m) == PieceType(promo + 1))
            return m;
    }
    return MoveNone;
}

Move PolyBook::probe(Position& pos) {
    if (!bookEnabled) return MoveNone;

    if (new_game_detected(pos)) {
        bookMovesPlayed = 0;
        inBook = true;
    } else if (!inBook)
        return MoveNone;

    if (bookMovesPlayed >= bookDepth) return MoveNone;

    lookup(Polyglot::key(pos));
    if (firstIndex < 0) {
        if (missCount++ >= 4) {
            inBook = false;
            missCount = 0;
            bookMovesPlayed = 0;
        }
        return MoveNone;
    }

    ++bookMovesPlayed;
    const int chosen = bestBookMove ? bestIndex : randomIndex;
    Move m = convert(pos, bookEntries[chosen].move);

    if (matchCount == 1 || !is_drawn(pos)) return m;

    // The game is already at a draw: prefer a book move that leaves it. A move
    // that is not legal here leads nowhere and is passed over.
    StateInfo st;
    if (m != MoveNone) {
        pos.do_move(m, st);
        bool drawn = is_drawn(pos);
        pos.undo_move(m);
        if (!drawn) return m;
    }

    const int alternative = chosen == firstIndex ? firstIndex + 1 : firstIndex;
    Move alt = convert(pos, bookEntries[alternative].move);
    if (alt == MoveNone) return MoveNone;
    pos.do_move(alt, st);
    bool drawn = is_drawn(pos);
    pos.undo_move(alt);
    return drawn ? MoveNone : alt;
}

int PolyBook::moves(const Position& pos, Move* out, int* weights, int maxMoves) const {
    if (!bookEnabled) return 0;
    const Key key = Polyglot::key(pos);
    int n = 0;
    for (int i = find_first(key); i >= 0 && i < entryCount && bookEntries[i].key == key && n < maxMoves; ++i) {
        Move m = convert(pos, bookEntries[i].move);
        if (m == MoveNone) continue;
        out[n] = m;
        weights[n] = bookEntries[i].weight;
        ++n;
    }
    return n;
}

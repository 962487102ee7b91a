// One training position as the data generator writes it and the trainer reads
// it: 32 bytes, little-endian, no file header (a data file is a plain sequence
// of records, so files can be appended to and concatenated).
//
//   offset size  field
//   0      8     occupied   bitboard of all pieces, bit n = square n (a1 = 0, h8 = 63)
//   8      16    pieces     piece codes of the occupied squares in increasing square
//                           order, two per byte, the first in the low nibble
//                           (1..6 white pawn..king, 9..14 black pawn..king)
//   24     2     score      int16, search score from the side to move's view, in
//                           internal units (a pawn is 208 in the endgame)
//   26     2     ply        uint16, game ply of the position
//   28     1     result     int8, game result from the side to move's view:
//                           1 win, 0 draw, -1 loss
//   29     1     stm        0 White to move, 1 Black to move
//   30     1     rule50     halfmove clock
//   31     1     reserved   0
//
// Castling rights and the en-passant square are not stored: the network does
// not see them. Positions never hold more than 32 pieces, so 16 bytes suffice.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace NetTrain {

struct Record {
    uint64_t occupied;
    uint8_t pieces[16];
    int16_t score;
    uint16_t ply;
    int8_t result;
    uint8_t stm;
    uint8_t rule50;
    uint8_t reserved;
};

static_assert(sizeof(Record) == 32, "a training record is 32 bytes");

// Piece codes by square (0 empty); false when the record is malformed.
inline bool unpack_board(const Record& r, int board[64]) {
    for (int s = 0; s < 64; ++s) board[s] = 0;
    int n = 0, kings[2] = {0, 0};
    for (int s = 0; s < 64; ++s) {
        if (!((r.occupied >> s) & 1)) continue;
        if (n >= 32) return false;
        int pc = (r.pieces[n / 2] >> ((n & 1) * 4)) & 15;
        if ((pc & 7) == 0 || (pc & 7) == 7) return false;
        if ((pc & 7) == 6) ++kings[pc >> 3];
        board[s] = pc;
        ++n;
    }
    return kings[0] == 1 && kings[1] == 1 && r.stm <= 1 && r.result >= -1 && r.result <= 1;
}

// The board part of a record from piece codes by square (0 empty): the inverse
// of unpack_board. The other fields are left zero.
inline Record pack_board(const int board[64]) {
    Record r{};
    int n = 0;
    for (int s = 0; s < 64; ++s) {
        if (!board[s] || n >= 32) continue;
        r.occupied |= uint64_t(1) << s;
        r.pieces[n / 2] |= uint8_t(board[s] << ((n & 1) * 4));
        ++n;
    }
    return r;
}

// Content hash of the position part (board and side to move), for filtering
// duplicates. Not the engine's Zobrist key.
inline uint64_t position_hash(const Record& r) {
    auto mix = [](uint64_t x) {
        x ^= x >> 30, x *= 0xbf58476d1ce4e5b9ULL;
        x ^= x >> 27, x *= 0x94d049bb133111ebULL;
        return x ^ (x >> 31);
    };
    uint64_t a, b;
    std::memcpy(&a, r.pieces, 8);
    std::memcpy(&b, r.pieces + 8, 8);
    uint64_t h = mix(r.occupied ^ 0x9e3779b97f4a7c15ULL);
    h = mix(h ^ a);
    h = mix(h ^ b);
    h = mix(h ^ r.stm);
    return h ? h : 1;  // 0 marks an empty slot in the filter table
}

// HalfKP: for perspective c (0 White, 1 Black) with c's king on k, a non-king
// piece pc on s is feature o(k) * 641 + block(pc) + o(s), where o turns the
// board by half a turn for Black and the blocks are 1 + 64 * (2 * (type - 1) +
// (piece is the opponent's)).
constexpr int FeatureCount = 64 * 641;
constexpr int MaxActive = 32;

inline int feature_index(int c, int ksq, int pc, int s) {
    int o = c == 0 ? 0 : 63;
    int block = 1 + 64 * (2 * ((pc & 7) - 1) + ((pc >> 3) != c));
    return (ksq ^ o) * 641 + block + (s ^ o);
}

// Training adds a factor shared by all king squares: the piece-square part of
// a feature without its king, folded into every king's row on export. Each
// of these 641 rows learns from every position, so little data goes further.
constexpr int VirtualCount = 641;
constexpr int TrainingRows = FeatureCount + VirtualCount;
inline int virtual_of(int feature) { return FeatureCount + feature % 641; }

// Active features of both perspectives, in increasing square order; returns
// the count (the same for both).
inline int active_features(const int board[64], int out[2][MaxActive]) {
    int ksq[2] = {0, 0};
    for (int s = 0; s < 64; ++s)
        if ((board[s] & 7) == 6) ksq[board[s] >> 3] = s;
    int n = 0;
    for (int s = 0; s < 64 && n < MaxActive; ++s) {
        int pc = board[s];
        if (!pc || (pc & 7) == 6) continue;
        out[0][n] = feature_index(0, ksq[0], pc, s);
        out[1][n] = feature_index(1, ksq[1], pc, s);
        ++n;
    }
    return n;
}

// The record's board as a FEN (no castling rights or en-passant square: the
// records do not keep them).
inline std::string board_fen(const Record& r, const int board[64]) {
    static const char Codes[] = " PNBRQK  pnbrqk";
    std::string fen;
    for (int rank = 7; rank >= 0; --rank) {
        int empty = 0;
        for (int file = 0; file < 8; ++file) {
            int pc = board[rank * 8 + file];
            if (!pc) {
                ++empty;
                continue;
            }
            if (empty) fen += char('0' + empty), empty = 0;
            fen += Codes[pc];
        }
        if (empty) fen += char('0' + empty);
        if (rank) fen += '/';
    }
    fen += r.stm ? " b - - " : " w - - ";
    return fen + std::to_string(r.rule50) + " 1";
}

// The first max records of a data file (all of them when max is 0), whole
// records only; false when the file cannot be opened or read.
inline bool read_records(const std::string& path, std::vector<Record>& records, size_t max = 0) {
    std::ifstream f(path, std::ios::binary | std::ios::ate);
    if (!f) return false;
    records.resize(size_t(f.tellg()) / sizeof(Record));
    if (max && max < records.size()) records.resize(max);
    f.seekg(0);
    f.read(reinterpret_cast<char*>(records.data()), std::streamsize(records.size() * sizeof(Record)));
    return bool(f);
}

}  // namespace NetTrain

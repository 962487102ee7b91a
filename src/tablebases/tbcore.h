// Internals shared by the tablebase sources: the table objects, their decoding
// tables, the registry and the index tables. Nothing outside src/tablebases/
// includes this file.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "board/types.h"

class Position;

namespace Tablebases {

enum TBType { Wdl, Dtz };

// Bits of PairsData::tbFlags
enum TBFlag { Stm = 1, Mapped = 2, WinPlies = 4, LossPlies = 8, Wide = 16, SingleValue = 128 };

// Everything in the files is little-endian apart from the compressed blocks.
inline uint16_t read_le16(const void* p) {
    uint8_t b[2];
    std::memcpy(b, p, 2);
    return uint16_t(b[0] | (b[1] << 8));
}
inline uint32_t read_le32(const void* p) {
    uint8_t b[4];
    std::memcpy(b, p, 4);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}
inline uint32_t read_be32(const void* p) {
    uint8_t b[4];
    std::memcpy(b, p, 4);
    return uint32_t(b[3]) | uint32_t(b[2]) << 8 | uint32_t(b[1]) << 16 | uint32_t(b[0]) << 24;
}
inline uint64_t read_be64(const void* p) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    return uint64_t(read_be32(b)) << 32 | read_be32(b + 4);
}

// A symbol-tree entry packs two 12-bit symbol numbers into three bytes.
struct LR {
    uint8_t lr[3];
    int left() const { return ((lr[1] & 0xF) << 8) | lr[0]; }
    int right() const { return (lr[2] << 4) | (lr[1] >> 4); }
};
static_assert(sizeof(LR) == 3, "symbol-tree entries are three bytes");

constexpr int LeafMark = 0xFFF;

// Positive above the a1-h8 diagonal, negative below it.
constexpr int off_a1h8(Square s) { return int(rank_of(s)) - int(file_of(s)); }

// Decoding tables of one sub-table (one side to move, one lead-pawn file).
struct PairsData {
    uint8_t tbFlags;
    uint8_t maxCodeLength;
    uint8_t minCodeLength;
    uint32_t blockCount;
    size_t blockSize;
    size_t span;
    const uint8_t* lowestSymbol;  // 16-bit entries
    const LR* symbolTree;
    const uint8_t* blockLength;  // 16-bit entries
    uint32_t blockLengthCount;
    const uint8_t* sparseIndex;  // 6-byte entries
    size_t sparseIndexCount;
    const uint8_t* blockData;
    std::vector<uint64_t> codeBase;
    std::vector<uint8_t> symbolLength;
    Piece pieces[7];
    uint64_t groupFactor[8];
    int groupSize[8];
    uint16_t mapIdx[4];
    // Not part of the file format: the end of the mapping, so that a damaged
    // block can never pull the bit reader past the file.
    const uint8_t* mappingEnd;
    uint16_t symbolCount;
};

template <TBType Type>
struct TBTable {
    static constexpr int Sides = Type == Wdl ? 2 : 1;

    std::atomic<bool> mapReady{false};
    void* baseAddress = nullptr;
    const uint8_t* dtzMap = nullptr;
    uint64_t mappingSize = 0;
    Key key1 = 0;
    Key key2 = 0;
    int pieceTotal = 0;
    bool hasPawns = false;
    bool hasUniquePieces = false;
    uint8_t pawnCount[2] = {0, 0};
    PairsData subTables[Sides][4] = {};

    TBTable() = default;
    explicit TBTable(const std::string& code);
    explicit TBTable(const TBTable<Wdl>& wdl);
    ~TBTable();

    PairsData* get(int stm, int file) { return &subTables[stm % Sides][file]; }
    int side_count() const { return Type == Wdl && key1 != key2 ? 2 : 1; }
    int file_count() const { return hasPawns ? 4 : 1; }
};

// The registry: material key -> the WDL and DTZ tables of that material.
template <TBType Type>
TBTable<Type>* find_table(Key key);

// The table's mapping, mapping and parsing it on the first call; null when the
// file is missing or unusable.
template <TBType Type>
void* mapped(TBTable<Type>& table, const Position& pos);

// Parses the header of a freshly mapped file for the material of pos; false
// (with the reason in why) when the header does not describe a table of that
// material that fits inside the mapping.
template <TBType Type>
bool setup_table(TBTable<Type>& e, const uint8_t* data, const Position& pos, std::string& why);

extern std::string tbPaths;

extern int MapBelowDiagonal[64];
extern int MapA1D4[64];
extern int MapKK[10][64];
extern uint64_t BinomialTable[6][64];
extern int MapPawnSquare[64];
extern int LeadPawnIndex[6][64];
extern int LeadPawnFileSize[6][4];

void init_index_tables();

}  // namespace Tablebases

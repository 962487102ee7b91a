// From a position to the value its table stores: the index in the table's
// encoding and the decompression of the value at that index.
#include <algorithm>
#include <type_traits>

#include "board/bitboard.h"
#include "board/position.h"
#include "tablebases/tbcore.h"
#include "tablebases/tblookup.h"

namespace Tablebases {

namespace {

// Stable and allocation-free for the handful of squares a probe sorts.
template <typename Less>
void insertion_sort(Square* first, Square* last, Less less) {
    for (Square* i = first + (first != last); i < last; ++i)
        for (Square* j = i; j > first && less(*j, *(j - 1)); --j) std::swap(*j, *(j - 1));
}

// The DTZ class lists of a mapped file and the plies a stored value stands for.
int map_dtz_value(const TBTable<Dtz>& entry, File f, int value, WDLScore wdl) {
    constexpr int WdlMap[] = {1, 3, 0, 2, 0};
    const PairsData& d = entry.subTables[0][f];
    const uint8_t flags = d.tbFlags;

    if (flags & Mapped) {
        const int m = WdlMap[wdl + 2];
        const uint8_t* map = entry.dtzMap;
        if (flags & Wide) {
            if (value >= read_le16(map + 2 * (d.mapIdx[m] - 1))) return -1;
            value = read_le16(map + 2 * (d.mapIdx[m] + value));
        } else {
            if (value >= map[d.mapIdx[m] - 1]) return -1;
            value = map[d.mapIdx[m] + value];
        }
    }

    // Values that are not stored in plies are stored in moves.
    if ((wdl == Win && !(flags & WinPlies)) || (wdl == Loss && !(flags & LossPlies)) || wdl == CursedWin ||
        wdl == BlessedLoss)
        value *= 2;

    return value + 1;
}

}  // namespace

bool pawns_comp(Square a, Square b) { return MapPawnSquare[a] < MapPawnSquare[b]; }

int decompress_pairs(const PairsData* d, uint64_t idx) {
    if (d->tbFlags & SingleValue) return d->minCodeLength;

    // The sparse index names the block and the position in it of the value at
    // the middle of its span; walk from there to the wanted index.
    const uint64_t k = idx / d->span;
    if (k >= d->sparseIndexCount) return -1;

    const uint8_t* entry = d->sparseIndex + 6 * k;
    uint32_t block = read_le32(entry);
    int64_t offset = int64_t(read_le16(entry + 4)) + int64_t(idx % d->span) - int64_t(d->span / 2);
    if (block >= d->blockLengthCount) return -1;

    while (offset < 0) {
        if (block == 0) return -1;
        offset += read_le16(d->blockLength + 2 * --block) + 1;
    }
    while (offset > read_le16(d->blockLength + 2 * block)) {
        offset -= read_le16(d->blockLength + 2 * block) + 1;
        if (++block >= d->blockLengthCount) return -1;
    }
    if (block >= d->blockCount) return -1;

    const uint8_t* ptr = d->blockData + size_t(block) * d->blockSize;
    const uint8_t* const end = d->mappingEnd;
    if (end - ptr < 8) return -1;

    // A 64-bit window on the big-endian bit stream, refilled 32 bits at a time.
    uint64_t buf64 = read_be64(ptr);
    ptr += 8;
    int buf64Size = 64;
    const int minLen = d->minCodeLength;
    const uint64_t* codeBase = d->codeBase.data();
    const uint8_t* symLen = d->symbolLength.data();
    int sym;

    while (true) {
        int len = 0;
        while (buf64 < codeBase[len]) ++len;

        sym = uint16_t(((buf64 - codeBase[len]) >> (64 - len - minLen)) + read_le16(d->lowestSymbol + 2 * len));
        if (offset < symLen[sym] + 1) break;

        offset -= symLen[sym] + 1;
        len += minLen;
        buf64 <<= len;
        buf64Size -= len;

        if (buf64Size <= 32) {
            if (end - ptr < 4) return -1;
            buf64Size += 32;
            buf64 |= uint64_t(read_be32(ptr)) << (64 - buf64Size);
            ptr += 4;
        }
    }

    // Expand the symbol's pair tree down to the value at the offset.
    while (symLen[sym]) {
        const int left = d->symbolTree[sym].left();
        if (offset < symLen[left] + 1)
            sym = left;
        else {
            offset -= symLen[left] + 1;
            sym = d->symbolTree[sym].right();
        }
    }
    return d->symbolTree[sym].left();
}

template <TBType Type>
TableValue<Type> probe_table(const Position& pos, ProbeState* result, WDLScore wdl) {
    using Ret = TableValue<Type>;

    if (pos.count_all() == 2) return Ret(0);  // KvK

    TBTable<Type>* entry = find_table<Type>(pos.material_key());
    // A pawn on a back rank has no place in the encoding.
    if (!entry || entry->pieceTotal != pos.count_all() || (pos.pieces(Pawn) & (Rank1BB | Rank8BB)) ||
        !mapped(*entry, pos))
        return *result = Fail, Ret(0);

    Square squares[7];
    Piece pieces[7];
    int size = 0, leadPawnsCnt = 0;
    Bitboard leadPawns = 0;
    File tbFile = FileA;

    // The table holds its stronger side as White; a symmetric table holds
    // only White to move.
    const bool flip = pos.material_key() != entry->key1 ||
                      (entry->key1 == entry->key2 && pos.side_to_move() == Black);
    const int flipColor = flip * 8;
    const int flipSquares = flip * 56;
    const int stm = int(pos.side_to_move()) ^ int(flip);

    if (entry->hasPawns) {
        Piece pc = Piece(entry->subTables[0][0].pieces[0] ^ flipColor);
        Bitboard b = leadPawns = pos.pieces(color_of(pc), Pawn);
        if (!b) return *result = Fail, Ret(0);  // only a material-key collision gets here
        do squares[size++] = Square(int(pop_lsb(&b)) ^ flipSquares);
        while (b);
        leadPawnsCnt = size;

        std::swap(squares[0], *std::max_element(squares, squares + leadPawnsCnt, pawns_comp));
        tbFile = file_of(squares[0]);
        if (tbFile > FileD) tbFile = File(FileH - tbFile);
    }

    for (Bitboard b = pos.pieces() ^ leadPawns; b;) {
        Square s = pop_lsb(&b);
        squares[size] = Square(int(s) ^ flipSquares);
        pieces[size++] = Piece(pos.piece_on(s) ^ flipColor);
    }

    const PairsData* d = entry->get(stm, tbFile);

    if constexpr (Type == Dtz)
        if ((entry->key1 != entry->key2 || entry->hasPawns) && stm != (d->tbFlags & Stm))
            return *result = ChangeStm, Ret(0);

    // Put the pieces in the order the table encodes them.
    for (int i = leadPawnsCnt; i < size - 1; ++i)
        for (int j = i + 1; j < size; ++j)
            if (d->pieces[i] == pieces[j]) {
                std::swap(pieces[i], pieces[j]);
                std::swap(squares[i], squares[j]);
                break;
            }

    // The leading piece goes to the queen side...
    if (file_of(squares[0]) > FileD)
        for (int i = 0; i < size; ++i) squares[i] = flip_file(squares[i]);

    uint64_t idx;
    if (entry->hasPawns) {
        idx = uint64_t(LeadPawnIndex[leadPawnsCnt][squares[0]]);
        insertion_sort(squares + 1, squares + leadPawnsCnt, pawns_comp);
        for (int i = 1; i < leadPawnsCnt; ++i) idx += BinomialTable[i][MapPawnSquare[squares[i]]];
    } else {
        // ...and, without pawns, to the lower half and below the diagonal.
        if (rank_of(squares[0]) > Rank4)
            for (int i = 0; i < size; ++i) squares[i] = flip_rank(squares[i]);

        for (int i = 0; i < d->groupSize[0]; ++i) {
            if (!off_a1h8(squares[i])) continue;
            if (off_a1h8(squares[i]) > 0)
                for (int j = i; j < size; ++j) squares[j] = Square(((squares[j] >> 3) | (squares[j] << 3)) & 63);
            break;
        }

        if (entry->hasUniquePieces) {
            const Square s0 = squares[0], s1 = squares[1], s2 = squares[2];
            const int adjust1 = s1 > s0;
            const int adjust2 = (s2 > s0) + (s2 > s1);

            if (off_a1h8(s0))
                idx = uint64_t((MapA1D4[s0] * 63 + (s1 - adjust1)) * 62 + s2 - adjust2);
            else if (off_a1h8(s1))
                idx = uint64_t(6 * 63 * 62 + (rank_of(s0) * 28 + MapBelowDiagonal[s1]) * 62 + s2 - adjust2);
            else if (off_a1h8(s2))
                idx = uint64_t(6 * 63 * 62 + 4 * 28 * 62 + rank_of(s0) * 7 * 28 + (rank_of(s1) - adjust1) * 28 +
                               MapBelowDiagonal[s2]);
            else
                idx = uint64_t(6 * 63 * 62 + 4 * 28 * 62 + 4 * 7 * 28 + rank_of(s0) * 7 * 6 +
                               (rank_of(s1) - adjust1) * 6 + (rank_of(s2) - adjust2));
        } else
            idx = uint64_t(MapKK[MapA1D4[squares[0]]][squares[1]]);
    }

    // The other groups: each a combination of squares not taken by earlier groups.
    idx *= d->groupFactor[0];
    Square* groupSq = squares + d->groupSize[0];
    bool remainingPawns = entry->hasPawns && entry->pawnCount[1];

    for (int g = 1; d->groupSize[g]; ++g) {
        const int groupSize = d->groupSize[g];
        insertion_sort(groupSq, groupSq + groupSize, [](Square a, Square b) { return a < b; });
        uint64_t n = 0;

        for (int i = 0; i < groupSize; ++i) {
            int adjust = 0;
            for (Square* s = squares; s < groupSq; ++s) adjust += *s < groupSq[i];
            n += BinomialTable[i + 1][groupSq[i] - adjust - 8 * remainingPawns];
        }

        remainingPawns = false;
        idx += n * d->groupFactor[g];
        groupSq += groupSize;
    }

    const int v = decompress_pairs(d, idx);
    if constexpr (Type == Wdl) {
        if (v < 0 || v > 4) return *result = Fail, Ret(0);
        return WDLScore(v - 2);
    } else {
        const int plies = v < 0 ? -1 : map_dtz_value(*entry, tbFile, v, wdl);
        if (plies < 0) return *result = Fail, 0;
        return plies;
    }
}

template WDLScore probe_table<Wdl>(const Position& pos, ProbeState* result, WDLScore wdl);
template int probe_table<Dtz>(const Position& pos, ProbeState* result, WDLScore wdl);

}  // namespace Tablebases

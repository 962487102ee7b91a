// Header parsing of a mapped table: piece order, groups, Huffman and pair
// tables, value maps and the section pointers. Every field read from the file
// is checked against the mapping, and every count the probing code will later
// trust is checked for consistency, so that a damaged file is refused here
// instead of being read out of bounds during a search.
#include <algorithm>
#include <string>
#include <vector>

#include "board/position.h"
#include "tablebases/tbcore.h"

namespace Tablebases {

namespace {

// A read position in the mapping that refuses to move past its end.
struct Cursor {
    const uint8_t* base;
    const uint8_t* end;
    const uint8_t* p;

    bool overrun = false;

    bool has(uint64_t n) const { return !overrun && uint64_t(end - p) >= n; }
    // Offsets, not addresses, are aligned; the mapping starts on a page.
    void pad_to(uint64_t alignment) {
        uint64_t offset = uint64_t(p - base);
        uint64_t step = (alignment - offset % alignment) % alignment;
        if (step > uint64_t(end - p))
            overrun = true;
        else
            p += step;
    }
};

bool fail(std::string& why, const char* reason) {
    why = reason;
    return false;
}

// Group sizes and multipliers of one sub-table, from its piece order.
bool setup_groups(PairsData& d, const uint8_t order[2], int pieceTotal, bool hasPawns, bool hasUniquePieces,
                  bool pp, const uint8_t pawnCount[2], File f, std::string& why) {
    int n = 0;
    int firstLen = hasPawns ? 0 : hasUniquePieces ? 3 : 2;
    d.groupSize[n] = 1;

    for (int i = 1; i < pieceTotal; ++i)
        if (--firstLen > 0 || d.pieces[i] == d.pieces[i - 1])
            d.groupSize[n]++;
        else
            d.groupSize[++n] = 1;
    d.groupSize[++n] = 0;

    int expectedFirst = hasPawns ? pawnCount[0] : hasUniquePieces ? 3 : 2;
    if (d.groupSize[0] != expectedFirst) return fail(why, "leading group does not match the material");
    for (int g = 0; g < n; ++g)
        if (d.groupSize[g] > 5) return fail(why, "piece group too large");
    if (pp && d.groupSize[1] != pawnCount[1]) return fail(why, "pawn group does not match the material");
    if (order[0] >= n || (pp && (order[1] >= n || order[1] == order[0])))
        return fail(why, "group order out of range");

    int next = pp ? 2 : 1;
    int freeSquares = 64 - d.groupSize[0] - (pp ? d.groupSize[1] : 0);
    uint64_t idx = 1;

    for (int k = 0; next < n || k == order[0] || k == order[1]; ++k)
        if (k == order[0]) {
            d.groupFactor[0] = idx;
            idx *= hasPawns ? uint64_t(LeadPawnFileSize[d.groupSize[0]][f]) : hasUniquePieces ? 31332 : 462;
        } else if (k == order[1]) {
            d.groupFactor[1] = idx;
            idx *= BinomialTable[d.groupSize[1]][48 - d.groupSize[0]];
        } else {
            d.groupFactor[next] = idx;
            idx *= BinomialTable[d.groupSize[next]][freeSquares];
            freeSquares -= d.groupSize[next];
            ++next;
        }
    d.groupFactor[n] = idx;
    return true;
}

// Lengths of the symbol expansions, children before parents. A symbol that
// refers to itself through its children, or to a symbol that does not
// exist, would send the decoder into an endless or out-of-bounds walk.
bool set_symbol_lengths(PairsData& d, std::string& why) {
    const int count = d.symbolCount;
    enum : uint8_t { Unseen, Open, Done };
    std::vector<uint8_t> state(size_t(count), Unseen);
    std::vector<int> stack;
    d.symbolLength.assign(size_t(count), 0);

    for (int root = 0; root < count; ++root) {
        if (state[size_t(root)] == Done) continue;
        stack.push_back(root);
        while (!stack.empty()) {
            int s = stack.back();
            const LR& node = d.symbolTree[s];
            if (node.right() == LeafMark) {
                state[size_t(s)] = Done;
                stack.pop_back();
                continue;
            }
            int l = node.left(), r = node.right();
            if (l >= count || r >= count) return fail(why, "symbol tree refers to a missing symbol");
            if (state[size_t(s)] == Unseen) {
                state[size_t(s)] = Open;
                for (int c : {r, l}) {
                    if (state[size_t(c)] == Open) return fail(why, "symbol tree has a cycle");
                    if (state[size_t(c)] == Unseen) stack.push_back(c);
                }
                continue;
            }
            if (state[size_t(s)] == Open) {
                int len = d.symbolLength[size_t(l)] + d.symbolLength[size_t(r)] + 1;
                if (len > 255) return fail(why, "symbol expansion too long");
                d.symbolLength[size_t(s)] = uint8_t(len);
                state[size_t(s)] = Done;
            }
            stack.pop_back();
        }
    }
    return true;
}

// Every code the decoder can read must name an existing symbol.
bool check_code_ranges(const PairsData& d, int h, std::string& why) {
    uint64_t below = ~uint64_t(0);  // every earlier codeBase exceeds the word
    for (int len = 0; len < h; ++len) {
        uint64_t lo = d.codeBase[size_t(len)];
        if (len > 0) {
            below = std::min(below, d.codeBase[size_t(len) - 1]);
            if (below == 0) break;
        }
        uint64_t hi = len > 0 ? below - 1 : below;
        if (hi < lo) continue;
        uint64_t maxSym = ((hi - lo) >> (64 - d.minCodeLength - len)) + read_le16(d.lowestSymbol + 2 * len);
        if (maxSym >= d.symbolCount) return fail(why, "code table names a missing symbol");
    }
    return true;
}

// One sub-table header: block geometry, Huffman code and symbol tree.
bool set_sizes(PairsData& d, Cursor& c, std::string& why) {
    if (!c.has(1)) return fail(why, "header runs past the end of the file");
    d.tbFlags = c.p[0];

    if (d.tbFlags & SingleValue) {
        if (!c.has(2)) return fail(why, "header runs past the end of the file");
        d.blockCount = 0;
        d.blockLengthCount = 0;
        d.span = 0;
        d.sparseIndexCount = 0;
        d.minCodeLength = c.p[1];
        c.p += 2;
        return true;
    }

    if (!c.has(12)) return fail(why, "header runs past the end of the file");
    if (c.p[1] > 30 || c.p[2] > 30) return fail(why, "block size or index span out of range");

    int groups = 0;
    while (d.groupSize[groups]) ++groups;
    uint64_t tbSize = d.groupFactor[groups];

    d.blockSize = size_t(1) << c.p[1];
    d.span = size_t(1) << c.p[2];
    d.sparseIndexCount = size_t((tbSize + d.span - 1) / d.span);
    uint64_t paddedBlocks = c.p[3];
    d.blockCount = read_le32(c.p + 4);
    if (uint64_t(d.blockCount) + paddedBlocks > 0xFFFFFFFFu) return fail(why, "block count out of range");
    d.blockLengthCount = d.blockCount + uint32_t(paddedBlocks);
    d.maxCodeLength = c.p[8];
    d.minCodeLength = c.p[9];
    if (d.minCodeLength < 1 || d.maxCodeLength < d.minCodeLength || d.maxCodeLength > 32)
        return fail(why, "code lengths out of range");

    int h = d.maxCodeLength - d.minCodeLength + 1;
    if (!c.has(12 + 2 * uint64_t(h))) return fail(why, "header runs past the end of the file");
    d.lowestSymbol = c.p + 10;
    d.symbolCount = read_le16(c.p + 10 + 2 * h);
    if (d.symbolCount == 0) return fail(why, "no symbols");
    uint64_t treeBytes = 3 * uint64_t(d.symbolCount) + (d.symbolCount & 1);
    if (!c.has(12 + 2 * uint64_t(h) + treeBytes)) return fail(why, "symbol tree runs past the end of the file");
    d.symbolTree = reinterpret_cast<const LR*>(c.p + 12 + 2 * h);
    c.p += 12 + 2 * h + treeBytes;

    // Canonical Huffman: the first code of each length, left-aligned in 64 bits.
    d.codeBase.assign(size_t(h), 0);
    for (int i = h - 2; i >= 0; --i)
        d.codeBase[size_t(i)] = (d.codeBase[size_t(i) + 1] + read_le16(d.lowestSymbol + 2 * i) -
                                 read_le16(d.lowestSymbol + 2 * (i + 1))) /
                                2;
    for (int i = 0; i < h; ++i) d.codeBase[size_t(i)] <<= 64 - (d.minCodeLength + i);

    return set_symbol_lengths(d, why) && check_code_ranges(d, h, why);
}

// The value maps of a DTZ file: four lists per file, one per WDL class.
bool read_value_maps(PairsData& d, Cursor& c, const uint8_t* dtzMap, std::string& why) {
    if (d.tbFlags & Wide) {
        c.pad_to(2);
        for (int i = 0; i < 4; ++i) {
            if (!c.has(2)) return fail(why, "value map runs past the end of the file");
            uint64_t at = uint64_t(c.p - dtzMap) / 2 + 1;
            if (at > 0xFFFF) return fail(why, "value map too far from its section");
            d.mapIdx[i] = uint16_t(at);
            uint64_t n = read_le16(c.p);
            if (!c.has(2 + 2 * n)) return fail(why, "value map runs past the end of the file");
            c.p += 2 + 2 * n;
        }
    } else {
        for (int i = 0; i < 4; ++i) {
            if (!c.has(1)) return fail(why, "value map runs past the end of the file");
            uint64_t at = uint64_t(c.p - dtzMap) + 1;
            if (at > 0xFFFF) return fail(why, "value map too far from its section");
            d.mapIdx[i] = uint16_t(at);
            uint64_t n = c.p[0];
            if (!c.has(1 + n)) return fail(why, "value map runs past the end of the file");
            c.p += 1 + n;
        }
    }
    return true;
}

// The piece codes of a sub-table must be exactly the table's material, with
// the lead pawns (and, with pawns on both sides, the other pawns) in front.
bool check_pieces(const PairsData& d, const int expected[PieceNb], int pieceTotal, Piece leadPawn,
                  const uint8_t pawnCount[2], bool pp, std::string& why) {
    int count[PieceNb] = {};
    for (int i = 0; i < pieceTotal; ++i) count[d.pieces[i]]++;
    if (!std::equal(count, count + PieceNb, expected)) return fail(why, "piece list does not match the material");
    if (leadPawn == NoPiece) return true;
    for (int i = 0; i < pawnCount[0]; ++i)
        if (d.pieces[i] != leadPawn) return fail(why, "lead pawns are not in front");
    for (int i = 0; pp && i < pawnCount[1]; ++i)
        if (d.pieces[pawnCount[0] + i] != ~leadPawn) return fail(why, "pawn group is not second");
    return true;
}

}  // namespace

template <TBType Type>
bool setup_table(TBTable<Type>& e, const uint8_t* data, const Position& pos, std::string& why) {
    const uint8_t* base = static_cast<const uint8_t*>(e.baseAddress);
    Cursor c{base, base + e.mappingSize, data};

    // The piece codes in the file are those of the material with key1's colours.
    int expected[PieceNb] = {};
    const int flip = pos.material_key() == e.key1 ? 0 : 8;
    for (Piece pc : Pieces) expected[pc ^ flip] = pos.count(color_of(pc), type_of(pc));

    const bool pp = e.hasPawns && e.pawnCount[1];
    const int sides = e.side_count();
    const int files = e.file_count();

    if (!c.has(1)) return fail(why, "header runs past the end of the file");
    c.p++;  // table flags, implied by the file name

    Piece leadPawn = NoPiece;
    for (File f = FileA; f < File(files); ++f) {
        for (int i = 0; i < sides; i++) *e.get(i, f) = PairsData{};

        if (!c.has(1 + pp + uint64_t(e.pieceTotal))) return fail(why, "header runs past the end of the file");
        const uint8_t orders[2][2] = {{uint8_t(c.p[0] & 0xF), uint8_t(pp ? c.p[1] & 0xF : 0xF)},
                                      {uint8_t(c.p[0] >> 4), uint8_t(pp ? c.p[1] >> 4 : 0xF)}};
        c.p += 1 + pp;

        for (int k = 0; k < e.pieceTotal; ++k, ++c.p)
            for (int i = 0; i < sides; i++) e.get(i, f)->pieces[k] = Piece(i ? *c.p >> 4 : *c.p & 0xF);

        if (e.hasPawns && f == FileA) {
            leadPawn = e.get(0, FileA)->pieces[0];
            if (type_of(leadPawn) != Pawn || expected[leadPawn] != e.pawnCount[0])
                return fail(why, "lead pawns do not match the material");
        }

        for (int i = 0; i < sides; ++i) {
            PairsData& d = *e.get(i, f);
            if (!check_pieces(d, expected, e.pieceTotal, leadPawn, e.pawnCount, pp, why) ||
                !setup_groups(d, orders[i], e.pieceTotal, e.hasPawns, e.hasUniquePieces, pp, e.pawnCount, f, why))
                return false;
        }
    }

    c.pad_to(2);
    for (File f = FileA; f < File(files); ++f)
        for (int i = 0; i < sides; i++)
            if (!set_sizes(*e.get(i, f), c, why)) return false;

    if constexpr (Type == Dtz) {
        e.dtzMap = c.p;
        for (File f = FileA; f < File(files); ++f) {
            PairsData& d = *e.get(0, f);
            if (d.tbFlags & Mapped && !read_value_maps(d, c, e.dtzMap, why)) return false;
            // A symmetric table with pawns is always probed with its first side
            // to move: storing the other one would make every probe bounce.
            if (e.key1 == e.key2 && e.hasPawns && (d.tbFlags & Stm))
                return fail(why, "symmetric table stores the wrong side to move");
        }
        c.pad_to(2);
    }

    for (File f = FileA; f < File(files); ++f)
        for (int i = 0; i < sides; i++) {
            PairsData& d = *e.get(i, f);
            if (!c.has(6 * uint64_t(d.sparseIndexCount))) return fail(why, "index runs past the end of the file");
            d.sparseIndex = c.p;
            c.p += 6 * d.sparseIndexCount;
        }

    for (File f = FileA; f < File(files); ++f)
        for (int i = 0; i < sides; i++) {
            PairsData& d = *e.get(i, f);
            if (!c.has(2 * uint64_t(d.blockLengthCount)))
                return fail(why, "block lengths run past the end of the file");
            d.blockLength = c.p;
            c.p += 2 * uint64_t(d.blockLengthCount);
        }

    for (File f = FileA; f < File(files); ++f)
        for (int i = 0; i < sides; i++) {
            PairsData& d = *e.get(i, f);
            c.pad_to(64);
            if (!c.has(uint64_t(d.blockCount) * d.blockSize)) return fail(why, "blocks run past the end of the file");
            d.blockData = c.p;
            d.mappingEnd = c.end;
            c.p += uint64_t(d.blockCount) * d.blockSize;
        }

    return true;
}

template bool setup_table<Wdl>(TBTable<Wdl>& e, const uint8_t* data, const Position& pos, std::string& why);
template bool setup_table<Dtz>(TBTable<Dtz>& e, const uint8_t* data, const Position& pos, std::string& why);

}  // namespace Tablebases

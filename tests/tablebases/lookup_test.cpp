// The decompressor on a hand-built sub-table: a 2-bit code over four
// symbols (two plain values and two pairs), three blocks of different
// lengths and a sparse index whose entries sit in other blocks than some of
// the indices they serve.
#include <gtest/gtest.h>

#include <vector>

#include "tablebases/tbcore.h"
#include "tablebases/tblookup.h"

using namespace Tablebases;

namespace {

struct BuiltTable {
    std::vector<uint8_t> bytes;
    PairsData d{};
    std::vector<int> values;  // the value stored at each index
};

// Symbols: 0 -> {3}, 1 -> {5}, 2 -> {3, 5}, 3 -> {3, 5, 5}.
BuiltTable build(const std::vector<std::vector<int>>& blocks, int span) {
    const std::vector<std::vector<int>> expansion = {{3}, {5}, {3, 5}, {3, 5, 5}};
    const size_t blockSize = 16;
    BuiltTable t;

    // Layout: lowestSymbol, symbol tree, sparse index, block lengths, blocks, trailer.
    const size_t treeAt = 2, sparseAt = treeAt + 12;
    std::vector<int> blockLengths;
    for (auto& block : blocks) {
        int n = 0;
        for (int sym : block) n += int(expansion[size_t(sym)].size());
        blockLengths.push_back(n - 1);
        for (int sym : block)
            for (int v : expansion[size_t(sym)]) t.values.push_back(v);
    }
    const size_t total = t.values.size();
    const size_t sparseCount = (total + size_t(span) - 1) / size_t(span);
    const size_t lengthsAt = sparseAt + 6 * sparseCount;
    const size_t blocksAt = (lengthsAt + 2 * blocks.size() + 63) / 64 * 64;
    t.bytes.assign(blocksAt + blocks.size() * blockSize + 16, 0);

    const uint8_t tree[12] = {3, 0xF0, 0xFF, 5, 0xF0, 0xFF, 0, 0x10, 0, 2, 0x10, 0};
    std::copy(tree, tree + 12, t.bytes.begin() + long(treeAt));

    // Each entry: the block and offset of the index at the middle of its span.
    for (size_t k = 0; k < sparseCount; ++k) {
        long middle = long(k) * span + span / 2;
        size_t block = 0;
        long first = 0;
        while (block + 1 < blocks.size() && middle >= first + blockLengths[block] + 1)
            first += blockLengths[block] + 1, ++block;
        long offset = middle - first;
        uint8_t* e = &t.bytes[sparseAt + 6 * k];
        e[0] = uint8_t(block);
        e[4] = uint8_t(offset & 0xFF);
        e[5] = uint8_t(offset >> 8);
    }
    for (size_t b = 0; b < blocks.size(); ++b) {
        t.bytes[lengthsAt + 2 * b] = uint8_t(blockLengths[b] & 0xFF);
        t.bytes[lengthsAt + 2 * b + 1] = uint8_t(blockLengths[b] >> 8);
        size_t bit = 0;
        for (int sym : blocks[b]) {
            for (int k = 1; k >= 0; --k, ++bit)
                if (sym >> k & 1) t.bytes[blocksAt + b * blockSize + bit / 8] |= uint8_t(0x80 >> (bit % 8));
        }
    }

    PairsData& d = t.d;
    d.tbFlags = 0;
    d.minCodeLength = d.maxCodeLength = 2;
    d.blockCount = uint32_t(blocks.size());
    d.blockLengthCount = uint32_t(blocks.size());
    d.blockSize = blockSize;
    d.span = size_t(span);
    d.lowestSymbol = &t.bytes[0];
    d.symbolTree = reinterpret_cast<const LR*>(&t.bytes[treeAt]);
    d.symbolCount = 4;
    d.sparseIndex = &t.bytes[sparseAt];
    d.sparseIndexCount = sparseCount;
    d.blockLength = &t.bytes[lengthsAt];
    d.blockData = &t.bytes[blocksAt];
    d.mappingEnd = t.bytes.data() + t.bytes.size();
    d.codeBase = {0};
    d.symbolLength = {0, 0, 1, 2};
    return t;
}

const std::vector<std::vector<int>> Blocks = {
    {0, 1, 2, 3},           // 8 values
    {3, 3, 1, 0, 2, 1, 1},  // 13 values
    {2, 0, 0, 3, 1, 2},     // 11 values
};

}  // namespace

TEST(TablebaseDecompress, EveryIndexDecodesToItsValue) {
    for (int span : {4, 8, 16}) {
        BuiltTable t = build(Blocks, span);
        for (size_t idx = 0; idx < t.values.size(); ++idx)
            ASSERT_EQ(decompress_pairs(&t.d, idx), t.values[idx]) << "span " << span << " index " << idx;
    }
}

TEST(TablebaseDecompress, SingleValueAnswersEveryIndex) {
    PairsData d{};
    d.tbFlags = SingleValue;
    d.minCodeLength = 4;
    for (uint64_t idx : {0ull, 1ull, 123456789ull}) EXPECT_EQ(decompress_pairs(&d, idx), 4);
}

TEST(TablebaseDecompress, DamagedIndexOrLengthsReportDamage) {
    BuiltTable t = build(Blocks, 8);
    const uint64_t last = t.values.size() - 1;

    // An index past the sparse index.
    EXPECT_EQ(decompress_pairs(&t.d, t.d.sparseIndexCount * 8), -1);

    // A block number past the block lengths.
    std::vector<uint8_t> saved = t.bytes;
    t.bytes[14 + 6 * (t.d.sparseIndexCount - 1)] = 7;
    EXPECT_EQ(decompress_pairs(&t.d, last), -1);
    t.bytes = saved;

    // Block lengths too short to reach the index: the walk runs off the last block.
    for (size_t b = 0; b < 3; ++b) t.bytes[14 + 6 * t.d.sparseIndexCount + 2 * b] = 0;
    for (uint64_t idx = 0; idx <= last; ++idx) {
        int v = decompress_pairs(&t.d, idx);
        EXPECT_TRUE(v == -1 || v == 3 || v == 5) << idx;
    }
    t.bytes = saved;

    // A first block whose lengths send the offset below the start.
    t.bytes[14] = 0;
    t.bytes[18] = 0;
    t.bytes[19] = 0;
    t.d.span = 64;
    EXPECT_EQ(decompress_pairs(&t.d, 0), -1);
}

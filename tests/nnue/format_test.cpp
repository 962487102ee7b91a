// The network file: accepted only when every constant matches and the data
// ends exactly after the last weight; a failed read leaves no old parameters.
#include <gtest/gtest.h>

#include <sstream>

#include "eval/nnue/evaluate_nnue.h"
#include "eval/nnue/halfkp.h"
#include "eval/nnue/nnue_file.h"
#include "nnue/nnue_env.h"

using namespace Eval::NNUE;
using TestNetwork::Range;

namespace {

// The length is stored low byte first, so E8 03 00 00 gives 1000. Going through uint8_t keeps
// bytes above 7F from turning negative where char is signed. The string must hold at least 12
// bytes.
uint32_t description_length(const std::string& file) {
    return uint32_t(uint8_t(file[8])) | uint32_t(uint8_t(file[9])) << 8 | uint32_t(uint8_t(file[10])) << 16 |
           uint32_t(uint8_t(file[11])) << 24;
}

bool load(const std::string& data, const std::string& name = "candidate") {
    std::istringstream in(data);
    return load_eval(name, in);
}

void put_u32(std::string& data, std::size_t offset, uint32_t v) {
    for (int i = 0; i < 4; ++i) data[offset + i] = char((v >> (8 * i)) & 0xFF);
}

// Looks at every byte of the object, so padding inside a struct has to be zero too, not just the
// weights.
bool all_zero(const void* p, std::size_t bytes) {
    const unsigned char* b = static_cast<const unsigned char*>(p);
    for (std::size_t i = 0; i < bytes; ++i)
        if (b[i]) return false;
    return true;
}

// Offsets of the four constants in a file whose description has n bytes.
struct Offsets {
    // The length field sits at 8 and the description at 12. After the transformer's constant come
    // 256 biases and 256 * 41024 weights of two bytes each, so with n = 0 the network starts at
    // 21004816.
    std::size_t version = 0, hash = 4, transformer, network;
    explicit Offsets(std::size_t n)
        : transformer(12 + n), network(12 + n + 4 + 2 * 256 + 2 * std::size_t(256) * 41024) {}
};

}  // namespace

TEST(NnueFormat, GeneratedFileHasTheExactLayout) {
    const std::string& file = NnueTest::network_file(Range::Playable);
    const uint32_t n = description_length(file);
    EXPECT_EQ(file.size(), TestNetwork::file_size(n));
    // That is 21004816 up to the network, then 4 for its constant, 16512 and 1152 for the hidden
    // layers and 36 for the output layer.
    EXPECT_EQ(file.size(), 21022520u + n);
    Offsets at(n);
    EXPECT_EQ(file.substr(at.version, 4), std::string("\x16\x2F\xF3\x7A", 4));
    EXPECT_EQ(file.substr(at.hash, 4), std::string("\xEE\xA6\x5A\x3E", 4));
    EXPECT_EQ(file.substr(at.transformer, 4), std::string("\xB8\xD7\x69\x5D", 4));
    EXPECT_EQ(file.substr(at.network, 4), std::string("\x56\x71\x33\x63", 4));
}

TEST(NnueFormat, ValidFileLoadsEveryFieldInOrder) {
    const std::string& file = NnueTest::network_file(Range::Extreme);
    ASSERT_TRUE(load(file, "valid.nnue"));
    EXPECT_TRUE(parameters_loaded());
    EXPECT_EQ(fileName, "valid.nnue");

    const std::size_t n = description_length(file);
    auto i16 = [&](std::size_t off) { return int16_t(uint8_t(file[off]) | uint8_t(file[off + 1]) << 8); };
    auto i32 = [&](std::size_t off) {
        return int32_t(uint32_t(uint8_t(file[off])) | uint32_t(uint8_t(file[off + 1])) << 8 |
                       uint32_t(uint8_t(file[off + 2])) << 16 | uint32_t(uint8_t(file[off + 3])) << 24);
    };

    const std::size_t ftBias = 12 + n + 4, ftWeight = ftBias + 512;
    EXPECT_EQ(feature_transformer->biases[0], i16(ftBias));
    EXPECT_EQ(feature_transformer->biases[255], i16(ftBias + 510));
    EXPECT_EQ(feature_transformer->weights[0], i16(ftWeight));
    const std::size_t lastWeight = std::size_t(256) * 41024 - 1;
    EXPECT_EQ(feature_transformer->weights[lastWeight], i16(ftWeight + 2 * lastWeight));

    // The output layer holds the layers before it, so the file, which begins with the first layer,
    // runs opposite to this nesting. Every other step skips the clipping between affine layers.
    const auto& l2 = network->previous.previous;
    const auto& l1 = l2.previous.previous;
    // After the 4-byte constant, each layer has 32-bit biases and then one-byte weights: 32 * 4 =
    // 128, 32 * 512 = 16384, 128 again, 32 * 32 = 1024, and a single output bias of 4.
    const std::size_t b1 = ftWeight + 2 * std::size_t(256) * 41024 + 4, w1 = b1 + 128, b2 = w1 + 16384,
                      w2 = b2 + 128, b3 = w2 + 1024, w3 = b3 + 4;
    EXPECT_EQ(l1.biases[0], i32(b1));
    EXPECT_EQ(l1.biases[31], i32(b1 + 124));
    EXPECT_EQ(l1.weights[0], int8_t(file[w1]));
    EXPECT_EQ(l1.weights[16383], int8_t(file[w1 + 16383]));
    EXPECT_EQ(l2.biases[5], i32(b2 + 20));
    EXPECT_EQ(l2.weights[1023], int8_t(file[w2 + 1023]));
    EXPECT_EQ(network->biases[0], i32(b3));
    EXPECT_EQ(network->weights[0], int8_t(file[w3]));
    EXPECT_EQ(network->weights[31], int8_t(file[w3 + 31]));
    EXPECT_EQ(w3 + 32, file.size());
}

TEST(NnueFormat, StorageIsAlignedForVectorLoads) {
    NnueTest::load_network(Range::Playable);
    // An aligned vector load faults at an address that is not a multiple of its width; 64 bytes
    // covers registers of up to 512 bits.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(feature_transformer.get()) % 4096, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(network.get()) % 64, 0u);
}

TEST(NnueFormat, TruncatedOrLongerFilesAreRejected) {
    const std::string& file = NnueTest::network_file(Range::Playable);
    const std::size_t n = description_length(file);
    Offsets at(n);
    // The cuts fall both inside fields and on the borders between them. Taking off 33 bytes
    // removes the 32 output weights and the last byte of the output bias.
    const std::size_t cuts[] = {0, 3, 8, 12, 12 + n / 2, at.transformer + 2, at.transformer + 4 + 100,
                                at.network, at.network + 4 + 64, file.size() - 33, file.size() - 1};
    for (std::size_t cut : cuts) {
        SCOPED_TRACE("length " + std::to_string(cut));
        EXPECT_FALSE(load(file.substr(0, cut)));
        EXPECT_FALSE(parameters_loaded());
    }

    EXPECT_FALSE(load(file + '\0'));
    EXPECT_FALSE(load(file + "trailing data"));
    EXPECT_TRUE(load(file));
}

TEST(NnueFormat, WrongConstantsAreRejected) {
    const std::string& file = NnueTest::network_file(Range::Playable);
    Offsets at(description_length(file));
    for (std::size_t offset : {at.version, at.hash, at.transformer, at.network}) {
        // Bit 13 lies in the second byte and bit 31 in the fourth, so comparing just the low byte
        // or the low half would be noticed. Each case flips one bit in a new copy.
        for (int bit : {0, 13, 31}) {
            std::string damaged = file;
            damaged[offset + bit / 8] = char(damaged[offset + bit / 8] ^ (1 << (bit % 8)));
            SCOPED_TRACE("offset " + std::to_string(offset) + " bit " + std::to_string(bit));
            EXPECT_FALSE(load(damaged));
        }
    }
}

TEST(NnueFormat, DescriptionLengthIsTakenAsWritten) {
    const std::string& file = NnueTest::network_file(Range::Playable);
    const uint32_t n = description_length(file);

    // Longer or shorter than the text by one byte shifts every later field.
    for (uint32_t wrong : {n - 1, n + 1, 0u, 0xFFFFFFFFu}) {
        // The list relies on a non-empty description, as with n = 0 the value 0 would be correct.
        // The largest value claims about 4 GiB of text, far past the end of the data.
        std::string damaged = file;
        put_u32(damaged, 8, wrong);
        EXPECT_FALSE(load(damaged)) << wrong;
    }

    // Any description is fine when the length matches it.
    std::string longer = file.substr(0, 12) + std::string(1000, 'x') + file.substr(12 + n);
    put_u32(longer, 8, 1000);
    EXPECT_TRUE(load(longer));
    std::string empty = file.substr(0, 12) + file.substr(12 + n);
    put_u32(empty, 8, 0);
    EXPECT_TRUE(load(empty));
}

TEST(NnueFormat, FailedLoadLeavesNoOldParameters) {
    const std::string& file = NnueTest::network_file(Range::Extreme);
    Offsets at(description_length(file));

    // Broken at the first field: everything is zero afterwards.
    ASSERT_TRUE(load(file));
    std::string badVersion = file;
    badVersion[0] ^= 1;
    EXPECT_FALSE(load(badVersion, "bad.nnue"));
    EXPECT_EQ(fileName, "bad.nnue");
    ASSERT_TRUE(feature_transformer && network);
    // The valid load just before filled both objects, so these zeros come from the failed one. A
    // failure clears the objects but keeps them allocated.
    EXPECT_TRUE(all_zero(feature_transformer.get(), sizeof(FeatureTransformer)));
    EXPECT_TRUE(all_zero(network.get(), sizeof(Network)));

    // Broken at the network hash: the layers were never read.
    ASSERT_TRUE(load(file));
    std::string badNetwork = file;
    badNetwork[at.network] ^= 1;
    EXPECT_FALSE(load(badNetwork));
    EXPECT_TRUE(all_zero(network.get(), sizeof(Network)));
}

TEST(NnueFormat, UnreadableStreamIsRejected) {
    std::istringstream in;
    // The state a file stream is in after it failed to open.
    in.setstate(std::ios::failbit);
    EXPECT_FALSE(load_eval("missing.nnue", in));
    EXPECT_FALSE(parameters_loaded());
    EXPECT_EQ(fileName, "missing.nnue");
}

TEST(NnueFeatures, BoardIndexTable) {
    // Own pieces start at 1, 129, 257 and so on, the opponent's 64 higher; Black's row is White's
    // with the halves swapped. The king entries 641 and 705 lie beyond the 0 to 640 range of one
    // king square.
    const uint32_t white[PieceNb] = {0, 1, 129, 257, 385, 513, 641, 0, 0, 65, 193, 321, 449, 577, 705, 0};
    const uint32_t black[PieceNb] = {0, 65, 193, 321, 449, 577, 705, 0, 0, 1, 129, 257, 385, 513, 641, 0};
    for (int pc = 0; pc < PieceNb; ++pc) {
        EXPECT_EQ(kpp_board_index[White][pc], white[pc]) << pc;
        EXPECT_EQ(kpp_board_index[Black][pc], black[pc]) << pc;
    }
}

TEST(NnueFeatures, IndexExamples) {
    // King g1 is 6, so 6 * 641 + 1 + 12 = 3859. For Black, g8 turns into 1 and e2 into 51, and the
    // pawn is an opponent's: 641 + 65 + 51 = 757.
    EXPECT_EQ(Features::HalfKP::make_index(White, SqE2, WhitePawn, SqG1), 3859u);
    EXPECT_EQ(Features::HalfKP::make_index(Black, SqE2, WhitePawn, SqG8), 757u);
    // The largest index stays inside the table.
    EXPECT_LT(Features::HalfKP::make_index(White, SqH8, BlackQueen, SqH8), 41024u);
}

TEST(NnueFeatures, ActiveIndicesInSquareOrder) {
    init_tables();
    StateInfo si;
    Position pos;
    pos.set("4k3/8/8/3q4/8/8/4P3/6K1 w - - 0 1", false, &si, nullptr);

    Features::IndexList white, black;
    Features::HalfKP::AppendActiveIndices(pos, White, &white);
    Features::HalfKP::AppendActiveIndices(pos, Black, &black);
    ASSERT_EQ(white.size, 2u);
    EXPECT_EQ(white.values[0], 3859u);                    // e2 pawn
    EXPECT_EQ(white.values[1], 6u * 641 + 577 + 35);      // d5 queen, an opponent's
    ASSERT_EQ(black.size, 2u);
    // Both lists follow the board's own square order, e2 before d5, even though Black's turned
    // squares run the other way, 51 before 28.
    EXPECT_EQ(black.values[0], 3u * 641 + 65 + 51);       // king e8 -> 3, pawn e2 -> 51
    EXPECT_EQ(black.values[1], 3u * 641 + 513 + 28);      // own queen, d5 -> 28
}

/*
 * Supplies the tests with networks and with a slow, plain calculation to compare the real
 * evaluation against. A generated file goes through load_eval into the global feature_transformer
 * and network, which the reference functions then read, so a network must be loaded before they
 * are called. The reference output builds both accumulators from the board alone and never looks
 * at stored sums.
 */
#include "nnue/nnue_env.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>
#include <sstream>

#include "eval/nnue/evaluate_nnue.h"
#include "eval/nnue/nnue_file.h"

namespace NnueTest {

using namespace Eval::NNUE;

const std::string& network_file(TestNetwork::Range range) {
    // Each network is generated once, under the lock. The returned reference outlives the lock
    // because later insertions into a std::map do not move its entries.
    static std::map<TestNetwork::Range, std::string> files;
    static std::mutex m;
    std::lock_guard<std::mutex> lock(m);
    auto it = files.find(range);
    if (it == files.end())
        it = files.emplace(range, TestNetwork::make(range == TestNetwork::Range::Playable ? 1 : 2, range)).first;
    return it->second;
}

void load_network(TestNetwork::Range range) {
    std::istringstream in(network_file(range));
    if (!load_eval("test", in)) std::abort();
}

namespace {

// Feature offsets by piece type, own pieces first.
int piece_block(Color perspective, Piece pc) {
    // An opponent's queen, type 5, gives 1 + 128 * 4 + 64 = 577. Kings are skipped by the caller.
    int base = 1 + 128 * (type_of(pc) - 1);
    return color_of(pc) == perspective ? base : base + 64;
}

int oriented(Color perspective, Square s) { return perspective == White ? int(s) : 63 - int(s); }

}  // namespace

std::vector<int16_t> reference_accumulator(const Position& pos, Color c) {
    const FeatureTransformer& ft = *feature_transformer;
    std::vector<int16_t> acc(ft.biases, ft.biases + HalfDimensions);
    int ksq = oriented(c, pos.king_square(c));
    for (Square s = SqA1; s <= SqH8; ++s) {
        Piece pc = pos.piece_on(s);
        if (pc == NoPiece || type_of(pc) == King) continue;
        std::size_t index = std::size_t(ksq) * 641 + piece_block(c, pc) + oriented(c, s);
        // Adding as uint16_t makes the sum wrap modulo 65536, so 32767 + 1 becomes -32768 and the
        // order of additions does not matter.
        for (IndexType k = 0; k < HalfDimensions; ++k)
            acc[k] = int16_t(uint16_t(acc[k]) + uint16_t(ft.weights[index * HalfDimensions + k]));
    }
    return acc;
}

int32_t reference_output(const Position& pos) {
    const Network& net = *network;
    const auto& l2 = net.previous.previous;          // second hidden affine layer
    const auto& l1 = l2.previous.previous;           // first hidden affine layer

    int in[512];
    const Color order[2] = {pos.side_to_move(), ~pos.side_to_move()};
    for (int p = 0; p < 2; ++p) {
        std::vector<int16_t> acc = reference_accumulator(pos, order[p]);
        for (int k = 0; k < 256; ++k) in[p * 256 + k] = std::clamp<int>(acc[k], 0, 127);
    }

    int h1[32], h2[32];
    for (int i = 0; i < 32; ++i) {
        int32_t sum = l1.biases[i];
        for (int j = 0; j < 512; ++j) sum += int32_t(l1.weights[i * 512 + j]) * in[j];
        // The shift divides by 64: a sum of 8192 gives 128 and is cut to 127, and negative sums
        // end at 0.
        h1[i] = std::clamp(sum >> 6, 0, 127);
    }
    for (int i = 0; i < 32; ++i) {
        int32_t sum = l2.biases[i];
        for (int j = 0; j < 32; ++j) sum += int32_t(l2.weights[i * 32 + j]) * h1[j];
        h2[i] = std::clamp(sum >> 6, 0, 127);
    }
    int32_t out = net.biases[0];
    for (int j = 0; j < 32; ++j) out += int32_t(net.weights[j]) * h2[j];
    return out;
}

std::string rotate_and_swap(const std::string& fen) {
    std::istringstream ss(fen);
    std::string placement, side;
    ss >> placement >> side;
    // Reversing the whole text turns ranks and files at once, so 8/4P3 becomes 3p4/8 after the
    // case swap. Empty runs are single digits and survive this.
    std::string rotated(placement.rbegin(), placement.rend());
    for (char& ch : rotated)
        if (std::isalpha(static_cast<unsigned char>(ch)))
            ch = std::isupper(static_cast<unsigned char>(ch)) ? char(std::tolower(ch)) : char(std::toupper(ch));
    return rotated + (side == "w" ? " b" : " w") + " - - 0 1";
}

}  // namespace NnueTest

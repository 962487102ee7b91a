// Writes the file field by field in little-endian order, independently of the
// reader, so the tests check one against the other.
#include "eval/nnue/test_network.h"

#include <vector>

#include "eval/nnue/halfkp.h"
#include "eval/nnue/kb_network.h"
#include "eval/nnue/nnue_common.h"

namespace Eval::NNUE::TestNetwork {

namespace {

// The arithmetic is all on unsigned 64-bit values, which wrap by definition, so a seed gives the
// same sequence on every platform.
class Rng {
  public:
    explicit Rng(uint64_t seed) : s(seed ^ 0x9E3779B97F4A7C15ull) {}
    uint64_t next() {
        // The state itself only advances by a constant step; the mixing below works on the copy z
        // and never feeds back into it.
        uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in [lo, hi].
    int64_t range(int64_t lo, int64_t hi) { return lo + int64_t(next() % uint64_t(hi - lo + 1)); }

  private:
    uint64_t s;
};

class Writer {
  public:
    explicit Writer(std::size_t reserve) { out.reserve(reserve); }
    template <typename T>
    void put(T value) {
        // Going through the unsigned type of the same width makes the shifts well defined for
        // negative values and the byte order independent of the host: int16_t(-2) becomes 0xFFFE
        // and is written as FE, then FF.
        auto u = static_cast<std::make_unsigned_t<T>>(value);
        for (std::size_t i = 0; i < sizeof(T); ++i) out.push_back(char((u >> (8 * i)) & 0xFF));
    }
    void put_text(const std::string& s) { out += s; }
    std::string out;
};

// Material in units of a third of a pawn; the largest legal army stays below 127.
constexpr int MaterialUnits[PieceTypeNb] = {0, 3, 9, 9, 15, 27, 0, 0};
// A signed byte weight stops at 127, so the material signal is spread over ten neurons: 10 * 111 =
// 1110 of output per unit, or 3330 for a pawn of three units.
constexpr int MaterialCopies = 10;  // second-layer neurons that carry the material difference
constexpr int MaterialOutputWeight = 111;

// Weights are stored flat. The transformer's are grouped by feature (f * H + k), the later layers'
// by output neuron (i * inputs + j), which is also the order they are written in.
struct Parameters {
    std::vector<int16_t> ftBiases, ftWeights;
    std::vector<int32_t> b1, b2;
    std::vector<int8_t> w1, w2, w3;
    int32_t b3 = 0;
};

// The draws come in a fixed order, so adding, removing or moving one changes the values drawn
// after it for the same seed.
void fill_extreme(Parameters& p, Rng& rng) {
    for (auto& v : p.ftBiases) v = int16_t(rng.range(-32768, 32767));
    for (auto& v : p.ftWeights) v = int16_t(rng.range(-32768, 32767));
    for (auto& v : p.b1) v = int32_t(rng.range(-(1 << 20), 1 << 20));
    for (auto& v : p.b2) v = int32_t(rng.range(-(1 << 16), 1 << 16));
    for (auto& v : p.w1) v = int8_t(rng.range(-128, 127));
    for (auto& v : p.w2) v = int8_t(rng.range(-128, 127));
    for (auto& v : p.w3) v = int8_t(rng.range(-128, 127));
    p.b3 = int32_t(rng.range(-(1 << 20), 1 << 20));
}

// Expects the vectors already sized and zero-filled: slot 0 is written only for a perspective's
// own pieces, and its other weights must stay zero.
void fill_playable(Parameters& p, Rng& rng) {
    constexpr IndexType H = HalfDimensions;
    for (IndexType k = 0; k < H; ++k) p.ftBiases[k] = int16_t(k == 0 ? 0 : rng.range(0, 40));
    for (IndexType f = 0; f < FeatureCount; ++f)
        for (IndexType k = 1; k < H; ++k) p.ftWeights[f * H + k] = int16_t(rng.range(-6, 6));

    // Slot 0 of each perspective counts its own material.
    for (IndexType ksq = 0; ksq < SquareCount; ++ksq)
        for (PieceType pt = Pawn; pt <= Queen; ++pt)
            for (IndexType s = 0; s < SquareCount; ++s) {
                // The weight is the same for every king square, so the count in slot 0 does not
                // change when the king moves.
                IndexType f = ksq * PieceSquareEnd + kpp_board_index[White][make_piece(White, pt)] + s;
                p.ftWeights[f * H] = int16_t(MaterialUnits[pt]);
            }

    for (IndexType i = 0; i < Hidden1; ++i) {
        p.b1[i] = int32_t(rng.range(-1000, 3000));
        // Inputs 0 and H are the two material counts; only neuron 0 may see them.
        for (IndexType j = 0; j < TransformedDimensions; ++j)
            p.w1[i * TransformedDimensions + j] = (j == 0 || j == H) ? 0 : int8_t(rng.range(-12, 12));
    }
    // Neuron 0: 64 + own material - opponent material (both in units), clipped.
    p.w1[0] = 64;
    p.w1[H] = -64;
    // The layer's sum is shifted right by WeightScaleBits, so the offset of 64 is stored shifted
    // left by as much. It centres level material, leaving room for a deficit above the clamp at
    // zero.
    p.b1[0] = 64 << WeightScaleBits;
    // The loop above gave neuron 0 random weights like the rest; clearing them leaves material as
    // its only input.
    for (IndexType j = 1; j < TransformedDimensions; ++j)
        if (j != H) p.w1[j] = 0;

    // The first MaterialCopies neurons repeat neuron 0 of the layer before; the others ignore it
    // and mix the remaining, random ones.
    for (IndexType i = 0; i < Hidden2; ++i) {
        bool copy = i < MaterialCopies;
        p.b2[i] = copy ? 0 : int32_t(rng.range(-500, 1500));
        for (IndexType j = 0; j < Hidden1; ++j)
            p.w2[i * Hidden1 + j] = copy ? int8_t(j == 0 ? 64 : 0) : int8_t(j == 0 ? 0 : rng.range(-16, 16));
    }

    // Cancels the offset of 64 that each copy carries. Level material gives 10 * 64 * 111 - 71040
    // = 0; a rook (15 units) ahead gives 10 * 79 * 111 - 71040 = 16650, which is 15 * 1110.
    int32_t bias = 0;
    for (IndexType j = 0; j < Hidden2; ++j) {
        bool copy = j < MaterialCopies;
        p.w3[j] = copy ? int8_t(MaterialOutputWeight) : int8_t(rng.range(-4, 4));
        if (copy) bias -= 64 * MaterialOutputWeight;
    }
    p.b3 = bias;
}

}  // namespace

// Must follow the fields that make() writes; a field added there needs its bytes here.
std::size_t file_size(std::size_t descriptionLength) {
    return 3 * 4 + descriptionLength                                       // header
           + 4 + 2 * HalfDimensions + 2 * std::size_t(HalfDimensions) * FeatureCount  // transformer
           + 4 + 4 * Hidden1 + Hidden1 * TransformedDimensions                // layer 1
           + 4 * Hidden2 + Hidden2 * Hidden1                                 // layer 2
           + 4 + Hidden2;                                                    // output
}

std::string make(uint64_t seed, Range range) {
    Parameters p;
    p.ftBiases.resize(HalfDimensions);
    p.ftWeights.resize(std::size_t(HalfDimensions) * FeatureCount);
    p.b1.resize(Hidden1);
    p.w1.resize(Hidden1 * TransformedDimensions);
    p.b2.resize(Hidden2);
    p.w2.resize(Hidden2 * Hidden1);
    p.w3.resize(Hidden2);

    Rng rng(seed);
    if (range == Range::Extreme)
        fill_extreme(p, rng);
    else
        fill_playable(p, rng);

    const std::string description = std::string("Vorel test network (") +
                                    (range == Range::Extreme ? "extreme" : "playable") + ", seed " +
                                    std::to_string(seed) + "): HalfKP 41024 -> 2x256 -> 32 -> 32 -> 1";

    Writer w(file_size(description.size()));
    w.put<uint32_t>(Version);
    w.put<uint32_t>(FileHash);
    w.put<uint32_t>(uint32_t(description.size()));
    w.put_text(description);

    w.put<uint32_t>(TransformerHash);
    for (int16_t v : p.ftBiases) w.put(v);
    for (int16_t v : p.ftWeights) w.put(v);

    w.put<uint32_t>(NetworkHash);
    for (int32_t v : p.b1) w.put(v);
    for (int8_t v : p.w1) w.put(v);
    for (int32_t v : p.b2) w.put(v);
    for (int8_t v : p.w2) w.put(v);
    // The output layer keeps the order of the others, bias before weights.
    w.put(p.b3);
    for (int8_t v : p.w3) w.put(v);
    // The string is a member of w, not a local, so without the move it would be copied.
    return std::move(w.out);
}

std::string make_kb(uint64_t seed, Range range, const std::string& description) {
    Rng rng(seed);
    const bool extreme = range == Range::Extreme;
    Writer w(2 * (Kb::FeatureCount + 9) * Kb::HalfDims + description.size() + 64);
    for (uint32_t v : {Kb::FileMagic, Kb::FileVersion, Kb::KingBuckets, Kb::HalfDims, Kb::OutputBuckets,
                       uint32_t(description.size())})
        w.put(v);
    w.put_text(description);
    // Either branch uses exactly one draw per value; the extreme one keeps the low 16 bits.
    auto i16 = [&](int64_t lo, int64_t hi) { return int16_t(extreme ? int16_t(rng.next()) : rng.range(lo, hi)); };
    for (IndexType k = 0; k < Kb::HalfDims; ++k) w.put(i16(0, 40));
    // Features run in planes of 64 squares within each king bucket, the first six planes being own
    // pieces: offset 383 is still in plane 5, 384 starts plane 6.
    for (IndexType f = 0; f < Kb::FeatureCount; ++f) {
        // Own pieces raise the first half of the sums, the opponent's the second.
        const bool own = (f % Kb::PieceSquares) / 64 < 6;
        for (IndexType k = 0; k < Kb::HalfDims; ++k) {
            // The lift applies when half and owner match: own pieces draw from -2 to 10 in the
            // first half and -6 to 6 in the second, the opponent's the other way round.
            const int64_t lift = (k < Kb::HalfDims / 2) == own ? 4 : 0;
            w.put(i16(lift - 6, lift + 6));
        }
    }
    for (IndexType i = 0; i < Kb::OutputBuckets * 2 * Kb::HalfDims; ++i) {
        const IndexType quarter = i % (2 * Kb::HalfDims) / (Kb::HalfDims / 2);
        const int64_t lift = quarter == 0 ? 8 : quarter == 3 ? -8 : 0;
        w.put(i16(lift - 30, lift + 30));
    }
    // Unlike in make(), these biases come after their weights, as one 32-bit value per output
    // bucket.
    for (IndexType b = 0; b < Kb::OutputBuckets; ++b) w.put(extreme ? int32_t(rng.next()) : int32_t(rng.range(-1000, 1000)));
    return w.out;
}

}  // namespace Eval::NNUE::TestNetwork

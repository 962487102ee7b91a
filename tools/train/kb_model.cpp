/*
 * Scores boards with the king-bucketed float model, and turns that model into the integer network
 * file and back. Model keeps a row per bucketed feature plus a shared factor; the float pass adds
 * the two, while QuantNet's constructor folds them into one integer row. load_network splits the
 * stored rows again, so it and file_bytes must agree on field order and scales. QuantNet::evaluate
 * repeats Model::evaluate in integer arithmetic on the folded rows.
 */
#include "train/kb_model.h"

#include <algorithm>
#include <cmath>
#include <fstream>

#include "train/averaging.h"
#include "train/bytes.h"

namespace NetTrain::Kb {

namespace {

const uint32_t CheckpointMagic = 0x3143'4B56u;  // "VKC1"
const uint32_t FileVersion = 1;

// Both accumulators from the float parameters, the side to move's first.
void accumulators(const Model& m, const int board[64], int stm, float acc[2][HalfDims], int& pieces) {
    int feats[2][MaxActive];
    pieces = active_features(board, feats);
    for (int p = 0; p < 2; ++p) {
        // Slot 0 goes to the side to move: with stm 1, Black's sum lands in acc[0] and White's in
        // acc[1]. The output weights are laid out in that order.
        float* a = acc[p == stm ? 0 : 1];
        std::copy(m.ftB.begin(), m.ftB.end(), a);
        for (int i = 0; i < pieces; ++i) {
            const float* row = &m.ftW[size_t(feats[p][i]) * HalfDims];
            const float* shared = &m.ftW[size_t(shared_of(feats[p][i])) * HalfDims];
            for (int k = 0; k < HalfDims; ++k) a[k] += row[k] + shared[k];
        }
    }
}

}  // namespace

Model::Model()
    : ftW(size_t(TrainingRows) * HalfDims), ftB(HalfDims), outW(size_t(OutputBuckets) * 2 * HalfDims),
      outB(OutputBuckets) {}

void Model::init(uint64_t seed) {
    // The | 1 keeps the generator's state nonzero; a state of 0 would stay 0 and return lo on each
    // draw. Seed 0 starts from state 1.
    Rng r{seed * 0x9E3779B97F4A7C15ULL | 1};
    // The bucketed rows start at zero: the shared factors carry the start.
    for (size_t i = 0; i < ftW.size(); ++i)
        ftW[i] = i >= size_t(FeatureCount) * HalfDims ? r.uniform(-0.1f, 0.1f) : 0.0f;
    for (float& b : ftB) b = r.uniform(0.0f, 0.3f);
    const float a = 1.0f / std::sqrt(float(2 * HalfDims));
    for (float& w : outW) w = r.uniform(-a, a);
    std::fill(outB.begin(), outB.end(), 0.0f);
}

// A row and its shared factor are each held within 3.75, so their sum stays within 7.5. Exported,
// that is at most 953 per row, and 32 rows plus a bias of 476 reach 30972, inside int16's 32767.
void Model::clip() {
    for (float& x : ftW) x = clip_transformer(x);
    clip_dense();
}

void Model::clip_dense() {
    for (float& x : ftB) x = clip_transformer(x);
    for (float& x : outW) x = std::clamp(x, -OutputWeightLimit, OutputWeightLimit);
}

float Model::evaluate(const int board[64], int stm) const {
    float acc[2][HalfDims];
    int pieces;
    accumulators(*this, board, stm, acc, pieces);
    const int b = output_bucket(pieces);
    const float* w = &outW[size_t(b) * 2 * HalfDims];
    float y = outB[size_t(b)];
    for (int p = 0; p < 2; ++p)
        for (int k = 0; k < HalfDims; ++k) {
            const float x = clamp01(acc[p][k]);
            y += w[p * HalfDims + k] * x * x;
        }
    return y * 508.0f;
}

bool Model::save(const std::string& path) const { return save_checkpoint(*this, CheckpointMagic, path); }

bool Model::load(const std::string& path) { return load_checkpoint(*this, CheckpointMagic, path); }

bool Model::load_network(const std::string& path) {
    const std::string bytes = file_contents(path);
    Reader r{bytes};
    uint32_t magic, version, buckets, half, outputs, descSize;
    // The tests run left to right, so no field is compared before it has been read. descSize is
    // held against the bytes left instead of being added to pos, so a huge length cannot wrap
    // around.
    if (!r.get(magic) || !r.get(version) || !r.get(buckets) || !r.get(half) || !r.get(outputs) ||
        !r.get(descSize) || magic != FileMagic || version != FileVersion || buckets != KingBuckets ||
        half != HalfDims || outputs != OutputBuckets || descSize > bytes.size() - r.pos)
        return false;
    r.pos += descSize;
    // Only the bucketed rows are stored; the shared factors are rebuilt below. Values go straight
    // into the model, so a false return here can leave it partly overwritten.
    if (!r.get<int16_t>(ftB.data(), ftB.size(), 127) ||
        !r.get<int16_t>(ftW.data(), size_t(FeatureCount) * HalfDims, 127) ||
        !r.get<int16_t>(outW.data(), outW.size(), 64) || !r.get<int32_t>(outB.data(), outB.size(), 127 * 64) ||
        r.pos != bytes.size())
        return false;
    // Bucket values 0.1, 0.2, 0.3 and 0.6 give a shared factor of 0.3 and rests of -0.2, -0.1, 0
    // and 0.3. The mean must be complete before the subtraction changes the rows it is taken from.
    for (int v = 0; v < PieceSquares; ++v) {
        float* shared = &ftW[size_t(FeatureCount + v) * HalfDims];
        std::fill(shared, shared + HalfDims, 0.0f);
        for (int b = 0; b < KingBuckets; ++b)
            for (int j = 0; j < HalfDims; ++j) shared[j] += ftW[size_t(b * PieceSquares + v) * HalfDims + size_t(j)] / KingBuckets;
        for (int b = 0; b < KingBuckets; ++b)
            for (int j = 0; j < HalfDims; ++j) ftW[size_t(b * PieceSquares + v) * HalfDims + size_t(j)] -= shared[j];
    }
    clip();
    return true;
}

bool is_network_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    uint32_t magic = 0;
    f.read(reinterpret_cast<char*>(&magic), 4);
    return f && magic == FileMagic;
}

bool mean_of_networks(const std::vector<std::string>& paths, Model& mean, std::string& error) {
    return mean_of_network_files(paths, mean, error);
}

QuantNet::QuantNet(const Model& m)
    : ftB(HalfDims), ftW(size_t(FeatureCount) * HalfDims), outW(m.outW.size()), outB(OutputBuckets) {
    for (size_t i = 0; i < ftB.size(); ++i) ftB[i] = round_to<int16_t>(m.ftB[i] * 127, -32767, 32767);
    for (int f = 0; f < FeatureCount; ++f)
        for (int k = 0; k < HalfDims; ++k) {
            const size_t i = size_t(f) * HalfDims + size_t(k);
            // The parts are added before rounding, so each weight is rounded once: 0.004 + 0.004
            // gives 1.016 and so 1, where rounding each alone would give 1 + 1 = 2.
            const float w = m.ftW[i] + m.ftW[size_t(shared_of(f)) * HalfDims + size_t(k)];
            ftW[i] = round_to<int16_t>(w * 127, -32767, 32767);
        }
    // Stored as int16 but held within 127, because evaluate narrows activation times weight to 16
    // bits: 127 * 127 = 16129 fits.
    for (size_t i = 0; i < outW.size(); ++i) outW[i] = round_to<int16_t>(m.outW[i] * 64, -127, 127);
    for (int b = 0; b < OutputBuckets; ++b) outB[size_t(b)] = round_to<int32_t>(m.outB[size_t(b)] * 127 * 64, -2.0e9f, 2.0e9f);
}

int QuantNet::evaluate(const int board[64], int stm) const {
    int feats[2][MaxActive];
    const int n = active_features(board, feats);
    // Sums in 32 bits wrapping like the engine's: with weights clipped on
    // export they never do (1024 * 127^2 * 127 < 2^31).
    uint32_t sum = 0;
    const int16_t* w = &outW[size_t(output_bucket(n)) * 2 * HalfDims];
    for (int p = 0; p < 2; ++p) {
        int16_t acc[HalfDims];
        std::copy(ftB.begin(), ftB.end(), acc);
        for (int i = 0; i < n; ++i) {
            const int16_t* row = &ftW[size_t(feats[p][i]) * HalfDims];
            for (int k = 0; k < HalfDims; ++k) acc[k] = int16_t(acc[k] + row[k]);
        }
        const int16_t* half = w + (p == stm ? 0 : HalfDims);
        for (int k = 0; k < HalfDims; ++k) {
            const int c = std::clamp(int(acc[k]), 0, 127);
            sum += uint32_t(int32_t(int16_t(c * half[k])) * c);
        }
    }
    // The squared activation carries a factor of 127 too many, which the first division removes
    // before the bias is added. An activation of 127 with weight 64 sums to 1032256, then 8128,
    // then 508. The cast back to signed must precede the division, or a negative sum would divide
    // as a huge one.
    return (int32_t(sum) / 127 + outB[size_t(output_bucket(n))]) / 16;
}

std::string QuantNet::file_bytes(const std::string& description) const {
    std::string out;
    out.reserve(ftW.size() * 2 + 64 * 1024);
    for (uint32_t v : {FileMagic, FileVersion, uint32_t(KingBuckets), uint32_t(HalfDims), uint32_t(OutputBuckets),
                       uint32_t(description.size())})
        put<uint32_t>(out, v);
    out += description;
    for (int16_t v : ftB) put(out, v);
    for (int16_t v : ftW) put(out, v);
    for (int16_t v : outW) put(out, v);
    for (int32_t v : outB) put(out, v);
    return out;
}

}  // namespace NetTrain::Kb

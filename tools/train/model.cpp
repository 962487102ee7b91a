/*
 * Holds the HalfKP network's float parameters, scores boards with them, repairs hidden neurons
 * that have gone constant, and converts the model to and from the integer network file. Feature
 * rows and their shared factors stay separate in Model and are summed by transformer_output;
 * QuantNet's constructor adds them for good, and load_network splits them again. The dense layers
 * share one weight layout, a run of input weights per neuron, which input_sum, revive and
 * QuantNet::evaluate index alike. file_bytes and load_network must keep the same section order and
 * scales.
 */
#include "train/model.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

#include "train/averaging.h"
#include "train/bytes.h"

namespace NetTrain {

namespace {

const uint32_t CheckpointMagic = 0x564E5431;  // "VNT1"

// The network file's header and section hashes.
const uint32_t FileVersion = 0x7AF32F16u, NetworkHash = 0x3E5AA6EEu;
// These are fixed marks compared for equality; nothing here computes them from the parameters, so
// a match tells the layout and not that the values are intact.
const uint32_t TransformerHash = 0x5D69D7B8u, DenseHash = 0x63337156u;

}  // namespace

Model::Model()
    : ftW(size_t(TrainingRows) * HalfDims), ftB(HalfDims), l1W(L1 * 2 * HalfDims), l1B(L1), l2W(L2 * L1), l2B(L2),
      outW(L2), outB(1) {}

void Model::init(uint64_t seed) {
    // Forced odd because the xorshift generator never leaves a state of 0.
    Rng r{seed * 0x9E3779B97F4A7C15ULL | 1};
    // The king-specific rows start at zero: the shared factors carry the start.
    for (size_t i = 0; i < ftW.size(); ++i)
        ftW[i] = i >= size_t(FeatureCount) * HalfDims ? r.uniform(-0.05f, 0.05f) : 0.0f;
    // Biases start inside the open range 0..1, where the training pass lets a gradient through the
    // clamp.
    for (float& b : ftB) b = r.uniform(0.2f, 0.6f);
    // The range shrinks with the square root of the input count, so the spread of a sum does not
    // grow with the layer's width. a2 serves both the second hidden layer and the output.
    float a1 = 1.0f / std::sqrt(float(2 * HalfDims)), a2 = 1.0f / std::sqrt(float(L1));
    for (float& w : l1W) w = r.uniform(-a1, a1);
    for (float& b : l1B) b = r.uniform(0.0f, 0.5f);
    for (float& w : l2W) w = r.uniform(-a2, a2);
    for (float& b : l2B) b = r.uniform(0.0f, 0.5f);
    for (float& w : outW) w = r.uniform(-a2, a2);
    outB[0] = 0;
}

void Model::clip() {
    for (float& x : ftW) x = clip_transformer(x);
    clip_dense();
}

// Leaves the rows in ftW alone, so it is the cheap half of clip. The biases l1B, l2B and outB have
// no limit here; the export bounds them when it converts to 32 bits.
void Model::clip_dense() {
    auto c = [](std::vector<float>& v, float lim) {
        for (float& x : v) x = std::min(std::max(x, -lim), lim);
    };
    for (float& x : ftB) x = clip_transformer(x);
    c(l1W, HiddenWeightLimit);
    c(l2W, HiddenWeightLimit);
    c(outW, HiddenWeightLimit);
}

namespace {

// The transformer's clipped output for the side to move first, then the other.
void transformer_output(const Model& m, const int board[64], int stm, float* x) {
    int feats[2][MaxActive];
    int n = active_features(board, feats);
    for (int p = 0; p < 2; ++p) {
        // Each perspective is summed in place in its half of x, the side to move's half first, as
        // the first hidden layer's weights expect.
        float* acc = x + (p == stm ? 0 : HalfDims);
        for (int k = 0; k < HalfDims; ++k) acc[k] = m.ftB[k];
        for (int i = 0; i < n; ++i) {
            const float* row = &m.ftW[size_t(feats[p][i]) * HalfDims];
            const float* shared = &m.ftW[size_t(virtual_of(feats[p][i])) * HalfDims];
            for (int k = 0; k < HalfDims; ++k) acc[k] += row[k] + shared[k];
        }
        // The clamp must wait for the last row: 0.9 + 0.4 - 0.5 ends at 0.8, while clamping on the
        // way would give 0.5.
        for (int k = 0; k < HalfDims; ++k) acc[k] = clamp01(acc[k]);
    }
}

// The input sum of neuron i of a dense layer over the inputs in.
float input_sum(const std::vector<float>& w, const std::vector<float>& b, int inputs, const float* in, int i) {
    float sum = b[size_t(i)];
    for (int j = 0; j < inputs; ++j) sum += w[size_t(i * inputs + j)] * in[j];
    return sum;
}

}  // namespace

float Model::evaluate(const int board[64], int stm) const {
    float x[2 * HalfDims];
    transformer_output(*this, board, stm, x);
    float h1[L1], h2[L2];
    for (int i = 0; i < L1; ++i) h1[i] = clamp01(input_sum(l1W, l1B, 2 * HalfDims, x, i));
    for (int i = 0; i < L2; ++i) h2[i] = clamp01(input_sum(l2W, l2B, L1, h1, i));
    // The output is treated as a layer with the single neuron 0 and is not clamped, so the score
    // can take either sign.
    return input_sum(outW, outB, L2, h2, 0) * ValueScale;
}

Model::Revived Model::revive(const std::vector<Record>& samples, uint64_t seed) {
    Revived count;
    Rng r{seed * 0x9E3779B97F4A7C15ULL | 1};
    std::vector<float> x(samples.size() * 2 * HalfDims);
    size_t n = 0;
    for (const Record& rec : samples) {
        int board[64];
        // n advances only for a record that unpacks, so the usable samples fill the first n blocks
        // of x without gaps.
        if (unpack_board(rec, board)) transformer_output(*this, board, rec.stm, &x[n++ * 2 * HalfDims]);
    }
    // Without samples the constancy tests below would hold for every neuron, and the whole layer
    // would be replaced.
    if (n == 0) return count;
    std::vector<float> h1(n * L1);
    // One layer: finds its constant neurons and folds them into the next layer
    // (nextW[k * width + i] is the weight from neuron i to next neuron k). Each
    // is then made a copy of a live neuron, the live ones with the most weight
    // on the next layer first, with every outgoing weight of the original
    // split at random between the two: the sum is unchanged, and the two
    // copies take different gradients and grow apart. z(s, i) is neuron i's
    // input sum on sample s.
    auto layer = [&](int width, int inputs, std::vector<float>& w, std::vector<float>& b, std::vector<float>& nextW,
                     std::vector<float>& nextB, const float* in, int& zero, int& one) {
        // Captures the weights by reference, so a call after they change gives the new sums.
        auto z = [&](size_t s, int i) { return input_sum(w, b, inputs, in + s * size_t(inputs), i); };
        const int nextWidth = int(nextB.size());
        std::vector<int> constant, live;
        for (int i = 0; i < width; ++i) {
            // Constant means clamped to the same end on every sample: all sums at or below 0, or
            // all at or above 1. The scan stops once both are ruled out.
            bool allZero = true, allOne = true;
            for (size_t s = 0; s < n && (allZero || allOne); ++s) {
                const float v = z(s, i);
                allZero &= v <= 0, allOne &= v >= 1;
            }
            if (!allZero && !allOne) {
                live.push_back(i);
                continue;
            }
            constant.push_back(i);
            ++(allZero ? zero : one);
            for (int k = 0; k < nextWidth; ++k) {
                // A neuron stuck at 1 adds its weight to each sum, so the weight moves into the
                // bias: weight 0.3 and bias 0.1 become 0 and 0.4. One stuck at 0 adds nothing.
                // Either way the next layer's sums on these samples stay the same.
                float& out = nextW[size_t(k * width + i)];
                if (allOne) nextB[size_t(k)] += out;
                out = 0;
            }
        }
        auto weight = [&](int i) {
            float sum = 0;
            for (int k = 0; k < nextWidth; ++k) sum += std::fabs(nextW[size_t(k * width + i)]);
            return sum;
        };
        // The stable sort keeps neurons of equal weight in index order, so the choice of sources
        // is repeatable.
        std::stable_sort(live.begin(), live.end(), [&](int a, int c) { return weight(a) > weight(c); });
        for (size_t d = 0; d < constant.size(); ++d) {
            const int to = constant[d];
            if (live.empty()) {  // nothing to copy: random weights, mid-range on the samples
                const float a = 1.0f / std::sqrt(float(inputs));
                for (int j = 0; j < inputs; ++j) w[size_t(to * inputs + j)] = r.uniform(-a, a);
                // The bias is cleared first so that z yields the bare weighted sum. A mean of 1.7
                // then gives a bias of -1.2, which centres the input sum on 0.5. The outgoing
                // weights remain 0 from the folding, so the network's output does not move yet.
                b[size_t(to)] = 0;
                double mean = 0;
                for (size_t s = 0; s < n; ++s) mean += z(s, to);
                b[size_t(to)] = 0.5f - float(mean / double(n));
                continue;
            }
            // Wraps round when there are more constant neurons than live ones. A source used again
            // splits what it has left, which still preserves the sum.
            const int from = live[d % live.size()];
            std::copy_n(&w[size_t(from * inputs)], inputs, &w[size_t(to * inputs)]);
            b[size_t(to)] = b[size_t(from)];
            for (int k = 0; k < nextWidth; ++k) {
                float& original = nextW[size_t(k * width + from)];
                // The share is drawn anew for each next neuron. A weight of 0.8 with a draw of
                // 0.25 becomes 0.2 on the copy and 0.6 on the original.
                const float part = original * r.uniform(0.25f, 0.75f);
                nextW[size_t(k * width + to)] = part;
                original -= part;
            }
        }
    };
    layer(L1, 2 * HalfDims, l1W, l1B, l2W, l2B, x.data(), count.l1Zero, count.l1One);
    // Computed only now, because the first call rewrote neurons of this layer; the second layer
    // must be judged on the outputs it will really receive.
    for (size_t s = 0; s < n; ++s)
        for (int i = 0; i < L1; ++i)
            h1[s * L1 + size_t(i)] = clamp01(input_sum(l1W, l1B, 2 * HalfDims, &x[s * 2 * HalfDims], i));
    layer(L2, L1, l2W, l2B, outW, outB, h1.data(), count.l2Zero, count.l2One);
    // Only dense parameters were changed, so the transformer rows need no pass.
    clip_dense();
    return count;
}

bool Model::save(const std::string& path) const { return save_checkpoint(*this, CheckpointMagic, path); }

bool Model::load(const std::string& path) { return load_checkpoint(*this, CheckpointMagic, path); }

// Expects the order written by file_bytes, with biases ahead of weights in each dense layer.
// Parameters are filled while the file is being checked, so a false return can leave the model
// partly overwritten.
bool Model::load_network(const std::string& path) {
    const std::string bytes = file_contents(path);
    Reader r{bytes};
    uint32_t version, hash, descSize, section;
    if (!r.get(version) || !r.get(hash) || !r.get(descSize) || version != FileVersion || hash != NetworkHash ||
        descSize > bytes.size() - r.pos)
        return false;
    r.pos += descSize;
    // Dividing by the scale restores the floats: a stored weight of 32 is 0.5 and a stored dense
    // bias of 8128 is 1.0. The closing test on pos rejects a file with bytes left over.
    if (!r.get(section) || section != TransformerHash || !r.get<int16_t>(ftB.data(), ftB.size(), 127) ||
        !r.get<int16_t>(ftW.data(), size_t(FeatureCount) * HalfDims, 127) || !r.get(section) ||
        section != DenseHash || !r.get<int32_t>(l1B.data(), l1B.size(), 127 * 64) ||
        !r.get<int8_t>(l1W.data(), l1W.size(), 64) || !r.get<int32_t>(l2B.data(), l2B.size(), 127 * 64) ||
        !r.get<int8_t>(l2W.data(), l2W.size(), 64) || !r.get<int32_t>(outB.data(), 1, 127 * 64) ||
        !r.get<int8_t>(outW.data(), outW.size(), 64) || r.pos != bytes.size())
        return false;
    // Shared factor = mean of the feature's rows over the king squares; each
    // row keeps the rest.
    for (int v = 0; v < VirtualCount; ++v) {
        float* shared = &ftW[size_t(FeatureCount + v) * HalfDims];
        std::fill(shared, shared + HalfDims, 0.0f);
        // The 64 rows that share factor v lie 641 apart, one per king square. All of them are read
        // before the next loop subtracts the mean.
        for (int k = 0; k < 64; ++k)
            for (int j = 0; j < HalfDims; ++j) shared[j] += ftW[size_t(k * 641 + v) * HalfDims + size_t(j)] / 64;
        for (int k = 0; k < 64; ++k)
            for (int j = 0; j < HalfDims; ++j) ftW[size_t(k * 641 + v) * HalfDims + size_t(j)] -= shared[j];
    }
    // Comes after the split because the limit applies to the shared factor and the rest
    // separately, and both have just changed.
    clip();
    return true;
}

std::string file_contents(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    // A file that does not open ends the iteration at once and yields an empty string, on which
    // either format's load_network fails at its first read.
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

bool mean_of_networks(const std::vector<std::string>& paths, Model& mean, std::string& error) {
    return mean_of_network_files(paths, mean, error);
}

QuantNet::QuantNet(const Model& m)
    : ftB(HalfDims), ftW(size_t(FeatureCount) * HalfDims), l1B(L1), l2B(L2), l1W(m.l1W.size()), l2W(m.l2W.size()), outW(L2) {
    for (size_t i = 0; i < ftB.size(); ++i) ftB[i] = round_to<int16_t>(m.ftB[i] * 127, -32767, 32767);
    for (int f = 0; f < FeatureCount; ++f)
        for (int k = 0; k < HalfDims; ++k) {
            size_t i = size_t(f) * HalfDims + size_t(k);
            // Summed before rounding, so each exported weight carries one rounding error and not
            // two.
            float w = m.ftW[i] + m.ftW[size_t(virtual_of(f)) * HalfDims + size_t(k)];
            ftW[i] = round_to<int16_t>(w * 127, -32767, 32767);
        }
    for (size_t i = 0; i < l1W.size(); ++i) l1W[i] = round_to<int8_t>(m.l1W[i] * 64, -127, 127);
    for (size_t i = 0; i < l2W.size(); ++i) l2W[i] = round_to<int8_t>(m.l2W[i] * 64, -127, 127);
    for (size_t i = 0; i < outW.size(); ++i) outW[i] = round_to<int8_t>(m.outW[i] * 64, -127, 127);
    // Just below int32's largest value, 2147483647, so the conversion after the clamp cannot
    // overflow.
    const float big = 2.0e9f;
    for (int i = 0; i < L1; ++i) l1B[i] = round_to<int32_t>(m.l1B[i] * 127 * 64, -big, big);
    for (int i = 0; i < L2; ++i) l2B[i] = round_to<int32_t>(m.l2B[i] * 127 * 64, -big, big);
    outB = round_to<int32_t>(m.outB[0] * 127 * 64, -big, big);
}

int QuantNet::evaluate(const int board[64], int stm) const {
    int feats[2][MaxActive];
    int n = active_features(board, feats);
    uint8_t x[2 * HalfDims];
    for (int p = 0; p < 2; ++p) {
        int16_t acc[HalfDims];
        for (int k = 0; k < HalfDims; ++k) acc[k] = ftB[k];
        for (int i = 0; i < n; ++i) {
            const int16_t* row = &ftW[size_t(feats[p][i]) * HalfDims];
            for (int k = 0; k < HalfDims; ++k) acc[k] = int16_t(acc[k] + row[k]);  // 16-bit like the engine
        }
        uint8_t* out = x + (p == stm ? 0 : HalfDims);
        // The clamp comes before the narrowing; 300 cast directly to 8 bits would become 44
        // instead of 127.
        for (int k = 0; k < HalfDims; ++k) out[k] = uint8_t(std::min(std::max(int(acc[k]), 0), 127));
    }
    int h1[L1], h2[L2];
    for (int i = 0; i < L1; ++i) {
        int32_t s = l1B[i];
        for (int j = 0; j < 2 * HalfDims; ++j) s += int32_t(l1W[i * 2 * HalfDims + j]) * x[j];
        // Weights carry a scale of 64 and activations 127, so the shift by 6 returns the sum to
        // activation units: 64 * 127 = 8128 gives 127, and 4000 gives 62. The training view's
        // floor matches this rounding down.
        h1[i] = std::min(std::max(s >> 6, 0), 127);  // negative sums clamp to 0 whichever way they round
    }
    for (int i = 0; i < L2; ++i) {
        int32_t s = l2B[i];
        for (int j = 0; j < L1; ++j) s += int32_t(l2W[i * L1 + j]) * h1[j];
        h2[i] = std::min(std::max(s >> 6, 0), 127);
    }
    int32_t out = outB;
    for (int j = 0; j < L2; ++j) out += int32_t(outW[j]) * h2[j];
    // No shift here: the sum is still in units of 127 * 64, so a float output of 1.0 is 8128 and
    // scores 508. The division truncates toward zero.
    return out / 16;
}

std::string QuantNet::file_bytes(const std::string& description) const {
    std::string out;
    out.reserve(ftW.size() * 2 + 64 * 1024);
    put<uint32_t>(out, FileVersion);
    put<uint32_t>(out, NetworkHash);
    // The length precedes the text because load_network uses it to skip the description.
    put<uint32_t>(out, uint32_t(description.size()));
    out += description;
    put<uint32_t>(out, TransformerHash);
    for (int16_t v : ftB) put(out, v);
    for (int16_t v : ftW) put(out, v);
    put<uint32_t>(out, DenseHash);
    // put writes as many bytes as the element type has, so the loop variables' types fix the field
    // widths: four bytes per bias, one per dense weight.
    for (int32_t v : l1B) put(out, v);
    for (int8_t v : l1W) put(out, v);
    for (int32_t v : l2B) put(out, v);
    for (int8_t v : l2W) put(out, v);
    put(out, outB);
    for (int8_t v : outW) put(out, v);
    return out;
}

}  // namespace NetTrain

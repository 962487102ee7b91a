// train: fits the HalfKP network to datagen's records and writes network files.
//
// The target of a position blends the search score with the game result in
// win-probability space: t = lambda * sigmoid(score / K) + (1 - lambda) * (result + 1) / 2,
// and the loss is the squared difference to sigmoid(prediction / K). Adam,
// with lazy (touched rows only) updates of the transformer, which is what
// makes a 10-million-weight first layer cheap on a CPU: a position touches
// about 60 of its 41024 rows. After every step the weights are clipped so
// that the quantised layers stay inside their integer types.
//
// usage: train --data FILE[,FILE...] --out DIR [--epochs N] [--batch N]
//              [--lr X] [--lr-decay X] [--lambda X] [--threads N]
//              [--val N] [--val-data FILE] [--resume CHECKPOINT] [--seed S]
//              [--max-positions N] [--king-lr X] [--scale K] [--qat-epochs N]
//              [--mirror 0|1] [--average N] [--power P] [--max-score S]
//              [--revive N]
// (--resume takes a checkpoint or a network file; --king-lr scales the learning rate of the king-specific transformer rows;
// --scale is K of the sigmoid, in internal units, default 400; the last
// --qat-epochs N epochs train through the quantised dense layers, see DenseView;
// --val-data takes the validation positions from a file of their own instead of
// from the shuffled training data, so that runs on different data compare;
// --mirror 1 trains every position on every other epoch reflected from the
// a-file to the h-file, which has the same value when castling no longer
// matters and gives the king-specific rows twice the positions; --average N
// also writes DIR/epochNN-avg.*, the mean of N snapshots taken evenly over the
// second half of the last epoch, which smooths out the noise of the last steps;
// --power P (1 to 4) trains on |prediction - target|^P instead of the square, P > 2
// weighing the large misses more; the validation loss stays the square, so
// runs with different powers compare; --max-score S leaves out the training
// positions whose search score is beyond S either way, the games already
// decided, so the steps go to the positions where they are not; --revive N
// looks at N training positions after --resume and starts again the hidden
// neurons that the clipping holds constant on all of them (Model::revive).)
// Every epoch writes DIR/epochNN.ckpt (float parameters, for --resume) and
// DIR/epochNN.nnue (the engine's network file), and prints the validation
// loss of both the float network and the quantised network's evaluations.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "train/model.h"
#include "train/record.h"

using namespace NetTrain;

namespace {

struct Options {
    std::vector<std::string> data;
    std::string out, resume, valData;
    int epochs = 20, batch = 16384, threads = 0, val = 20000, qatEpochs = 0, average = 0, maxScore = 0, revive = 0;
    bool mirror = false;
    float lr = 1e-3f, lrDecay = 0.9f, lambda = 0.75f, scale = 400.0f, kingLr = 1.0f, power = 2.0f;
    uint64_t seed = 1;
    long long maxPositions = 0;
};

inline float sigmoid(float x) { return 1.0f / (1.0f + std::exp(-x)); }
inline float clamp01(float x) { return std::min(std::max(x, 0.0f), 1.0f); }

struct Sample {
    int n, stm;  // n counts the shared factors too
    int feats[2][2 * MaxActive];
    float target;
};

bool decode(const Record& r, const Options& o, Sample& s, bool mirror = false) {
    int board[64];
    if (!unpack_board(r, board)) return false;
    if (mirror)
        for (int sq = 0; sq < 64; ++sq)
            if ((sq & 7) < 4) std::swap(board[sq], board[sq ^ 7]);
    int f[2][MaxActive];
    int n = active_features(board, f);
    for (int p = 0; p < 2; ++p)
        for (int i = 0; i < n; ++i) s.feats[p][i] = f[p][i], s.feats[p][n + i] = virtual_of(f[p][i]);
    s.n = 2 * n;
    s.stm = r.stm;
    s.target = o.lambda * sigmoid(float(r.score) / o.scale) + (1 - o.lambda) * (float(r.result) + 1) * 0.5f;
    return true;
}

// Gradients of the dense layers, one set per worker thread.
struct DenseGrad {
    std::vector<float> ftB, l1W, l1B, l2W, l2B, outW, outB;
    DenseGrad()
        : ftB(HalfDims), l1W(L1 * 2 * HalfDims), l1B(L1), l2W(L2 * L1), l2B(L2), outW(L2), outB(1) {}
    void zero() {
        for (std::vector<float>* v : {&ftB, &l1W, &l1B, &l2W, &l2B, &outW, &outB})
            std::fill(v->begin(), v->end(), 0.0f);
    }
};

// The dense layers as a pass sees them: the model's own weights, or in the
// quantisation-aware epochs the same weights rounded to the steps of the
// engine's integers, with the activations rounded (transformer) and floored
// (hidden layers) as the engine's integer arithmetic does. The gradient passes
// the rounding unchanged and lands on the float weights.
struct DenseView {
    const float *l1W, *l1B, *l2W, *l2B, *outW, *outB;
    bool quantised;
};

DenseView view_of(const Model& m) {
    return {m.l1W.data(), m.l1B.data(), m.l2W.data(), m.l2B.data(), m.outW.data(), m.outB.data(), false};
}

struct QuantisedDense {
    std::vector<float> l1W, l1B, l2W, l2B, outW, outB;
    DenseView refresh(const Model& m) {
        auto q = [](const std::vector<float>& from, std::vector<float>& to, float step) {
            to.resize(from.size());
            for (size_t i = 0; i < from.size(); ++i) to[i] = std::round(from[i] * step) / step;
        };
        q(m.l1W, l1W, 64), q(m.l2W, l2W, 64), q(m.outW, outW, 64);
        q(m.l1B, l1B, 127 * 64), q(m.l2B, l2B, 127 * 64), q(m.outB, outB, 127 * 64);
        return {l1W.data(), l1B.data(), l2W.data(), l2B.data(), outW.data(), outB.data(), true};
    }
};

inline float hidden_activation(float z, bool quantised) {
    return quantised ? std::min(std::max(std::floor(z * 127), 0.0f), 127.0f) / 127 : clamp01(z);
}

// Kept apart so that the compiler sees two distinct arrays and vectorises.
__attribute__((noinline)) void add_row(float* __restrict a, const float* __restrict row) {
    for (int k = 0; k < HalfDims; ++k) a[k] += row[k];
}

// Forward pass, and with grad set the backward pass: adds the dense gradients
// and writes the gradient of both accumulators to dAcc[2][256] (indexed by
// perspective). Returns the loss, |p - t|^power.
float forward_backward(const Model& model, const DenseView& m, const Sample& s, float scale, float power,
                       DenseGrad* g, float* dAcc) {
    float acc[2][HalfDims];
    for (int p = 0; p < 2; ++p) {
        float* a = acc[p];
        for (int k = 0; k < HalfDims; ++k) a[k] = model.ftB[k];
        for (int i = 0; i < s.n; ++i) add_row(a, &model.ftW[size_t(s.feats[p][i]) * HalfDims]);
    }
    float x[2 * HalfDims];
    const int us = s.stm, them = 1 - s.stm;
    for (int k = 0; k < HalfDims; ++k) x[k] = clamp01(acc[us][k]), x[HalfDims + k] = clamp01(acc[them][k]);
    if (m.quantised)
        for (float& v : x) v = std::round(v * 127) / 127;

    float z1[L1], h1[L1], z2[L2], h2[L2];
    for (int i = 0; i < L1; ++i) {
        const float* w = &m.l1W[size_t(i) * 2 * HalfDims];
        float sum = m.l1B[i];
        for (int j = 0; j < 2 * HalfDims; ++j) sum += w[j] * x[j];
        z1[i] = sum, h1[i] = hidden_activation(sum, m.quantised);
    }
    for (int i = 0; i < L2; ++i) {
        const float* w = &m.l2W[size_t(i) * L1];
        float sum = m.l2B[i];
        for (int j = 0; j < L1; ++j) sum += w[j] * h1[j];
        z2[i] = sum, h2[i] = hidden_activation(sum, m.quantised);
    }
    float y = m.outB[0];
    for (int j = 0; j < L2; ++j) y += m.outW[j] * h2[j];

    float p = sigmoid((y * ValueScale + float(Tempo)) / scale);
    const float diff = p - s.target, miss = std::fabs(diff);
    const float loss = power == 2.0f ? diff * diff : std::pow(miss, power);
    if (!g) return loss;

    const float dLoss = power == 2.0f ? 2 * diff : power * std::pow(miss, power - 1) * (diff < 0 ? -1.0f : 1.0f);
    float dy = dLoss * p * (1 - p) * ValueScale / scale;
    float dz2[L2], dz1[L1];
    g->outB[0] += dy;
    for (int j = 0; j < L2; ++j) {
        g->outW[j] += dy * h2[j];
        dz2[j] = (z2[j] > 0 && z2[j] < 1) ? dy * m.outW[j] : 0.0f;
    }
    std::fill(dz1, dz1 + L1, 0.0f);
    for (int i = 0; i < L2; ++i) {
        if (dz2[i] == 0) continue;
        g->l2B[i] += dz2[i];
        const float* w = &m.l2W[size_t(i) * L1];
        float* gw = &g->l2W[size_t(i) * L1];
        for (int j = 0; j < L1; ++j) gw[j] += dz2[i] * h1[j], dz1[j] += dz2[i] * w[j];
    }
    float dx[2 * HalfDims];
    std::fill(dx, dx + 2 * HalfDims, 0.0f);
    for (int i = 0; i < L1; ++i) {
        float d = (z1[i] > 0 && z1[i] < 1) ? dz1[i] : 0.0f;
        if (d == 0) continue;
        g->l1B[i] += d;
        const float* w = &m.l1W[size_t(i) * 2 * HalfDims];
        float* gw = &g->l1W[size_t(i) * 2 * HalfDims];
        for (int j = 0; j < 2 * HalfDims; ++j) gw[j] += d * x[j], dx[j] += d * w[j];
    }
    for (int k = 0; k < HalfDims; ++k) {
        float du = (acc[us][k] > 0 && acc[us][k] < 1) ? dx[k] : 0.0f;
        float dt = (acc[them][k] > 0 && acc[them][k] < 1) ? dx[HalfDims + k] : 0.0f;
        dAcc[us * HalfDims + k] = du;
        dAcc[them * HalfDims + k] = dt;
        g->ftB[k] += du + dt;
    }
    return loss;
}

struct Adam {
    std::vector<float> m, v;
    explicit Adam(size_t n) : m(n, 0.0f), v(n, 0.0f) {}
    // One parameter range [lo, hi) with its gradient g (already averaged).
    void step(float* w, const float* g, size_t lo, size_t hi, float lr, float c1, float c2) {
        const float b1 = 0.9f, b2 = 0.999f, eps = 1e-8f;
        for (size_t i = lo; i < hi; ++i) {
            float gi = g[i - lo];
            m[i] = b1 * m[i] + (1 - b1) * gi;
            v[i] = b2 * v[i] + (1 - b2) * gi * gi;
            w[i - lo] -= lr * (m[i] / c1) / (std::sqrt(v[i] / c2) + eps);
        }
    }
};

template <typename F>
void parallel(int threads, F f) {
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t) pool.emplace_back(f, t);
    f(0);
    for (std::thread& th : pool) th.join();
}

std::vector<std::string> split(const std::string& s) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= s.size()) {
        size_t e = s.find(',', start);
        if (e == std::string::npos) e = s.size();
        if (e > start) out.push_back(s.substr(start, e - start));
        start = e + 1;
    }
    return out;
}

int usage() {
    std::fprintf(stderr,
                 "usage: train --data FILE[,FILE...] --out DIR [--epochs N] [--batch N] [--lr X]\n"
                 "             [--lr-decay X] [--lambda X] [--threads N] [--val N] [--val-data FILE] [--resume CKPT]\n"
                 "             [--seed S] [--max-positions N] [--king-lr X] [--scale K] [--qat-epochs N]\n"
                 "             [--mirror 0|1] [--average N] [--power P] [--max-score S] [--revive N]\n");
    return 2;
}

// Appends the file's undamaged records (bad piece codes or missing kings are dropped).
bool load_records(const std::string& path, std::vector<Record>& records) {
    std::ifstream f(path, std::ios::binary | std::ios::ate);
    if (!f) {
        std::fprintf(stderr, "train: cannot open %s\n", path.c_str());
        return false;
    }
    const size_t n = size_t(f.tellg()) / sizeof(Record);
    f.seekg(0);
    const size_t old = records.size();
    records.resize(old + n);
    f.read(reinterpret_cast<char*>(records.data() + old), std::streamsize(n * sizeof(Record)));
    records.resize(old + size_t(f.gcount()) / sizeof(Record));
    int board[64];
    size_t kept = old;
    for (size_t i = old; i < records.size(); ++i)
        if (unpack_board(records[i], board)) records[kept++] = records[i];
    if (kept != records.size()) std::fprintf(stderr, "train: dropped %zu damaged records of %s\n", records.size() - kept, path.c_str());
    records.resize(kept);
    return true;
}

}  // namespace

int main(int argc, char* argv[]) {
    Options o;
    o.threads = std::max(1, int(std::thread::hardware_concurrency()) / 2);
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (i + 1 >= argc) return usage();
        std::string v = argv[++i];
        if (a == "--data") o.data = split(v);
        else if (a == "--out") o.out = v;
        else if (a == "--epochs") o.epochs = std::atoi(v.c_str());
        else if (a == "--batch") o.batch = std::atoi(v.c_str());
        else if (a == "--lr") o.lr = std::strtof(v.c_str(), nullptr);
        else if (a == "--lr-decay") o.lrDecay = std::strtof(v.c_str(), nullptr);
        else if (a == "--lambda") o.lambda = std::strtof(v.c_str(), nullptr);
        else if (a == "--king-lr") o.kingLr = std::strtof(v.c_str(), nullptr);
        else if (a == "--scale") o.scale = std::strtof(v.c_str(), nullptr);
        else if (a == "--threads") o.threads = std::atoi(v.c_str());
        else if (a == "--val") o.val = std::atoi(v.c_str());
        else if (a == "--val-data") o.valData = v;
        else if (a == "--resume") o.resume = v;
        else if (a == "--seed") o.seed = std::strtoull(v.c_str(), nullptr, 10);
        else if (a == "--max-positions") o.maxPositions = std::atoll(v.c_str());
        else if (a == "--qat-epochs") o.qatEpochs = std::atoi(v.c_str());
        else if (a == "--mirror") o.mirror = std::atoi(v.c_str()) != 0;
        else if (a == "--average") o.average = std::atoi(v.c_str());
        else if (a == "--power") o.power = std::strtof(v.c_str(), nullptr);
        else if (a == "--max-score") o.maxScore = std::atoi(v.c_str());
        else if (a == "--revive") o.revive = std::atoi(v.c_str());
        else return usage();
    }
    if (o.data.empty() || o.out.empty() || o.epochs < 1 || o.batch < 1 || o.threads < 1 || o.threads > 256 ||
        o.val < 1 || o.maxScore < 0 || o.revive < 0 || !(o.lambda >= 0 && o.lambda <= 1) || !(o.lr > 0) ||
        !(o.power >= 1 && o.power <= 4))
        return usage();

    // Load every record; damaged ones (bad piece codes, missing kings) are dropped.
    std::vector<Record> records, held;
    for (const std::string& path : o.data)
        if (!load_records(path, records)) return 1;
    if (o.maxScore > 0) {
        const size_t before = records.size();
        records.erase(std::remove_if(records.begin(), records.end(),
                                     [&](const Record& r) { return std::abs(int(r.score)) > o.maxScore; }),
                      records.end());
        std::fprintf(stderr, "train: %zu of %zu positions scored beyond %d, left out\n", before - records.size(),
                     before, o.maxScore);
    }
    if (!o.valData.empty()) {
        // A fixed validation set of its own: its first --val positions, none of
        // them trained on.
        if (!load_records(o.valData, held)) return 1;
        if (held.empty()) {
            std::fprintf(stderr, "train: %s holds no positions\n", o.valData.c_str());
            return 1;
        }
        if (held.size() > size_t(o.val)) held.resize(size_t(o.val));
        std::unordered_set<uint64_t> heldKeys;
        for (const Record& r : held) heldKeys.insert(position_hash(r));
        size_t kept = 0;
        for (const Record& r : records)
            if (!heldKeys.count(position_hash(r))) records[kept++] = r;
        if (kept != records.size())
            std::fprintf(stderr, "train: %zu training positions are in the validation set, left out\n",
                         records.size() - kept);
        records.resize(kept);
        o.val = int(held.size());
    }
    uint64_t rs = o.seed * 0x9E3779B97F4A7C15ULL | 1;
    auto rnd = [&]() {
        rs ^= rs << 13, rs ^= rs >> 7, rs ^= rs << 17;
        return rs;
    };
    for (size_t i = records.size(); i > 1; --i) std::swap(records[i - 1], records[rnd() % i]);
    if (o.maxPositions > 0 && size_t(o.maxPositions) < records.size()) records.resize(size_t(o.maxPositions));
    records.insert(records.end(), held.begin(), held.end());
    if (records.size() < size_t(o.val) * 2) {
        std::fprintf(stderr, "train: %zu positions are too few (validation takes %d)\n", records.size(), o.val);
        return 1;
    }
    const size_t valCount = size_t(o.val), trainCount = records.size() - valCount;
    std::fprintf(stderr, "train: %zu training positions, %zu validation, %d threads\n", trainCount, valCount,
                 o.threads);

    Model model;
    if (!o.resume.empty()) {
        if (!model.load(o.resume) && !model.load_network(o.resume)) {
            std::fprintf(stderr, "train: %s is neither a checkpoint nor a network file of this network\n",
                         o.resume.c_str());
            return 1;
        }
    } else
        model.init(o.seed);
    if (o.revive > 0) {
        const std::vector<Record> sample(records.begin(),
                                         records.begin() + std::ptrdiff_t(std::min(size_t(o.revive), trainCount)));
        const Model::Revived r = model.revive(sample, o.seed);
        std::fprintf(stderr,
                     "revive: of %zu positions, first hidden layer %d always 0 and %d always 1, second %d and %d; "
                     "started again\n",
                     sample.size(), r.l1Zero, r.l1One, r.l2Zero, r.l2One);
    }
    std::error_code ec;
    std::filesystem::create_directories(o.out, ec);
    if (ec) {
        std::fprintf(stderr, "train: cannot create %s: %s\n", o.out.c_str(), ec.message().c_str());
        return 1;
    }

    Adam ftWOpt(model.ftW.size()), ftBOpt(HalfDims), l1WOpt(model.l1W.size()), l1BOpt(L1), l2WOpt(model.l2W.size()),
        l2BOpt(L2), outWOpt(L2), outBOpt(1);
    // Per batch: the rows it touches, and where each row's occurrences
    // (sample * 2 + perspective) lie in occurrences[rowBegin, rowEnd).
    std::vector<int> touchedList, rowBegin(TrainingRows, 0), rowEnd(TrainingRows, 0);
    std::vector<int> occurrences(size_t(o.batch) * 2 * 2 * MaxActive);
    std::vector<DenseGrad> grads(size_t(o.threads));
    QuantisedDense quantisedDense;
    std::vector<Sample> samples(size_t(o.batch));
    std::vector<float> dAcc(size_t(o.batch) * 2 * HalfDims);
    std::vector<double> threadLoss(size_t(o.threads));
    std::vector<size_t> order(trainCount);
    std::iota(order.begin(), order.end(), size_t(0));
    const int T = o.threads;

    // Mean loss over the validation positions: float network, and the
    // quantised network's integer evaluations put through the same loss.
    auto validate = [&](double& quantLoss, const Model& net) {
        QuantNet q(net);
        std::vector<double> lf(size_t(T), 0), lq(size_t(T), 0);
        parallel(T, [&](int t) {
            Sample s;
            int board[64];
            for (size_t i = trainCount + size_t(t); i < records.size(); i += size_t(T)) {
                decode(records[i], o, s);
                lf[size_t(t)] += forward_backward(net, view_of(net), s, o.scale, 2.0f, nullptr, nullptr);
                unpack_board(records[i], board);
                float d = sigmoid(float(q.evaluate(board, records[i].stm) + Tempo) / o.scale) - s.target;
                lq[size_t(t)] += d * d;
            }
        });
        quantLoss = std::accumulate(lq.begin(), lq.end(), 0.0) / double(valCount);
        return std::accumulate(lf.begin(), lf.end(), 0.0) / double(valCount);
    };

    double q0, v0 = validate(q0, model);
    std::fprintf(stderr, "start: validation loss %.6f (quantised %.6f)\n", v0, q0);

    // DIR/NAME.ckpt and DIR/NAME.nnue.
    auto write_files = [&](const Model& m, const std::string& name) {
        const std::string base = o.out + "/" + name;
        bool ok = m.save(base + ".ckpt");
        std::string bytes = QuantNet(m).file_bytes("Vorel HalfKP 256x2-32-32 " + name);
        std::ofstream nf(base + ".nnue", std::ios::binary);
        nf.write(bytes.data(), std::streamsize(bytes.size()));
        return ok && bool(nf);
    };

    // The running sum of the snapshots of --average.
    Model averaged;
    int snapshots = 0;
    const size_t batchesPerEpoch = trainCount / size_t(o.batch);
    const size_t snapshotEvery = o.average > 0 ? std::max<size_t>(1, batchesPerEpoch / 2 / size_t(o.average)) : 0;

    long long step = 0;
    auto t0 = std::chrono::steady_clock::now();
    float lr = o.lr;
    for (int epoch = 1; epoch <= o.epochs; ++epoch) {
        for (size_t i = trainCount; i > 1; --i) std::swap(order[i - 1], order[rnd() % i]);
        double epochLoss = 0;
        size_t epochSamples = 0;
        auto te = std::chrono::steady_clock::now();
        for (size_t start = 0; start + size_t(o.batch) <= trainCount; start += size_t(o.batch)) {
            const size_t B = size_t(o.batch);
            const DenseView dense = epoch > o.epochs - o.qatEpochs ? quantisedDense.refresh(model) : view_of(model);
            // Forward and backward through the dense layers, samples split over threads.
            parallel(T, [&](int t) {
                DenseGrad& g = grads[size_t(t)];
                g.zero();
                double l = 0;
                for (size_t i = size_t(t); i < B; i += size_t(T)) {
                    const size_t r = order[start + i];
                    decode(records[r], o, samples[i], o.mirror && ((r ^ size_t(epoch)) & 1));
                    l += forward_backward(model, dense, samples[i], o.scale, o.power, &g, &dAcc[i * 2 * HalfDims]);
                }
                threadLoss[size_t(t)] = l;
            });
            for (int t = 1; t < T; ++t) {
                DenseGrad& a = grads[0];
                const DenseGrad& b = grads[size_t(t)];
                for (size_t k = 0; k < a.l1W.size(); ++k) a.l1W[k] += b.l1W[k];
                for (size_t k = 0; k < a.l2W.size(); ++k) a.l2W[k] += b.l2W[k];
                for (int k = 0; k < HalfDims; ++k) a.ftB[k] += b.ftB[k];
                for (int k = 0; k < L1; ++k) a.l1B[k] += b.l1B[k];
                for (int k = 0; k < L2; ++k) a.l2B[k] += b.l2B[k], a.outW[k] += b.outW[k];
                a.outB[0] += b.outB[0];
            }
            for (int t = 0; t < T; ++t) epochLoss += threadLoss[size_t(t)];
            epochSamples += B;

            // Transformer rows: the occurrences of every touched row are sorted
            // together (a counting sort over the batch), then the threads take
            // whole rows, sum their gradient and update them.
            touchedList.clear();
            for (size_t i = 0; i < B; ++i)
                for (int p = 0; p < 2; ++p)
                    for (int k = 0; k < samples[i].n; ++k) {
                        int f = samples[i].feats[p][k];
                        if (!rowEnd[size_t(f)]++) touchedList.push_back(f);
                    }
            int total = 0;
            for (int f : touchedList) {
                rowBegin[size_t(f)] = total;
                total += rowEnd[size_t(f)];
                rowEnd[size_t(f)] = rowBegin[size_t(f)];
            }
            for (size_t i = 0; i < B; ++i)
                for (int p = 0; p < 2; ++p)
                    for (int k = 0; k < samples[i].n; ++k)
                        occurrences[size_t(rowEnd[size_t(samples[i].feats[p][k])]++)] = int(i * 2 + size_t(p));

            const float inv = 1.0f / float(B);
            ++step;
            const float c1 = 1 - std::pow(0.9f, float(step)), c2 = 1 - std::pow(0.999f, float(step));
            std::atomic<size_t> nextRow{0};
            parallel(T, [&](int) {
                alignas(64) float gr[HalfDims];
                for (size_t first; (first = nextRow.fetch_add(32)) < touchedList.size();)
                    for (size_t r = first; r < std::min(first + 32, touchedList.size()); ++r) {
                        const int f = touchedList[r];
                        std::fill(gr, gr + HalfDims, 0.0f);
                        for (int o = rowBegin[size_t(f)]; o < rowEnd[size_t(f)]; ++o)
                            add_row(gr, &dAcc[size_t(occurrences[size_t(o)]) * HalfDims]);
                        for (float& x : gr) x *= inv;
                        const size_t base = size_t(f) * HalfDims;
                        // King-specific rows see a fraction of the data the shared factors see.
                        const float rowLr = f < FeatureCount ? lr * o.kingLr : lr;
                        ftWOpt.step(&model.ftW[base], gr, base, base + HalfDims, rowLr, c1, c2);
                        for (float* w = &model.ftW[base]; w != &model.ftW[base] + HalfDims; ++w) *w = clip_transformer(*w);
                    }
            });
            for (int f : touchedList) rowEnd[size_t(f)] = 0;

            DenseGrad& g = grads[0];
            for (std::vector<float>* v : {&g.ftB, &g.l1W, &g.l1B, &g.l2W, &g.l2B, &g.outW, &g.outB})
                for (float& x : *v) x *= inv;
            ftBOpt.step(model.ftB.data(), g.ftB.data(), 0, HalfDims, lr, c1, c2);
            l1WOpt.step(model.l1W.data(), g.l1W.data(), 0, model.l1W.size(), lr, c1, c2);
            l1BOpt.step(model.l1B.data(), g.l1B.data(), 0, L1, lr, c1, c2);
            l2WOpt.step(model.l2W.data(), g.l2W.data(), 0, model.l2W.size(), lr, c1, c2);
            l2BOpt.step(model.l2B.data(), g.l2B.data(), 0, L2, lr, c1, c2);
            outWOpt.step(model.outW.data(), g.outW.data(), 0, L2, lr, c1, c2);
            outBOpt.step(model.outB.data(), g.outB.data(), 0, 1, lr, c1, c2);
            model.clip_dense();

            const size_t batchesLeft = batchesPerEpoch - (start / B + 1);
            if (snapshotEvery && epoch == o.epochs && batchesLeft % snapshotEvery == 0 &&
                batchesLeft / snapshotEvery < size_t(o.average)) {
                for_each_parameter(averaged, model, [&](float& sum, float w) { sum = snapshots ? sum + w : w; });
                ++snapshots;
            }

            if (step % 20 == 0) {
                double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - te).count();
                std::fprintf(stderr, "\repoch %d  %5.1f%%  %.0f samples/s  loss %.6f   ", epoch,
                             100.0 * double(start + B) / double(trainCount), double(epochSamples) / secs,
                             epochLoss / double(epochSamples));
                std::fflush(stderr);
            }
        }
        double q, v = validate(q, model);
        double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - te).count();
        double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        char name[32];
        std::snprintf(name, sizeof name, "epoch%02d", epoch);
        const bool ok = write_files(model, name);
        std::fprintf(stderr,
                     "\repoch %d  train loss %.6f  validation loss %.6f (quantised %.6f)  lr %.2e  %.0f samples/s  "
                     "%.0fs (total %.0fs)%s\n",
                     epoch, epochLoss / double(std::max<size_t>(epochSamples, 1)), v, q, double(lr),
                     double(epochSamples) / secs, secs, total, ok ? "" : "  (writing the files failed)");
        lr *= o.lrDecay;
    }

    if (snapshots > 0) {
        const float inv = 1.0f / float(snapshots);
        for_each_parameter(averaged, averaged, [&](float& sum, float) { sum *= inv; });
        double q, v = validate(q, averaged);
        char name[32];
        std::snprintf(name, sizeof name, "epoch%02d-avg", o.epochs);
        const bool ok = write_files(averaged, name);
        std::fprintf(stderr, "mean of %d snapshots: validation loss %.6f (quantised %.6f)%s\n", snapshots, v, q,
                     ok ? "" : "  (writing the files failed)");
    }
    return 0;
}

// train: fits a network to datagen's records and writes network files: the
// HalfKP 256x2-32-32 network (halfkp_arch.h), or with --arch kb the
// king-bucketed 768x4-512x2-1x8 one (kb_arch.h). Both take the same options,
// except --revive (HalfKP's hidden layers only).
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
//              [--revive N] [--warmup N] [--arch halfkp|kb]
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
// neurons that the clipping holds constant on all of them (Model::revive);
// --warmup N raises the learning rate linearly over the first N steps, so that
// a network from scratch is not driven by Adam's first full-size steps into
// clipping that holds its output constant.)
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

#include "train/halfkp_arch.h"
#include "train/kb_arch.h"
#include "train/record.h"

using namespace NetTrain;

namespace {

struct Options {
    std::vector<std::string> data;
    std::string out, resume, valData, arch = "halfkp";
    int epochs = 20, batch = 16384, threads = 0, val = 20000, qatEpochs = 0, average = 0, maxScore = 0, revive = 0,
        warmup = 0;
    bool mirror = false;
    float lr = 1e-3f, lrDecay = 0.9f, lambda = 0.75f, scale = 400.0f, kingLr = 1.0f, power = 2.0f;
    uint64_t seed = 1;
    long long maxPositions = 0;
};

template <typename Arch>
bool decode(const Record& r, const Options& o, Sample& s, bool mirror = false) {
    int board[64];
    if (!unpack_board(r, board)) return false;
    if (mirror)
        for (int sq = 0; sq < 64; ++sq)
            if ((sq & 7) < 4) std::swap(board[sq], board[sq ^ 7]);
    Arch::rows(board, s);
    s.stm = r.stm;
    s.target = o.lambda * sigmoid(float(r.score) / o.scale) + (1 - o.lambda) * (float(r.result) + 1) * 0.5f;
    return true;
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

// The trainer's own generator: shuffles of the data and of every epoch.
struct Shuffler {
    uint64_t s;
    uint64_t operator()() {
        s ^= s << 13, s ^= s >> 7, s ^= s << 17;
        return s;
    }
};

template <typename Arch>
int train(const Options& o, const std::vector<Record>& records, size_t trainCount, Shuffler& rnd);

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
                 "             [--mirror 0|1] [--average N] [--power P] [--max-score S] [--revive N] [--warmup N]\n"
                 "             [--arch halfkp|kb]\n");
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
        else if (a == "--warmup") o.warmup = std::atoi(v.c_str());
        else if (a == "--arch") o.arch = v;
        else return usage();
    }
    if (o.data.empty() || o.out.empty() || o.epochs < 1 || o.batch < 1 || o.threads < 1 || o.threads > 256 ||
        o.val < 1 || o.maxScore < 0 || o.revive < 0 || o.warmup < 0 || !(o.lambda >= 0 && o.lambda <= 1) ||
        !(o.lr > 0) || !(o.power >= 1 && o.power <= 4) || (o.arch != "halfkp" && o.arch != "kb"))
        return usage();
    if (o.arch == "kb" && o.revive > 0) {
        std::fprintf(stderr, "train: --revive is for the hidden layers of HalfKP networks\n");
        return 2;
    }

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
    Shuffler rnd{o.seed * 0x9E3779B97F4A7C15ULL | 1};
    for (size_t i = records.size(); i > 1; --i) std::swap(records[i - 1], records[rnd() % i]);
    if (o.maxPositions > 0 && size_t(o.maxPositions) < records.size()) records.resize(size_t(o.maxPositions));
    records.insert(records.end(), held.begin(), held.end());
    if (records.size() < size_t(o.val) * 2) {
        std::fprintf(stderr, "train: %zu positions are too few (validation takes %d)\n", records.size(), o.val);
        return 1;
    }
    const size_t valCount = size_t(o.val), trainCount = records.size() - valCount;
    std::fprintf(stderr, "train: %zu training positions, %zu validation, %d threads, %s network\n", trainCount,
                 valCount, o.threads, o.arch == "kb" ? KbArch::Name : HalfKpArch::Name);
    return o.arch == "kb" ? train<KbArch>(o, records, trainCount, rnd) : train<HalfKpArch>(o, records, trainCount, rnd);
}

namespace {

template <typename Arch>
int train(const Options& o, const std::vector<Record>& records, size_t trainCount, Shuffler& rnd) {
    using Model = typename Arch::Model;
    constexpr int HalfDims = Arch::Width;
    const size_t valCount = records.size() - trainCount;
    Model model;
    if (!o.resume.empty()) {
        if (!model.load(o.resume) && !model.load_network(o.resume)) {
            std::fprintf(stderr, "train: %s is neither a checkpoint nor a network file of this network\n",
                         o.resume.c_str());
            return 1;
        }
    } else
        model.init(o.seed);
    if constexpr (Arch::CanRevive)
        if (o.revive > 0) {
            const std::vector<Record> sample(
                records.begin(), records.begin() + std::ptrdiff_t(std::min(size_t(o.revive), trainCount)));
            const typename Model::Revived r = model.revive(sample, o.seed);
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

    // One optimiser per parameter vector; the first is the transformer's rows.
    std::vector<Adam> opt;
    for (const std::vector<float>* v : model.parameters()) opt.emplace_back(v->size());
    // Per batch: the rows it touches, and where each row's occurrences
    // (sample * 2 + perspective) lie in occurrences[rowBegin, rowEnd).
    std::vector<int> touchedList, rowBegin(Arch::Rows, 0), rowEnd(Arch::Rows, 0);
    std::vector<int> occurrences(size_t(o.batch) * 2 * 2 * MaxActive);
    std::vector<typename Arch::Grad> grads(size_t(o.threads));
    typename Arch::QuantisedView quantisedDense;
    std::vector<Sample> samples(size_t(o.batch));
    std::vector<float> dAcc(size_t(o.batch) * 2 * HalfDims);
    std::vector<double> threadLoss(size_t(o.threads));
    std::vector<size_t> order(trainCount);
    std::iota(order.begin(), order.end(), size_t(0));
    const int T = o.threads;

    // Mean loss over the validation positions: float network, and the
    // quantised network's integer evaluations put through the same loss.
    auto validate = [&](double& quantLoss, const Model& net) {
        typename Arch::Quant q(net);
        std::vector<double> lf(size_t(T), 0), lq(size_t(T), 0);
        parallel(T, [&](int t) {
            Sample s;
            int board[64];
            for (size_t i = trainCount + size_t(t); i < records.size(); i += size_t(T)) {
                decode<Arch>(records[i], o, s);
                lf[size_t(t)] += Arch::forward_backward(net, Arch::view_of(net), s, o.scale, 2.0f, nullptr, nullptr);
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
        std::string bytes = typename Arch::Quant(m).file_bytes(std::string("Vorel ") + Arch::Name + " " + name);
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
            const typename Arch::View dense =
                epoch > o.epochs - o.qatEpochs ? quantisedDense.refresh(model) : Arch::view_of(model);
            // Forward and backward through the dense layers, samples split over threads.
            parallel(T, [&](int t) {
                typename Arch::Grad& g = grads[size_t(t)];
                for (std::vector<float>* v : g.parameters()) std::fill(v->begin(), v->end(), 0.0f);
                double l = 0;
                for (size_t i = size_t(t); i < B; i += size_t(T)) {
                    const size_t r = order[start + i];
                    decode<Arch>(records[r], o, samples[i], o.mirror && ((r ^ size_t(epoch)) & 1));
                    l += Arch::forward_backward(model, dense, samples[i], o.scale, o.power, &g, &dAcc[i * 2 * HalfDims]);
                }
                threadLoss[size_t(t)] = l;
            });
            for (int t = 1; t < T; ++t) {
                const auto a = grads[0].parameters();
                const auto b = grads[size_t(t)].parameters();
                for (size_t p = 0; p < a.size(); ++p)
                    for (size_t k = 0; k < a[p]->size(); ++k) (*a[p])[k] += (*b[p])[k];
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
            const float stepLr = step < o.warmup ? lr * float(step) / float(o.warmup) : lr;
            const float c1 = 1 - std::pow(0.9f, float(step)), c2 = 1 - std::pow(0.999f, float(step));
            std::atomic<size_t> nextRow{0};
            parallel(T, [&](int) {
                alignas(64) float gr[HalfDims];
                for (size_t first; (first = nextRow.fetch_add(32)) < touchedList.size();)
                    for (size_t r = first; r < std::min(first + 32, touchedList.size()); ++r) {
                        const int f = touchedList[r];
                        std::fill(gr, gr + HalfDims, 0.0f);
                        for (int o = rowBegin[size_t(f)]; o < rowEnd[size_t(f)]; ++o)
                            add_row<HalfDims>(gr, &dAcc[size_t(occurrences[size_t(o)]) * HalfDims]);
                        for (float& x : gr) x *= inv;
                        const size_t base = size_t(f) * HalfDims;
                        // King-specific rows see a fraction of the data the shared factors see.
                        const float rowLr = f < Arch::BucketRows ? stepLr * o.kingLr : stepLr;
                        opt[0].step(&model.ftW[base], gr, base, base + HalfDims, rowLr, c1, c2);
                        for (float* w = &model.ftW[base]; w != &model.ftW[base] + HalfDims; ++w)
                            *w = Arch::clip_row(*w);
                    }
            });
            for (int f : touchedList) rowEnd[size_t(f)] = 0;

            const auto gradients = grads[0].parameters();
            const auto params = model.parameters();
            for (size_t p = 0; p < gradients.size(); ++p) {
                for (float& x : *gradients[p]) x *= inv;
                opt[p + 1].step(params[p + 1]->data(), gradients[p]->data(), 0, gradients[p]->size(), stepLr, c1, c2);
            }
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

}  // namespace

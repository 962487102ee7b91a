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
//              [--revive N] [--warmup N] [--arch halfkp|kb] [--window N]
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
// clipping that holds its output constant; --window N shuffles an epoch in
// windows of N positions taken from chunks of the files in random order, for
// data larger than the memory, see EpochOrder.)
// The data files are mapped, not read into memory: the trainer's own memory
// is 4 bytes per position beside the network and its optimiser.
// Every epoch writes DIR/epochNN.ckpt (float parameters, for --resume) and
// DIR/epochNN.nnue (the engine's network file), and prints the validation
// loss of both the float network and the quantised network's evaluations.
#include <algorithm>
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
#include "train/pool.h"
#include "train/record.h"
#include "train/record_file.h"
#include "train/transformer.h"

using namespace NetTrain;

namespace {

struct Options {
    std::vector<std::string> data;
    std::string out, resume, valData, arch = "halfkp";
    int epochs = 20, batch = 16384, threads = 0, val = 20000, qatEpochs = 0, average = 0, maxScore = 0, revive = 0,
        warmup = 0;
    long long window = 0;
    bool mirror = false;
    float lr = 1e-3f, lrDecay = 0.9f, lambda = 0.75f, scale = 400.0f, kingLr = 1.0f, power = 2.0f;
    uint64_t seed = 1;
    long long maxPositions = 0;
};

template <typename Arch>
bool decode(const Record& r, const Options& o, Sample& s, bool mirror = false) {
    PieceList pieces;
    if (!pieces_of(r, mirror, pieces)) return false;
    Arch::features(pieces, s);
    s.stm = r.stm;
    s.target = o.lambda * sigmoid(float(r.score) / o.scale) + (1 - o.lambda) * (float(r.result) + 1) * 0.5f;
    return true;
}

// Adam over a whole parameter vector, with its gradient g (already averaged).
struct Adam {
    std::vector<float> m, v;
    explicit Adam(size_t n) : m(n, 0.0f), v(n, 0.0f) {}
    void step(float* w, const float* g, float lr, float c1, float c2) {
        adam_step(w, m.data(), v.data(), g, m.size(), lr, c1, c2);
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

// The positions a run trains on, by id into the record set, in the order of
// the shuffled data (training positions, then validation): the top bit of a
// training position's id is the parity of its place in that order, which
// picks the epochs on which --mirror reflects it.
constexpr uint32_t MirrorBit = uint32_t(1) << 31;

template <typename Arch>
int train(const Options& o, const RecordSet& data, std::vector<uint32_t>& ids, size_t trainCount, Shuffler& rnd,
          Pool& pool);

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
                 "             [--arch halfkp|kb] [--window N]\n");
    return 2;
}

void report_damaged(size_t damaged, const std::string& path) {
    if (damaged) std::fprintf(stderr, "train: dropped %zu damaged records of %s\n", damaged, path.c_str());
}

// The first max undamaged records of the file (bad piece codes or missing
// kings are dropped, and counted over the whole file).
bool load_records(const std::string& path, std::vector<Record>& records, size_t max) {
    MappedRecords file;
    if (!file.open(path)) {
        std::fprintf(stderr, "train: cannot open %s\n", path.c_str());
        return false;
    }
    PieceList p;
    size_t damaged = 0;
    for (size_t i = 0; i < file.size(); ++i) {
        if (!pieces_of(file.data()[i], false, p)) ++damaged;
        else if (records.size() < max) records.push_back(file.data()[i]);
    }
    report_damaged(damaged, path);
    return true;
}

// The memory the system can still give, in bytes (MemAvailable; all of it when unknown).
size_t available_memory() {
    std::ifstream f("/proc/meminfo");
    std::string key, unit;
    size_t kb = 0;
    while (f >> key >> kb >> unit)  // "MemAvailable:  14150776 kB"
        if (key == "MemAvailable:") return kb * 1024;
    return size_t(-1);
}

// The order of an epoch's training positions, a batch at a time. By default
// all of them shuffled (ids[0, trainCount) in place). With --window N the
// positions stay in file order in ids: the epoch takes them in chunks of 256
// consecutive ones, the chunks in random order, N positions at a time
// shuffled together. A batch then draws from hundreds of places in the files,
// and the files are read a chunk at a time rather than a page per position,
// which is what a data set larger than the memory needs.
class EpochOrder {
public:
    static constexpr size_t Chunk = 256;

    EpochOrder(std::vector<uint32_t>& ids, size_t trainCount, size_t window)
        : ids_(ids), count_(trainCount), window_(window) {}

    void begin(Shuffler& rnd) {
        rnd_ = &rnd, pos_ = 0;
        if (!window_) {
            for (size_t i = count_; i > 1; --i) std::swap(ids_[i - 1], ids_[rnd() % i]);
            return;
        }
        chunks_.resize((count_ + Chunk - 1) / Chunk);
        std::iota(chunks_.begin(), chunks_.end(), size_t(0));
        for (size_t i = chunks_.size(); i > 1; --i) std::swap(chunks_[i - 1], chunks_[rnd() % i]);
        nextChunk_ = 0;
        buffer_.clear();
    }

    // The next n positions of the epoch, or null when fewer are left.
    const uint32_t* next(size_t n) {
        if (!window_) {
            if (count_ - pos_ < n) return nullptr;
            pos_ += n;
            return &ids_[pos_ - n];
        }
        if (buffer_.size() - pos_ < n) {
            buffer_.erase(buffer_.begin(), buffer_.begin() + std::ptrdiff_t(pos_));
            pos_ = 0;
            const size_t from = buffer_.size();
            while ((buffer_.size() - from < window_ || buffer_.size() < n) && nextChunk_ < chunks_.size()) {
                const size_t c = chunks_[nextChunk_++] * Chunk;
                buffer_.insert(buffer_.end(), ids_.begin() + std::ptrdiff_t(c),
                               ids_.begin() + std::ptrdiff_t(std::min(c + Chunk, count_)));
            }
            for (size_t i = buffer_.size() - from; i > 1; --i)
                std::swap(buffer_[from + i - 1], buffer_[from + (*rnd_)() % i]);
            if (buffer_.size() < n) return nullptr;
        }
        pos_ += n;
        return &buffer_[pos_ - n];
    }

private:
    std::vector<uint32_t>& ids_;
    size_t count_, window_, pos_ = 0, nextChunk_ = 0;
    std::vector<size_t> chunks_;
    std::vector<uint32_t> buffer_;
    Shuffler* rnd_ = nullptr;
};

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
        else if (a == "--window") o.window = std::atoll(v.c_str());
        else if (a == "--arch") o.arch = v;
        else return usage();
    }
    if (o.data.empty() || o.out.empty() || o.epochs < 1 || o.batch < 1 || o.threads < 1 || o.threads > 256 ||
        o.val < 1 || o.maxScore < 0 || o.revive < 0 || o.warmup < 0 || o.window < 0 || !(o.lambda >= 0 && o.lambda <= 1) ||
        !(o.lr > 0) || !(o.power >= 1 && o.power <= 4) || (o.arch != "halfkp" && o.arch != "kb"))
        return usage();
    if (o.arch == "kb" && o.revive > 0) {
        std::fprintf(stderr, "train: --revive is for the hidden layers of HalfKP networks\n");
        return 2;
    }

    // The files are mapped, not read; the positions are ids into them. Damaged
    // records (bad piece codes, missing kings) are dropped.
    RecordSet data;
    std::string error;
    for (const std::string& path : o.data)
        if (!data.add_file(path, error)) {
            std::fprintf(stderr, "train: %s\n", error.c_str());
            return 1;
        }
    const size_t spans = data.spans();
    std::vector<Record> held;
    std::unordered_set<uint64_t> heldKeys;
    if (!o.valData.empty()) {
        // A fixed validation set of its own: its first --val positions, none of
        // them trained on.
        if (!load_records(o.valData, held, size_t(o.val))) return 1;
        if (held.empty()) {
            std::fprintf(stderr, "train: %s holds no positions\n", o.valData.c_str());
            return 1;
        }
        for (const Record& r : held) heldKeys.insert(position_hash(r));
        if (!data.add_records(held, error)) {
            std::fprintf(stderr, "train: %s\n", error.c_str());
            return 1;
        }
        o.val = int(held.size());
    }
    Pool pool(o.threads);
    // One pass over every file: each thread takes a share of it and keeps the
    // ids of its undamaged positions within --max-score and outside the
    // validation set, in place; the shares are then closed up in order.
    std::vector<uint32_t> ids(data.size() - held.size());
    size_t kept = 0, valid = 0, beyond = 0, inHeld = 0;
    data.advise(MADV_SEQUENTIAL);
    for (size_t span = 0; span < spans; ++span) {
        const size_t n = data.span_size(span), first = data.first_id(span), T = size_t(pool.size());
        std::vector<size_t> keptOf(T), damagedOf(T), beyondOf(T), heldOf(T);
        pool.run(T, [&](size_t t) {
            const size_t lo = n * t / T, hi = n * (t + 1) / T;
            PieceList p;
            size_t k = first + lo;
            for (size_t i = first + lo; i < first + hi; ++i) {
                const Record& r = data[uint32_t(i)];
                if (!pieces_of(r, false, p)) ++damagedOf[t];
                else if (o.maxScore > 0 && std::abs(int(r.score)) > o.maxScore) ++beyondOf[t];
                else if (!heldKeys.empty() && heldKeys.count(position_hash(r))) ++heldOf[t];
                else ids[k++] = uint32_t(i);
            }
            keptOf[t] = k - (first + lo);
        });
        size_t damaged = 0;
        for (size_t t = 0; t < T; ++t) {
            const size_t lo = first + n * t / T;
            std::memmove(&ids[kept], &ids[lo], keptOf[t] * sizeof(uint32_t));
            kept += keptOf[t], damaged += damagedOf[t], beyond += beyondOf[t], inHeld += heldOf[t];
        }
        valid += n - damaged;
        report_damaged(damaged, o.data[span]);
    }
    data.advise(o.window > 0 ? MADV_NORMAL : MADV_RANDOM);
    ids.resize(kept);
    ids.shrink_to_fit();
    if (o.maxScore > 0)
        std::fprintf(stderr, "train: %zu of %zu positions scored beyond %d, left out\n", beyond, valid, o.maxScore);
    if (inHeld) std::fprintf(stderr, "train: %zu training positions are in the validation set, left out\n", inHeld);

    Shuffler rnd{o.seed * 0x9E3779B97F4A7C15ULL | 1};
    for (size_t i = ids.size(); i > 1; --i) std::swap(ids[i - 1], ids[rnd() % i]);
    if (o.maxPositions > 0 && size_t(o.maxPositions) < ids.size()) ids.resize(size_t(o.maxPositions));
    for (size_t i = 0; i < held.size(); ++i) ids.push_back(data.first_id(spans) + uint32_t(i));
    if (ids.size() < size_t(o.val) * 2) {
        std::fprintf(stderr, "train: %zu positions are too few (validation takes %d)\n", ids.size(), o.val);
        return 1;
    }
    const size_t valCount = size_t(o.val), trainCount = ids.size() - valCount;
    for (size_t i = 0; i < trainCount; ++i) ids[i] |= uint32_t(i & 1) << 31;
    if (o.window > 0) {
        // The training positions back in file order (each keeps its mirror bit), for EpochOrder.
        std::vector<uint64_t> in((data.size() + 63) / 64), mirrored(in.size());
        for (size_t i = 0; i < trainCount; ++i) {
            const uint32_t id = ids[i] & ~MirrorBit;
            in[id / 64] |= uint64_t(1) << (id % 64);
            if (ids[i] & MirrorBit) mirrored[id / 64] |= uint64_t(1) << (id % 64);
        }
        size_t k = 0;
        for (size_t w = 0; w < in.size(); ++w)
            for (uint64_t bits = in[w]; bits; bits &= bits - 1) {
                const int b = __builtin_ctzll(bits);
                ids[k++] = uint32_t(w * 64 + size_t(b)) | ((mirrored[w] >> b) & 1 ? MirrorBit : 0);
            }
    } else if (data.size() * sizeof(Record) > available_memory() / 2)
        std::fprintf(stderr,
                     "train: the data files are more than half the memory available; --window reads them a chunk at a "
                     "time\n");
    std::fprintf(stderr, "train: %zu training positions, %zu validation, %d threads, %s network\n", trainCount,
                 valCount, o.threads, o.arch == "kb" ? KbArch::Name : HalfKpArch::Name);
    return o.arch == "kb" ? train<KbArch>(o, data, ids, trainCount, rnd, pool)
                          : train<HalfKpArch>(o, data, ids, trainCount, rnd, pool);
}

namespace {

template <typename Arch>
int train(const Options& o, const RecordSet& data, std::vector<uint32_t>& ids, size_t trainCount, Shuffler& rnd,
          Pool& pool) {
    using Model = typename Arch::Model;
    constexpr int HalfDims = Arch::Width;
    const size_t valCount = ids.size() - trainCount;
    auto record = [&](size_t i) -> const Record& { return data[ids[i] & ~MirrorBit]; };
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
            std::vector<Record> sample;
            for (size_t i = 0; i < std::min(size_t(o.revive), trainCount); ++i) sample.push_back(record(i));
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

    // The transformer's rows have an optimiser of their own, which updates
    // only the rows a batch touches; one optimiser per dense parameter vector.
    // A batch is split in blocks of positions, more than there are threads,
    // each with its own dense gradients and loss, added up in block order: the
    // same seed and threads give the same network.
    const size_t Blocks = size_t(std::max(16, 4 * o.threads));
    SparseTransformer<Arch> transformer(model, size_t(o.batch), int(Blocks));
    std::vector<Adam> opt;
    for (const std::vector<float>* v : model.parameters()) opt.emplace_back(v == &model.ftW ? 0 : v->size());
    std::vector<typename Arch::Grad> grads(Blocks);
    typename Arch::QuantisedView quantisedDense;
    std::vector<Sample> samples(size_t(o.batch));
    std::vector<float> dAcc(size_t(o.batch) * 2 * HalfDims);
    std::vector<double> blockLoss(Blocks);

    // Mean loss over the validation positions: float network, and the
    // quantised network's integer evaluations put through the same loss.
    std::vector<float> otherRows;
    auto validate = [&](double& quantLoss, const Model& net) {
        typename Arch::Quant q(net);
        FeatureRows rows = transformer.rows(net);
        if (&net != &model) {
            combine_rows<Arch>(net, otherRows);
            rows.table = otherRows.data();
        }
        std::vector<double> lf(Blocks, 0), lq(Blocks, 0);
        pool.run(Blocks, [&](size_t t) {
            Sample s;
            int board[64];
            for (size_t i = trainCount + t; i < ids.size(); i += Blocks) {
                const Record& r = record(i);
                decode<Arch>(r, o, s);
                lf[t] += Arch::forward_backward(rows, Arch::view_of(net), s, o.scale, 2.0f, nullptr, nullptr);
                unpack_board(r, board);
                float d = sigmoid(float(q.evaluate(board, r.stm) + Tempo) / o.scale) - s.target;
                lq[t] += d * d;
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

    EpochOrder order(ids, trainCount, size_t(o.window));
    long long step = 0;
    auto t0 = std::chrono::steady_clock::now();
    float lr = o.lr;
    for (int epoch = 1; epoch <= o.epochs; ++epoch) {
        order.begin(rnd);
        double epochLoss = 0;
        size_t epochSamples = 0;
        auto te = std::chrono::steady_clock::now();
        size_t start = 0;
        for (const uint32_t* batch; (batch = order.next(size_t(o.batch))); start += size_t(o.batch)) {
            const size_t B = size_t(o.batch);
            const typename Arch::View dense =
                epoch > o.epochs - o.qatEpochs ? quantisedDense.refresh(model) : Arch::view_of(model);
            const FeatureRows rows = transformer.rows(model);
            // Forward and backward through the dense layers, block by block.
            pool.run(Blocks, [&](size_t b) {
                typename Arch::Grad& g = grads[b];
                for (std::vector<float>* v : g.parameters()) std::fill(v->begin(), v->end(), 0.0f);
                double l = 0;
                const size_t first = B * b / Blocks, last = B * (b + 1) / Blocks;
                // The records lie anywhere in the files: ask for them well ahead.
                constexpr size_t Ahead = 16;
                for (size_t i = first; i < std::min(first + Ahead, last); ++i)
                    __builtin_prefetch(&data[batch[i] & ~MirrorBit]);
                for (size_t i = first; i < last; ++i) {
                    if (i + Ahead < last) __builtin_prefetch(&data[batch[i + Ahead] & ~MirrorBit]);
                    const uint32_t id = batch[i];
                    decode<Arch>(data[id & ~MirrorBit], o, samples[i],
                                 o.mirror && ((id >> 31) ^ uint32_t(epoch & 1)));
                    l += Arch::forward_backward(rows, dense, samples[i], o.scale, o.power, &g, &dAcc[i * 2 * HalfDims]);
                }
                blockLoss[b] = l;
            });
            for (size_t t = 1; t < Blocks; ++t) {
                const auto a = grads[0].parameters();
                const auto b = grads[t].parameters();
                for (size_t p = 0; p < a.size(); ++p)
                    for (size_t k = 0; k < a[p]->size(); ++k) (*a[p])[k] += (*b[p])[k];
            }
            for (double l : blockLoss) epochLoss += l;
            epochSamples += B;

            const float inv = 1.0f / float(B);
            ++step;
            const float stepLr = step < o.warmup ? lr * float(step) / float(o.warmup) : lr;
            const float c1 = 1 - std::pow(0.9f, float(step)), c2 = 1 - std::pow(0.999f, float(step));
            // King-specific rows see a fraction of the data the shared factors see.
            transformer.step(model, samples.data(), B, dAcc.data(), stepLr, o.kingLr, c1, c2, pool);

            const auto gradients = grads[0].parameters();
            const auto params = model.parameters();
            for (size_t p = 0; p < gradients.size(); ++p) {
                for (float& x : *gradients[p]) x *= inv;
                opt[p + 1].step(params[p + 1]->data(), gradients[p]->data(), stepLr, c1, c2);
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

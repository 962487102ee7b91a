// rescore: scores the positions of a training data file again with a deeper
// search, keeping every other field (the game result stays the one of the game
// the position came from).
//
// Worker processes (one per core by default, forked as in datagen, so that
// each has its own single-threaded engine) take blocks of consecutive records,
// search each position to --depth with the classical evaluation or the network
// of --evalfile, and append the records to --out with the new score. As in
// datagen, a position whose best move is a capture or a promotion, or whose
// score is a known win or loss, is dropped; so is one in check or one that
// does not decode. Positions of one game lie next to each other in a file, so a
// worker keeps its hash table through a block and clears it between blocks.
//
// The output is in the order the blocks finish, not the input's. Ctrl-C lets
// every worker finish its block; the run then names the first record it did
// not reach, for --from of the next run, which appends to the same --out.
//
// usage: rescore --in FILE --out FILE [--depth D] [--evalfile FILE] [--workers N]
//                [--from K] [--count M] [--hash MB]
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "board/movegen.h"
#include "board/position.h"
#include "search/search.h"
#include "search/thread.h"
#include "train/record.h"
#include "train/worker.h"

using NetTrain::Record;

namespace {

struct Config {
    std::string in, out, evalFile;
    int workers = 0, depth = 12, hashMb = 16;
    int64_t from = 0, count = 0;
};

constexpr int MaxWorkers = 512;
constexpr int64_t BlockSize = 64;

struct Shared {
    std::atomic<int64_t> nextBlock{0}, doneBlocks{0}, kept{0};
    std::atomic<int> stop{0};
};

Shared* shared = nullptr;

int worker(const Config& cfg, const std::vector<Record>& records, int fd, char* argv0) {
    signal(SIGINT, SIG_IGN);
    int devnull = open("/dev/null", O_WRONLY);  // the search talks UCI on standard output
    if (devnull >= 0) dup2(devnull, 1);

    if (!NetTrain::setup_search_engine(argv0, cfg.hashMb, cfg.evalFile)) {
        std::fprintf(stderr, "rescore: cannot load network %s\n", cfg.evalFile.c_str());
        shared->stop = 1;
        return 1;
    }

    const int64_t blocks = (int64_t(records.size()) + BlockSize - 1) / BlockSize;
    std::vector<Record> out;
    int board[64];
    int rc = 0;
    while (!shared->stop) {
        const int64_t block = shared->nextBlock.fetch_add(1);
        if (block >= blocks) break;
        Search::clear();
        out.clear();
        const size_t end = std::min(records.size(), size_t((block + 1) * BlockSize));
        for (size_t i = size_t(block * BlockSize); i < end; ++i) {
            Record r = records[i];
            if (!NetTrain::unpack_board(r, board)) continue;
            const std::string fen = NetTrain::board_fen(r, board);
            std::string why;
            if (!Position::validate_fen(fen, false, why)) continue;
            StateListPtr states(new StateList(1));
            Position pos;
            pos.set(fen, false, &states->back(), Threads.main());
            if (pos.checkers() || LegalMoveList(pos).size() == 0) continue;

            Search::LimitsType limits;
            limits.depthLimit = cfg.depth;
            Threads.start_thinking(pos, states, limits);
            Threads.main()->wait_for_search_finished();
            const Search::RootMove& best = Threads.main()->rootMoveList[0];
            if (pos.capture_or_promotion(best.line[0]) || std::abs(best.score) >= KnownWinValue) continue;
            r.score = int16_t(best.score);
            out.push_back(r);
        }
        if (!NetTrain::append_records(fd, out)) {
            std::perror("rescore: write");
            shared->stop = 1;
            rc = 1;
            break;
        }
        shared->kept.fetch_add(int64_t(out.size()));
        shared->doneBlocks.fetch_add(1);
    }
    Threads.set(0);
    return rc;
}

void on_sigint(int) {
    if (shared) shared->stop = 1;
}

int usage() {
    std::fprintf(stderr,
                 "usage: rescore --in FILE --out FILE [--depth D] [--evalfile FILE] [--workers N]\n"
                 "               [--from K] [--count M] [--hash MB]\n");
    return 2;
}

}  // namespace

int main(int argc, char* argv[]) {
    Config cfg;
    cfg.workers = int(std::max(1u, std::thread::hardware_concurrency()));
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (i + 1 >= argc) return usage();
        std::string v = argv[++i];
        if (a == "--in") cfg.in = v;
        else if (a == "--out") cfg.out = v;
        else if (a == "--depth") cfg.depth = std::atoi(v.c_str());
        else if (a == "--evalfile") cfg.evalFile = v;
        else if (a == "--workers") cfg.workers = std::atoi(v.c_str());
        else if (a == "--from") cfg.from = std::atoll(v.c_str());
        else if (a == "--count") cfg.count = std::atoll(v.c_str());
        else if (a == "--hash") cfg.hashMb = std::atoi(v.c_str());
        else return usage();
    }
    if (cfg.in.empty() || cfg.out.empty() || cfg.workers < 1 || cfg.workers > MaxWorkers || cfg.depth < 1 ||
        cfg.depth > 60 || cfg.from < 0 || cfg.count < 0 || cfg.hashMb < 1)
        return usage();

    std::vector<Record> records;
    if (!NetTrain::read_records(cfg.in, records)) {
        std::fprintf(stderr, "rescore: cannot read %s\n", cfg.in.c_str());
        return 1;
    }
    const int64_t total = int64_t(records.size());
    const int64_t first = std::min(cfg.from, total);
    const int64_t last = cfg.count ? std::min(total, first + cfg.count) : total;
    records.erase(records.begin() + last, records.end());
    records.erase(records.begin(), records.begin() + first);

    const int fd = open(cfg.out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd < 0) {
        std::perror(("rescore: " + cfg.out).c_str());
        return 1;
    }
    void* mem = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (mem == MAP_FAILED) {
        std::perror("rescore: mmap");
        return 1;
    }
    shared = new (mem) Shared();
    std::fprintf(stderr, "rescore: records %" PRId64 " to %" PRId64 " of %s at depth %d with %d workers, into %s\n",
                 first, last, cfg.in.c_str(), cfg.depth, cfg.workers, cfg.out.c_str());

    const auto start = std::chrono::steady_clock::now();
    const int64_t blocks = (int64_t(records.size()) + BlockSize - 1) / BlockSize;
    const int failed = !NetTrain::run_workers(
        "rescore", cfg.workers, shared->stop, on_sigint, [&](int) { return worker(cfg, records, fd, argv[0]); }, 25,
        [&](size_t) {
            const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            const int64_t done = std::min(shared->doneBlocks.load() * BlockSize, int64_t(records.size()));
            const double rate = secs > 0 ? double(done) / secs : 0;
            const double left = rate > 0 ? double(int64_t(records.size()) - done) / rate : 0;
            std::fprintf(stderr,
                         "\rrecords %" PRId64 " of %zu  kept %" PRId64 "  %.0f records/s  elapsed %s  left %s   ",
                         done, records.size(), shared->kept.load(), rate, NetTrain::hms(secs).c_str(),
                         NetTrain::hms(left).c_str());
            std::fflush(stderr);
        });
    close(fd);
    // Every block below the next one handed out was finished (a stopped worker
    // completes its block first), so the next run starts there.
    const int64_t reached = first + std::min(std::min(shared->nextBlock.load(), blocks) * BlockSize,
                                             int64_t(records.size()));
    if (failed)
        std::fprintf(stderr, "\nrescore: a worker failed; %" PRId64 " positions kept\n", shared->kept.load());
    else
        std::fprintf(stderr, "\nrescore: %" PRId64 " positions kept; records before %" PRId64 " are done%s\n",
                     shared->kept.load(), reached, reached < last ? " (continue with --from that number)" : "");
    return failed;
}

// datagen: self-play training data for the network.
//
// Worker processes (one per core by default, forked so that each has its own
// single-threaded engine: the thread pool runs one search at a time) play games
// from varied openings (random plies from the start position, or a random walk
// through a Polyglot book followed by a few random plies), search every move to
// a fixed depth or node count with the classical evaluation or a given network,
// and keep the positions that are not in check and whose best move is quiet.
//
// Output: <dir>/data.bin, a plain sequence of 32-byte records, appended to by
// every run (see tools/train/record.h for the byte layout). Each record holds
// the board, the search score from the side to move's view, the game result
// from the side to move's view, the ply, the side to move and the halfmove
// clock. A run first reads the records already there so that no position is
// written twice (board and side to move compared), and trims a torn last
// record left by an interrupted run. Ctrl-C stops the run cleanly.
//
// usage: datagen [--out DIR] [--workers N] [--depth D | --nodes N]
//                [--positions N] [--book FILE] [--evalfile FILE] [--hash MB]
//                [--seed S] [--opponent classical]
//   With --opponent classical (and --evalfile), the network plays one side of
//   every game, chosen at random, and the classical evaluation the other; only
//   the positions with the network to move are kept, so every score comes from
//   a search with the network, over positions that games against another
//   evaluation reach.
//   DIR defaults to $HOME/.cache/vorel-data; N workers to the number of cores;
//   D to 8; --positions is how many new positions this run adds (1000000).
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "board/bitboard.h"
#include "board/movegen.h"
#include "board/position.h"
#include "eval/evaluate.h"
#include "eval/nnue/evaluate_nnue.h"
#include "eval/tables.h"
#include "frontend/uci.h"
#include "frontend/ucioption.h"
#include "learning/polybook.h"
#include "search/search.h"
#include "search/thread.h"
#include "search/tt.h"
#include "train/record.h"
#include "train/worker.h"
#include "util/clock.h"

using NetTrain::Record;

namespace {

struct Config {
    std::string out, book, evalFile;
    int workers = 0, depth = 8, hashMb = 16;
    int64_t nodes = 0, positions = 1000000;
    uint64_t seed = 0;
    bool classicalOpponent = false;
};

constexpr int MaxWorkers = 512;

// Shared between the parent and the workers through an anonymous shared mapping.
struct Shared {
    std::atomic<int64_t> written{0}, games{0};
    std::atomic<int> stop{0};
    uint64_t tableMask = 0;
    // What each worker is searching, so that a search that never ends can be
    // replayed: the game so far as a UCI position command, and a count bumped
    // before each search.
    struct Slot {
        std::atomic<int64_t> searches{0};
        std::atomic<int> openingPlies{0};  // played without a search
        char game[4096];
    } slot[MaxWorkers];
};

Shared* shared = nullptr;
std::atomic<uint64_t>* seen = nullptr;  // open-addressing set of position hashes

// True when h was not in the set (and is now).
bool insert_new(uint64_t h) {
    uint64_t i = h & shared->tableMask;
    for (uint64_t probe = 0; probe <= shared->tableMask; ++probe, i = (i + 1) & shared->tableMask) {
        uint64_t cur = seen[i].load(std::memory_order_relaxed);
        if (cur == h) return false;
        if (cur == 0) {
            if (seen[i].compare_exchange_strong(cur, h)) return true;
            if (cur == h) return false;
        }
    }
    return true;  // table full: keep the position rather than stall
}

struct Rng {
    uint64_t s;
    uint64_t next() {
        s ^= s << 13, s ^= s >> 7, s ^= s << 17;
        return s;
    }
    int below(int n) { return int(next() % uint64_t(n)); }
};

Record pack(const Position& pos, Value score) {
    int board[64];
    for (int s = 0; s < 64; ++s) board[s] = int(pos.piece_on(Square(s)));
    Record r = NetTrain::pack_board(board);
    r.score = int16_t(score);
    r.ply = uint16_t(pos.game_ply());
    r.stm = uint8_t(pos.side_to_move());
    r.rule50 = uint8_t(std::min(pos.halfmove_clock(), 255));
    return r;
}

bool insufficient_material(const Position& pos) {
    if (pos.pieces(Pawn, Rook) || pos.pieces(Queen)) return false;
    return popcount(pos.pieces()) <= 3;
}

// A game of the worker, with its own list of records (address-stable).
struct Game {
    StateList states;
    Position pos;
    std::string moves;  // "position startpos moves ..." of the game so far
    void start() {
        states.clear();
        states.emplace_back();
        pos.set(StartFen, false, &states.back(), Threads.main());
        moves = "position startpos moves";
    }
    void play(Move m) {
        moves += ' ' + UCI::move(m, false);
        states.emplace_back();
        pos.do_move(m, states.back());
    }
};

bool random_opening(Game& g, Rng& rng, PolyBook& book) {
    g.start();
    int randomPlies = 6 + rng.below(4);
    if (book.enabled() && rng.below(2)) {
        int bookPlies = 4 + rng.below(13);
        for (int i = 0; i < bookPlies; ++i) {
            Move moves[64];
            int weights[64];
            int n = book.moves(g.pos, moves, weights, 64);
            if (n <= 0) break;
            int total = 0;
            for (int k = 0; k < n; ++k) total += std::max(weights[k], 1);
            int pick = rng.below(total), k = 0;
            while ((pick -= std::max(weights[k], 1)) >= 0) ++k;
            g.play(moves[k]);
        }
        randomPlies = 1 + rng.below(3);
    }
    for (int i = 0; i < randomPlies; ++i) {
        LegalMoveList moves(g.pos);
        if (moves.size() == 0) return false;
        g.play((moves.begin() + rng.below(int(moves.size())))->move);
    }
    return LegalMoveList(g.pos).size() > 0;
}

// Searches the game position; returns the best move and its score.
Move search(Game& g, const Config& cfg, Value& score) {
    Search::LimitsType limits;
    if (cfg.nodes) limits.nodeLimit = cfg.nodes;
    else limits.depthLimit = cfg.depth;
    // The pool takes the list it is given; hand it a copy of the current
    // record, which still links back through the game for repetitions.
    StateListPtr list(new StateList(1));
    list->back() = *g.pos.state_info();
    Threads.start_thinking(g.pos, list, limits);
    Threads.main()->wait_for_search_finished();
    const Search::RootMove& best = Threads.main()->rootMoveList[0];
    score = best.score;
    return best.line[0];
}

void flush(int fd, std::vector<Record>& buf) {
    if (!NetTrain::append_records(fd, buf)) {
        std::perror("datagen: write");
        shared->stop = 1;
    }
    buf.clear();
}

int worker(int idx, const Config& cfg, int fd, char* argv0) {
    signal(SIGINT, SIG_IGN);
    // The search talks UCI on standard output; the tool's own output is the data.
    int devnull = open("/dev/null", O_WRONLY);
    if (devnull >= 0) dup2(devnull, 1);

    if (!NetTrain::setup_search_engine(argv0, cfg.hashMb, cfg.evalFile)) {
        std::fprintf(stderr, "datagen: cannot load network %s\n", cfg.evalFile.c_str());
        shared->stop = 1;
        return 1;
    }

    PolyBook book;
    if (!cfg.book.empty()) book.init(cfg.book);
    // The classical side's table when the network plays against it.
    TranspositionTable otherTable;
    if (cfg.classicalOpponent) otherTable.resize(size_t(cfg.hashMb));
    bool tableIsNet = true;  // whether TT is the network's table

    Rng rng{(cfg.seed ? cfg.seed : uint64_t(std::chrono::steady_clock::now().time_since_epoch().count())) * 0x9E3779B97F4A7C15ULL +
            uint64_t(idx + 1) * 0xD1B54A32D192ED03ULL};
    rng.next();

    Game game;
    std::vector<Record> gameRecords, out;
    while (!shared->stop) {
        if (!random_opening(game, rng, book)) continue;
        shared->slot[idx].openingPlies.store(game.pos.game_ply(), std::memory_order_relaxed);
        Search::clear();
        if (cfg.classicalOpponent) otherTable.clear();
        gameRecords.clear();
        // Which side the network plays when the classical evaluation is the other.
        const Color netSide = rng.below(2) ? White : Black;
        int result = 0;  // from White's view
        int winRun = 0, drawRun = 0;
        bool discard = false;
        for (int ply = 0;; ++ply) {
            LegalMoveList legal(game.pos);
            if (legal.size() == 0) {
                result = game.pos.checkers() ? (game.pos.side_to_move() == White ? -1 : 1) : 0;
                break;
            }
            if (game.pos.is_draw(0) || insufficient_material(game.pos) || ply >= 400) break;

            const bool netToMove = !cfg.classicalOpponent || game.pos.side_to_move() == netSide;
            if (cfg.classicalOpponent) {
                Eval::useNNUE = netToMove;
                // Each evaluation searches on its own table: the table keeps
                // static evaluations and scores, which the two do not share.
                if (tableIsNet != netToMove) TT.swap(otherTable), tableIsNet = netToMove;
            }
            Value score;
            Shared::Slot& slot = shared->slot[idx];
            std::snprintf(slot.game, sizeof slot.game, "%s", game.moves.c_str());
            slot.searches.fetch_add(1, std::memory_order_release);
            Move m = search(game, cfg, score);
            if (shared->stop) {
                discard = true;
                break;
            }
            if (ply == 0 && std::abs(score) > 500) {  // lopsided opening
                discard = true;
                break;
            }
            Value white = game.pos.side_to_move() == White ? score : -score;
            winRun = std::abs(white) >= 2000 ? (winRun && (white > 0) == (winRun > 0) ? winRun + (white > 0 ? 1 : -1)
                                                                                      : (white > 0 ? 1 : -1))
                                             : 0;
            if (std::abs(winRun) >= 6) {
                result = winRun > 0 ? 1 : -1;
                break;
            }
            drawRun = game.pos.game_ply() >= 120 && std::abs(score) <= 20 ? drawRun + 1 : 0;
            if (drawRun >= 12) break;

            if (netToMove && !game.pos.checkers() && !game.pos.capture_or_promotion(m) &&
                std::abs(score) < KnownWinValue)
                gameRecords.push_back(pack(game.pos, score));
            // The game's own moves keep what the network's accumulator needs.
            if (cfg.classicalOpponent) Eval::useNNUE = true;
            game.play(m);
        }
        if (discard) continue;
        shared->games.fetch_add(1, std::memory_order_relaxed);
        for (Record& r : gameRecords) {
            r.result = int8_t(r.stm == 0 ? result : -result);
            if (insert_new(NetTrain::position_hash(r))) out.push_back(r);
        }
        if (out.size() >= 256) {
            shared->written.fetch_add(int64_t(out.size()));
            flush(fd, out);
            if (shared->written >= cfg.positions) shared->stop = 1;
        }
    }
    if (!out.empty()) {
        shared->written.fetch_add(int64_t(out.size()));
        flush(fd, out);
    }
    Threads.set(0);
    return 0;
}

void on_sigint(int) {
    if (shared) shared->stop = 1;
}

int usage() {
    std::fprintf(stderr,
                 "usage: datagen [--out DIR] [--workers N] [--depth D | --nodes N] [--positions N]\n"
                 "               [--book FILE] [--evalfile FILE] [--hash MB] [--seed S]\n"
                 "               [--opponent classical]\n");
    return 2;
}

}  // namespace

int main(int argc, char* argv[]) {
    Config cfg;
    const char* home = std::getenv("HOME");
    cfg.out = std::string(home ? home : ".") + "/.cache/vorel-data";
    cfg.workers = int(std::thread::hardware_concurrency());
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (i + 1 >= argc) return usage();
        std::string v = argv[++i];
        if (a == "--out") cfg.out = v;
        else if (a == "--workers") cfg.workers = std::atoi(v.c_str());
        else if (a == "--depth") cfg.depth = std::atoi(v.c_str());
        else if (a == "--nodes") cfg.nodes = std::atoll(v.c_str());
        else if (a == "--positions") cfg.positions = std::atoll(v.c_str());
        else if (a == "--book") cfg.book = v;
        else if (a == "--evalfile") cfg.evalFile = v;
        else if (a == "--hash") cfg.hashMb = std::atoi(v.c_str());
        else if (a == "--seed") cfg.seed = std::strtoull(v.c_str(), nullptr, 10);
        else if (a == "--opponent" && v == "classical") cfg.classicalOpponent = true;
        else return usage();
    }
    if (cfg.workers < 1 || cfg.workers > MaxWorkers || cfg.depth < 1 || cfg.depth > 60 || cfg.nodes < 0 ||
        cfg.positions < 1 || cfg.hashMb < 1 || (cfg.classicalOpponent && cfg.evalFile.empty()))
        return usage();

    // Create the folder (and its parents).
    for (size_t p = 1; p <= cfg.out.size(); ++p)
        if (p == cfg.out.size() || cfg.out[p] == '/') mkdir(cfg.out.substr(0, p).c_str(), 0755);
    std::string file = cfg.out + "/data.bin";
    int fd = open(file.c_str(), O_RDWR | O_CREAT | O_APPEND, 0644);
    if (fd < 0) {
        std::perror(("datagen: " + file).c_str());
        return 1;
    }
    struct stat st;
    fstat(fd, &st);
    int64_t existing = int64_t(st.st_size) / int64_t(sizeof(Record));
    if (int64_t(st.st_size) % int64_t(sizeof(Record)) && ftruncate(fd, existing * int64_t(sizeof(Record))) != 0) {
        std::perror("datagen: trimming a torn record");
        return 1;
    }

    uint64_t slots = 1 << 20;
    while (slots < uint64_t(2 * (existing + cfg.positions))) slots <<= 1;
    void* mem = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    void* table = mmap(nullptr, slots * 8, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (mem == MAP_FAILED || table == MAP_FAILED) {
        std::perror("datagen: mmap");
        return 1;
    }
    shared = new (mem) Shared();
    shared->tableMask = slots - 1;
    seen = static_cast<std::atomic<uint64_t>*>(table);  // zero-filled by the mapping

    // Positions already in the file are not written again.
    {
        std::vector<Record> chunk(1 << 16);
        int64_t dups = 0;
        off_t offset = 0;
        for (;;) {
            ssize_t n = pread(fd, chunk.data(), chunk.size() * sizeof(Record), offset);
            if (n <= 0) break;
            offset += n;
            for (size_t k = 0; k < size_t(n) / sizeof(Record); ++k)
                if (!insert_new(NetTrain::position_hash(chunk[k]))) ++dups;
        }
        std::fprintf(stderr, "datagen: %s holds %" PRId64 " positions (%" PRId64 " repeated); adding %" PRId64
                             " with %d workers, %s %" PRId64 "\n",
                     file.c_str(), existing, dups, cfg.positions, cfg.workers, cfg.nodes ? "nodes" : "depth",
                     cfg.nodes ? cfg.nodes : int64_t(cfg.depth));
    }

    auto start = std::chrono::steady_clock::now();
    std::vector<int64_t> lastCount(size_t(cfg.workers), -1);
    std::vector<int> stalled(size_t(cfg.workers), 0);  // report rounds without a new search
    const bool ok = NetTrain::run_workers(
        "datagen", cfg.workers, shared->stop, on_sigint, [&](int i) { return worker(i, cfg, fd, argv[0]); }, 50,
        [&](size_t started) {
            int64_t searched = 0;
            for (size_t i = 0; i < started; ++i) {
                int64_t c = shared->slot[i].searches.load(std::memory_order_acquire);
                searched += c;
                stalled[i] = c == lastCount[i] && c > 0 ? stalled[i] + 1 : 0;
                lastCount[i] = c;
                if (stalled[i] == 6 && !shared->stop)  // a minute on one depth- or node-limited search
                    std::fprintf(stderr,
                                 "\ndatagen: worker %zu has been searching one position for a minute; the game, "
                                 "whose first %d plies were played without a search (replay: \"ucinewgame\", then "
                                 "\"go depth\" at every later position):\n%s\n",
                                 i, shared->slot[i].openingPlies.load(std::memory_order_relaxed), shared->slot[i].game);
            }
            double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            int64_t w = shared->written;
            double rate = secs > 0 ? w / secs : 0;
            double left = rate > 0 ? double(std::max<int64_t>(cfg.positions - w, 0)) / rate : 0;
            std::fprintf(stderr, "\rpositions %" PRId64 " (+%" PRId64 ")  games %" PRId64 "  searches %" PRId64
                                 "  %.0f pos/s  elapsed %s  left %s   ",
                         existing + w, w, int64_t(shared->games), searched, rate, NetTrain::hms(secs).c_str(),
                         NetTrain::hms(left).c_str());
            std::fflush(stderr);
        });
    std::fprintf(stderr, "\n");
    if (!ok)
        std::fprintf(stderr, "datagen: a worker failed; %" PRId64 " positions written\n", int64_t(shared->written));
    close(fd);
    return ok ? 0 : 1;
}

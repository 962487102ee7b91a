// relabel: rewrites the scores of a training data file as a blend of the
// search score and the classical static evaluation of the same position.
//
// The static evaluation is exact for its position and costs a microsecond, so
// a network can learn the hand-written evaluation's knowledge from far fewer
// positions than it needs to learn it from search scores alone, which carry
// the noise of a shallow search. --static-weight W (0..1) sets the share of
// the static evaluation: score = W * static + (1 - W) * search, both from the
// side to move's view in internal units. Every other field is kept.
//
// With --syzygy DIR, the positions the tablebases cover also learn their true
// outcome. Self-play cannot teach it where the network is blind: a network
// that takes a won ending such as king, bishop and knight against king for a
// draw does not win it against itself either, so both its scores and its game
// results say "draw". For such a position the result becomes the table's
// (a win or loss that the 50-move rule turns into a draw counts as a draw),
// a won position's score s becomes max(s, V + s / 4) with V = --tb-win
// (internal units, default 800, about four pawns), a lost one's min(s, -V + s / 4),
// and a drawn one keeps 1 - T of its score, T = --tb-draw (0..1, default 0.5).
// A quarter of the search's own differences stays, so that the winning side
// still sees which of two won positions is nearer the mate, and the scores
// that already say "won" are left alone, so that the endings the tables cover
// do not outscore the same material with one more pawn.
//
// usage: relabel --in FILE --out FILE [--static-weight W] [--threads N]
//                [--syzygy DIR --tb-win V --tb-draw T]
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "board/position.h"
#include "eval/evaluate.h"
#include "eval/tables.h"
#include "frontend/ucioption.h"
#include "search/thread.h"
#include "tablebases/tbprobe.h"
#include "train/record.h"
#include "util/paths.h"

using NetTrain::Record;

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: relabel --in FILE --out FILE [--static-weight W] [--threads N]\n"
                 "               [--syzygy DIR --tb-win V --tb-draw T]\n");
    return 2;
}

}  // namespace

int main(int argc, char* argv[]) {
    std::string in, out, syzygy;
    double weight = 1.0, tbDraw = 0.5;
    int tbWin = 800;
    int threads = int(std::max(1u, std::thread::hardware_concurrency()));
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i], v = argv[i + 1];
        if (a == "--in") in = v;
        else if (a == "--out") out = v;
        else if (a == "--static-weight") weight = std::atof(v.c_str());
        else if (a == "--threads") threads = std::atoi(v.c_str());
        else if (a == "--syzygy") syzygy = v;
        else if (a == "--tb-win") tbWin = std::atoi(v.c_str());
        else if (a == "--tb-draw") tbDraw = std::atof(v.c_str());
        else return usage();
    }
    if (in.empty() || out.empty() || !(weight >= 0 && weight <= 1) || !(tbDraw >= 0 && tbDraw <= 1) ||
        tbWin < 0 || tbWin > 30000 || threads < 1 || threads > 256 || argc % 2 == 0)
        return usage();

    std::vector<Record> records;
    if (!NetTrain::read_records(in, records)) {
        std::fprintf(stderr, "relabel: cannot read %s\n", in.c_str());
        return 1;
    }

    Utility::init(argv[0]);
    UCI::init(Options);
    init_tables();
    Options["Use NNUE"] = "false";  // its handler switches the evaluation
    if (!syzygy.empty()) {
        Tablebases::init(syzygy);
        if (!Tablebases::MaxCardinality) {
            std::fprintf(stderr, "relabel: no tablebase files in %s\n", syzygy.c_str());
            return 1;
        }
    }
    Threads.set(size_t(threads));  // one search thread object each: the evaluation's own tables
    std::atomic<size_t> fromTables{0};

    std::vector<char> keep(records.size(), 0);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            Thread* th = Threads[size_t(t)];
            th->contemptScore = ScoreZero;
            StateInfo st;
            Position pos;
            int board[64];
            for (size_t i = size_t(t); i < records.size(); i += size_t(threads)) {
                Record& r = records[i];
                if (!NetTrain::unpack_board(r, board)) continue;
                std::string fen = NetTrain::board_fen(r, board);
                std::string why;
                if (!Position::validate_fen(fen, false, why)) continue;
                pos.set(fen, false, &st, th);
                if (pos.checkers()) continue;
                if (weight > 0) {
                    double v = weight * double(Eval::evaluate(pos)) + (1 - weight) * double(r.score);
                    r.score = int16_t(std::clamp(v, -32000.0, 32000.0));
                }
                keep[i] = 1;
                if (Tablebases::MaxCardinality < popcount(pos.pieces())) continue;
                Tablebases::ProbeState state;
                const Tablebases::WDLScore wdl = Tablebases::probe_wdl(pos, &state);
                if (state == Tablebases::Fail) continue;
                const int outcome = wdl == Tablebases::Win ? 1 : wdl == Tablebases::Loss ? -1 : 0;
                const int v = r.score;
                const int tb = outcome > 0   ? std::max(v, tbWin + v / 4)
                               : outcome < 0 ? std::min(v, -tbWin + v / 4)
                                             : int(std::lround((1 - tbDraw) * v));
                r.score = int16_t(std::clamp(tb, -32000, 32000));
                r.result = int8_t(outcome);
                ++fromTables;
            }
        });
    for (std::thread& th : pool) th.join();

    std::ofstream o(out, std::ios::binary | std::ios::trunc);
    size_t kept = 0;
    for (size_t i = 0; i < records.size(); ++i)
        if (keep[i]) o.write(reinterpret_cast<const char*>(&records[i]), sizeof(Record)), ++kept;
    if (!o) {
        std::fprintf(stderr, "relabel: cannot write %s\n", out.c_str());
        return 1;
    }
    std::fprintf(stderr, "relabel: %zu of %zu positions written to %s (static weight %.2f)\n", kept, records.size(),
                 out.c_str(), weight);
    if (!syzygy.empty())
        std::fprintf(stderr, "relabel: %zu positions took the tablebases' result (win %d, draw share %.2f)\n",
                     fromTables.load(), tbWin, tbDraw);
    Threads.set(0);
    return 0;
}

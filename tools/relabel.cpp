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
// usage: relabel --in FILE --out FILE [--static-weight W] [--threads N]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "board/position.h"
#include "eval/evaluate.h"
#include "eval/tables.h"
#include "frontend/misc.h"
#include "frontend/ucioption.h"
#include "search/thread.h"
#include "train/record.h"

using NetTrain::Record;

namespace {

int usage() {
    std::fprintf(stderr, "usage: relabel --in FILE --out FILE [--static-weight W] [--threads N]\n");
    return 2;
}

}  // namespace

int main(int argc, char* argv[]) {
    std::string in, out;
    double weight = 1.0;
    int threads = int(std::max(1u, std::thread::hardware_concurrency()));
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i], v = argv[i + 1];
        if (a == "--in") in = v;
        else if (a == "--out") out = v;
        else if (a == "--static-weight") weight = std::atof(v.c_str());
        else if (a == "--threads") threads = std::atoi(v.c_str());
        else return usage();
    }
    if (in.empty() || out.empty() || !(weight >= 0 && weight <= 1) || threads < 1 || threads > 256 || argc % 2 == 0)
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
    Threads.set(size_t(threads));  // one search thread object each: the evaluation's own tables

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
                double v = weight * double(Eval::evaluate(pos)) + (1 - weight) * double(r.score);
                r.score = int16_t(std::clamp(v, -32000.0, 32000.0));
                keep[i] = 1;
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
    Threads.set(0);
    return 0;
}

// evalloss: how well the engine's static evaluation predicts the search
// scores of a data file, for comparing networks (and the classical
// evaluation) on positions none of them was trained on.
//
// For every position v is the evaluation the search would see (side to move's
// view, internal units) and s the record's search score; printed are the mean
// of (sigmoid(v / K) - sigmoid(s / K))^2, the loss the trainer reports, the
// same against the game's result (sigmoid(v / K) - (result + 1) / 2)^2, which
// does not share the biases of the evaluation that scored the data, the mean
// absolute error and the mean signed error v - s, over all positions and by
// the number of pieces on the board.
//
// usage: evalloss --data FILE [--evalfile NET] [--scale K] [--max N]
// (without --evalfile the classical evaluation is measured)
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "board/bitboard.h"
#include "board/position.h"
#include "eval/evaluate.h"
#include "eval/nnue/evaluate_nnue.h"
#include "eval/tables.h"
#include "frontend/ucioption.h"
#include "search/thread.h"
#include "train/record.h"
#include "util/paths.h"

using NetTrain::Record;

namespace {

int usage() {
    std::fprintf(stderr, "usage: evalloss --data FILE [--evalfile NET] [--scale K] [--max N]\n");
    return 2;
}

double sigmoid(double x) { return 1.0 / (1.0 + std::exp(-x)); }

}  // namespace

int main(int argc, char* argv[]) {
    std::string data, net;
    double scale = 700;
    long long max = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i], v = argv[i + 1];
        if (a == "--data") data = v;
        else if (a == "--evalfile") net = v;
        else if (a == "--scale") scale = std::atof(v.c_str());
        else if (a == "--max") max = std::atoll(v.c_str());
        else return usage();
    }
    if (data.empty() || !(scale > 0) || max < 0 || argc % 2 == 0) return usage();

    std::vector<Record> records;
    if (!NetTrain::read_records(data, records, size_t(max))) {
        std::fprintf(stderr, "evalloss: cannot read %s\n", data.c_str());
        return 1;
    }

    Utility::init(argv[0]);
    UCI::init(Options);
    init_tables();
    Threads.set(1);
    if (net.empty()) {
        Options["Use NNUE"] = "false";
    } else {
        Options["EvalFile"] = net;
        Options["Use NNUE"] = "true";
        if (Eval::eval_file_loaded != net || !Eval::NNUE::parameters_loaded()) {
            std::fprintf(stderr, "evalloss: cannot load the network %s\n", net.c_str());
            return 1;
        }
    }
    Thread* th = Threads[0];
    th->contemptScore = ScoreZero;

    // Totals over all positions, then by piece count: 2-8, 9-16, 17-24, 25-32.
    struct Sum {
        double loss = 0, resultLoss = 0, absErr = 0, bias = 0;
        size_t n = 0;
        void add(double d, double dr, double e) {
            loss += d * d, resultLoss += dr * dr, absErr += std::fabs(e), bias += e, ++n;
        }
    } all, byPieces[4];
    int board[64];
    for (const Record& r : records) {
        if (!NetTrain::unpack_board(r, board)) continue;
        const std::string fen = NetTrain::board_fen(r, board);
        std::string why;
        if (!Position::validate_fen(fen, false, why)) continue;
        StateInfo st;
        Position pos;
        pos.set(fen, false, &st, th);
        if (pos.checkers()) continue;
        const double v = double(Eval::evaluate(pos)), s = double(r.score);
        const double p = sigmoid(v / scale);
        const double d = p - sigmoid(s / scale), dr = p - (double(r.result) + 1) / 2;
        all.add(d, dr, v - s);
        byPieces[std::min(3, (popcount(pos.pieces()) - 1) / 8)].add(d, dr, v - s);
    }
    if (!all.n) {
        std::fprintf(stderr, "evalloss: no usable positions in %s\n", data.c_str());
        return 1;
    }
    auto print = [](const char* what, const Sum& t) {
        if (t.n)
            std::printf("%-12s %8zu positions  loss %.6f  result loss %.5f  mean abs error %6.1f  mean error %+6.1f\n",
                        what, t.n, t.loss / double(t.n), t.resultLoss / double(t.n), t.absErr / double(t.n),
                        t.bias / double(t.n));
    };
    std::printf("%s\n", net.empty() ? "classical evaluation" : net.c_str());
    print("all", all);
    const char* const Buckets[4] = {"2-8 pieces", "9-16 pieces", "17-24 pieces", "25-32 pieces"};
    for (int b = 0; b < 4; ++b) print(Buckets[b], byPieces[b]);
    Threads.set(0);
    return 0;
}

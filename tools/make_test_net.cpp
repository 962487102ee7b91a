// Writes a network file with random weights from a seed, so the network path
// can be used and tested without a trained file. "bench" measures network
// evaluations per second with incremental updates against full refreshes.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "board/bitboard.h"
#include "board/movegen.h"
#include "board/position.h"
#include "eval/nnue/evaluate_nnue.h"
#include "eval/nnue/simd.h"
#include "eval/nnue/test_network.h"
#include "eval/tables.h"

namespace {

using Eval::NNUE::TestNetwork::Range;

int usage() {
    std::cerr << "usage: make_test_net <file> [seed] [playable|extreme]\n"
                 "       make_test_net bench [seed] [games] [plies]\n";
    return 2;
}

// An unknown word leaves r untouched and returns false, which main answers with the usage text and
// exit code 2.
bool parse_range(const std::string& s, Range& r) {
    if (s == "playable") r = Range::Playable;
    else if (s == "extreme") r = Range::Extreme;
    else return false;
    return true;
}

// Random games from the start position, chosen before the clock starts.
std::vector<std::vector<Move>> random_games(uint64_t seed, int games, int plies) {
    // Zero is a fixed point of the xorshift step below, so the lowest bit is forced on. Seeds 2
    // and 3 therefore play the same games.
    uint64_t rng = seed | 1;
    std::vector<std::vector<Move>> result;
    for (int g = 0; g < games; ++g) {
        // One list per game: the position keeps using the states it was given, so they have to
        // live as long as pos does.
        StateList states(1);
        Position pos;
        pos.set(StartFen, false, &states.back(), nullptr);
        std::vector<Move> line;
        for (int ply = 0; ply < plies; ++ply) {
            LegalMoveList moves(pos);
            // Mate or stalemate ends a game early, so a line can be shorter than plies. Draws by
            // repetition or the 50-move rule are not looked for.
            if (moves.size() == 0) break;
            rng ^= rng << 13, rng ^= rng >> 7, rng ^= rng << 17;
            Move m = *(moves.begin() + rng % moves.size());
            states.emplace_back();
            pos.do_move(m, states.back());
            line.push_back(m);
        }
        result.push_back(std::move(line));
    }
    return result;
}

// Replays the games, evaluating after every move; with refresh set every
// evaluation starts from scratch.
double evaluations_per_second(const std::vector<std::vector<Move>>& games, bool refresh, long long& checksum) {
    long long evals = 0;
    checksum = 0;
    // Slot 0 holds the start position and the n-th move uses slot n, so a line needs its length
    // plus one slots. The limit of 1000 plies in main keeps this within 1024. Every game starts
    // again from slot 0.
    StateList states(1024);
    auto start = std::chrono::steady_clock::now();
    for (const auto& line : games) {
        Position pos;
        pos.set(StartFen, false, &states[0], nullptr);
        std::size_t n = 0;
        for (Move m : line) {
            pos.do_move(m, states[++n]);
            // This has to come between do_move and evaluate: it overrides what the move left in
            // the new state, for both colours.
            if (refresh) pos.state_info()->accumulatorState[White] = pos.state_info()->accumulatorState[Black] = 2;
            // The sum makes use of every result, and bench compares it between the two runs.
            checksum += Eval::NNUE::evaluate(pos);
            ++evals;
        }
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The time includes setting up positions and making moves, equally in both modes, so the ratio
    // bench prints is lower than that of the evaluations alone.
    return double(evals) / seconds;
}

int bench(uint64_t seed, int games, int plies) {
    init_tables();

    std::istringstream net(Eval::NNUE::TestNetwork::make(seed, Range::Playable));
    if (!Eval::NNUE::load_eval("test network", net)) {
        std::cerr << "the generated network did not load\n";
        return 1;
    }
    Eval::useNNUE = true;

    // Both runs replay these same lines, which is what makes their speeds and checksums
    // comparable.
    const auto lines = random_games(seed, games, plies);
    long long sumIncremental = 0, sumRefresh = 0;
    double incremental = evaluations_per_second(lines, false, sumIncremental);
    double refresh = evaluations_per_second(lines, true, sumRefresh);

    std::cout << "vector path:           " << Eval::NNUE::Simd::Native::Name << "\n"
              << "incremental updates:   " << long(incremental) << " evaluations/s\n"
              << "full refreshes:        " << long(refresh) << " evaluations/s\n"
              << "speed-up:              " << incremental / refresh << "\n";
    // Updating step by step must give the same values as starting afresh. A mismatch fails the
    // run, though the speeds are already printed.
    if (sumIncremental != sumRefresh) {
        std::cerr << "incremental and refreshed evaluations differ\n";
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc < 2) return usage();
    std::string target = argv[1];
    uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1;

    if (target == "bench") {
        int games = argc > 3 ? std::atoi(argv[3]) : 2000;
        int plies = argc > 4 ? std::atoi(argv[4]) : 160;
        // Text that is not a number reads as 0 and is refused here too.
        if (games <= 0 || plies <= 0 || plies > 1000) return usage();
        return bench(seed, games, plies);
    }

    Range range = Range::Playable;
    if (argc > 3 && !parse_range(argv[3], range)) return usage();

    std::string data = Eval::NNUE::TestNetwork::make(seed, range);
    std::ofstream out(target, std::ios::binary);
    out.write(data.data(), std::streamsize(data.size()));
    out.close();
    // Checked after close, so that a failed open, a short write and an error while flushing the
    // last bytes all end up here.
    if (!out) {
        std::cerr << "cannot write " << target << "\n";
        return 1;
    }
    std::cout << "wrote " << target << " (" << data.size() << " bytes, seed " << seed << ")\n";
    return 0;
}

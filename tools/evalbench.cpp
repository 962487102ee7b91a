// Evaluations per second of the classical evaluation over a fixed set of
// middlegame positions, with cold caches (every call recomputes its pawn and
// material entries) and with warm ones.
//
// Usage: evalbench [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "board/bitboard.h"
#include "board/movegen.h"
#include "board/position.h"
#include "eval/evaluate.h"
#include "eval/tables.h"
#include "frontend/ucioption.h"
#include "search/thread.h"

namespace {

const char* const Seeds[] = {
    "r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R w KQkq - 4 4",
    "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
    "r1bq1rk1/pp2bppp/2n1pn2/3p4/2PP4/2N1PN2/PP3PPP/R2QKB1R w KQ - 0 8",
    "r4rk1/1pp1qppp/p1np1n2/2b1p1B1/2B1P1b1/P1NP1N2/1PP1QPPP/R4RK1 w - - 0 10",
    "rnbq1rk1/ppp1bppp/4pn2/3p4/2PP4/5NP1/PP2PPBP/RNBQ1RK1 b - - 3 6",
    "r2q1rk1/pb1nbppp/1p2pn2/2pp4/3P4/1P2PNP1/PBPN1PBP/R2Q1RK1 w - - 2 10",
    "2rq1rk1/pp1bppbp/2np1np1/8/2BNP3/2N1BP2/PPPQ2PP/2KR3R b - - 6 11",
    "r1b2rk1/2q1bppp/p2ppn2/1p6/3NP3/1BN5/PPP2PPP/R2QR1K1 w - - 0 12",
};

// The eight seeds give 8 * 64 = 512 samples, so the default 200 rounds make 102400 evaluations per
// timing.
constexpr int PositionsPerSeed = 64;

// The position is set with a pointer to si, so the two live side by side and must stay at one
// address; the deque they are stored in grows without moving its elements.
struct Sample {
    StateInfo si;
    Position pos;
};

// Positions reached by deterministic random play from the seeds, kept while
// both sides still have most of their pieces.
void build_samples(std::deque<Sample>& out, Thread* th) {
    // A constant seed replays the same games on each run, which keeps timings and checksums
    // comparable.
    XorShiftRandom rng(1070372);
    for (const char* seed : Seeds) {
        int taken = 0;
        // One game yields at most 16 samples, so a seed needs at least four games, each started
        // afresh from its FEN.
        while (taken < PositionsPerSeed) {
            StateInfo root;
            std::deque<StateInfo> states;
            Position pos;
            pos.set(seed, false, &root, th);
            for (int ply = 0; ply < 16 && taken < PositionsPerSeed; ++ply) {
                LegalMoveList moves(pos);
                if (!moves.size()) break;
                states.emplace_back();
                pos.do_move(moves.begin()[rng.rand<unsigned>() % moves.size()], states.back());
                // A rejected position is only left out of the samples; the game plays on from it.
                if (pos.non_pawn_material() < 8000 || pos.checkers()) continue;
                out.emplace_back();
                // Rebuilt from its FEN, the sample depends on its own si and not on states, which
                // dies with this game.
                out.back().pos.set(pos.fen(), false, &out.back().si, th);
                ++taken;
            }
        }
    }
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char* argv[]) {
    // Text that atoi reads as 0, like a negative count, is raised to one round, which keeps evals
    // above zero.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;

    UCI::init(Options);
    init_tables();
    Threads.set(1);
    Thread* th = Threads.main();
    th->contemptScore = ScoreZero;
    Eval::useNNUE = false;

    std::deque<Sample> samples;
    build_samples(samples, th);

    // Printing the sum keeps the evaluations from being optimised away and shows whether two
    // builds score alike.
    long long checksum = 0;

    // Cold: spoil the cached keys so that every call recomputes both entries
    auto t0 = std::chrono::steady_clock::now();
    for (int r = 0; r < rounds; ++r)
        for (Sample& s : samples) {
            // Flipping the lowest bit makes a stored key differ from the position's; both table
            // lookups count in the cold time.
            th->pawnsTable[s.pos.pawn_key()]->key ^= 1;
            th->materialTable[s.pos.material_key()]->key ^= 1;
            checksum += Eval::evaluate(s.pos);
        }
    const double cold = seconds_since(t0);

    // The last cold round has just refilled the entries, so no separate warm-up pass is run.
    t0 = std::chrono::steady_clock::now();
    for (int r = 0; r < rounds; ++r)
        for (Sample& s : samples) checksum += Eval::evaluate(s.pos);
    const double warm = seconds_since(t0);

    const double evals = double(rounds) * double(samples.size());
    std::printf("positions %zu, rounds %d, checksum %lld\n", samples.size(), rounds, checksum);
    std::printf("cold caches: %.0f evaluations/s (%.1f ns each)\n", evals / cold, cold * 1e9 / evals);
    std::printf("warm caches: %.0f evaluations/s (%.1f ns each)\n", evals / warm, warm * 1e9 / evals);

    Threads.set(0);
    return 0;
}

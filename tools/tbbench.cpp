// Tablebase probe speed: WDL and DTZ probes per second over a fixed set of
// positions, once their tables are mapped.
//
//   tbbench <syzygy folder list> [positions per material] [rounds]
#include <cstdlib>
#include <deque>
#include <iostream>
#include <string>
#include <vector>

#include "board/bitboard.h"
#include "board/position.h"
#include "eval/tables.h"
#include "tablebases/tbprobe.h"
#include "util/clock.h"

namespace {

// Materials of three to five pieces; those without files are skipped.
const char* const Materials[][2] = {
    {"KQ", "K"},   {"KR", "K"},   {"KP", "K"},   {"KBN", "K"},  {"KR", "KR"},   {"KQ", "KR"},
    {"KR", "KB"},  {"KP", "KP"},  {"KPP", "K"},  {"KRP", "KR"}, {"KQR", "KQ"},  {"KRB", "KR"},
    {"KPP", "KP"}, {"KQP", "KQ"}, {"KRN", "KR"}, {"KQQ", "KQ"}, {"KRR", "KR"},
};

// Draws whole placements until one passes the test at the end: kings not adjacent, and the side
// that is not to move not in check. The side to move may be in check.
std::string random_fen(const std::string& white, const std::string& black, Color stm, XorShiftRandom& rng) {
    while (true) {
        std::string board(64, '.');
        for (int side = 0; side < 2; ++side)
            for (char pc : side == 0 ? white : black) {
                size_t s;
                // Draws again while the square is taken or a pawn would stand on the first or last
                // rank (indices 0-7 and 56-63).
                do s = size_t(rng.rand64() % 64);
                while (board[s] != '.' || (pc == 'P' && (s < 8 || s >= 56)));
                board[s] = side == 0 ? pc : char(pc - 'A' + 'a');
            }

        std::string fen;
        for (int r = 7; r >= 0; --r) {
            // Counts the run of empty squares, written as one digit before the next piece or at
            // the end of the rank: a king alone on the c-file gives 2K5.
            int empty = 0;
            for (int f = 0; f < 8; ++f) {
                char c = board[size_t(r * 8 + f)];
                if (c == '.') {
                    ++empty;
                    continue;
                }
                if (empty) fen += char('0' + empty);
                empty = 0;
                fen += c;
            }
            if (empty) fen += char('0' + empty);
            if (r) fen += '/';
        }
        fen += stm == White ? " w - - 0 1" : " b - - 0 1";

        StateInfo st;
        Position pos;
        pos.set(fen, false, &st, nullptr);
        // A king attacked by the side to move could be captured at once, which no legal position
        // allows.
        if (distance(pos.square<King>(White), pos.square<King>(Black)) > 1 &&
            !(pos.attackers_to(pos.square<King>(~stm)) & pos.pieces(stm)))
            return fen;
    }
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc < 2) {
        std::cerr << "usage: tbbench <syzygy folder list> [positions per material] [rounds]" << std::endl;
        return 1;
    }
    // With the defaults, 17 materials give at most 8500 positions, and 20 rounds make up to 170000
    // probes of each kind.
    const int perMaterial = argc > 2 ? std::atoi(argv[2]) : 500;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 20;

    init_tables();
    Tablebases::init(argv[1]);

    // The fixed set: every position whose probes succeed; probing it once
    // maps its tables before anything is timed.
    XorShiftRandom rng(0x7AB1EB);
    // A deque keeps its elements in place while it grows or shrinks at the end, so the state
    // address given to each position holds; a vector would move them.
    std::deque<StateInfo> states;
    std::deque<Position> positions;
    for (auto& m : Materials)
        for (int i = 0; i < perMaterial; ++i) {
            std::string fen = random_fen(m[0], m[1], Color(i & 1), rng);
            states.emplace_back();
            positions.emplace_back();
            Position& pos = positions.back().set(fen, false, &states.back(), nullptr);
            Tablebases::ProbeState wdlState, dtzState;
            Tablebases::probe_wdl(pos, &wdlState);
            Tablebases::probe_dtz(pos, &dtzState);
            // One failed probe drops the position from both timings, so the WDL and DTZ rates
            // cover the same set. The position goes before the state it was set up with.
            if (wdlState == Tablebases::Fail || dtzState == Tablebases::Fail) {
                positions.pop_back();
                states.pop_back();
            }
        }
    if (positions.empty()) {
        std::cerr << "no probe succeeded: no tables in " << argv[1] << std::endl;
        return 1;
    }

    long checksum = 0;
    // Runs every position through one kind of probe, rounds times, and returns probes per second.
    // Adding each result to the checksum, printed at the end, keeps the calls from being optimised
    // away.
    auto time_probes = [&](bool dtz) {
        TimePoint start = now();
        for (int r = 0; r < rounds; ++r)
            for (Position& pos : positions) {
                Tablebases::ProbeState state;
                checksum += dtz ? Tablebases::probe_dtz(pos, &state) : int(Tablebases::probe_wdl(pos, &state));
            }
        // At least 1 ms, so a very short run does not divide by zero. For example, 8500 positions
        // in 20 rounds taking 500 ms give 340000 probes per second.
        TimePoint elapsed = std::max<TimePoint>(1, now() - start);
        return double(positions.size()) * rounds * 1000.0 / double(elapsed);
    };

    double wdlRate = time_probes(false);
    double dtzRate = time_probes(true);

    std::cout << "positions        : " << positions.size() << "\n"
              << "rounds           : " << rounds << "\n"
              << "WDL probes per s : " << long(wdlRate) << "\n"
              << "DTZ probes per s : " << long(dtzRate) << "\n"
              << "checksum         : " << checksum << std::endl;
    return 0;
}

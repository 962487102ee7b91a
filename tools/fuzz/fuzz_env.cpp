/*
 * Keeps one engine per process for the fuzz targets and checks what it does with their input.
 * init() has to run before search(), which works on the thread set up there. The scratch folder,
 * the positions and their keys are built on first use and then kept, the keys from the positions.
 * A broken expectation ends in abort() after a message where there is something to report, so that
 * the fuzzer records the input as a crash.
 */
#include "fuzz_env.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>

#include "board/movegen.h"
#include "eval/evaluate.h"
#include "eval/nnue/evaluate_nnue.h"
#include "eval/tables.h"
#include "frontend/uci.h"
#include "frontend/ucioption.h"
#include "learning/experience.h"
#include "search/search.h"
#include "search/thread.h"
#include "util/paths.h"

namespace Fuzz {

namespace {

std::ostringstream sink;  // the engine's UCI output; cleared now and then

// Targets pick an entry by an input byte modulo the list's size, so adding, removing or reordering
// entries changes what a saved input tests.
const char* const Fens[] = {
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
    "r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 2 3",
    "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
    "rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8",
    "r4rk1/1pp1qppp/p1np1n2/2b1p1B1/2B1P1b1/P1NP1N2/1PP1QPPP/R4RK1 w - - 0 10",
    "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
    "8/8/4k3/8/2KR4/8/8/8 b - - 0 1",
    "8/5pk1/6p1/8/8/3B4/5PPP/6K1 w - - 0 40",
    "4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 2",
    "8/P7/8/8/8/8/7p/K6k w - - 0 60",
};

}  // namespace

// Runs at the start of every input: the set-up happens once, the trimming of the sink on each
// call.
void init() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Redirected first, so that output from the set-up steps below is swallowed too.
        std::cout.rdbuf(sink.rdbuf());
        Utility::init("fuzz");
        UCI::init(Options);
        init_tables();
        Options["Experience Enabled"] = "false";
        Threads.set(1);
        Options["Hash"] = "1";
        Search::clear();
        Eval::NNUE::init();
    });
    // Past 1 MiB (1048576 bytes) the text is dropped, or a long fuzzing run would keep growing in
    // memory.
    if (sink.tellp() > (1 << 20)) sink.str(std::string());
}

std::string scratch_dir() {
    static const std::string dir = [] {
        // mkdtemp fills in the X's in place, so this must be a writable array; d points into it,
        // hence the copy into a string before returning.
        char name[] = "/tmp/vorel-fuzz-XXXXXX";
        const char* d = ::mkdtemp(name);
        if (!d) std::abort();
        return std::string(d);
    }();
    return dir;
}

std::string write_file(const std::string& name, const uint8_t* data, size_t size) {
    const std::string path = scratch_dir() + "/" + name;
    // Truncating keeps the tail of a longer earlier input out of this one.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    if (!out) std::abort();
    return path;
}

const std::vector<std::string>& known_fens() {
    static const std::vector<std::string> fens = [] {
        std::vector<std::string> v(std::begin(Fens), std::end(Fens));
        for (const std::string& fen : v) {
            std::string why;
            if (!Position::validate_fen(fen, false, why)) std::abort();
        }
        return v;
    }();
    return fens;
}

const std::vector<Key>& known_keys() {
    static const std::vector<Key> keys = [] {
        std::vector<Key> k;
        for (const std::string& fen : known_fens()) {
            // One child state serves all moves because each is undone before the next is made. The
            // starting position, with 20 legal moves, adds 21 keys; repeated keys are kept.
            StateInfo st, child;
            Position pos;
            pos.set(fen, false, &st, nullptr);
            k.push_back(pos.key());
            for (const ExtMove& m : LegalMoveList(pos)) {
                pos.do_move(m.move, child);
                k.push_back(pos.key());
                pos.undo_move(m.move);
            }
        }
        return k;
    }();
    return keys;
}

void search(const std::string& fen, int depth, bool chess960) {
    StateListPtr states(new StateList(1));
    Position pos;
    pos.set(fen, chess960, &states->back(), Threads.main());
    Search::LimitsType limits;
    limits.depthLimit = depth;
    Threads.start_thinking(pos, states, limits);
    // The root moves are read below only once the search has ended.
    Threads.main()->wait_for_search_finished();

    // Whatever the search was told by tables and files, it plays a legal move.
    const LegalMoveList legal(pos);
    const Search::RootMoves& rootMoves = Threads.main()->rootMoveList;
    // Mate and stalemate leave nothing to check; an empty root list while legal moves exist counts
    // as a failure and prints as 0000.
    if (legal.size() && (rootMoves.empty() || !legal.contains(rootMoves[0].line[0]))) {
        std::fprintf(stderr, "the search of %s to depth %d chose %04x\n", fen.c_str(), depth,
                     rootMoves.empty() ? 0u : unsigned(rootMoves[0].line[0]));
        std::abort();
    }
}

void check_moves(Position& pos, const uint8_t* extra, size_t extraSize) {
    const LegalMoveList legal(pos);
    const std::string fen = pos.fen();
    const Key key = pos.key();

    // A move is legal exactly when it passes both tests (the table-move rule).
    auto agrees = [&](Move m) {
        // legal() is asked only about moves that pseudo_legal() has accepted, since arbitrary
        // 16-bit words arrive here.
        const bool accepted = pos.pseudo_legal(m) && pos.legal(m);
        if (accepted != legal.contains(m)) {
            std::fprintf(stderr, "move %04x: pseudo_legal && legal = %d, generator = %d in %s\n", unsigned(m),
                         accepted, legal.contains(m), fen.c_str());
            std::abort();
        }
    };
    // Low byte first: 1C 03 becomes move 0x031C. An odd last byte is ignored.
    for (size_t i = 0; i + 1 < extraSize; i += 2) agrees(Move(extra[i] | (extra[i + 1] << 8)));
    for (const ExtMove& m : legal) agrees(m.move);

    for (const ExtMove& em : legal) {
        const Move m = em.move;
        // Asked before the move is made, then compared with the checkers found on the board after
        // it.
        const bool check = pos.gives_check(m);
        (void)pos.see_ge(m, Value(0));
        (void)pos.see_ge(m, Value(-200));
        StateInfo st;
        pos.do_move(m, st, check);
        if (bool(pos.checkers()) != check) {
            std::fprintf(stderr, "gives_check %d for %s in %s\n", check, UCI::move(m, pos.is_chess960()).c_str(),
                         fen.c_str());
            std::abort();
        }
        pos.undo_move(m);
        // The FEN also covers the move counters, and pos is handed back to the caller as it came.
        if (pos.key() != key || pos.fen() != fen) {
            std::fprintf(stderr, "undo of %s does not restore %s\n", UCI::move(m, pos.is_chess960()).c_str(),
                         fen.c_str());
            std::abort();
        }
    }
}

}  // namespace Fuzz

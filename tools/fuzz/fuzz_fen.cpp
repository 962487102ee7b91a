// Any text as a FEN: refused with a reason, or a position that writes back the
// same FEN, whose moves, checks and undoing agree with the move generator, and
// which evaluates and searches without fault.
#include <cstdio>
#include <cstdlib>

#include "eval/evaluate.h"
#include "fuzz_env.h"
#include "search/thread.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Fuzz::init();
    // The FEN ends at the first newline or zero byte; the bytes after it are
    // further 16-bit moves to put to the legality tests.
    size_t n = 0;
    while (n < size && data[n] != '\n' && data[n] != 0) ++n;
    const std::string fen(reinterpret_cast<const char*>(data), n);
    const uint8_t* extra = data + std::min(n + 1, size);
    const size_t extraSize = size - std::min(n + 1, size);

    for (bool chess960 : {false, true}) {
        std::string why;
        if (!Position::validate_fen(fen, chess960, why)) {
            if (why.empty()) std::abort();
            continue;
        }
        StateInfo st, st2;
        Position pos, again;
        pos.set(fen, chess960, &st, Threads.main());
        again.set(pos.fen(), chess960, &st2, Threads.main());
        if (again.fen() != pos.fen() || again.key() != pos.key()) {
            std::fprintf(stderr, "%s reads back as %s\n", pos.fen().c_str(), again.fen().c_str());
            std::abort();
        }
        Fuzz::check_moves(pos, extra, extraSize);
        if (!pos.checkers()) {
            const bool net = Eval::useNNUE;
            for (bool useNet : {false, true}) {
                Eval::useNNUE = useNet;
                (void)Eval::evaluate(pos);
            }
            Eval::useNNUE = net;
            (void)Eval::trace(pos);
        }
        Fuzz::search(pos.fen(), 3, chess960);
    }
    return 0;
}

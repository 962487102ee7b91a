// Any bytes as a network file: refused, or loaded and evaluating positions.
// The first byte chooses how the input makes the file: as it is (the header
// and its lengths), or the shipped network with the bytes written over its
// layers from an offset the input gives (values, hashes and a cut-off tail).
#include <cstring>
#include <sstream>

#include "eval/evaluate.h"
#include "eval/nnue/embedded_net.h"
#include "eval/nnue/evaluate_nnue.h"
#include "fuzz_env.h"
#include "search/thread.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Fuzz::init();
    if (size < 1) return 0;
    std::string file;
    const Eval::NNUE::EmbeddedNetwork net = Eval::NNUE::embedded_network();
    if (data[0] % 2 == 0 || net.size == 0 || size < 5) {
        file.assign(reinterpret_cast<const char*>(data + 1), size - 1);
    } else {
        file.assign(net.data, net.size);
        uint32_t where;
        std::memcpy(&where, data + 1, 4);
        // Mostly the small layers at the end; sometimes anywhere.
        size_t offset = where & 0x80000000u ? where % net.size : net.size - 1 - (where % 20000) % net.size;
        const size_t len = std::min(size - 5, net.size - offset);
        std::memcpy(&file[offset], data + 5, len);
        if (data[0] & 2) file.resize(offset + len);  // a truncated file
    }
    std::istringstream in(file);
    if (Eval::NNUE::load_eval("fuzz.nnue", in)) {
        if (!Eval::NNUE::parameters_loaded()) std::abort();
        const bool use = Eval::useNNUE;
        Eval::useNNUE = true;
        for (const std::string& fen : Fuzz::known_fens()) {
            StateInfo st;
            Position pos;
            pos.set(fen, false, &st, Threads.main());
            if (!pos.checkers()) (void)Eval::evaluate(pos);
        }
        Eval::useNNUE = use;
    }
    return 0;
}

// Connecting the network to the options: which evaluation is in use, which
// file it reads, and the check made before every search.
#include "eval/nnue/evaluate_nnue.h"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <streambuf>

#include "board/position.h"
#include "eval/nnue/embedded_net.h"
#include "util/files.h"
#include "util/sync_out.h"

namespace Eval {

std::string eval_file_loaded = "None";

namespace NNUE {

namespace {
// Where the project publishes its networks; the default file name follows.
constexpr const char* NetworkDownloadAddress = "https://vorel-chess.example/releases/";

// Reads the embedded network in place.
struct MemoryBuffer : std::streambuf {
    MemoryBuffer(const char* data, std::size_t size) {
        char* p = const_cast<char*>(data);  // only ever read
        setg(p, p, p + size);
    }
};
}  // namespace

Settings settings{true, DefaultEvalFile};

void init() {
    useNNUE = settings.useNNUE;
    if (!useNNUE) return;

    std::string name = settings.evalFile;
    if (name.empty()) name = DefaultEvalFile;  // the network built in, or the file of its name
    // A failed load has already dropped the old parameters, so the same name is
    // read again rather than trusted.
    if (name == eval_file_loaded && parameters_loaded()) return;

    std::ifstream stream;
    if (Files::is_special_file(name)) {
        sync_cout << "info string Network file " << name << " is not a regular file" << sync_endl;
        stream.setstate(std::ios::failbit);
    } else
        stream.open(name, std::ios::binary);
    const EmbeddedNetwork embedded = embedded_network();
    if (!stream && embedded.size && name == DefaultEvalFile) {
        // No file of the default name here: the copy built into the binary.
        MemoryBuffer buffer(embedded.data, embedded.size);
        std::istream memory(&buffer);
        if (load_eval(name, memory)) eval_file_loaded = name;
        return;
    }
    if (load_eval(name, stream)) eval_file_loaded = name;
}

void verify() {
    std::string name = settings.evalFile;
    if (name.empty()) name = DefaultEvalFile;

    if (useNNUE && (name != eval_file_loaded || !parameters_loaded())) {
        const std::string defaultName = DefaultEvalFile;

        const std::string lines[] = {
            "If the UCI option \"Use NNUE\" is set to true, network evaluation parameters compatible with the "
            "engine must be available.",
            "The option is set to true, but the network file " + name + " was not loaded successfully.",
            "The UCI option EvalFile might need to specify the full path, including the directory name, to the "
            "network file.",
            "The default net can be downloaded from: " + std::string(NetworkDownloadAddress) + defaultName,
            "The engine will be terminated now."};
        for (const std::string& line : lines) sync_cout << "info string ERROR: " << line << sync_endl;

        // Called from a search thread while the others wait: running the global
        // destructors here would tear down the thread pool under its own feet.
        std::cout.flush();
        std::_Exit(EXIT_FAILURE);
    }

    if (useNNUE)
        sync_cout << "info string NNUE evaluation using " << name << " enabled" << sync_endl;
    else
        sync_cout << "info string classical evaluation enabled" << sync_endl;
}

}  // namespace NNUE
}  // namespace Eval

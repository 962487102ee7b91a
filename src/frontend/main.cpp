#include <iostream>

#include "eval/nnue/evaluate_nnue.h"
#include "eval/tables.h"
#include "frontend/misc.h"
#include "frontend/uci.h"
#include "frontend/ucioption.h"
#include "learning/experience.h"
#include "learning/polybook.h"
#include "search/search.h"
#include "search/thread.h"
#include "util/cpu_check.h"
#include "util/files.h"
#include "util/paths.h"
#include "util/sysinfo.h"

#if defined(__EMSCRIPTEN__)
#include <emscripten.h>

#include "util/host.h"
#include "util/line_queue.h"

namespace {
LineQueue pageInput;
}

// The page's messages, one command a line (web/engine.js posts them here);
// a null line ends the input as the end of standard input does natively.
extern "C" EMSCRIPTEN_KEEPALIVE void vorel_input(const char* line) {
#if defined(VOREL_ONE_THREAD)
    // This comes while the one thread sleeps in the search, or waits for input.
    if (line && UCI::during_search(line)) return;
#endif
    if (line)
        pageInput.push(line);
    else
        pageInput.close();
}
#endif

int main(int argc, char* argv[]) {
#if defined(__EMSCRIPTEN__)
    std::cin.rdbuf(&pageInput);
#endif
    // Nothing built for a wider instruction set may run before this check.
    std::string missing = CpuCheck::missing_features();
    if (!missing.empty()) {
        std::cerr << "This build needs processor features this machine lacks: " << missing
                  << "\nRebuild with -DVOREL_ARCH=portable (or a lower level)." << std::endl;
        return 1;
    }

    // Files named without a folder (the experience file) live beside the
    // executable: Windows tells its full name, elsewhere argv[0] does.
#if defined(__EMSCRIPTEN__)
    // WebAssembly's files live in memory, in its current folder: the folder
    // node names as the program's is not in that file system.
    Utility::init(nullptr);
#else
    const std::string executable = Files::executable_path(argc > 0 ? argv[0] : nullptr);
    Utility::init(executable.empty() ? nullptr : executable.c_str());
#endif

    std::cout << engine_logo() << std::endl;
    std::cout << engine_info() << std::endl;

    CommandLine::init(argc, argv);

    SysInfo::init();
    std::cout << SysInfo::report() << std::endl;

    UCI::init(Options);

    init_tables(); // piece-square table, bitboards, keys, KPK bitbase, endgames
    Experience::init(); // the records load in the background

    Threads.set(size_t(Options["Threads"])); // also sizes the hash table
    Threads.setFull(size_t(Options["BruteForceSearch"]));

    polybook.init(Options["BookFile"]);
    polybook2.init(Options["BookFile2"]);

    Search::clear(); // also registers the tablebases
    Eval::NNUE::init();

    UCI::loop(argc, argv);

    Experience::unload(); // saves what this run learned
    Threads.set(0);
    return 0;
}

#include "search_env.h"

#include <mutex>

#include "board/bitboard.h"
#include "eval/tables.h"
#include "frontend/ucioption.h"

void init_search_env() {
    static std::once_flag once;
    std::call_once(once, [] {
        init_tables();

        // Only the settings these tests touch, with their defaults and ranges,
        // unless the full option table is registered already.
        auto add = [](const char* name, const UCI::Option& o) {
            if (!Options.count(name))
                Options[name] << o;
        };
        add("Threads", UCI::Option(1, 1, 512));
        add("Hash", UCI::Option(16, 1, 33554432));
        add("Move Overhead", UCI::Option(10, 0, 5000));
        add("Slow Mover", UCI::Option(100, 10, 1000));
        add("nodestime", UCI::Option(0, 0, 10000));
        add("Ponder", UCI::Option(false));
    });
}

void set_option(const std::string& name, const std::string& value) {
    init_search_env();
    Options[name] = value;
}

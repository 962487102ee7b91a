// Any text as a UCI session: the command loop reads it line by line, as from a
// chess interface, and must not fault (the sanitizers watch). Lines
// that would take long or touch files are dropped, and search limits are cut
// short, so that each input runs in milliseconds; everything else (position
// and move lists, options, go parameters, the extension commands, commands
// during a search) reaches the engine as typed.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <iostream>
#include <sstream>

#include "frontend/uci.h"
#include "frontend/ucioption.h"
#include "fuzz_env.h"

namespace {

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

// The line as it reaches the engine, or "" to drop it.
std::string tame(const std::string& line, int& searches) {
    std::istringstream is(line);
    std::vector<std::string> words;
    for (std::string w; is >> w;) words.push_back(w);
    if (words.empty()) return line;
    const std::string cmd = words[0];
    if (cmd == "bench" || cmd == "defrag" || cmd == "merge" || cmd == "quit") return "";
    if (cmd == "setoption") {
        const std::string all = lower(line);
        for (const char* risky : {"file", "hash", "thread", "path", "book", "experience", "brute", "epd", "save",
                                  "load", "log", "multipv search"})
            if (all.find(risky) != std::string::npos) return "";
        return line;
    }
    if (cmd != "go") return line;
    if (++searches > 3) return "";

    // Every limit bounded; a search that none would end gets a depth.
    std::string out = "go";
    bool limited = false;
    for (size_t i = 1; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (w == "infinite" || w == "ponder") continue;
        out += " " + w;
        static const struct {
            const char* name;
            long long most;
        } Limits[] = {{"depth", 5},  {"perft", 3},   {"nodes", 20000}, {"movetime", 20}, {"wtime", 300},
                      {"btime", 300}, {"winc", 20}, {"binc", 20},     {"mate", 3},       {"movestogo", 50}};
        for (const auto& l : Limits)
            if (w == l.name && i + 1 < words.size()) {
                char* end;
                long long v = std::strtoll(words[i + 1].c_str(), &end, 10);
                if (*end == 0 && !words[i + 1].empty()) {
                    out += " " + std::to_string(std::min(v, l.most));
                    ++i;
                }
                limited |= w != "movestogo" && w != "winc" && w != "binc";
            }
    }
    return limited ? out : out + " depth 4";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Fuzz::init();
    Options["UCI_Chess960"] = "false";
    Options["MultiPV"] = "1";

    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    std::string script;
    int searches = 0, lines = 0;
    for (std::string line; std::getline(in, line) && lines < 24; ++lines) script += tame(line, searches) + "\n";

    std::istringstream session(script);
    std::streambuf* saved = std::cin.rdbuf(session.rdbuf());
    char name[] = "vorel";
    char* argv[] = {name, nullptr};
    UCI::loop(1, argv);
    std::cin.rdbuf(saved);
    std::cin.clear();
    return 0;
}

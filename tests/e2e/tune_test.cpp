// The tuning build: its run-time search values start at the release
// constants, and "setoption" reaches the search.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "e2e/engine_process.h"

namespace {

using std::chrono::seconds;

// The release build's count for this bench (the signature test's figure).
constexpr const char* BenchCommand = "bench 16 1 8 default depth classical";
constexpr unsigned long long ReleaseNodes = 842028;

struct Tunable {
    std::string name;
    long value, min, max;
};

// Runs the commands and then the bench in a fresh engine from a private
// folder (no experience file) and returns its node count, or 0.
unsigned long long bench_after(const std::vector<std::string>& commands, std::string* out = nullptr) {
    namespace fs = std::filesystem;
    std::string dirTemplate = (fs::temp_directory_path() / "vorel-tune-XXXXXX").string();
    if (!mkdtemp(dirTemplate.data())) return 0;
    const fs::path dir(dirTemplate);
    fs::copy_file(VOREL_BINARY, dir / "vorel");

    unsigned long long nodes = 0;
    {
        EngineProcess engine({}, dir.string(), (dir / "vorel").string());
        for (const auto& c : commands) engine.send(c);
        engine.send(BenchCommand);
        engine.send("quit");
        auto lines = engine.read_all(seconds(300));
        if (out)
            for (const auto& l : lines) *out += l + "\n";
        engine.wait_exit(std::chrono::seconds(300));
        std::smatch m;
        const std::string err = engine.error_text();
        if (std::regex_search(err, m, std::regex("Nodes searched  : (\\d+)"))) nodes = std::stoull(m[1]);
    }
    fs::remove_all(dir);
    return nodes;
}

std::vector<Tunable> listed_tunables() {
    EngineProcess engine;
    EXPECT_TRUE(engine.sync());
    engine.send("uci");
    bool found = false;
    auto lines = engine.read_until("uciok", seconds(20), &found);
    EXPECT_TRUE(found);
    // The tunable values follow the main table; it ends with "UCI_Elo".
    std::vector<Tunable> list;
    bool after = false;
    const std::regex spin("^option name (\\S+) type spin default (-?\\d+) min (-?\\d+) max (-?\\d+)$");
    for (const auto& l : lines) {
        std::smatch m;
        if (after && std::regex_match(l, m, spin))
            list.push_back({m[1], std::stol(m[2]), std::stol(m[3]), std::stol(m[4])});
        else if (after && l != "uciok")
            ADD_FAILURE() << "not a tunable value's line: " << l;
        after = after || l.rfind("option name UCI_Elo ", 0) == 0;
    }
    return list;
}

} // namespace

TEST(TuneBuild, ListsTheSearchValuesWithTheirDefaultsInRange) {
    const auto list = listed_tunables();
    ASSERT_GE(list.size(), 50u);
    for (const auto& t : list) {
        EXPECT_LE(t.min, t.value) << t.name;
        EXPECT_LE(t.value, t.max) << t.name;
        EXPECT_LT(t.min, t.max) << t.name;
    }
    auto has = [&](const char* name) {
        for (const auto& t : list)
            if (t.name == name) return true;
        return false;
    };
    EXPECT_TRUE(has("FutilityMarginPerDepth"));
    EXPECT_TRUE(has("ReductionScale"));
    EXPECT_TRUE(has("TimeOptBase"));
}

// Every value set to the default it reports gives the release build's bench:
// the defaults are the release constants, doubles included (they travel in
// ten-thousandths), and setting them changes nothing else.
TEST(TuneBuild, DefaultsSetByOptionGiveTheReleaseBench) {
    std::vector<std::string> commands;
    for (const auto& t : listed_tunables())
        commands.push_back("setoption name " + t.name + " value " + std::to_string(t.value));
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(bench_after(commands), ReleaseNodes);
}

TEST(TuneBuild, SetValuesReachTheSearch) {
    struct Case {
        std::vector<std::string> commands;
        bool changes;
    };
    const Case cases[] = {
        {{"setoption name FutilityMarginPerDepth value 150"}, true},
        {{"setoption name futilitymarginperdepth value 150"}, true},      // names match without case
        {{"setoption name ReductionScale value 190000"}, true},           // rebuilds the reductions table
        {{"setoption name FutilityMarginPerDepth value 1000000"}, false}, // out of range: ignored
        {{"setoption name FutilityMarginPerDepth value 150x"}, false},    // not a number: ignored
        {{"setoption name FutilityMarginPerDepth value"}, false},
    };
    for (const auto& c : cases) {
        const auto nodes = bench_after(c.commands);
        ASSERT_NE(nodes, 0u) << c.commands[0];
        EXPECT_EQ(nodes != ReleaseNodes, c.changes) << c.commands[0] << ": " << nodes;
    }
}

TEST(TuneBuild, UnknownNamesAreStillReported) {
    std::string out;
    bench_after({"setoption name FutilityMarginPerDept value 150"}, &out);
    EXPECT_NE(out.find("No such option: FutilityMarginPerDept"), std::string::npos) << out;
}

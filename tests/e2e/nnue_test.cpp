// The network option pair through the real binary: what a search start says
// about the evaluation in use, and the stop with five error lines when the
// selected network could not be loaded.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "e2e/engine_process.h"
#include "eval/nnue/embedded_net.h"
#include "eval/nnue/test_network.h"

namespace {

using std::chrono::seconds;
namespace fs = std::filesystem;

const std::vector<std::string> ErrorLines(const std::string& name) {
    return {
        "info string ERROR: If the UCI option \"Use NNUE\" is set to true, network evaluation parameters "
        "compatible with the engine must be available.",
        "info string ERROR: The option is set to true, but the network file " + name +
            " was not loaded successfully.",
        "info string ERROR: The UCI option EvalFile might need to specify the full path, including the directory "
        "name, to the network file.",
        "info string ERROR: The default net can be downloaded from: https://vorel-chess.example/releases/" +
            std::string(Eval::NNUE::DefaultEvalFile),
        "info string ERROR: The engine will be terminated now."};
}

// A scratch folder as the engine's current directory, so relative network
// names resolve there and nothing is left behind.
class NnueSession : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vorel-nnue-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    void write_file(const std::string& name, const std::string& data) {
        std::ofstream out(dir + "/" + name, std::ios::binary);
        out.write(data.data(), std::streamsize(data.size()));
    }

    static const std::string& network() {
        static const std::string data = Eval::NNUE::TestNetwork::make(3);
        return data;
    }

    // Lines from "go" up to "bestmove", or to the end of output if the engine stops.
    static std::vector<std::string> search(EngineProcess& engine, const std::string& go = "go depth 3") {
        engine.send("position startpos moves e2e4 e7e5");
        engine.send(go);
        return engine.read_until("bestmove", seconds(60));
    }

    static bool contains(const std::vector<std::string>& lines, const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    std::string dir;
};

TEST_F(NnueSession, MissingNetworkStopsTheEngineWithFiveLines) {
    EngineProcess engine({}, dir);
    ASSERT_TRUE(engine.started());
    engine.send("setoption name EvalFile value missing.nnue");
    auto lines = search(engine);

    std::vector<std::string> errors;
    for (const auto& l : lines)
        if (l.rfind("info string ERROR: ", 0) == 0) errors.push_back(l);
    EXPECT_EQ(errors, ErrorLines("missing.nnue"));
    EXPECT_FALSE(!lines.empty() && lines.back().rfind("bestmove", 0) == 0);
    EXPECT_EQ(engine.wait_exit(seconds(10)), 1);
}

TEST_F(NnueSession, NetworkNamedNoneIsStillNothingLoaded) {
    // "None" is what the engine calls the loaded file before any load; it must
    // not pass for a loaded network.
    EngineProcess engine({}, dir);
    engine.send("setoption name EvalFile value None");
    auto lines = search(engine);
    EXPECT_TRUE(contains(lines, ErrorLines("None")[1]));
    EXPECT_EQ(engine.wait_exit(seconds(10)), 1);
}

TEST_F(NnueSession, ClassicalEvaluationIsAnnounced) {
    EngineProcess engine({}, dir);
    engine.send("setoption name Use NNUE value false");
    auto lines = search(engine);
    EXPECT_TRUE(contains(lines, "info string classical evaluation enabled"));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("bestmove ", 0), 0u);
}

TEST_F(NnueSession, NothingIsLoadedWhileTheNetworkIsOff) {
    write_file("test.nnue", network());
    EngineProcess engine({}, dir);
    engine.send("setoption name Use NNUE value false");
    engine.send("setoption name EvalFile value test.nnue");
    engine.send("isready");
    ASSERT_TRUE(engine.wait_for("readyok"));

    // Had the file been read while the network was off, removing it now would not matter.
    fs::remove(dir + "/test.nnue");
    engine.send("setoption name Use NNUE value true");
    auto lines = search(engine);
    EXPECT_TRUE(contains(lines, ErrorLines("test.nnue")[1]));
    EXPECT_EQ(engine.wait_exit(seconds(10)), 1);
}

TEST_F(NnueSession, GeneratedNetworkIsUsed) {
    write_file("test.nnue", network());
    EngineProcess engine({}, dir);
    engine.send("setoption name EvalFile value test.nnue");
    auto lines = search(engine);
    EXPECT_TRUE(contains(lines, "info string NNUE evaluation using test.nnue enabled"));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("bestmove ", 0), 0u);

    // The evaluation report shows the network's own line as well.
    engine.send("eval");
    bool found = false;
    engine.read_until("NNUE evaluation:", seconds(10), &found);
    EXPECT_TRUE(found);
}

TEST_F(NnueSession, SameNameIsNotReadAgain) {
    write_file("test.nnue", network());
    EngineProcess engine({}, dir);
    engine.send("setoption name EvalFile value test.nnue");
    engine.send("isready");
    ASSERT_TRUE(engine.wait_for("readyok"));

    // Damaging the file afterwards goes unnoticed while the name stays the same.
    write_file("test.nnue", "not a network");
    engine.send("setoption name EvalFile value test.nnue");
    engine.send("setoption name Use NNUE value true");
    auto lines = search(engine);
    EXPECT_TRUE(contains(lines, "info string NNUE evaluation using test.nnue enabled"));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("bestmove ", 0), 0u);
}

TEST_F(NnueSession, FileOneByteLongerIsRejected) {
    write_file("long.nnue", network() + '\0');
    EngineProcess engine({}, dir);
    engine.send("setoption name EvalFile value long.nnue");
    auto lines = search(engine);
    EXPECT_TRUE(contains(lines, ErrorLines("long.nnue")[1]));
    EXPECT_EQ(engine.wait_exit(seconds(10)), 1);
}

TEST_F(NnueSession, GoodNetworkIsReadAgainAfterAFailedLoad) {
    write_file("good.nnue", network());
    std::string truncated = network();
    truncated.pop_back();
    write_file("bad.nnue", truncated);

    EngineProcess engine({}, dir);
    engine.send("setoption name EvalFile value good.nnue");
    engine.send("position startpos moves e2e4");
    engine.send("eval");
    auto before = engine.read_until("NNUE evaluation:", seconds(10));
    ASSERT_FALSE(before.empty());

    // The failed load dropped the parameters, so the good name must be read again.
    engine.send("setoption name EvalFile value bad.nnue");
    engine.send("setoption name EvalFile value good.nnue");
    engine.send("eval");
    auto after = engine.read_until("NNUE evaluation:", seconds(10));
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after.back(), before.back());
}

// A file of the king-bucketed format is read like a HalfKP one: used when
// whole, the same five lines and the stop when damaged; a HalfKP file read
// after it evaluates as in a session of its own.
TEST_F(NnueSession, KingBucketedNetworkIsUsedAndDamagedOnesStop) {
    const std::string kb = Eval::NNUE::TestNetwork::make_kb(3);
    write_file("kb.nnue", kb);
    write_file("test.nnue", network());
    auto halfkp_eval = [&](EngineProcess& engine) {
        engine.send("setoption name EvalFile value test.nnue");
        engine.send("position startpos moves e2e4");
        engine.send("eval");
        auto lines = engine.read_until("NNUE evaluation:", seconds(10));
        return lines.empty() ? std::string() : lines.back();
    };
    std::string alone;
    {
        EngineProcess engine({}, dir);
        alone = halfkp_eval(engine);
        ASSERT_FALSE(alone.empty());
    }
    {
        EngineProcess engine({}, dir);
        engine.send("setoption name EvalFile value kb.nnue");
        auto lines = search(engine);
        EXPECT_TRUE(contains(lines, "info string NNUE evaluation using kb.nnue enabled"));
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().rfind("bestmove ", 0), 0u);
        EXPECT_EQ(halfkp_eval(engine), alone);
    }

    std::string header = kb;
    header[8] ^= 1;  // the number of king buckets
    const struct {
        const char* name;
        std::string bytes;
    } damaged[] = {{"short.nnue", kb.substr(0, kb.size() - 1)}, {"long.nnue", kb + '\0'}, {"header.nnue", header}};
    for (const auto& d : damaged) {
        write_file(d.name, d.bytes);
        EngineProcess engine({}, dir);
        engine.send(std::string("setoption name EvalFile value ") + d.name);
        auto lines = search(engine);
        EXPECT_TRUE(contains(lines, ErrorLines(d.name)[1])) << d.name;
        EXPECT_EQ(engine.wait_exit(seconds(10)), 1) << d.name;
    }
}

// The network built into the binary: found by default from any folder, and
// set aside by a file of the same name in the current directory.
TEST_F(NnueSession, DefaultNetworkWorksFromAnyFolder) {
    if (Eval::NNUE::embedded_network().size == 0) GTEST_SKIP() << "this build embeds no network (nets/ is empty)";
    const std::string name = Eval::NNUE::DefaultEvalFile;

    EngineProcess engine({}, dir);
    auto lines = search(engine);
    EXPECT_TRUE(contains(lines, "info string NNUE evaluation using " + name + " enabled"));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("bestmove ", 0), 0u);
    engine.send("eval");
    auto embedded = engine.read_until("NNUE evaluation:", seconds(10));
    ASSERT_FALSE(embedded.empty());

    // The same position with a different network under the default name.
    write_file(name, network());
    write_file("test.nnue", network());
    EngineProcess local({}, dir);
    local.send("position startpos moves e2e4 e7e5");
    local.send("eval");
    auto fromDisk = local.read_until("NNUE evaluation:", seconds(10));
    local.send("setoption name EvalFile value test.nnue");
    local.send("eval");
    auto reference = local.read_until("NNUE evaluation:", seconds(10));
    ASSERT_FALSE(fromDisk.empty());
    ASSERT_FALSE(reference.empty());
    EXPECT_EQ(fromDisk.back(), reference.back());
    EXPECT_NE(fromDisk.back(), embedded.back());
}

}  // namespace

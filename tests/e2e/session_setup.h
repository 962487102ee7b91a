// Common set-up of end-to-end searches: the hand-written evaluation (no
// network file is needed) and no experience file is read or written.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "e2e/engine_process.h"

inline void prepare_classical_session(EngineProcess& engine) {
    using std::chrono::seconds;
    ASSERT_TRUE(engine.sync(seconds(30)));
    engine.send("setoption name Use NNUE value false");
    engine.send("setoption name Experience Enabled value false");
    engine.send("isready");
    ASSERT_TRUE(engine.wait_for("readyok", seconds(30)));
}

// A fresh engine per test in a scratch folder of its own (removed afterwards),
// set up as above, with the helpers the search tests share.
class ScratchSessionTest : public ::testing::Test {
  protected:
    explicit ScratchSessionTest(std::string prefix) : dirPrefix(std::move(prefix)) {}

    void SetUp() override {
        std::string dirTemplate = "/tmp/vorel-" + dirPrefix + "-XXXXXX";
        char* dir = mkdtemp(dirTemplate.data());
        ASSERT_NE(dir, nullptr);
        workDir = dir;
        engine = std::make_unique<EngineProcess>(std::vector<std::string>{}, workDir);
        ASSERT_TRUE(engine->started());
        engine->send("uci");
        ASSERT_TRUE(engine->wait_for("uciok"));
        prepare_classical_session(*engine);
    }

    void TearDown() override {
        using namespace std::chrono_literals;
        if (engine) {
            engine->send("quit");
            engine->wait_exit(5000ms);
        }
        engine.reset();
        std::system(("rm -rf '" + workDir + "'").c_str());
    }

    // Sends a "go" and returns every line up to and including "bestmove".
    std::vector<std::string> go(const std::string& position, const std::string& goArgs,
                                EngineProcess::Millis timeout = std::chrono::milliseconds(60000)) {
        engine->send("position " + position);
        engine->send("go " + goArgs);
        bool found = false;
        auto lines = engine->read_until("bestmove", timeout, &found);
        EXPECT_TRUE(found) << "no bestmove after go " << goArgs;
        return lines;
    }

    // The word after " name " in a line, or "" without it.
    static std::string field(const std::string& line, const std::string& name) {
        std::smatch m;
        std::regex re(" " + name + " (\\S+)");
        return std::regex_search(line, m, re) ? m[1].str() : std::string();
    }

    std::string dirPrefix;
    std::string workDir;
    std::unique_ptr<EngineProcess> engine;
};

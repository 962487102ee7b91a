// The single-threaded bench node count is the search's behaviour fingerprint:
// a change that alters it must say so and update the figure here.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>

#include "e2e/engine_process.h"

namespace {

// "bench 16 1 8 default depth classical", from a folder with no experience file.
constexpr const char* BenchArgs[] = {"bench", "16", "1", "8", "default", "depth", "classical"};
constexpr unsigned long long ExpectedNodes = 842028;

} // namespace

TEST(BenchSignature, NodeCountIsTheRecordedOne) {
    namespace fs = std::filesystem;
    // The experience file lives beside the binary, so run a private copy.
    std::string dirTemplate = (fs::temp_directory_path() / "vorel-bench-XXXXXX").string();
    ASSERT_NE(mkdtemp(dirTemplate.data()), nullptr);
    const fs::path dir(dirTemplate);
    const fs::path binary = dir / "vorel";
    fs::copy_file(VOREL_BINARY, binary);

    EngineProcess engine(std::vector<std::string>(std::begin(BenchArgs), std::end(BenchArgs)), dir.string(),
                         binary.string());
    auto code = engine.wait_exit(std::chrono::seconds(300));
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 0);

    std::smatch m;
    const std::string err = engine.error_text();
    ASSERT_TRUE(std::regex_search(err, m, std::regex("Nodes searched  : (\\d+)"))) << err;
    EXPECT_EQ(std::stoull(m[1]), ExpectedNodes)
        << "the search's behaviour changed: state the new count in the commit message and record it here";
    fs::remove_all(dir);
}

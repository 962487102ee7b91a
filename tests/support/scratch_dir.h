// A fresh folder for a test's files, under the system's temporary folder,
// removed with everything in it afterwards; reading a file back whole.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#if defined(_WIN32)
#include <random>
#else
#include <stdlib.h>
#endif

// A new folder named prefix plus a unique suffix; "/tmp" (on Windows the
// temporary folder itself) when none can be made.
inline std::string make_scratch_dir(const std::string& prefix) {
#if defined(_WIN32)
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path base = fs::temp_directory_path(ec);
    std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path p = base / (prefix + std::to_string(rd()));
        // With '/' throughout, as the tests join their file names.
        if (fs::create_directory(p, ec)) return p.generic_string();
    }
    return base.generic_string();
#else
    std::string templ = "/tmp/" + prefix + "XXXXXX";
    const char* made = mkdtemp(&templ[0]);
    return made ? made : "/tmp";
#endif
}

class ScratchFolder {
  public:
    explicit ScratchFolder(const std::string& prefix = "vorel-test-") : dir(make_scratch_dir(prefix)) {}
    ~ScratchFolder() {
        std::error_code ec;
        if (dir != "/tmp") std::filesystem::remove_all(dir, ec);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    std::string path(const std::string& name) const { return dir + "/" + name; }
    const std::string& folder() const { return dir; }

  private:
    std::string dir;
};

inline std::string read_whole_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A folder of this test process's own, ending in '/', removed at exit: the
// system's temporary folder is shared by every test that runs at the same time.
inline const std::string& test_temp_dir() {
    static const ScratchFolder folder("vorel-test-");
    static const std::string path = folder.folder() + "/";
    return path;
}

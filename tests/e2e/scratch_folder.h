// A folder of its own for an end-to-end test's files, removed with everything
// in it afterwards, and reading a file back whole.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include "scratch_dir.h"

class ScratchFolder {
  public:
    explicit ScratchFolder(const std::string& prefix) : dir(make_scratch_dir(prefix)) {}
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

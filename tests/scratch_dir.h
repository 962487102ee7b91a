// A fresh folder for a test's files, under the system's temporary folder.
#pragma once

#include <string>

#if defined(_WIN32)
#include <filesystem>
#include <random>
#include <system_error>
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

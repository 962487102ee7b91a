#include "util/paths.h"

#include <sys/stat.h>
#include <unistd.h>

namespace Utility {

std::string myFolder;

void init(const char* argv0) {
    if (!argv0) return;
    std::string path = argv0;
    size_t pos = path.find_last_of('/');
    if (pos != std::string::npos) myFolder = path.substr(0, pos);
}

std::string map_path(const std::string& path) {
    if (!path.empty() && !myFolder.empty() && path.find('/') == std::string::npos)
        return myFolder + "/" + path;
    return path;
}

std::string unquote(const std::string& s) {
    if (s.size() >= 3 && s.front() == s.back() && (s.front() == '\'' || s.front() == '"'))
        return s.substr(1, s.size() - 2);
    return s;
}

bool file_exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace Utility

namespace CommandLine {

std::string binaryDirectory;
std::string workingDirectory;

void init(int argc, char* argv[]) {
    char buf[4096];
    workingDirectory = getcwd(buf, sizeof(buf)) ? buf : "";

    std::string argv0 = argc > 0 && argv && argv[0] ? argv[0] : "";
    size_t pos = argv0.find_last_of('/');
    binaryDirectory = pos == std::string::npos ? "./" : argv0.substr(0, pos + 1);
}

} // namespace CommandLine

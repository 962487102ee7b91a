#include "util/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "util/sync_out.h"

namespace Utility {

std::string myFolder;

namespace {

// The folder of PATH in which the shell found a program started by bare name.
std::string folder_on_path(const std::string& name) {
    const char* env = std::getenv("PATH");
    if (!env) return "";
    const std::string dirs = env;
    for (size_t start = 0; start <= dirs.size();) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        const std::string dir = end > start ? dirs.substr(start, end - start) : ".";
        const std::string candidate = dir + "/" + name;
        if (file_exists(candidate) && access(candidate.c_str(), X_OK) == 0) return dir;
        start = end + 1;
    }
    return "";
}

// An existing folder this process may not create files in. A folder that is
// missing or unreadable for another reason is left to the file's own open to
// report.
bool read_only_folder(const std::string& dir) {
    if (access(dir.c_str(), W_OK) == 0) return false;
    return errno == EACCES || errno == EROFS || errno == EPERM;
}

bool make_folders(const std::string& dir) {
    for (size_t pos = 1; pos <= dir.size(); ++pos) {
        if (pos < dir.size() && dir[pos] != '/') continue;
        const std::string part = dir.substr(0, pos);
        struct stat st;
        if (stat(part.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) return false;
            continue;
        }
        if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    return true;
}

// Said once per process: which folder the engine uses in place of its own.
void note_once(const std::string& line) {
    static std::once_flag said;
    std::call_once(said, [&] { sync_cout << line << sync_endl; });
}

} // namespace

void init(const char* argv0) {
    if (!argv0) return;
    std::string path = argv0;
    size_t pos = path.find_last_of('/');
    if (pos != std::string::npos)
        myFolder = path.substr(0, pos);
    else if (!path.empty()) {
        std::string dir = folder_on_path(path);
        if (!dir.empty()) myFolder = dir;
    }
}

std::string data_folder() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] == '/') return std::string(xdg) + "/vorel";
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return std::string(home) + "/.local/share/vorel";
    return "";
}

std::string map_path(const std::string& path) {
    if (path.empty() || myFolder.empty() || path.find('/') != std::string::npos) return path;
    if (!read_only_folder(myFolder)) return myFolder + "/" + path;
    const std::string data = data_folder();
    if (data.empty() || !make_folders(data)) {
        note_once("info string Cannot write to " + myFolder
                  + (data.empty() ? std::string(", and neither XDG_DATA_HOME nor HOME names a data folder")
                                  : ", nor create " + data));
        return myFolder + "/" + path;
    }
    note_once("info string Cannot write to " + myFolder + ": files named without a folder are kept in "
              + data);
    return data + "/" + path;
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

/*
 * Works out which folder the program runs from and turns bare file names into full paths.
 * Utility::init stores the folder in myFolder, and map_path reads it on every call, so init has to
 * run first; before that, names come back unchanged. A name that already carries a folder is left
 * alone. When the program's folder refuses writes, map_path moves on to data_folder.
 * CommandLine::init keeps its own record of the start folders and shares nothing with myFolder.
 */
#include "util/paths.h"

#include <cstdlib>
#include <mutex>

#include "util/files.h"
#include "util/sync_out.h"

namespace Utility {

std::string myFolder;

namespace {

// The folder of PATH in which the shell found a program started by bare name.
std::string folder_on_path(const std::string& name) {
    const char* env = std::getenv("PATH");
    if (!env) return "";
    const std::string dirs = env;
    // The test is <= so that a separator at the very end still yields one last empty entry;
    // without a further separator, start becomes size + 1 and the loop ends.
    for (size_t start = 0; start <= dirs.size();) {
        size_t end = dirs.find(Files::FolderListSeparator, start);
        if (end == std::string::npos) end = dirs.size();
        // An empty entry means the current folder: with ':' as separator, "a::b" is searched as
        // "a", ".", "b".
        const std::string dir = end > start ? dirs.substr(start, end - start) : ".";
        if (Files::is_executable(Files::join(dir, name))) return dir;
        start = end + 1;
    }
    return "";
}

// Said once per process: which folder the engine uses in place of its own.
void note_once(const std::string& line) {
    // One flag serves both messages of map_path, so whichever comes first is the only one printed.
    static std::once_flag said;
    std::call_once(said, [&] { sync_cout << line << sync_endl; });
}

} // namespace

void init(const char* argv0) {
    if (!argv0) return;
    const std::string path = argv0;
    const size_t pos = Files::last_separator(path);
    if (pos != std::string::npos)
        myFolder = path.substr(0, pos);
    else if (!path.empty()) {
        std::string dir = folder_on_path(path);
        // When no folder on PATH holds the program, myFolder keeps its earlier value.
        if (!dir.empty()) myFolder = dir;
    }
}

std::string data_folder() {
#if defined(_WIN32)
    const char* local = std::getenv("LOCALAPPDATA");
    if (local && Files::has_folder(local)) return Files::join(local, "vorel");
    return "";
#else
    const char* xdg = std::getenv("XDG_DATA_HOME");
    // A relative value is ignored, as the XDG rules ask, and HOME is tried next.
    if (xdg && xdg[0] == '/') return std::string(xdg) + "/vorel";
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return std::string(home) + "/.local/share/vorel";
    return "";
#endif
}

std::string map_path(const std::string& path) {
    if (path.empty() || myFolder.empty() || Files::has_folder(path)) return path;
    if (!Files::folder_refuses_writes(myFolder)) return Files::join(myFolder, path);
    const std::string data = data_folder();
    if (data.empty() || !Files::make_folders(data)) {
        note_once("info string Cannot write to " + myFolder
                  + (data.empty() ? std::string(", and neither XDG_DATA_HOME nor HOME names a data folder")
                                  : ", nor create " + data));
        // The path beside the executable is still returned, so a caller gets a usable name and
        // learns of the refusal only when it writes.
        return Files::join(myFolder, path);
    }
    note_once("info string Cannot write to " + myFolder + ": files named without a folder are kept in "
              + data);
    return Files::join(data, path);
}

std::string unquote(const std::string& s) {
    // At least one character must stand between two equal quotes: "a b" in quotes loses them,
    // while a bare pair of quotes comes back as it is.
    if (s.size() >= 3 && s.front() == s.back() && (s.front() == '\'' || s.front() == '"'))
        return s.substr(1, s.size() - 2);
    return s;
}

bool file_exists(const std::string& path) { return Files::is_regular_file(path); }

} // namespace Utility

namespace CommandLine {

std::string binaryDirectory;
std::string workingDirectory;

void init(int argc, char* argv[]) {
    workingDirectory = Files::current_folder();

    const std::string argv0 = argc > 0 && argv && argv[0] ? argv[0] : "";
    const size_t pos = Files::last_separator(argv0);
    // Unlike myFolder, this keeps the trailing separator: "bin/engine" gives "bin/" here and "bin"
    // there.
    binaryDirectory = pos == std::string::npos ? std::string(".") + Files::FolderSeparator : argv0.substr(0, pos + 1);
}

} // namespace CommandLine

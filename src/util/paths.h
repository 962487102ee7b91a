// Paths of the files that live beside the executable, and the folders the
// engine was started from.
#pragma once

#include <string>

namespace Utility {

extern std::string myFolder;

// The program's folder: that of argv0, or for a bare name the folder of PATH
// that holds it.
void init(const char* argv0);
// Where files named without a folder (the experience file) live: beside the
// executable, or when that folder exists but may not be written, in
// data_folder(), which is made when missing ("info string" says so once).
std::string map_path(const std::string& path);
// $XDG_DATA_HOME/vorel, else $HOME/.local/share/vorel; empty without either.
std::string data_folder();
std::string unquote(const std::string& s);
bool file_exists(const std::string& path);

} // namespace Utility

namespace CommandLine {

extern std::string binaryDirectory;  // folder of the executable, as started
extern std::string workingDirectory; // current directory at start-up

void init(int argc, char* argv[]);

} // namespace CommandLine

// Paths of the files that live beside the executable, and the folders the
// engine was started from.
#pragma once

#include <string>

namespace Utility {

extern std::string myFolder;

void init(const char* argv0);
std::string map_path(const std::string& path);
std::string unquote(const std::string& s);
bool file_exists(const std::string& path);

} // namespace Utility

namespace CommandLine {

extern std::string binaryDirectory;  // folder of the executable, as started
extern std::string workingDirectory; // current directory at start-up

void init(int argc, char* argv[]);

} // namespace CommandLine

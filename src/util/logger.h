// The debug log: every line of the UCI conversation copied to a file.
#pragma once

#include <string>

// Starts the log in fileName, or stops it when fileName is empty.
void start_logger(const std::string& fileName);

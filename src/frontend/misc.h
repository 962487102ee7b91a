// The engine's identification texts.
#pragma once

#include <string>

std::string engine_info(bool toUci = false);
std::string compiler_info();
// The five-line logo printed at start-up.
const char* engine_logo();


// The engine's identification texts and the start-up system report.
#pragma once

#include <string>

std::string engine_info(bool toUci = false);
std::string compiler_info();
// The five-line logo printed at start-up.
const char* engine_logo();

namespace SysInfo {

void init();
std::string os_info();
std::string processor_brand();
std::string numa_nodes();
std::string physical_cores();
std::string logical_cores();
std::string is_hyper_threading();
std::string cache_info(int level);
std::string total_memory();

// The eight labelled lines and the empty line of the start-up report.
std::string report();

} // namespace SysInfo

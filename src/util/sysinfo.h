// The start-up system report: what the operating system tells of the machine
// (/proc and /sys on Linux, the system calls on Windows), "N/A" for anything
// it does not tell.
#pragma once

#include <cstdint>
#include <string>

namespace SysInfo {

// Reads the system once; before it every item is "N/A".
void init();
std::string os_info();
std::string processor_brand();
std::string numa_nodes();
std::string physical_cores();
std::string logical_cores();
std::string is_hyper_threading();
std::string cache_info(int level);  // 0, 1, 2: L1 data, L2, L3
std::string total_memory();

// The eight labelled lines and the empty line of the start-up report.
std::string report();

// Pieces of the reading, kept apart for the tests.
// The number of entries of a kernel CPU list such as "0-3,8,10-11"; -1 when
// the text is no such list.
int count_in_list(const std::string& list);
// Sizes as the report gives them: "48 KB", "2 MB", "1.5 MB", "23.4 GB".
std::string format_size(std::uint64_t bytes);
// A size as sysfs writes it ("32K", "1024K", "8M", "512"), in bytes; 0 when unreadable.
std::uint64_t parse_size(const std::string& text);

}  // namespace SysInfo

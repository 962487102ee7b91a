// Small services the whole engine leans on: identification texts, the output
// lock, the debug log, paths beside the executable, the clock, aligned memory
// and the start-up check of the processor's instruction set.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <iostream> // sync_cout writes to std::cout
#include <string>

#include "board/types.h"

class Position;

std::string engine_info(bool toUci = false);
std::string compiler_info();
// The five-line logo printed at start-up.
const char* engine_logo();

void start_logger(const std::string& fileName);

// Platform aligned allocation; null on failure, never an exception.
void* std_aligned_alloc(size_t alignment, size_t size);
void std_aligned_free(void* ptr);
// Page-aligned block rounded up to whole pages, for the hash table and the
// network weights; from 2 MB up aligned to 2 MB and offered huge pages where
// the system has them.
void* aligned_large_pages_alloc(size_t size);
void aligned_large_pages_free(void* mem);

// Kept in every cache level: the table entry is read right after.
inline void prefetch(const void* addr) { __builtin_prefetch(addr, 0, 3); }

using TimePoint = std::chrono::milliseconds::rep; // milliseconds, 64 bit
static_assert(sizeof(TimePoint) == sizeof(int64_t), "TimePoint should be 64 bits");

inline TimePoint now() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Streaming LockOutput takes the single output mutex, UnlockOutput releases it,
// so lines written by search threads and the command loop never interleave.
enum SyncCout { LockOutput, UnlockOutput };
std::ostream& operator<<(std::ostream&, SyncCout);

#define sync_cout std::cout << LockOutput
#define sync_endl std::endl << UnlockOutput

namespace Utility {

extern std::string myFolder;

void init(const char* argv0);
std::string map_path(const std::string& path);
std::string unquote(const std::string& s);
bool file_exists(const std::string& path);
bool is_game_decided(const Position& pos, Value v);

} // namespace Utility

namespace CommandLine {

extern std::string binaryDirectory;  // folder of the executable, as started
extern std::string workingDirectory; // current directory at start-up

void init(int argc, char* argv[]);

} // namespace CommandLine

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

namespace WinProcGroup {
// Processor-group binding exists only on other platforms; here it does nothing.
inline void bindThisThread(size_t) {}
} // namespace WinProcGroup

namespace CpuCheck {
// Instruction-set extensions this build needs that the processor lacks,
// blank-separated; empty when everything is there.
std::string missing_features();
} // namespace CpuCheck

/*
 * Gathers the process-level helpers: the engine's identification, a log of the console
 * conversation, aligned memory, file paths and the processor check. Logging works by swapping the
 * buffers of std::cin and std::cout for ones that copy each character to a file, so code using
 * those streams needs no change. Large blocks are rounded up and then taken from the plain aligned
 * allocator, which is why both kinds are released the same way. Paths depend on the program's
 * folder, so Utility::init has to run before map_path can add it.
 */
#include "frontend/misc.h"

#include <sys/stat.h>
#if defined(__linux__)
#include <sys/mman.h>
#endif
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <mutex>
#include <sstream>
#include <streambuf>

#include "board/bitboard.h"
#include "board/position.h"

namespace {

const std::string EngineName = "Vorel";
const std::string Version = "1.40a";
const std::string VersionSuffix = "";
const std::string Credits = "the Vorel developers";

// Sits between a standard stream and the buffer it had before, copying every
// character to the log file. One "last character" is shared by input and
// output so that a prefix starts each line of the conversation exactly once.
class Tie : public std::streambuf {
  public:
    Tie(std::streambuf* wrapped, std::streambuf* log) : buf(wrapped), logBuf(log) {}

    // Not owned. Public so that Logger can hand the stream its earlier buffer back.
    std::streambuf* buf;

  protected:
    // Flushes both, but reports only the result of the wrapped buffer.
    int sync() override { return logBuf->pubsync(), buf->pubsync(); }
    // The class sets up no put area, so each character written arrives here. An eof argument means
    // there is nothing to write and counts as success.
    int overflow(int c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        return log(buf->sputc(traits_type::to_char_type(c)), "<< ");
    }
    // Peeking neither consumes nor logs; only uflow does. A character that is looked at first and
    // read later is therefore logged once.
    int underflow() override { return buf->sgetc(); }
    int uflow() override { return log(buf->sbumpc(), ">> "); }

  private:
    // Hands c back unchanged so callers can return it directly. An eof, from a failed write or the
    // end of input, is not logged. Both prefixes are three characters long, matching the count
    // passed to sputn.
    int log(int c, const char* prefix) {
        if (traits_type::eq_int_type(c, traits_type::eof())) return c;
        if (lastLogged == '\n') logBuf->sputn(prefix, 3);
        logBuf->sputc(traits_type::to_char_type(c));
        lastLogged = c;
        return c;
    }

    std::streambuf* logBuf;
    static int lastLogged;
};

// Starting at a newline gives the very first character a prefix.
int Tie::lastLogged = '\n';

// One instance serves the process. A file name starts logging, an empty name stops it, and a
// second name while a log is open is ignored.
class Logger {
  public:
    static void start(const std::string& fileName) {
        static Logger logger;

        if (!fileName.empty() && !logger.file.is_open()) {
            logger.file.open(fileName, std::ofstream::out | std::ofstream::trunc);
            if (!logger.file.is_open()) {
                std::cerr << "Unable to open debug log file " << fileName << std::endl;
                std::exit(EXIT_FAILURE);
            }
            // The streams are redirected only after the file is known to be open.
            std::cin.rdbuf(&logger.in);
            std::cout.rdbuf(&logger.out);
        } else if (fileName.empty() && logger.file.is_open()) {
            // The earlier buffers go back before the file closes, so nothing more is sent to it.
            std::cout.rdbuf(logger.out.buf);
            std::cin.rdbuf(logger.in.buf);
            logger.file.close();
        }
    }

  private:
    // The address of file.rdbuf() stays the same across open and close, so the ties can be
    // connected before any file is open.
    Logger() : in(std::cin.rdbuf(), file.rdbuf()), out(std::cout.rdbuf(), file.rdbuf()) {}
    // Without this the standard streams would keep pointers to destroyed ties and use them when
    // flushed at exit.
    ~Logger() { start(""); }

    std::ofstream file; // declared first: the ties take its buffer
    Tie in, out;
};

std::string build_date() {
    // __DATE__ reads "Mmm dd yyyy" with the day blank-padded.
    std::istringstream date(__DATE__);
    std::string month, day, year;
    date >> month >> day >> year;
    std::ostringstream ss;
    // The width applies to the next item only, hence the repeats. It pads the day, 5 to 05, and
    // leaves the three-letter month as it is: 2024-Jan-05.
    ss << year << '-' << std::setw(2) << std::setfill('0') << month << '-' << std::setw(2)
       << std::setfill('0') << day << ' ' << __TIME__;
    return ss.str();
}

} // namespace

// The UCI form includes the line break and "id author", so it completes a line begun with "id name
// ".
std::string engine_info(bool toUci) {
    std::string info = EngineName + " " + Version + " " + VersionSuffix;
    info += (toUci ? "\nid author " : " by ") + Credits;
    if (!toUci) info += "\n" + compiler_info() + "\nBuild date/time    : " + build_date() + "\n";
    return info;
}

std::string compiler_info() {
// Two levels are needed because # does not expand its argument: with one, the text would show the
// macro's name instead of its number.
#define VOREL_STRINGIFY2(x) #x
#define VOREL_STRINGIFY(x) VOREL_STRINGIFY2(x)
#define VOREL_VER_STRING(major, minor, patch)                                                                \
    VOREL_STRINGIFY(major) "." VOREL_STRINGIFY(minor) "." VOREL_STRINGIFY(patch)

    // Clang is tested first because it defines __GNUC__ as well.
    std::string compiler = "\nCompiled by ";
#if defined(__clang__)
    compiler += "clang++ ";
    compiler += VOREL_VER_STRING(__clang_major__, __clang_minor__, __clang_patchlevel__);
#elif defined(__GNUC__)
    compiler += "g++ (GNUC) ";
    compiler += VOREL_VER_STRING(__GNUC__, __GNUC_MINOR__, __GNUC_PATCHLEVEL__);
#else
    compiler += "unknown compiler ";
    compiler += "(unknown version)";
#endif

    compiler += " on ";
#if defined(__linux__)
    compiler += "Linux";
#elif defined(__APPLE__)
    compiler += "Apple";
#elif defined(__unix__)
    compiler += "Unix";
#else
    compiler += "unknown system";
#endif

    compiler += "\n__VERSION__ macro expands to: ";
#ifdef __VERSION__
    compiler += __VERSION__;
#else
    compiler += "(undefined macro)";
#endif
    compiler += "\n";
    return compiler;

#undef VOREL_VER_STRING
#undef VOREL_STRINGIFY
#undef VOREL_STRINGIFY2
}

const char* engine_logo() {
    // The last line starts with a tab and two blanks; the others are indented to
    // line up with it on an eight-column tab stop.
    return "       __     __            _ \n"
           "       \\ \\   / /__  _ __ ___| |\n"
           "        \\ \\ / / _ \\| '__/ _ \\ |\n"
           "         \\ V / (_) | | |  __/ |\n"
           "\t  \\_/ \\___/|_|  \\___|_|";
}

// The lock outlives the statement that takes it. Each LockOutput needs an UnlockOutput from the
// same thread, or the next thread to lock waits forever; locking twice in one thread is not
// allowed.
std::ostream& operator<<(std::ostream& os, SyncCout sc) {
    static std::mutex outputMutex;
    if (sc == LockOutput) outputMutex.lock();
    if (sc == UnlockOutput) outputMutex.unlock();
    return os;
}

void start_logger(const std::string& fileName) { Logger::start(fileName); }

void* std_aligned_alloc(size_t alignment, size_t size) {
    void* mem = nullptr;
    // posix_memalign accepts only powers of two that are multiples of the pointer size, so smaller
    // requests are raised: 4 becomes 8 on a 64-bit machine.
    if (alignment < sizeof(void*)) alignment = sizeof(void*);
    // Asking for at least one byte keeps a null result for failure alone.
    return posix_memalign(&mem, alignment, size ? size : 1) == 0 ? mem : nullptr;
}

void std_aligned_free(void* ptr) { std::free(ptr); }

void* aligned_large_pages_alloc(size_t size) {
    // Blocks of a few megabytes and more are read at random (hash table,
    // network weights): on 2 MB pages they need 512 times fewer TLB entries.
    // Smaller ones keep ordinary pages.
    constexpr size_t PageSize = 4096, HugePageSize = size_t(2) << 20;
    const size_t alignment = size >= HugePageSize ? HugePageSize : PageSize;
    // The rounding below adds alignment - 1, which would wrap around for sizes near the maximum.
    if (size > SIZE_MAX - alignment) return nullptr;
    // Rounds up to whole pages: 5000 bytes become 8192, 3 MB become 4 MB.
    size = ((size + alignment - 1) / alignment) * alignment;
    void* mem = std_aligned_alloc(alignment, size);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (mem && alignment == HugePageSize) madvise(mem, size, MADV_HUGEPAGE);  // only a hint
#endif
    return mem;
}

void aligned_large_pages_free(void* mem) { std_aligned_free(mem); }

namespace Utility {

// Kept without its final slash. It stays empty when the program was started by a bare name.
std::string myFolder;

void init(const char* argv0) {
    if (!argv0) return;
    std::string path = argv0;
    size_t pos = path.find_last_of('/');
    if (pos != std::string::npos) myFolder = path.substr(0, pos);
}

// Only bare names are moved to the program's folder: started as ./vorel, "book.bin" becomes
// "./book.bin", while "data/book.bin" is left alone.
std::string map_path(const std::string& path) {
    if (!path.empty() && !myFolder.empty() && path.find('/') == std::string::npos)
        return myFolder + "/" + path;
    return path;
}

std::string unquote(const std::string& s) {
    // Strips one matching pair. The minimum of three characters means that a pair of quotes with
    // nothing inside is returned unchanged.
    if (s.size() >= 3 && s.front() == s.back() && (s.front() == '\'' || s.front() == '"'))
        return s.substr(1, s.size() - 2);
    return s;
}

bool file_exists(const std::string& path) {
    struct stat st;
    // stat follows symbolic links, so a link to a regular file counts and a directory does not.
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// With NoneValue the score tests are skipped and only the game length and the piece count decide.
// The count includes kings and pawns, so eight pieces or fewer are enough.
bool is_game_decided(const Position& pos, Value v) {
    if (pos.game_ply() > 200) return true;
    if (v != NoneValue && std::abs(v) > 520) return true;
    if (v != NoneValue && v <= 51 && pos.game_ply() > 120) return true;
    return popcount(pos.pieces()) < 9;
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
    // Keeps the final slash, unlike Utility::myFolder, so a file name can be appended directly.
    binaryDirectory = pos == std::string::npos ? "./" : argv0.substr(0, pos + 1);
}

} // namespace CommandLine

namespace SysInfo {

namespace {
// Nothing on this platform fills them; the report then says "N/A".
std::string osDescription;
std::string processorBrand;
const std::string NotAvailable = "N/A";
} // namespace

void init() {}
std::string os_info() { return osDescription.empty() ? NotAvailable : osDescription; }
std::string processor_brand() { return processorBrand.empty() ? NotAvailable : processorBrand; }
std::string numa_nodes() { return NotAvailable; }
std::string physical_cores() { return NotAvailable; }
std::string logical_cores() { return NotAvailable; }
std::string is_hyper_threading() { return NotAvailable; }
std::string cache_info(int) { return NotAvailable; }
std::string total_memory() { return NotAvailable; }

std::string report() {
    std::string r;
    r += "Operating System (OS) : " + os_info() + "\n";
    r += "CPU Brand             : " + processor_brand() + "\n";
    r += "NUMA Nodes            : " + numa_nodes() + "\n";
    r += "Cores                 : " + physical_cores() + "\n";
    r += "Threads               : " + logical_cores() + "\n";
    r += "Hyper-Threading       : " + is_hyper_threading() + "\n";
    r += "L1/L2/L3 cache size   : " + cache_info(0) + "/" + cache_info(1) + "/" + cache_info(2) + "\n";
    r += "Memory installed (RAM): " + total_memory() + "\n";
    return r;
}

} // namespace SysInfo

namespace CpuCheck {

// Compares the instruction sets chosen at compile time with the running processor. An empty result
// means nothing tested is missing; for other compilers and processor families no test is compiled
// in.
std::string missing_features() {
    std::string missing;
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    __builtin_cpu_init();
#if defined(USE_POPCNT)
    if (!__builtin_cpu_supports("popcnt")) missing += " popcnt";
#endif
#if defined(USE_SSSE3)
    if (!__builtin_cpu_supports("ssse3")) missing += " ssse3";
#endif
#if defined(USE_SSE41)
    if (!__builtin_cpu_supports("sse4.1")) missing += " sse4.1";
#endif
#if defined(USE_AVX2)
    // The avx2 and avx512 levels are built with BMI2, PEXT or not.
    if (!__builtin_cpu_supports("avx2")) missing += " avx2";
    if (!__builtin_cpu_supports("bmi2")) missing += " bmi2";
#endif
#if defined(USE_AVX512)
    if (!__builtin_cpu_supports("avx512bw")) missing += " avx512bw";
    if (!__builtin_cpu_supports("avx512vl")) missing += " avx512vl";
    if (!__builtin_cpu_supports("avx512vnni")) missing += " avx512vnni";
#endif
#endif
    // Each name was added with a leading blank, so the first one is cut: " avx2 bmi2" becomes
    // "avx2 bmi2". The empty case is kept apart because substr(1) would throw on it.
    return missing.empty() ? missing : missing.substr(1);
}

} // namespace CpuCheck

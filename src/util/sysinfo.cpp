/*
 * Collects facts about the machine as ready-made text and prints them as a report. Each platform
 * has its own read_system, which fills a Facts record through shared helpers; a field it cannot
 * read stays empty, and the accessors turn empty into "N/A". init stores the finished record in
 * the file's single global, which the accessors read without a lock, so it should run before other
 * threads ask.
 */
#include "util/sysinfo.h"

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <sys/utsname.h>
#include <unistd.h>
#endif

#include <cctype>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

namespace SysInfo {

namespace {

const std::string NotAvailable = "N/A";

// An empty string means unknown. cache[0], cache[1] and cache[2] hold levels 1, 2 and 3.
struct Facts {
    std::string os, brand, numa, cores, threads, hyperThreading, cache[3], memory;
};
Facts facts;

std::string trim(const std::string& s);

// The entries of a kernel CPU list such as "0-3,8,10-11"; ok false when the
// text is no such list.
std::vector<int> parse_list(const std::string& text, bool& ok) {
    std::vector<int> out;
    ok = false;
    const std::string list = trim(text);
    if (list.empty()) return out;
    std::istringstream parts(list);
    for (std::string part; std::getline(parts, part, ',');) {
        int a = 0, b = 0, used = 0;
        // %n stores how many characters were consumed, and comparing that with the length refuses
        // trailing text such as "0-3x". The cap on b - a keeps a nonsense range from filling
        // memory. "0-3,8,10-11" yields 4 + 1 + 2 = 7 entries.
        if (std::sscanf(part.c_str(), "%d-%d%n", &a, &b, &used) == 2 && size_t(used) == part.size() && 0 <= a
            && a <= b && b - a < 65536)
            for (int c = a; c <= b; ++c) out.push_back(c);
        else if (std::sscanf(part.c_str(), "%d%n", &a, &used) == 1 && size_t(used) == part.size() && a >= 0)
            out.push_back(a);
        else
            return {};
    }
    // Set only after every part was read, so an early return leaves ok false with an empty list.
    ok = true;
    return out;
}

// Returns a reference to its argument or to the constant; the accessors copy it at once by
// returning a string by value.
const std::string& or_na(const std::string& s) { return s.empty() ? NotAvailable : s; }

std::string trim(const std::string& s) {
    // b and e close in from both ends and meet on all-blank text, giving an empty string. The
    // casts to unsigned char matter because isspace is undefined for negative char values.
    size_t b = 0, e = s.size();
    while (b < e && std::isspace((unsigned char)s[b])) ++b;
    while (e > b && std::isspace((unsigned char)s[e - 1])) --e;
    return s.substr(b, e - b);
}

void fill_counts(Facts& f, int cores, int threads) {
    if (cores > 0) f.cores = std::to_string(cores);
    if (threads > 0) f.threads = std::to_string(threads);
    // Needs both counts: 8 cores with 16 threads give "Yes", 8 with 8 give "No", and an unknown
    // core count leaves the field empty.
    if (cores > 0 && threads > 0) f.hyperThreading = threads > cores ? "Yes" : "No";
}

#if defined(_WIN32)

std::string windows_version() {
    // GetVersionEx lies to programs without a manifest; the kernel's own call does not.
    using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (!ntdll) return "";
    auto fn = reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
    OSVERSIONINFOW v{};
    // The call requires the structure's size to be filled in beforehand.
    v.dwOSVersionInfoSize = sizeof(v);
    if (!fn || fn(&v) != 0) return "";
    return "Windows " + std::to_string(v.dwMajorVersion) + "." + std::to_string(v.dwMinorVersion) + " build "
         + std::to_string(v.dwBuildNumber);
}

std::string windows_brand() {
    char buf[256];
    DWORD size = sizeof(buf);
    if (RegGetValueA(HKEY_LOCAL_MACHINE, "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0",
                     "ProcessorNameString", RRF_RT_REG_SZ, nullptr, buf, &size)
        != ERROR_SUCCESS)
        return "";
    return trim(buf);
}

void read_system(Facts& f) {
    f.os = windows_version();
    f.brand = windows_brand();

    DWORD length = 0;
    // Called without a buffer, it fails but leaves the needed byte count in length.
    GetLogicalProcessorInformationEx(RelationAll, nullptr, &length);
    std::vector<char> buf(length);
    int cores = 0, threads = 0, nodes = 0;
    if (length && GetLogicalProcessorInformationEx(
                      RelationAll, reinterpret_cast<SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX*>(buf.data()), &length)) {
        // The records differ in size, so each one's own Size field leads to the next.
        for (DWORD off = 0; off < length;) {
            const auto* p = reinterpret_cast<const SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX*>(buf.data() + off);
            if (p->Relationship == RelationProcessorCore) {
                ++cores;
                // Each set bit of a group mask is one logical processor, and m &= m - 1 clears the
                // lowest: mask 0b11 adds two threads. A core record may span several groups.
                for (WORD g = 0; g < p->Processor.GroupCount; ++g)
                    for (KAFFINITY m = p->Processor.GroupMask[g].Mask; m; m &= m - 1) ++threads;
            } else if (p->Relationship == RelationNumaNode)
                ++nodes;
            else if (p->Relationship == RelationCache) {
                const CACHE_RELATIONSHIP& c = p->Cache;
                // Level 1 counts only when it can hold data; instruction caches and levels beyond
                // 3 get -1 and are skipped.
                const int index = c.Level == 1 ? (c.Type == CacheData || c.Type == CacheUnified ? 0 : -1)
                                : c.Level <= 3 ? c.Level - 1
                                               : -1;
                // The first cache found at a level stands for that level; sizes are not added up
                // over the cores.
                if (index >= 0 && f.cache[index].empty()) f.cache[index] = format_size(c.CacheSize);
            }
            // A zero size would keep off in place and loop forever.
            if (!p->Size) break;
            off += p->Size;
        }
    }
    fill_counts(f, cores, threads);
    if (nodes > 0) f.numa = std::to_string(nodes);

    MEMORYSTATUSEX mem;
    // GlobalMemoryStatusEx fails unless dwLength is set first.
    mem.dwLength = sizeof(mem);
    if (GlobalMemoryStatusEx(&mem)) f.memory = format_size(mem.ullTotalPhys);
}

#else

// A file that is missing or unreadable gives an empty string, which the callers take as "not
// told".
std::string read_line(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return trim(line);
}

// The value of the first "key: value" line of /proc/cpuinfo whose key is one of keys.
std::string cpuinfo_value(std::initializer_list<const char*> keys) {
    std::ifstream in("/proc/cpuinfo");
    for (std::string line; std::getline(in, line);) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string key = trim(line.substr(0, colon));
        // The order of lines in the file decides, not the order of keys. Whole keys are compared,
        // so "cpu" does not match "cpu family".
        for (const char* k : keys)
            if (key == k) return trim(line.substr(colon + 1));
    }
    return "";
}

std::string linux_os() {
    std::string pretty;
    std::ifstream in("/etc/os-release");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("PRETTY_NAME=", 0) == 0) {
            // 12 is the length of "PRETTY_NAME=".
            pretty = line.substr(12);
            if (pretty.size() >= 2 && (pretty.front() == '"' || pretty.front() == '\''))
                pretty = pretty.substr(1, pretty.size() - 2);
        }
    std::string kernel;
    struct utsname u;
    if (uname(&u) == 0) kernel = std::string(u.sysname) + " " + u.release + " " + u.machine;
    if (pretty.empty()) return kernel;
    return kernel.empty() ? pretty : pretty + ", " + kernel;
}

// Logical processors online, and the distinct (package, core) pairs among them.
std::pair<int, int> linux_cores() {
    bool ok;
    const std::vector<int> cpus = parse_list(read_line("/sys/devices/system/cpu/online"), ok);
    // ok needs no look here: a list that could not be parsed is empty too.
    if (cpus.empty()) {
        const long n = sysconf(_SC_NPROCESSORS_ONLN);
        // Zero cores means unknown: fill_counts then sets the thread count alone.
        return {0, n > 0 ? int(n) : 0};
    }
    // Core ids may repeat from one package to the next, so the package belongs in the key: two
    // packages with cores 0 and 1 each make four pairs. Threads of one core share a pair and count
    // once.
    std::set<std::pair<std::string, std::string>> cores;
    for (int c : cpus) {
        const std::string topo = "/sys/devices/system/cpu/cpu" + std::to_string(c) + "/topology/";
        const std::string package = read_line(topo + "physical_package_id"), core = read_line(topo + "core_id");
        if (core.empty()) return {0, int(cpus.size())};
        cores.insert({package, core});
    }
    return {int(cores.size()), int(cpus.size())};
}

void read_system(Facts& f) {
    f.os = linux_os();
    // The name of the field differs between processor architectures, hence the several keys.
    f.brand = cpuinfo_value({"model name", "Model", "Hardware", "cpu model", "cpu"});

    const auto [cores, threads] = linux_cores();
    fill_counts(f, cores, threads);

    // An unreadable list counts as -1 and leaves the field empty; "0-1" counts as 2.
    const int nodes = count_in_list(read_line("/sys/devices/system/node/online"));
    if (nodes > 0) f.numa = std::to_string(nodes);

    for (int i = 0; i < 16; ++i) {
        const std::string dir = "/sys/devices/system/cpu/cpu0/cache/index" + std::to_string(i) + "/";
        const std::string level = read_line(dir + "level"), type = read_line(dir + "type");
        // The index folders are numbered without gaps, so the first one without a level ends the
        // search.
        if (level.empty()) break;
        const int index = level == "1" ? (type == "Instruction" ? -1 : 0) : level == "2" ? 1 : level == "3" ? 2 : -1;
        const std::uint64_t size = parse_size(read_line(dir + "size"));
        // Only cpu0 is looked at, and the first cache of each level is kept.
        if (index >= 0 && size && f.cache[index].empty()) f.cache[index] = format_size(size);
    }

    std::ifstream meminfo("/proc/meminfo");
    for (std::string line; std::getline(meminfo, line);) {
        unsigned long long kb = 0;
        if (std::sscanf(line.c_str(), "MemTotal: %llu kB", &kb) == 1 && kb) {
            // The kernel's kB is 1024 bytes: 16384000 kB becomes 16777216000 bytes and prints as
            // "15.6 GB".
            f.memory = format_size(std::uint64_t(kb) * 1024);
            break;
        }
    }
}

#endif

}  // namespace

int count_in_list(const std::string& list) {
    bool ok;
    const std::vector<int> entries = parse_list(list, ok);
    return ok ? int(entries.size()) : -1;
}

std::string format_size(std::uint64_t bytes) {
    constexpr std::uint64_t K = 1024, M = K * K, G = M * K;
    char buf[32];
    // From 1 GB up one decimal is always shown, so 8 GB reads "8.0 GB". Below that, whole
    // megabytes print without a decimal (2097152 gives "2 MB") and others with one (1572864 gives
    // "1.5 MB"). Anything under 1 MB is rounded up to whole KB, so 1 byte is "1 KB" and 0 is "0
    // KB".
    if (bytes >= G)
        std::snprintf(buf, sizeof(buf), "%.1f GB", double(bytes) / double(G));
    else if (bytes >= M && bytes % M == 0)
        std::snprintf(buf, sizeof(buf), "%llu MB", (unsigned long long)(bytes / M));
    else if (bytes >= M)
        std::snprintf(buf, sizeof(buf), "%.1f MB", double(bytes) / double(M));
    else
        std::snprintf(buf, sizeof(buf), "%llu KB", (unsigned long long)((bytes + K - 1) / K));
    return buf;
}

std::uint64_t parse_size(const std::string& text) {
    unsigned long long n = 0;
    char unit = 0;
    // Counts the items read: "32K" gives 2 and becomes 32 << 10 = 32768, "512" gives 1 and is
    // plain bytes, and empty text gives a negative count and so 0.
    const int got = std::sscanf(text.c_str(), "%llu%c", &n, &unit);
    if (got < 1) return 0;
    if (got == 1) return n;
    switch (unit) {
    case 'K': return n << 10;
    case 'M': return n << 20;
    case 'G': return n << 30;
    default: return 0;
    }
}

void init() {
    // Filled from blank and then copied over whole, so a repeated call leaves no field from the
    // earlier reading.
    Facts f;
    read_system(f);
    facts = f;
}

std::string os_info() { return or_na(facts.os); }
std::string processor_brand() { return or_na(facts.brand); }
std::string numa_nodes() { return or_na(facts.numa); }
std::string physical_cores() { return or_na(facts.cores); }
std::string logical_cores() { return or_na(facts.threads); }
std::string is_hyper_threading() { return or_na(facts.hyperThreading); }
std::string cache_info(int level) { return level >= 0 && level < 3 ? or_na(facts.cache[level]) : NotAvailable; }
std::string total_memory() { return or_na(facts.memory); }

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

}  // namespace SysInfo

// Files as the operating system gives them: names (UTF-8 everywhere, wide on
// Windows underneath), folder separators, appending with a cut back on
// failure, and read-only mappings of whole files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace Files {

#if defined(_WIN32)
constexpr char FolderSeparator = '\\';
// Windows folder names hold ':' after a drive letter, so lists of folders
// ("SyzygyPath") are separated by ';' as GUIs there send them.
constexpr char FolderListSeparator = ';';
#else
constexpr char FolderSeparator = '/';
constexpr char FolderListSeparator = ':';
#endif

// '/' everywhere, '\' too on Windows.
bool is_separator(char c);
// Whether path names a folder of its own (a separator, or a drive letter on
// Windows), rather than a bare file name.
bool has_folder(const std::string& path);
// folder + separator + name; name alone when folder is empty. On Windows the
// separator is '/' for a folder written with '/' only, else '\'.
std::string join(const std::string& folder, const std::string& name);
// The position of the last separator, or std::string::npos.
size_t last_separator(const std::string& path);
// Everything before the last separator; empty when there is none.
std::string folder_of(const std::string& path);

// The full name of the running executable where the system tells it
// (Windows), else argv0 as given; empty when argv0 is null there too.
std::string executable_path(const char* argv0);
std::string current_folder();

bool is_regular_file(const std::string& path);
// True when path names something that is there but is no regular file (a
// folder, a FIFO, a device): reading one may block the engine for good, so
// readers refuse it before opening it.
bool is_special_file(const std::string& path);
// A regular file this process may run.
bool is_executable(const std::string& path);
// An existing folder in which this process may not create files. A folder
// that is missing or unreadable for another reason is left to the file's own
// open to report.
bool folder_refuses_writes(const std::string& dir);
// Makes dir and the folders above it where missing; false when one cannot be
// made or is not a folder.
bool make_folders(const std::string& dir);
// std::fopen with the name read as UTF-8.
std::FILE* open(const std::string& path, const char* mode);
// The size of the regular file f reads, or -1 for anything else.
long long regular_size(std::FILE* f);

// Renames from to to, replacing a file of that name. On Windows, where a
// file that is open cannot be renamed over, from's bytes are then copied
// over to's in place and from is removed.
bool rename_over(const std::string& from, const std::string& to);
bool remove(const std::string& path);

enum class Lock { None, Shared, Exclusive };

// A file that several engine processes use at once (the experience file of a
// tournament that runs many instances from one folder), with an advisory lock
// on it that every process sees, whatever handle it holds.
class LockedFile {
  public:
    LockedFile() = default;
    LockedFile(const LockedFile&) = delete;
    LockedFile& operator=(const LockedFile&) = delete;
    ~LockedFile() { close(); }

    // Opens path and locks it: shared (or not at all, for one who holds the
    // lock already) for reading, exclusive for writing, in which case a
    // missing file is created. Waits while another process holds a lock that
    // conflicts. A file that another process replaced meanwhile is left for
    // the one now at path. False when the file cannot be opened or is no
    // regular file (a folder, a FIFO, a device: never waited on).
    bool open(const std::string& path, Lock lock);
    // Creates a new empty file for writing in the folder of path, under a
    // name no other process uses (name() tells it); nobody else knows it, so
    // it needs no lock.
    bool create_beside(const std::string& path);
    bool is_open() const;
    const std::string& name() const { return fileName; }
    // Drops the lock and the handle.
    void close();
    // Drops the lock only; reading what was there before goes on.
    void unlock();

    // The length, or -1.
    long long size() const;
    bool seek(long long offset);
    // Reads up to n bytes from the current offset; the count read (0 at the end or on failure).
    std::size_t read(void* data, std::size_t n);
    // Writes all n bytes at the end of the file.
    bool append(const void* data, std::size_t n);
    // Cuts the file back to length.
    bool truncate(long long length);

  private:
#if defined(_WIN32)
    void* handle = nullptr;
    bool locked = false;
#else
    int fd = -1;
#endif
    std::string fileName;
};

// backup names the same file as path afterwards (a hard link; on Windows a
// copy, see rename_over; an old backup goes first).
bool make_backup(const std::string& path, const std::string& backup);

// A whole file mapped read-only, for random reads.
struct Mapping {
    const void* base = nullptr;
    std::uint64_t size = 0;
};

enum class MapResult { Mapped, NotOpened, NoSize, Failed };
// A file of size 0 maps to a null base.
MapResult map(const std::string& path, Mapping& m);
void unmap(const Mapping& m);

}  // namespace Files

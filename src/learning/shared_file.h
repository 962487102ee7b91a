// A file that several engine processes use at once (the experience file of a
// tournament running many instances from one folder): an open descriptor with
// an advisory lock on it, and the replacing of a file by a new one. This is
// the only place that knows how the system locks files; another system needs
// another form of shared_file.cpp, nothing else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace SharedFile {

enum class Lock { None, Shared, Exclusive };

class LockedFile {
  public:
    LockedFile() = default;
    ~LockedFile() { close(); }
    LockedFile(const LockedFile&) = delete;
    LockedFile& operator=(const LockedFile&) = delete;

    // Opens path and locks it: shared (or not at all, for one who holds the
    // lock already) for reading, exclusive for writing, in which case a
    // missing file is created. Waits while another process holds a lock that
    // conflicts. A file that another process replaced meanwhile is left for
    // the one now at path. False when the file cannot be opened or is no
    // regular file (a folder, a FIFO, a device: never waited on); error()
    // then tells why.
    bool open(const std::string& path, Lock lock);
    // Creates a new empty file for writing in the folder of path, under a
    // name no other process uses (name() tells it); nobody else knows it, so
    // it needs no lock.
    bool create_beside(const std::string& path);
    bool is_open() const { return fd >= 0; }
    const std::string& name() const { return fileName; }
    // Drops the lock and the descriptor.
    void close();
    // Drops the lock only; reading what was there before goes on.
    void unlock();

    // The length, or -1.
    int64_t size() const;
    bool seek(int64_t offset);
    // Reads up to n bytes from the current offset; the count read (0 at the end or on failure).
    size_t read(void* data, size_t n);
    // Writes all n bytes at the end of the file.
    bool append(const void* data, size_t n);
    // Cuts the file back to length.
    bool truncate(int64_t length);

    const std::string& error() const { return why; }

  private:
    int fd = -1;
    std::string fileName;
    std::string why;
};

// Gives the name to the file at from, in one step: a reader sees the old file or
// the new one, never a mix. False (why tells) when that fails.
bool replace(const std::string& from, const std::string& to, std::string& why);
// backup names the same file as path afterwards (an old backup goes first).
bool make_backup(const std::string& path, const std::string& backup, std::string& why);
bool remove(const std::string& path);

}  // namespace SharedFile

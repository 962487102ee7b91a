/*
 * Puts the file calls of Windows and of POSIX systems behind one set of functions, so callers need
 * no platform code. Some functions only take path text apart or join it; the others ask the
 * system, and on Windows they pass names through wide() first. A LockedFile owns one system
 * handle, and its lock belongs to the file that was opened, not to the name. Since rename_over can
 * put another file under that name while a process waits for the lock, LockedFile::open compares
 * the two once it has the lock and starts again if they differ. Mappings stand apart from this:
 * what map() fills in, the caller hands to unmap().
 */
#include "util/files.h"

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <io.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

#include <string>
#include <vector>

namespace Files {

#if defined(_WIN32)
namespace {

// The first call only measures and the second fills the string. The length is passed explicitly,
// so no terminator is counted: the two bytes of "é" become one wide character. If measuring fails,
// each byte is widened by itself.
std::wstring wide(const std::string& s) {
    if (s.empty()) return std::wstring();
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
    if (n <= 0) return std::wstring(s.begin(), s.end());
    std::wstring w(size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), &w[0], n);
    return w;
}

// len counts wide characters without a terminator. A failed conversion gives an empty string,
// which callers cannot tell from an empty name.
std::string narrow(const wchar_t* w, size_t len) {
    if (!len) return std::string();
    const int n = WideCharToMultiByte(CP_UTF8, 0, w, int(len), nullptr, 0, nullptr, nullptr);
    if (n <= 0) return std::string();
    std::string s(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w, int(len), &s[0], n, nullptr, nullptr);
    return s;
}

}  // namespace
#endif

bool is_separator(char c) {
#if defined(_WIN32)
    return c == '/' || c == '\\';
#else
    return c == '/';
#endif
}

bool has_folder(const std::string& path) {
    for (char c : path)
        if (is_separator(c)) return true;
#if defined(_WIN32)
    if (path.size() >= 2 && path[1] == ':') return true;  // "C:name" is relative to that drive
#endif
    return false;
}

std::string join(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    if (is_separator(folder.back())) return folder + name;
    // "C:/games" keeps '/', while "C:\games/x" and a plain "games" both get '\'.
    char separator = FolderSeparator;
#if defined(_WIN32)
    // A folder written with '/' only (as by a GUI or a port) keeps its style.
    if (folder.find('\\') == std::string::npos && folder.find('/') != std::string::npos) separator = '/';
#endif
    return folder + separator + name;
}

size_t last_separator(const std::string& path) {
    // i stays one above the index it tests, because an unsigned counter could not go below 0 to
    // end the loop. For "a/b" the match comes at i = 2 and 1 is returned.
    for (size_t i = path.size(); i > 0; --i)
        if (is_separator(path[i - 1])) return i - 1;
    return std::string::npos;
}

std::string folder_of(const std::string& path) {
    const size_t pos = last_separator(path);
    return pos == std::string::npos ? std::string() : path.substr(0, pos);
}

std::string executable_path(const char* argv0) {
#if defined(_WIN32)
    std::vector<wchar_t> buf(MAX_PATH);
    for (;;) {
        // A buffer that is too short gets a cut name and its own size as the result, so only n <
        // size proves the name whole. The buffer doubles from 260 up to 33280 characters; after
        // that argv0 has to do.
        const DWORD n = GetModuleFileNameW(nullptr, buf.data(), DWORD(buf.size()));
        if (n == 0) break;
        if (n < buf.size()) return narrow(buf.data(), n);
        if (buf.size() >= 32768) break;
        buf.resize(buf.size() * 2);
    }
#endif
    return argv0 ? std::string(argv0) : std::string();
}

std::string current_folder() {
#if defined(_WIN32)
    // Without a buffer the call returns the size needed, terminator included; with one it returns
    // the length without it. So got < n means the name fitted. If the folder changed to a longer
    // one between the calls, got is not below n and the result is empty.
    const DWORD n = GetCurrentDirectoryW(0, nullptr);
    if (n == 0) return std::string();
    std::vector<wchar_t> buf(n);
    const DWORD got = GetCurrentDirectoryW(n, buf.data());
    return got && got < n ? narrow(buf.data(), got) : std::string();
#else
    std::vector<char> buf(4096);
    while (!getcwd(buf.data(), buf.size())) {
        // Only ERANGE means that the buffer was too short. It doubles from 4 KiB, and the last try
        // is made with 2 MiB.
        if (errno != ERANGE || buf.size() > (1u << 20)) return std::string();
        buf.resize(buf.size() * 2);
    }
    return buf.data();
#endif
}

bool is_regular_file(const std::string& path) {
#if defined(_WIN32)
    const DWORD a = GetFileAttributesW(wide(path).c_str());
    // The error value has all bits set, so it must be ruled out before single attribute bits mean
    // anything.
    return a != INVALID_FILE_ATTRIBUTES && !(a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE));
#else
    struct stat st;
    // stat follows symbolic links, so a link to a regular file counts as one.
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
#endif
}

// Not the opposite of is_regular_file: for a path that names nothing, both return false.
bool is_special_file(const std::string& path) {
#if defined(_WIN32)
    const DWORD a = GetFileAttributesW(wide(path).c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE));
#else
    struct stat st;
    return stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
#endif
}

bool is_executable(const std::string& path) {
#if defined(_WIN32)
    return is_regular_file(path);
#else
    // Folders carry the execute permission too, meaning the right to enter them, so access() alone
    // would accept a folder.
    return is_regular_file(path) && access(path.c_str(), X_OK) == 0;
#endif
}

bool folder_refuses_writes(const std::string& dir) {
#if defined(_WIN32)
    // Folder attributes say nothing about the right to write: a probe file
    // does, gone again when closed.
    const DWORD a = GetFileAttributesW(wide(dir).c_str());
    if (a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_DIRECTORY)) return false;
    // CREATE_NEW leaves an existing file of that name untouched. The call then fails with an error
    // that is neither of the two below, and the folder is not reported as refusing.
    HANDLE h = CreateFileW(wide(join(dir, ".vorel-write-probe")).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
        return false;
    }
    const DWORD e = GetLastError();
    return e == ERROR_ACCESS_DENIED || e == ERROR_WRITE_PROTECT;
#else
    // access() leaves its reason in errno. A missing folder gives ENOENT, which is not among the
    // refusals, so the answer is false.
    if (access(dir.c_str(), W_OK) == 0) return false;
    return errno == EACCES || errno == EROFS || errno == EPERM;
#endif
}

bool make_folders(const std::string& dir) {
    // Each prefix that ends before a separator is made in turn: "a/b/c" gives "a", "a/b" and
    // "a/b/c". Starting at 1 keeps the leading '/' of an absolute path from giving an empty
    // prefix. An empty dir makes nothing and succeeds.
    for (size_t pos = 1; pos <= dir.size(); ++pos) {
        if (pos < dir.size() && !is_separator(dir[pos])) continue;
        const std::string part = dir.substr(0, pos);
#if defined(_WIN32)
        if (part.size() == 2 && part[1] == ':') continue;  // the drive
        const DWORD a = GetFileAttributesW(wide(part).c_str());
        if (a != INVALID_FILE_ATTRIBUTES) {
            if (!(a & FILE_ATTRIBUTE_DIRECTORY)) return false;
            continue;
        }
        if (!CreateDirectoryW(wide(part).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return false;
#else
        struct stat st;
        if (stat(part.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) return false;
            continue;
        }
        // Another process may make the folder between the stat and this call, so EEXIST is no
        // failure.
        if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
#endif
    }
    return true;
}

std::FILE* open(const std::string& path, const char* mode) {
#if defined(_WIN32)
    return _wfopen(wide(path).c_str(), wide(mode).c_str());
#else
    return std::fopen(path.c_str(), mode);
#endif
}

#if defined(_WIN32)
namespace {

// Windows renames nothing over a file that is open, as the experience file
// is for its lock while a rewrite replaces it. Then the new bytes are copied
// over the old ones in place (under that lock: appends wait for it), and
// the new file goes.
bool copy_over(const std::string& from, const std::string& to) {
    // Windows refuses an open whose share mode does not allow the access that other handles
    // already have. The target is typically held for reading and writing by a LockedFile, so
    // everything is shared here.
    constexpr DWORD ShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    HANDLE src = CreateFileW(wide(from).c_str(), GENERIC_READ, ShareAll, nullptr, OPEN_EXISTING, 0, nullptr);
    if (src == INVALID_HANDLE_VALUE) return false;
    HANDLE dst = CreateFileW(wide(to).c_str(), GENERIC_WRITE, ShareAll, nullptr, OPEN_EXISTING, 0, nullptr);
    if (dst == INVALID_HANDLE_VALUE) {
        CloseHandle(src);
        return false;
    }
    bool ok = SetEndOfFile(dst) != 0;  // at offset 0: empty
    std::vector<char> buf(size_t(1) << 16);
    DWORD got = 0;
    while (ok && ReadFile(src, buf.data(), DWORD(buf.size()), &got, nullptr) && got > 0) {
        DWORD put = 0;
        ok = WriteFile(dst, buf.data(), got, &put, nullptr) && put == got;
    }
    // CloseHandle stands first so that it runs even after a failed write; its own failure counts
    // as well.
    ok = CloseHandle(dst) && ok;
    CloseHandle(src);
    // After a failed write the source stays, still holding the new bytes.
    if (ok) DeleteFileW(wide(from).c_str());
    return ok;
}

}  // namespace
#endif

bool rename_over(const std::string& from, const std::string& to) {
#if defined(_WIN32)
    if (MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
    // Only these two errors lead to the copy in place. Any other, such as a target on another
    // volume, is a plain failure.
    const DWORD e = GetLastError();
    return (e == ERROR_ACCESS_DENIED || e == ERROR_SHARING_VIOLATION) && copy_over(from, to);
#else
    // The name changes over in one step, and whoever has the old file open keeps the old one. That
    // is why LockedFile::open checks what the name stands for after locking. Both names must be on
    // one file system.
    return std::rename(from.c_str(), to.c_str()) == 0;
#endif
}

bool remove(const std::string& path) {
#if defined(_WIN32)
    return DeleteFileW(wide(path).c_str()) != 0;
#else
    return ::unlink(path.c_str()) == 0;
#endif
}

// The size comes from the system's handle, so bytes still waiting in f's own write buffer are not
// counted.
long long regular_size(std::FILE* f) {
    if (!f) return -1;
#if defined(_WIN32)
    HANDLE h = HANDLE(_get_osfhandle(_fileno(f)));
    LARGE_INTEGER size;
    if (h == INVALID_HANDLE_VALUE || GetFileType(h) != FILE_TYPE_DISK || !GetFileSizeEx(h, &size)) return -1;
    return size.QuadPart;
#else
    struct stat st;
    return ::fstat(::fileno(f), &st) == 0 && S_ISREG(st.st_mode) ? (long long)st.st_size : -1;
#endif
}

#if defined(_WIN32)

namespace {

// The lock is a byte far past any end of file: locks there are advisory, while
// a lock on the data would keep other processes from reading it.
void lock_region(OVERLAPPED& ov) {
    // Locking and unlocking must name exactly the same range, so both take it from here. The two
    // halves form offset 0x7FFFFFFFFFFFFFFE.
    ov = OVERLAPPED();
    ov.Offset = 0xFFFFFFFE;
    ov.OffsetHigh = 0x7FFFFFFF;
}

bool same_file(HANDLE h, const std::string& path) {
    HANDLE other = CreateFileW(wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (other == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION a, b;
    // Volume serial number and file index together identify a file, whatever name or handle it was
    // reached by.
    const bool same = GetFileInformationByHandle(h, &a) && GetFileInformationByHandle(other, &b)
                   && a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh
                   && a.nFileIndexLow == b.nFileIndexLow;
    CloseHandle(other);
    return same;
}

}  // namespace

bool LockedFile::open(const std::string& path, Lock lock) {
    close();
    const bool exclusive = lock == Lock::Exclusive;
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Others may rename over the file while it is open here.
        HANDLE h = CreateFileW(wide(path).c_str(), exclusive ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               exclusive ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) return false;
        if (GetFileType(h) != FILE_TYPE_DISK) {
            CloseHandle(h);
            return false;
        }
        // Stored before locking so that close() can release the handle on each path below; locked
        // is still false, so close() will not try to unlock.
        handle = h;
        fileName = path;
        if (lock == Lock::None) return true;
        OVERLAPPED ov;
        lock_region(ov);
        // Without the flag for failing at once, this call waits until the conflicting lock is
        // gone.
        if (!LockFileEx(h, exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0, 0, 1, 0, &ov)) {
            close();
            return false;
        }
        locked = true;
        if (same_file(h, path)) return true;
        close();
    }
    return false;
}

bool LockedFile::create_beside(const std::string& path) {
    close();
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name =
            path + "." + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter) + ".tmp";
        // CREATE_NEW tests and creates in one step, so two processes cannot get the same file; a
        // name already taken leads to the next counter value. Sharing deletion lets the file be
        // renamed while it is still open here.
        HANDLE h = CreateFileW(wide(name).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                               nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            handle = h;
            fileName = name;
            return true;
        }
        if (GetLastError() != ERROR_FILE_EXISTS) return false;
    }
    return false;
}

bool LockedFile::is_open() const { return handle != nullptr; }

void LockedFile::close() {
    if (!handle) return;
    // Windows may release the locks of a closed handle with a delay, so unlocking first lets
    // waiting processes in at once. fileName is kept, and name() still answers after closing.
    unlock();
    CloseHandle(HANDLE(handle));
    handle = nullptr;
}

void LockedFile::unlock() {
    if (!handle || !locked) return;
    OVERLAPPED ov;
    lock_region(ov);
    UnlockFileEx(HANDLE(handle), 0, 1, 0, &ov);
    locked = false;
}

long long LockedFile::size() const {
    LARGE_INTEGER size;
    return handle && GetFileSizeEx(HANDLE(handle), &size) ? size.QuadPart : -1;
}

bool LockedFile::seek(long long offset) {
    LARGE_INTEGER to;
    to.QuadPart = offset;
    return handle && SetFilePointerEx(HANDLE(handle), to, nullptr, FILE_BEGIN);
}

std::size_t LockedFile::read(void* data, std::size_t n) {
    char* p = static_cast<char*>(data);
    std::size_t done = 0;
    while (handle && done < n) {
        // ReadFile counts in 32 bits, so large requests go in pieces of at most 1 GiB: 2.5 GiB
        // takes pieces of 1, 1 and 0.5.
        const DWORD chunk = n - done > (1u << 30) ? DWORD(1u << 30) : DWORD(n - done);
        DWORD got = 0;
        if (!ReadFile(HANDLE(handle), p + done, chunk, &got, nullptr) || got == 0) break;
        done += got;
    }
    return done;
}

bool LockedFile::append(const void* data, std::size_t n) {
    if (!handle) return false;
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    // The handle has no append mode, so the position is moved to the end first. It stays behind
    // the new bytes, and a later read needs a seek.
    if (!SetFilePointerEx(HANDLE(handle), zero, nullptr, FILE_END)) return false;
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        const DWORD chunk = n > (1u << 30) ? DWORD(1u << 30) : DWORD(n);
        DWORD written = 0;
        if (!WriteFile(HANDLE(handle), p, chunk, &written, nullptr) || written == 0) return false;
        p += written;
        n -= written;
    }
    return true;
}

bool LockedFile::truncate(long long length) {
    LARGE_INTEGER to;
    to.QuadPart = length;
    // SetEndOfFile cuts at the current position, so the position moves to length and stays there.
    return handle && SetFilePointerEx(HANDLE(handle), to, nullptr, FILE_BEGIN) && SetEndOfFile(HANDLE(handle));
}

bool make_backup(const std::string& path, const std::string& backup) {
    if (!DeleteFileW(wide(backup).c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) return false;
    // A copy, not a second name: rename_over may rewrite the file in place.
    return CopyFileW(wide(path).c_str(), wide(backup).c_str(), FALSE) != 0;
}

MapResult map(const std::string& path, Mapping& m) {
    m = Mapping();
    // Sharing only reading makes this fail with NotOpened while another handle has the file open
    // for writing.
    HANDLE file = CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_RANDOM_ACCESS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return MapResult::NotOpened;
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file, &size)) {
        CloseHandle(file);
        return MapResult::NoSize;
    }
    m.size = std::uint64_t(size.QuadPart);
    // Windows cannot map an empty file, so size 0 succeeds here with a null base, which unmap()
    // ignores.
    if (m.size == 0) {
        CloseHandle(file);
        return MapResult::Mapped;
    }
    // The view keeps the mapping alive; both handles can go at once.
    HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, DWORD(m.size >> 32), DWORD(m.size), nullptr);
    CloseHandle(file);
    if (!mapping) return MapResult::Failed;
    m.base = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, SIZE_T(m.size));
    CloseHandle(mapping);
    return m.base ? MapResult::Mapped : MapResult::Failed;
}

void unmap(const Mapping& m) {
    if (m.base) UnmapViewOfFile(m.base);
}

#else

namespace {

// Inode numbers repeat from one file system to another, so the device must match too.
bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

bool LockedFile::open(const std::string& path, Lock lock) {
    close();
    const bool exclusive = lock == Lock::Exclusive;
    // A file replaced between our open and our lock is opened again: its old
    // form no longer has a name, and what is written to it would be lost.
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Non-blocking, so that a FIFO without a writer cannot hold us here.
        const int flags = exclusive ? O_RDWR | O_APPEND | O_CREAT : O_RDONLY;
        // O_APPEND makes the system place every write at the end of the file. O_CLOEXEC keeps
        // started programs from inheriting the descriptor, which would hold the lock even after it
        // is closed here.
        int d = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0644);
        if (d < 0) return false;
        struct stat st;
        if (::fstat(d, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(d);
            return false;
        }
        ::fcntl(d, F_SETFL, ::fcntl(d, F_GETFL) & ~O_NONBLOCK);

        if (lock == Lock::None) {
            fd = d;
            fileName = path;
            return true;
        }
#if defined(__EMSCRIPTEN__)
        // WebAssembly's files live in the page's memory, seen by this engine
        // alone, and its file system has no locks.
        const int r = 0;
#else
        int r;
        // A signal can interrupt the wait, which then starts again; any other error gives up.
        while ((r = ::flock(d, exclusive ? LOCK_EX : LOCK_SH)) != 0 && errno == EINTR) {
        }
#endif
        if (r != 0) {
            ::close(d);
            return false;
        }
        struct stat now;
        // st dates from before the wait but still holds, as an open file keeps its device and
        // inode.
        if (::stat(path.c_str(), &now) == 0 && same_file(now, st)) {
            fd = d;
            fileName = path;
            return true;
        }
        ::close(d);
        // Removed without a successor: a reader finds nothing, a writer creates it.
        if (!exclusive && ::stat(path.c_str(), &now) != 0) return false;
    }
    return false;
}

bool LockedFile::create_beside(const std::string& path) {
    close();
    std::string pattern = path + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // mkstemp writes the chosen name over the X's, hence the writable, terminated buffer. It
    // creates the file for its owner alone; the mode set below lets others read it once it is
    // renamed into place.
    int d = ::mkstemp(name.data());
    if (d < 0) return false;
    ::fcntl(d, F_SETFD, FD_CLOEXEC);
    ::fchmod(d, 0644);
    fd = d;
    fileName = name.data();
    return true;
}

bool LockedFile::is_open() const { return fd >= 0; }

void LockedFile::close() {
    if (fd >= 0) ::close(fd);  // drops the lock as well
    // The destructor calls close() again. Without this reset it could close an unrelated file that
    // has since been given the same number.
    fd = -1;
}

void LockedFile::unlock() {
    if (fd >= 0) ::flock(fd, LOCK_UN);
}

long long LockedFile::size() const {
    struct stat st;
    return fd >= 0 && ::fstat(fd, &st) == 0 ? (long long)st.st_size : -1;
}

bool LockedFile::seek(long long offset) { return fd >= 0 && ::lseek(fd, off_t(offset), SEEK_SET) == off_t(offset); }

std::size_t LockedFile::read(void* data, std::size_t n) {
    char* p = static_cast<char*>(data);
    size_t done = 0;
    while (fd >= 0 && done < n) {
        ssize_t r = ::read(fd, p + done, n - done);
        // An interrupted read is repeated and a short one continued, so a count below n means the
        // end or an error.
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        done += size_t(r);
    }
    return done;
}

bool LockedFile::append(const void* data, std::size_t n) {
    const char* p = static_cast<const char*>(data);
    while (fd >= 0 && n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        // Part of the data may already be in the file by now, for example when the disk fills up.
        // A caller that noted size() beforehand can cut back to it with truncate().
        if (w <= 0) return false;
        p += w;
        n -= size_t(w);
    }
    return fd >= 0;
}

bool LockedFile::truncate(long long length) { return fd >= 0 && ::ftruncate(fd, off_t(length)) == 0; }

bool make_backup(const std::string& path, const std::string& backup) {
    // link() refuses a name that exists, so the old backup goes first; having none is fine.
    if (::unlink(backup.c_str()) != 0 && errno != ENOENT) return false;
    // Both names share one file until rename_over gives path a new one. Until then, bytes appended
    // through path show up in the backup too.
    return ::link(path.c_str(), backup.c_str()) == 0;
}

MapResult map(const std::string& path, Mapping& m) {
    m = Mapping();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd == -1) return MapResult::NotOpened;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        ::close(fd);
        return MapResult::NoSize;
    }
    m.size = std::uint64_t(st.st_size);
    if (m.size == 0) {
        ::close(fd);
        return MapResult::Mapped;
    }
    void* base = mmap(nullptr, size_t(m.size), PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    // mmap reports failure with MAP_FAILED, which is not null, so base is stored only after this
    // test.
    if (base == MAP_FAILED) return MapResult::Failed;
    // Only a hint against reading ahead; the mapping works without it, so the result is ignored.
    madvise(base, size_t(m.size), MADV_RANDOM);
    m.base = base;
    return MapResult::Mapped;
}

void unmap(const Mapping& m) {
    // munmap needs the length that was mapped, so m must come back as map() filled it.
    if (m.base) munmap(const_cast<void*>(m.base), size_t(m.size));
}

#endif

}  // namespace Files

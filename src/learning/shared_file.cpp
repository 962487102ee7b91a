// The POSIX form of the shared file: flock() locks, which other processes see
// whatever descriptor they hold, and rename() and link() for replacing.
#include "learning/shared_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace SharedFile {

namespace {

std::string error_text(int e) { return std::strerror(e); }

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
        int d = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0644);
        if (d < 0) {
            why = error_text(errno);
            return false;
        }
        struct stat st;
        if (::fstat(d, &st) != 0 || !S_ISREG(st.st_mode)) {
            why = "not a regular file";
            ::close(d);
            return false;
        }
        ::fcntl(d, F_SETFL, ::fcntl(d, F_GETFL) & ~O_NONBLOCK);

        if (lock == Lock::None) {
            fd = d;
            fileName = path;
            return true;
        }
        int r;
        while ((r = ::flock(d, exclusive ? LOCK_EX : LOCK_SH)) != 0 && errno == EINTR) {
        }
        if (r != 0) {
            why = error_text(errno);
            ::close(d);
            return false;
        }
        struct stat now;
        if (::stat(path.c_str(), &now) == 0 && same_file(now, st)) {
            fd = d;
            fileName = path;
            return true;
        }
        ::close(d);
        // Removed without a successor: a reader finds nothing, a writer creates it.
        if (!exclusive && ::stat(path.c_str(), &now) != 0) {
            why = error_text(ENOENT);
            return false;
        }
    }
    why = "the file keeps being replaced";
    return false;
}

bool LockedFile::create_beside(const std::string& path) {
    close();
    std::string pattern = path + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int d = ::mkstemp(name.data());
    if (d < 0) {
        why = error_text(errno);
        return false;
    }
    ::fcntl(d, F_SETFD, FD_CLOEXEC);
    ::fchmod(d, 0644);
    fd = d;
    fileName = name.data();
    return true;
}

void LockedFile::close() {
    if (fd >= 0) ::close(fd);  // drops the lock as well
    fd = -1;
}

void LockedFile::unlock() {
    if (fd >= 0) ::flock(fd, LOCK_UN);
}

int64_t LockedFile::size() const {
    struct stat st;
    return fd >= 0 && ::fstat(fd, &st) == 0 ? int64_t(st.st_size) : -1;
}

bool LockedFile::seek(int64_t offset) { return fd >= 0 && ::lseek(fd, off_t(offset), SEEK_SET) == off_t(offset); }

size_t LockedFile::read(void* data, size_t n) {
    char* p = static_cast<char*>(data);
    size_t done = 0;
    while (fd >= 0 && done < n) {
        ssize_t r = ::read(fd, p + done, n - done);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        done += size_t(r);
    }
    return done;
}

bool LockedFile::append(const void* data, size_t n) {
    const char* p = static_cast<const char*>(data);
    while (fd >= 0 && n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            why = w < 0 ? error_text(errno) : "nothing written";
            return false;
        }
        p += w;
        n -= size_t(w);
    }
    return fd >= 0;
}

bool LockedFile::truncate(int64_t length) { return fd >= 0 && ::ftruncate(fd, off_t(length)) == 0; }

bool replace(const std::string& from, const std::string& to, std::string& why) {
    if (std::rename(from.c_str(), to.c_str()) == 0) return true;
    why = error_text(errno);
    return false;
}

bool make_backup(const std::string& path, const std::string& backup, std::string& why) {
    if (::unlink(backup.c_str()) != 0 && errno != ENOENT) {
        why = error_text(errno);
        return false;
    }
    if (::link(path.c_str(), backup.c_str()) == 0) return true;
    why = error_text(errno);
    return false;
}

bool remove(const std::string& path) { return ::unlink(path.c_str()) == 0; }

}  // namespace SharedFile

#include "host/file_lock.h"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace host {

namespace {

int flock_retrying(std::FILE* file, int operation) {
    if (file == nullptr) {
        errno = EBADF;
        return -1;
    }
    int fd = fileno(file);
    if (fd < 0) return -1;
    while (flock(fd, operation) != 0) {
        if (errno != EINTR) return -1;
    }
    return 0;
}

}  // namespace

int lock_file(std::FILE* file, bool exclusive) {
    return flock_retrying(file, exclusive ? LOCK_EX : LOCK_SH);
}

int try_lock_file(std::FILE* file, bool exclusive) {
    return flock_retrying(file, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB);
}

// Polls with try_lock_file, doubling the pause each round: 5, 10, 20, 40, 80, 160, then 200 ms.
// The monotonic clock keeps changes of the wall clock out of the wait.
int lock_file_within(std::FILE* file, bool exclusive, int wait_ms, void (*on_wait)(void*), void* context) {
    constexpr long k_first_pause_ms = 5;
    constexpr long k_longest_pause_ms = 200;
    struct timespec start {};
    clock_gettime(CLOCK_MONOTONIC, &start);
    long pause_ms = k_first_pause_ms;
    for (bool first = true;; first = false) {
        if (try_lock_file(file, exclusive) == 0) return 0;
        // Only a lock held elsewhere is worth waiting for; any other error would just repeat until
        // the time ran out.
        if (errno != EWOULDBLOCK) return -1;
        struct timespec now {};
        clock_gettime(CLOCK_MONOTONIC, &now);
        // The nanosecond difference may be negative: from 1.9 s to 2.1 s gives 1000 - 800 = 200
        // ms.
        long waited_ms = long(now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1'000'000;
        // Checked after the try, so a wait_ms of 0 or less still makes one attempt and never calls
        // on_wait.
        if (waited_ms >= wait_ms) {
            errno = EWOULDBLOCK;
            return -1;
        }
        if (first && on_wait != nullptr) on_wait(context);
        // The last pause is clipped to the time left: with wait_ms 100 the sleeps are about 5, 10,
        // 20, 40 and 25, then comes a final try.
        long sleep_ms = std::min(pause_ms, long(wait_ms) - waited_ms);
        struct timespec pause {sleep_ms / 1000, (sleep_ms % 1000) * 1'000'000};
        nanosleep(&pause, nullptr);
        pause_ms = std::min(pause_ms * 2, k_longest_pause_ms);
    }
}

int unlock_file(std::FILE* file) {
    // What the stream still holds must reach the file while it is locked.
    if (file != nullptr && std::fflush(file) != 0) return -1;
    return flock_retrying(file, LOCK_UN);
}

int commit_file(std::FILE* file) {
    if (file == nullptr) {
        errno = EBADF;
        return -1;
    }
    if (std::fflush(file) != 0) return -1;
    while (fsync(fileno(file)) != 0) {
        if (errno != EINTR) return -1;
    }
    return 0;
}

namespace {

bool write_all(int fd, const void* bytes, size_t size, off_t at) {
    const char* p = static_cast<const char*>(bytes);
    while (size > 0) {
        ssize_t n = ::pwrite(fd, p, size, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write of nothing sets no errno, so one is supplied for the caller; looping on it
            // might never end.
            if (n == 0) errno = EIO;
            return false;
        }
        p += n;
        at += n;
        size -= size_t(n);
    }
    return true;
}

bool sync_fd(int fd) {
    while (::fsync(fd) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

// The folder's entry for the new name reaches the disk too; best effort.
void sync_folder(const std::string& path) {
    size_t slash = path.rfind('/');
    // "a/b/c" gives "a/b", "/c" gives "/", and a bare "c" gives ".".
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    sync_fd(fd);
    ::close(fd);
}

// Whether a write of size bytes from the start stays under the file-size
// limit, which would otherwise cut it short.
bool fits_size_limit(size_t size) {
    struct rlimit limit {};
    return ::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
           limit.rlim_cur >= rlim_t(size);
}

int write_in_place(const char* path, const void* bytes, size_t size) {
    // Opened without O_TRUNC, so the old contents survive if the checks below turn the write down.
    int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != off_t(size) ||
        !fits_size_limit(size)) {
        ::close(fd);
        errno = EACCES;  // the folder refused the new file; the old one cannot be rewritten safely
        return -1;
    }
    bool ok = write_all(fd, bytes, size, 0) && sync_fd(fd);
    int saved = errno;
    ::close(fd);
    errno = saved;
    return ok ? 0 : -1;
}

// The file a path names in the end: a symbolic link (a board shared between
// doors' folders, say) is followed, link by link, to the name it points at,
// which may not exist yet. Replacing that name, in its own folder, replaces
// the file everyone reads, and the one the lock was taken on; replacing the
// link would leave the shared file behind. A path of too many links (a loop)
// stays as it is, and the replacement then fails as it would.
std::string final_name(const char* path) {
    constexpr int k_most_links = 40;
    std::string name = path;
    for (int hop = 0; hop < k_most_links; ++hop) {
        struct stat st {};
        if (::lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return name;
        std::string target(size_t(PATH_MAX), '\0');
        ssize_t n = ::readlink(name.c_str(), target.data(), target.size());
        if (n <= 0 || size_t(n) >= target.size()) return path;
        target.resize(size_t(n));
        size_t slash = name.rfind('/');
        if (target[0] != '/' && slash != std::string::npos) target = name.substr(0, slash + 1) + target;
        name = target;
    }
    return path;
}

}  // namespace

int replace_file(const char* named_path, const void* bytes, size_t size, bool only_if_missing) {
    std::string final_path = final_name(named_path);
    const char* path = final_path.c_str();
    std::string temporary = std::string(path) + ".XXXXXX";
    int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        if (only_if_missing || (errno != EACCES && errno != EROFS && errno != EPERM)) return -1;
        return write_in_place(path, bytes, size);
    }
    // The mode a new file would get, or the old file's own.
    mode_t mode = 0;
    struct stat old {};
    if (!only_if_missing && ::stat(path, &old) == 0) {
        mode = old.st_mode & 07777;
    } else {
        mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    bool ok = ::fchmod(fd, mode) == 0 && write_all(fd, bytes, size, 0) && sync_fd(fd);
    int saved = errno;
    ::close(fd);
    int result = -1;
    if (ok) {
        if (!only_if_missing) {
            result = ::rename(temporary.c_str(), path) == 0 ? 0 : -1;
        } else if (::link(temporary.c_str(), path) == 0) {
            result = 0;
        } else {
            result = errno == EEXIST ? 1 : -1;
        }
        saved = errno;
    }
    // A renamed file has left its name; a linked one keeps a spare name.
    if (result != 0 || only_if_missing) ::unlink(temporary.c_str());
    if (result == 0) sync_folder(path);
    errno = saved;
    return result;
}

// Compares device and inode. After replace_file renames a new file over path, a stream opened
// earlier still refers to the old inode and this returns false.
bool same_file(std::FILE* file, const char* path) {
    struct stat open_one {}, named {};
    if (file == nullptr || ::fstat(fileno(file), &open_one) != 0 || ::stat(path, &named) != 0) return false;
    return open_one.st_dev == named.st_dev && open_one.st_ino == named.st_ino;
}

}  // namespace host

#include "host/file_lock.h"

#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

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

}  // namespace host

// For the configuration and DOOR.SYS targets: the door's standard output
// kept in memory, so a target sees exactly what a reader printed before it
// ended through its exit path, and the text-mode variants of an input that
// a reader must not tell apart from it.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzz {

// Standard output into a memory file for the whole run; libFuzzer reports
// on standard error.
class CapturedStdout {
public:
    CapturedStdout() {
        fd_ = memfd_create("door_stdout", 0);
        if (fd_ < 0 || dup2(fd_, STDOUT_FILENO) < 0) std::abort();
    }
    void clear() {
        std::fflush(stdout);
        if (ftruncate(STDOUT_FILENO, 0) != 0 || lseek(STDOUT_FILENO, 0, SEEK_SET) != 0) std::abort();
    }
    std::string text() {
        std::fflush(stdout);
        std::string s;
        char buffer[4096];
        for (off_t at = 0;;) {
            ssize_t n = pread(STDOUT_FILENO, buffer, sizeof buffer, at);
            if (n <= 0) break;
            s.append(buffer, size_t(n));
            at += n;
        }
        return s;
    }

private:
    int fd_ = -1;
};

// The same text as DOS text mode reads it: every CR before the first
// Ctrl-Z taken out (a CR never reaches the reader: CR LF is read as LF and
// a lone CR is dropped); the end-of-file mark and what follows kept as they
// are, since nothing past the mark is read.
inline std::string without_carriage_returns(const std::string& text) {
    std::string s;
    size_t end = text.find('\x1a');
    if (end == std::string::npos) end = text.size();
    for (size_t i = 0; i < end; ++i) {
        if (text[i] != '\r') s += text[i];
    }
    return s + text.substr(end);
}

}  // namespace fuzz

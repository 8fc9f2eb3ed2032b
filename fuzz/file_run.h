// For the file targets: the door's standard output and error kept in
// memory, so a target sees exactly what a reader printed before it ended
// through its exit path, and the text-mode variants of an input that a
// reader must not tell apart from it.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzz {

// What the door writes on standard output or standard error while a reader
// runs, kept in a memory file; between runs the descriptor is its own
// again (libFuzzer reports on standard error).
class Captured {
public:
    explicit Captured(int fd) : fd_(fd) {
        memory_ = memfd_create("door_output", 0);
        saved_ = dup(fd);
        if (memory_ < 0 || saved_ < 0) std::abort();
    }
    void begin() {
        flush();
        if (ftruncate(memory_, 0) != 0 || lseek(memory_, 0, SEEK_SET) != 0 || dup2(memory_, fd_) < 0) std::abort();
    }
    std::string end() {
        flush();
        if (dup2(saved_, fd_) < 0) std::abort();
        std::string s;
        char buffer[4096];
        for (off_t at = 0;;) {
            ssize_t n = pread(memory_, buffer, sizeof buffer, at);
            if (n <= 0) break;
            s.append(buffer, size_t(n));
            at += n;
        }
        return s;
    }

private:
    void flush() const { std::fflush(fd_ == STDOUT_FILENO ? stdout : stderr); }
    int fd_, memory_, saved_;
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

// Peers for the line tests: socketpairs, loopback TCP pairs and ptys, all
// closed when the test ends, plus helpers that move bytes without waiting.
#pragma once

#include <cerrno>
#include <cstdint>
#include <string>
#include <utility>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace line_test {

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd& operator=(Fd&& o) noexcept {
        reset(std::exchange(o.fd_, -1));
        return *this;
    }
    int get() const { return fd_; }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

inline std::pair<Fd, Fd> socket_pair(int type = SOCK_STREAM) {
    int sv[2];
    EXPECT_EQ(::socketpair(AF_UNIX, type | SOCK_CLOEXEC, 0, sv), 0);
    return {Fd(sv[0]), Fd(sv[1])};
}

// A connected TCP pair on 127.0.0.1: (ours, peer).
inline std::pair<Fd, Fd> tcp_pair() {
    Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    EXPECT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(listener.get(), 1), 0);
    EXPECT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&a), &len), 0);
    Fd peer(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    EXPECT_EQ(::connect(peer.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    Fd ours(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    return {std::move(ours), std::move(peer)};
}

// A pty: (master, slave), the slave in the kernel's default cooked mode.
inline std::pair<Fd, Fd> pty_pair() {
    int m = -1, s = -1;
    EXPECT_EQ(::openpty(&m, &s, nullptr, nullptr, nullptr), 0);
    return {Fd(m), Fd(s)};
}

inline void send_all(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        ASSERT_GT(n, 0) << "errno " << errno;
        done += size_t(n);
    }
}

// Everything the peer has been sent so far, without waiting (a socket has
// the bytes as soon as send() returns).
inline std::string drain(int fd) {
    std::string got;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0 && errno == ENOTSOCK) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) break;
            n = ::read(fd, buffer, sizeof buffer);
        }
        if (n <= 0) break;
        got.append(buffer, size_t(n));
    }
    return got;
}

// Exactly count bytes from a pty or pipe, whose other side the kernel fills
// a little later; gives up after a generous bound so a fault fails, not hangs.
inline std::string read_exactly(int fd, size_t count) {
    std::string got;
    char buffer[4096];
    while (got.size() < count) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0) break;
        size_t want = count - got.size() < sizeof buffer ? count - got.size() : sizeof buffer;
        ssize_t n = ::read(fd, buffer, want);
        if (n <= 0) break;
        got.append(buffer, size_t(n));
    }
    return got;
}

inline std::string bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s += char(uint8_t(v));
    return s;
}

}  // namespace line_test

#include "pc/host_link.h"

namespace line_test {

// Reads from a line until count bytes came, waiting on its handle between
// tries; max_per_read is what each read() may take.
inline std::string line_read_exactly(pc::Line& line, size_t count, size_t max_per_read = 4096) {
    std::string got;
    uint8_t buffer[4096];
    if (max_per_read > sizeof buffer) max_per_read = sizeof buffer;
    while (got.size() < count) {
        size_t n = line.read(buffer, max_per_read);
        if (n > max_per_read) {
            ADD_FAILURE() << "read() took " << n << " bytes, more than the " << max_per_read
                          << " asked for";
            break;
        }
        got.append(reinterpret_cast<char*>(buffer), n);
        if (n > 0) continue;
        if (!line.carrier()) break;
        pollfd p{line.wait_handle(), POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0) break;
    }
    return got;
}

inline void line_write(pc::Line& line, const std::string& s) {
    line.write(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

}  // namespace line_test

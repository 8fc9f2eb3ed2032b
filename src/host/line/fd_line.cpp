#include "host/line/fd_line.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/line/line.h"
#include "host/linux_clock.h"

namespace host {
namespace {

int64_t monotonic_ms() {
    struct timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

bool same_terminal(int a, int b) {
    struct stat sa {}, sb {};
    return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && S_ISCHR(sa.st_mode) &&
           S_ISCHR(sb.st_mode) && sa.st_rdev == sb.st_rdev;
}

}  // namespace

bool RawTerminal::enter(int fd, bool local_modem) {
    restore();
    struct termios t {};
    if (tcgetattr(fd, &t) != 0) return false;
    saved_ = t;
    cfmakeraw(&t);
    t.c_cflag |= CREAD;
    if (local_modem)
        t.c_cflag |= CLOCAL;
    else
        t.c_cflag &= ~tcflag_t(CLOCAL);
    // One byte satisfies a read, so an empty non-blocking read says EAGAIN
    // and a read of 0 can only mean the terminal hung up.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &t) != 0) return false;
    fd_ = fd;
    restore_id_ = restore_push_termios(fd, saved_);
    return true;
}

void RawTerminal::restore() noexcept {
    if (fd_ < 0) return;
    if (restore_id_ >= 0)
        restore_run(restore_id_);
    else
        tcsetattr(fd_, TCSANOW, &saved_);
    fd_ = -1;
    restore_id_ = -1;
}

// Non-blocking without touching the inherited descriptor: O_NONBLOCK lives
// on the open file, which the BBS shares, so a terminal or pipe is reopened
// through /proc for a view of our own. Sockets need none (MSG_DONTWAIT), and
// regular files never block.
bool FdLine::descriptor_open(int fd, std::string& error_out) {
    struct stat st {};
    if (fd < 0 || fcntl(fd, F_GETFL) < 0 || fstat(fd, &st) != 0) {
        error_out = "no device: descriptor " + std::to_string(fd) + " is not open";
        return false;
    }
    return true;
}

bool FdLine::attach(End& end, int fd, std::string& error_out) {
    if (!descriptor_open(fd, error_out)) return false;
    struct stat st {};
    int flags = fcntl(fd, F_GETFL);
    fstat(fd, &st);
    end = End{};
    end.fd = fd;
    if (S_ISSOCK(st.st_mode)) {
        end.socket = true;
        return true;
    }
    if (S_ISREG(st.st_mode) || (flags & O_NONBLOCK)) return true;
    char proc_path[64];
    std::snprintf(proc_path, sizeof proc_path, "/proc/self/fd/%d", fd);
    int view = ::open(proc_path, (flags & O_ACCMODE) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (view >= 0) {
        end.fd = view;
        end.owned = true;
        return true;
    }
    if (fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        error_out = "no device: descriptor " + std::to_string(fd) + ": " + std::strerror(errno);
        return false;
    }
    end.restore_flags = flags;
    return true;
}

void FdLine::adopt(int fd, bool socket) {
    in_ = End{};
    in_.fd = fd;
    in_.owned = true;
    in_.socket = socket;
    out_ = in_;
    out_.owned = false;
}

std::unique_ptr<FdLine> FdLine::open_descriptor(int fd, std::string& error_out) {
    std::unique_ptr<FdLine> line(new FdLine);
    if (!line->attach(line->in_, fd, error_out)) return nullptr;
    line->out_ = line->in_;
    line->out_.owned = false;
    line->out_.restore_flags = -1;
    // "Bytes as they are" holds for a terminal only once it is raw.
    if (isatty(fd)) line->raw_in_.enter(fd);
    return line;
}

std::unique_ptr<FdLine> FdLine::open_stdio(std::string& error_out, int in_fd, int out_fd) {
    std::unique_ptr<FdLine> line(new FdLine);
    if (!line->attach(line->in_, in_fd, error_out)) return nullptr;
    if (!line->attach(line->out_, out_fd, error_out)) return nullptr;
    if (isatty(in_fd)) line->raw_in_.enter(in_fd);
    if (isatty(out_fd) && !(line->raw_in_.active() && same_terminal(in_fd, out_fd)))
        line->raw_out_.enter(out_fd);
    return line;
}

void FdLine::publish() {
    published_ = true;
    line_publish(in_.fd, in_.socket, out_.fd);
}

FdLine::~FdLine() {
    if (published_) line_unpublish();
    flush();
    raw_out_.restore();
    raw_in_.restore();
    close_end(out_);
    close_end(in_);
}

void FdLine::close_end(End& end) noexcept {
    if (end.restore_flags >= 0) fcntl(end.fd, F_SETFL, end.restore_flags);
    if (end.owned && end.fd >= 0) ::close(end.fd);
    end = End{};
}

void FdLine::lose_carrier() {
    lost_ = true;
    output_used_ = 0;  // nothing more goes to a caller who has gone
    input_start_ = input_end_ = 0;
}

void FdLine::refresh() {
    if (lost_) return;
    if (waits_ == nullptr || waits_->take_ready(in_.fd)) host_may_have_ = true;
    int64_t now = monotonic_ms();
    if (now - last_look_ms_ >= look_interval_ms_) {
        last_look_ms_ = now;
        host_may_have_ = true;
        probe();
        if (lost_) return;
    }
    if (!host_may_have_ || input_start_ != input_end_) return;
    input_start_ = input_end_ = 0;
    for (;;) {
        ++input_calls_;
        ssize_t n = in_.socket ? ::recv(in_.fd, input_.data(), input_.size(), MSG_DONTWAIT)
                               : ::read(in_.fd, input_.data(), input_.size());
        if (n > 0) {
            input_end_ = size_t(n);
            host_may_have_ = input_end_ == input_.size();
            return;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            host_may_have_ = false;
            return;
        }
        // EOF, EIO from a pty whose master closed, ECONNRESET, ...
        lose_carrier();
        return;
    }
}

size_t FdLine::read_raw(uint8_t* buffer, size_t max) {
    if (lost_ || max == 0) return 0;
    refresh();
    size_t n = std::min(max, input_end_ - input_start_);
    std::memcpy(buffer, input_.data() + input_start_, n);
    input_start_ += n;
    return n;
}

size_t FdLine::read(uint8_t* buffer, size_t max) {
    if (line_hangup()) lose_carrier();
    return read_raw(buffer, max);
}

void FdLine::queue_raw(const uint8_t* bytes, size_t count) {
    while (count > 0 && !lost_) {
        size_t room = output_.size() - output_used_;
        size_t n = count < room ? count : room;
        std::memcpy(output_.data() + output_used_, bytes, n);
        output_used_ += n;
        bytes += n;
        count -= n;
        if (output_used_ == output_.size()) flush();
    }
}

void FdLine::write(const uint8_t* bytes, size_t count) { queue_raw(bytes, count); }

bool FdLine::wait_writable(int timeout_ms) {
    int64_t deadline = monotonic_ms() + timeout_ms;
    for (;;) {
        int64_t left = deadline - monotonic_ms();
        if (left < 0) left = 0;
        struct pollfd p {out_.fd, POLLOUT, 0};
        int r = ::poll(&p, 1, int(left));
        if (r < 0 && errno == EINTR) {
            if (line_hangup()) return false;
            continue;
        }
        if (r <= 0) return false;  // the peer took nothing for the whole wait
        return (p.revents & POLLOUT) && !(p.revents & (POLLERR | POLLHUP | POLLNVAL));
    }
}

void FdLine::flush() {
    size_t done = 0;
    while (done < output_used_ && !lost_) {
        const uint8_t* p = output_.data() + done;
        size_t left = output_used_ - done;
        ssize_t n = out_.socket ? ::send(out_.fd, p, left, MSG_DONTWAIT | MSG_NOSIGNAL)
                                : ::write(out_.fd, p, left);
        if (n > 0) {
            done += size_t(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!wait_writable(write_stall_ms_)) lose_carrier();
        } else {
            lose_carrier();  // EPIPE, ECONNRESET, EIO, or a write that took nothing
        }
    }
    output_used_ = 0;
}

void FdLine::probe() {
    struct pollfd p[2] = {};
    nfds_t count = 1;
    p[0].fd = in_.fd;
    p[0].events = short(POLLIN | (in_.socket ? POLLRDHUP : 0));
    if (out_.fd != in_.fd) {
        p[1].fd = out_.fd;
        p[1].events = 0;  // only hang-up and error, which poll always reports
        count = 2;
    }
    ++input_calls_;
    if (::poll(p, count, 0) <= 0) return;
    for (nfds_t i = 0; i < count; ++i) {
        if (p[i].revents & (POLLERR | POLLHUP | POLLNVAL)) {
            lose_carrier();
            return;
        }
    }
    // The peer closed its side: whatever it sent before, nobody is there
    // to see the answers, and bytes still unread must not keep the call up
    // (a door holding them back would never get to the end of them).
    if (p[0].revents & POLLRDHUP) lose_carrier();
}

bool FdLine::carrier() {
    if (lost_) return false;
    if (line_hangup()) {
        lose_carrier();
        return false;
    }
    refresh();
    return !lost_;
}

}  // namespace host

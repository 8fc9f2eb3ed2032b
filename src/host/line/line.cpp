/*
 * Turns the text of a line setting into an open caller's line, and keeps the process-wide state
 * that tells whether that caller has gone. Text is parsed into a LineSetting, the descriptors it
 * names are checked, and the matching line class opens it; the opened line is then published in a
 * few atomics. Those atomics let line_dropped() poll the line without holding the object, while a
 * separate flag carries a hang-up from a signal handler to FdLine's reads, waits and carrier
 * checks. hold_standard_descriptors() has to run before the program opens files of its own,
 * because the descriptor checks rely on what it recorded.
 */
#include "host/line/line.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "host/line/fd_line.h"
#include "host/line/serial_line.h"
#include "host/line/telnet_line.h"

namespace host {
namespace {

// Which of descriptors 0 to 2 were closed when the program started (held
// on /dev/null since, so nothing else takes their numbers).
int g_closed_at_start = 0;

// Relaxed order is enough for this flag: no other data is handed over with it, so a reader needs
// only the value itself.
std::atomic<bool> g_hangup{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");
// Doubles as the mark that a line is published: while it is -1, line_dropped() looks at neither of
// the other two.
std::atomic<int> g_published_in{-1};
std::atomic<int> g_published_out{-1};
std::atomic<bool> g_published_socket{false};
static_assert(std::atomic<int>::is_always_lock_free, "read from a signal handler");

int64_t monotonic_ms() noexcept {
    struct timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

// A whole decimal number, no sign, no spaces, no trailing text.
template <typename T>
bool parse_number(std::string_view text, T max, T& out) {
    if (text.empty() || text.front() < '0' || text.front() > '9') return false;
    unsigned long long value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The range is checked before narrowing: port 65536 cast to uint16_t would pass as 0. A number
    // too long for the 64-bit value fails through ec, and "23x" fails because end stops at the x.
    if (ec != std::errc() || end != text.data() + text.size() || value > (unsigned long long)max)
        return false;
    out = T(value);
    return true;
}

}  // namespace

void line_hangup_signal() noexcept { g_hangup.store(true, std::memory_order_relaxed); }
bool line_hangup() noexcept { return g_hangup.load(std::memory_order_relaxed); }
void line_hangup_reset() noexcept { g_hangup.store(false, std::memory_order_relaxed); }

// The input descriptor is stored last because line_dropped() loads it first: once it reads a
// number there, the socket flag and output descriptor belonging to it are already in place.
void line_publish(int in_fd, bool in_socket, int out_fd) noexcept {
    g_published_socket.store(in_socket);
    g_published_out.store(out_fd);
    g_published_in.store(in_fd);
}

// Input goes first, so a look that starts from here on finds no line. FdLine's destructor calls
// this before closing its descriptors, as a closed number may be given to another file.
void line_unpublish() noexcept {
    g_published_in.store(-1);
    g_published_out.store(-1);
}

// With wait_ms at zero or below this is a single look. False covers no published line, a wait that
// ran out and a failed poll alike, so only true is news.
bool line_dropped(int wait_ms) noexcept {
    int in = g_published_in.load();
    if (in < 0) return false;
    int out = g_published_out.load();
    // Asked for no event but the socket peer's shutdown: poll always
    // reports a hang-up and an error, and bytes waiting do not count.
    struct pollfd p[2] = {};
    nfds_t count = 1;
    p[0].fd = in;
    p[0].events = short(g_published_socket.load() ? POLLRDHUP : 0);
    // A line whose two directions share a descriptor is polled once; stdio usually needs both
    // entries.
    if (out >= 0 && out != in) p[count++].fd = out;
    int64_t deadline = monotonic_ms() + (wait_ms > 0 ? wait_ms : 0);
    for (;;) {
        // Measured against a fixed deadline, so signals do not stretch the wait: interrupted 200
        // ms into a 500 ms wait, the next poll gets 300.
        int64_t left = deadline - monotonic_ms();
        int r = ::poll(p, count, int(left > 0 ? left : 0));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        for (nfds_t i = 0; i < count; ++i)
            if (p[i].revents & (POLLHUP | POLLERR | POLLRDHUP)) return true;
        return false;  // a descriptor no longer open: nothing to say
    }
}

// The setting is reset first and filled in as parsing goes on, so after a false return it may be
// half set and only error_out is of use.
bool parse_line_setting(std::string_view text, LineSetting& setting, std::string& error_out) {
    setting = LineSetting{};
    auto bad = [&](const char* why) {
        error_out = "bad line \"" + std::string(text) + "\": " + why;
        return false;
    };
    if (text.empty() || text == "stdio") {
        setting.kind = LineSetting::Kind::stdio;
        return true;
    }
    if (text.starts_with("fd:")) {
        std::string_view rest = text.substr(3);
        setting.kind = LineSetting::Kind::fd;
        // "fd:5,telnet" leaves "5,telnet" here: the part after the comma selects fd_telnet, and
        // rest shrinks to "5" for the number below.
        if (size_t comma = rest.find(','); comma != std::string_view::npos) {
            if (rest.substr(comma + 1) != "telnet") return bad("the only option is telnet");
            setting.kind = LineSetting::Kind::fd_telnet;
            rest = rest.substr(0, comma);
        }
        if (!parse_number<int>(rest, 1 << 30, setting.fd)) return bad("expected fd:N or fd:N,telnet");
        return true;
    }
    if (text.starts_with("telnet:")) {
        std::string_view rest = text.substr(7);
        setting.kind = LineSetting::Kind::telnet_listen;
        // Without an address, as in "telnet:2323", only callers on this same machine can connect.
        setting.address = "127.0.0.1";
        // The last colon splits off the port, since an IPv6 address has colons of its own:
        // "[::1]:2323" splits at index 5 into "[::1]", which loses its brackets, and "2323".
        size_t colon = rest.rfind(':');
        if (colon != std::string_view::npos) {
            std::string_view address = rest.substr(0, colon);
            if (address.size() >= 2 && address.front() == '[' && address.back() == ']')
                address = address.substr(1, address.size() - 2);
            if (address.empty()) return bad("empty address");
            setting.address = std::string(address);
            rest = rest.substr(colon + 1);
        }
        if (!parse_number<uint16_t>(rest, 65535, setting.port))
            return bad("expected telnet:[ADDR:]PORT with PORT 0-65535");
        return true;
    }
    if (text.front() == '/') {
        setting.kind = LineSetting::Kind::device;
        setting.path = std::string(text);
        return true;
    }
    return bad("expected stdio, fd:N, fd:N,telnet, telnet:[ADDR:]PORT or a device path");
}

void hold_standard_descriptors() noexcept {
    for (int fd = 0; fd <= 2; ++fd) {
        // Only EBADF means closed. Going upwards matters: with 0 and 2 closed, 0 is filled first,
        // so the open for 2 cannot land on 0.
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        // The lowest free number: fd itself, as the ones below are open.
        int held = ::open("/dev/null", O_RDWR | O_NOCTTY);
        if (held != fd) {
            if (held >= 0) ::close(held);
            continue;
        }
        // One bit per descriptor: 0 and 2 closed gives 1 | 4 = 5.
        g_closed_at_start |= 1 << fd;
    }
}

namespace {

// Whether a descriptor can carry the caller's side of a line: open (and not
// one of 0-2 that the program was started without), and a thing that can
// bring a caller's bytes (reads) and take the door's (writes). A folder,
// /dev/null, a listening socket, a descriptor open the other way only (a
// pipe's other end) and a regular file as a two-way line are none: as the
// door would only find out when the caller seemed to hang up at once, they
// are refused here with what they are.
bool descriptor_usable(int fd, bool reads, bool writes, std::string& error_out) {
    auto refuse = [&](const std::string& what) {
        error_out = "no device: descriptor " + std::to_string(fd) + " " + what;
        return false;
    };
    if (fd >= 0 && fd <= 2 && (g_closed_at_start & (1 << fd)) != 0) return refuse("is not open");
    if (!FdLine::descriptor_open(fd, error_out)) return false;
    struct stat st {};
    int flags = fcntl(fd, F_GETFL);
    if (fstat(fd, &st) != 0 || flags < 0) return refuse(std::string("cannot be looked at: ") + std::strerror(errno));
    if (S_ISDIR(st.st_mode)) return refuse("is a folder, not a caller's line");
    // Compared by device number, so the name it was opened under does not matter.
    if (S_ISCHR(st.st_mode) && st.st_rdev == makedev(1, 3)) return refuse("is /dev/null, not a caller's line");
    if (S_ISSOCK(st.st_mode)) {
        int listening = 0;
        socklen_t size = sizeof listening;
        if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 && listening != 0)
            return refuse("is a listening socket, not a caller's connection");
    }
    // One direction alone may be a file, so stdio can be redirected from or to one.
    if (S_ISREG(st.st_mode) && reads && writes) return refuse("is a regular file, not a caller's line");
    int access = flags & O_ACCMODE;
    if (reads && access == O_WRONLY) return refuse("is open for writing only (a pipe's writing end, say): nothing comes from it");
    if (writes && access == O_RDONLY) return refuse("is open for reading only (a pipe's reading end, say): nothing goes to it");
    return true;
}

bool descriptors_usable(const LineSetting& setting, std::string& error_out) {
    switch (setting.kind) {
        case LineSetting::Kind::stdio:
            return descriptor_usable(0, true, false, error_out) && descriptor_usable(1, false, true, error_out);
        case LineSetting::Kind::fd:
        case LineSetting::Kind::fd_telnet:
            return descriptor_usable(setting.fd, true, true, error_out);
        // A listener or device has no descriptor yet; opening it is the test.
        default:
            return true;
    }
}

std::unique_ptr<FdLine> open_fd_line(const LineSetting& setting, std::string& error_out) {
    // Checked before opening, because opening may already switch a terminal to raw mode or change
    // file flags.
    if (!descriptors_usable(setting, error_out)) return nullptr;
    switch (setting.kind) {
        case LineSetting::Kind::stdio:
            return FdLine::open_stdio(error_out);
        case LineSetting::Kind::fd:
            return FdLine::open_descriptor(setting.fd, error_out);
        case LineSetting::Kind::fd_telnet:
            return TelnetLine::open_descriptor(setting.fd, error_out);
        case LineSetting::Kind::telnet_listen: {
            TelnetListener listener;
            if (!listener.listen(setting.address, setting.port, error_out)) return nullptr;
            return listener.accept_one(error_out);
        }
        case LineSetting::Kind::device:
            return SerialLine::open(setting.path, error_out);
    }
    error_out = "bad line";
    return nullptr;
}

}  // namespace

std::unique_ptr<pc::Line> open_line(const LineSetting& setting, std::string& error_out) {
    std::unique_ptr<FdLine> line = open_fd_line(setting, error_out);
    // A failed open publishes nothing. The globals have room for one line, so a later open
    // replaces what an earlier one stored.
    if (line) line->publish();
    return line;
}

// Gives the reason a setting would be refused without creating or publishing a line; inherited
// descriptors are only inspected.
bool probe_line(const LineSetting& setting, std::string& error_out) {
    switch (setting.kind) {
        case LineSetting::Kind::stdio:
        case LineSetting::Kind::fd:
        case LineSetting::Kind::fd_telnet:
            return descriptors_usable(setting, error_out);
        case LineSetting::Kind::telnet_listen: {
            TelnetListener listener;
            return listener.listen(setting.address, setting.port, error_out);
        }
        case LineSetting::Kind::device:
            return SerialLine::probe(setting.path, error_out);
    }
    error_out = "bad line";
    return false;
}

std::unique_ptr<pc::Line> open_line(std::string_view text, std::string& error_out) {
    LineSetting setting;
    if (!parse_line_setting(text, setting, error_out)) return nullptr;
    return open_line(setting, error_out);
}

}  // namespace host

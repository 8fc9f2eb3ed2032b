#include "host/watch/watch_notes.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "door/door.h"
#include "host/line/line.h"
#include "host/terminal/terminal_restore.h"
#include "host/watch/watch_server.h"

namespace host {

// ---- Notes for the sysop ---------------------------------------------------

namespace {

// At most one note of a refused watcher in this long; the others are
// counted in the next.
constexpr int64_t k_refusal_note_gap_ms = 10'000;

bool same_file(int fd, const struct stat& other) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && st.st_dev == other.st_dev && st.st_ino == other.st_ino;
}

// A BBS may give a door one terminal for standard input, output and error:
// a note there would land on the caller's screen.
bool stderr_reaches_caller() {
    struct stat err {};
    if (::fstat(2, &err) != 0) return true;  // nowhere to write anyway
    if (door_info.local_mode != 0) return false;
    const char* text = std::getenv("ROAMNIK_LINE");
    LineSetting setting;
    std::string error;
    if (!parse_line_setting(text ? text : "", setting, error)) return false;
    switch (setting.kind) {
        case LineSetting::Kind::stdio: return same_file(0, err) || same_file(1, err);
        case LineSetting::Kind::fd:
        case LineSetting::Kind::fd_telnet: return same_file(setting.fd, err);
        default: return false;
    }
}

int64_t monotonic_ms() {
    struct timespec ts {};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

}  // namespace

// Never waits: a standard error that nobody reads (a full pipe) loses the
// note, not the caller's game.
void watch_note(const std::string& text) {
    if (stderr_reaches_caller()) return;
    std::string line = "Roamnik: " + text + "\n";
    (void)!write_without_blocking(2, line.data(), line.size());
}

// A refused watcher's note, at most one in k_refusal_note_gap_ms; the ones
// held back are counted in the next.
void watch_note_refusal(const std::string& text) {
    static int64_t last_ms = 0;
    static bool noted = false;
    static long held_back = 0;
    int64_t now = monotonic_ms();
    if (noted && now - last_ms < k_refusal_note_gap_ms) {
        ++held_back;
        return;
    }
    std::string line = text;
    if (held_back > 0) line += " (and " + std::to_string(held_back) + " more refused before it, not noted)";
    watch_note(line);
    noted = true;
    last_ms = now;
    held_back = 0;
}

// ---- Lines on the socket -----------------------------------------------------

void watch_send_line(int fd, const std::string& line) {
    if (fd < 0) return;
    std::string text = line + "\n";
    // A short line into an empty socket buffer: it goes at once or the
    // watcher is gone.
    (void)!::send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

// Only printable ASCII: the caller's name comes from the drop file.
std::string watch_printable(const char* text) {
    std::string out;
    for (const char* p = text; *p != '\0'; ++p) out += (*p >= 32 && *p < 127) ? *p : '?';
    return out;
}

// The watcher closed or shut down its end already.
bool watch_peer_gone(int fd) {
    struct pollfd p {fd, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// Takes what the connection has now, without waiting.
WatchTook watch_take_request(WatchWaiting& w) {
    while (w.text.find('\n') == std::string::npos) {
        if (w.text.size() >= k_watch_line_max) return WatchTook::too_long;
        char buffer[k_watch_line_max];
        // A plain read: a descriptor sent along (an older watcher's
        // terminal) is closed by the system, never taken.
        ssize_t n = ::recv(w.fd, buffer, k_watch_line_max - w.text.size(), MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return WatchTook::more;
        // The watcher left (or only looked whether anyone listens).
        if (n <= 0) return WatchTook::closed;
        w.text.append(buffer, size_t(n));
    }
    return WatchTook::line;
}

// The request line; false (why says so) when it is no request at all.
bool watch_parse_hello(const std::string& line, WatchHello& hello, std::string& why) {
    std::string text = line.substr(0, line.find('\n'));
    char request[16] = {};
    int fields = std::sscanf(text.c_str(), "WATCH %d %15s %d %d", &hello.version, request,
                             &hello.columns, &hello.rows);
    if (fields < 2) {
        why = "that is no watch request";
        return false;
    }
    hello.request = request;
    if (hello.request == "ATTACH" && fields < 4) {
        why = "the request to attach gave no terminal size";
        return false;
    }
    return true;
}

}  // namespace host

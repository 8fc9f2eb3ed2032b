// What the door's side of watching says and hears outside a session: notes
// for the sysop on standard error (never waiting, never on the caller's
// screen, a refused watcher's at most every ten seconds), and the lines of
// a connection's request and answer.
#pragma once

#include <cstdint>
#include <string>

namespace host {

// A note on standard error, unless standard error is the caller's line.
void watch_note(const std::string& text);
// A refused watcher's note, at most one in ten seconds; the ones held back
// are counted in the next.
void watch_note_refusal(const std::string& text);

// A line (its end added) to a connection, without waiting.
void watch_send_line(int fd, const std::string& line);
// Only printable ASCII, for a text from the drop file.
std::string watch_printable(const char* text);
// The watcher closed or shut down its end already.
bool watch_peer_gone(int fd);

struct WatchHello {
    int version = 0;
    std::string request;  // ATTACH or STATUS
    int columns = 0;
    int rows = 0;
};

// One connection waiting for its request: what came so far.
struct WatchWaiting {
    int fd = -1;
    int64_t deadline_us = 0;
    std::string text;
    bool done = false;  // answered or given up; closed at the next sweep
};

enum class WatchTook { more, line, closed, too_long };

// Takes what the connection has now, without waiting.
WatchTook watch_take_request(WatchWaiting& w);
// The request line; false (why says so) when it is no request at all.
bool watch_parse_hello(const std::string& line, WatchHello& hello, std::string& why);

}  // namespace host

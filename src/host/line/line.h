// The host end of the caller's line, as ROAMNIK_LINE names it:
//   stdio                 fd 0 in, fd 1 out (a terminal there goes raw)
//   fd:N                  an inherited socket or terminal, bytes as they are
//   fd:N,telnet           the same descriptor carrying raw telnet
//   telnet:[ADDR:]PORT    wait for one telnet caller (127.0.0.1 unless ADDR)
//   /dev/...              a serial device or pty in raw mode
// A line that cannot be had is an error message, not an exception: the entry
// then attaches no device and the door reports that it cannot open the port.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "pc/host_link.h"

namespace host {

struct LineSetting {
    enum class Kind { stdio, fd, fd_telnet, telnet_listen, device };
    Kind kind = Kind::stdio;
    int fd = -1;            // fd, fd_telnet
    std::string address;    // telnet_listen: numeric host, without brackets
    uint16_t port = 0;      // telnet_listen; 0 lets the system pick
    std::string path;       // device
};

// Run first thing: descriptors 0 to 2 that the program was started without
// are held on /dev/null, so that no pipe or file the door opens takes their
// numbers (and becomes "the caller" of a stdio line); a line on one of them
// is then refused as not open. Async-signal-safe.
void hold_standard_descriptors() noexcept;

// An empty text is the default, stdio. Returns false with a message for
// anything else that is not one of the forms above.
bool parse_line_setting(std::string_view text, LineSetting& setting, std::string& error_out);

// Parses and opens. nullptr with error_out set when the line cannot be had.
std::unique_ptr<pc::Line> open_line(std::string_view text, std::string& error_out);
std::unique_ptr<pc::Line> open_line(const LineSetting& setting, std::string& error_out);
// What open_line() would do short of taking a caller, for roamnik --check:
// the descriptors are looked at, a device is opened and closed, a telnet
// port is bound and closed again (no caller is waited for). True when
// open_line() would get a line as far as it can tell; false with its words.
bool probe_line(const LineSetting& setting, std::string& error_out);

// SIGHUP and SIGTERM end a call however the line itself looks: the entry's
// handler calls line_hangup_signal() (async-signal-safe) and every line then
// reports no carrier.
void line_hangup_signal() noexcept;
bool line_hangup() noexcept;
// Lowers the flag again; for a process that serves more than one call.
void line_hangup_reset() noexcept;

// Whether the caller's own line has hung up, whatever the flag says: its
// pty's other end closed, its socket shut by the peer, its pipe's other end
// gone, an error on it. Looks at the descriptors of the line open_line()
// opened for up to wait_ms; false at once when no such line is open.
// Async-signal-safe.
bool line_dropped(int wait_ms) noexcept;
// The descriptors line_dropped() looks at (FdLine sets and clears them).
void line_publish(int in_fd, bool in_socket, int out_fd) noexcept;
void line_unpublish() noexcept;

}  // namespace host

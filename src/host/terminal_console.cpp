#include "host/terminal_console.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace host {
namespace {

constexpr uint16_t k_escape_keystroke = 0x011B;  // scan code 01h, ASCII 1Bh

// Autowrap off: drawing the last column must not scroll the screen.
constexpr std::string_view k_enter_sequence =
    "\x1b[?1049h"  // the alternate screen, so the sysop's own screen comes back
    "\x1b[?7l"     // no autowrap
    "\x1b[0m\x1b[r\x1b[H\x1b[2J";
// Undoes everything the console may have left set, shell scroll region
// included; the alternate screen goes last, which also brings back the
// cursor position it saved.
constexpr std::string_view k_reset_sequence =
    "\x1b[0m"    // colours and blink off
    "\x1b[r"     // the whole screen scrolls
    "\x1b[?7h"   // autowrap back on
    "\x1b[?25h"  // cursor shown
    "\x1b[?1049l";

std::string describe(std::string_view name) {
    if (name.empty() || name == "stdio") return "the terminal on standard input and output";
    return "ROAMNIK_CONSOLE=" + std::string(name);
}

void raw_mode(struct termios& t) {
    t.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
    t.c_oflag &= ~tcflag_t(OPOST);
    t.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~tcflag_t(CSIZE | PARENB);
    t.c_cflag |= CS8;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
}

}  // namespace

TerminalConsole::TerminalConsole(int in_fd, int out_fd, bool owns_fd, pc::Clock* clock)
    : in_fd_(in_fd), out_fd_(out_fd), owns_fd_(owns_fd), clock_(clock) {}

std::unique_ptr<TerminalConsole> TerminalConsole::open(std::string_view name, std::string& error,
                                                       pc::Clock* clock) {
    if (name.empty() || name == "stdio") return open_fds(0, 1, error, clock);
    std::string path = name == "tty" ? std::string("/dev/tty") : std::string(name);
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error = describe(name) + ": cannot open " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    return adopt_fd(fd, describe(name), error, clock);
}

bool TerminalConsole::probe(std::string_view name, std::string& error) {
    if (name.empty() || name == "stdio") return usable(0, 1, describe("stdio"), error);
    std::string path = name == "tty" ? std::string("/dev/tty") : std::string(name);
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = describe(name) + ": cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    bool ok = usable(fd, fd, describe(name), error);
    ::close(fd);
    return ok;
}

bool TerminalConsole::usable(int in_fd, int out_fd, const std::string& description, std::string& error) {
    if (!::isatty(in_fd) || !::isatty(out_fd)) {
        error = description + " is not a terminal";
        return false;
    }
    struct winsize size {};
    // A serial terminal may report no size at all; it is taken to be 80x25.
    if (::ioctl(out_fd, TIOCGWINSZ, &size) == 0 && size.ws_col != 0 && size.ws_row != 0 &&
        (size.ws_col < k_screen_columns || size.ws_row < k_screen_rows)) {
        error = description + " is " + std::to_string(size.ws_col) + "x" +
                std::to_string(size.ws_row) + "; the sysop's screen needs at least 80x25";
        return false;
    }
    struct termios settings {};
    if (::tcgetattr(in_fd, &settings) != 0) {
        error = description + ": cannot read its settings: " + std::strerror(errno);
        return false;
    }
    return true;
}

std::unique_ptr<TerminalConsole> TerminalConsole::open_fds(int in_fd, int out_fd,
                                                           std::string& error, pc::Clock* clock) {
    return start(in_fd, out_fd, false, describe("stdio"), error, clock);
}

std::unique_ptr<TerminalConsole> TerminalConsole::adopt_fd(int fd, std::string_view description,
                                                           std::string& error, pc::Clock* clock) {
    auto console = start(fd, fd, true, std::string(description), error, clock);
    if (!console) ::close(fd);
    return console;
}

std::unique_ptr<TerminalConsole> TerminalConsole::start(int in_fd, int out_fd, bool owns_fd,
                                                        const std::string& description,
                                                        std::string& error, pc::Clock* clock) {
    if (!usable(in_fd, out_fd, description, error)) return nullptr;
    // Not owning the fd yet: a console that fails to start leaves it to the
    // caller, who closes what it owns.
    std::unique_ptr<TerminalConsole> console(new TerminalConsole(in_fd, out_fd, false, clock));
    if (::tcgetattr(in_fd, &console->original_) != 0) {
        error = description + ": cannot read its settings: " + std::strerror(errno);
        return nullptr;
    }
    console->have_original_ = true;
    restore_on_fatal_signals();
    restore_on_termination_signals();
    // Pushed first, undone last: the reset string is written while the
    // terminal is still raw, then the sysop's settings come back.
    console->termios_step_ = restore_push_termios(in_fd, console->original_);
    if (!console->set_raw()) {
        error = description + ": cannot set raw mode: " + std::strerror(errno);
        return nullptr;  // the destructor puts the settings back
    }
    console->reset_step_ = restore_push_bytes(out_fd, k_reset_sequence);
    console->write_out(k_enter_sequence);
    console->owns_fd_ = owns_fd;
    return console;
}

TerminalConsole::~TerminalConsole() {
    give_back();
    if (owns_fd_) ::close(in_fd_);
}

bool TerminalConsole::give_back() {
    if (given_back_) return true;
    given_back_ = true;
    // What the terminal has not taken is dropped: the screen goes anyway.
    // A sequence cut short in it ends at the reset string's first Esc.
    bool whole = pending_.empty();
    pending_.clear();
    if (reset_step_ >= 0 && !restore_run(reset_step_)) whole = false;
    reset_step_ = -1;
    if (termios_step_ >= 0) {
        restore_run(termios_step_);
    } else if (have_original_) {
        ::tcsetattr(in_fd_, TCSANOW, &original_);
    }
    termios_step_ = -1;
    return whole;
}

bool TerminalConsole::set_raw() {
    struct termios raw = original_;
    raw_mode(raw);
    while (::tcsetattr(in_fd_, TCSANOW, &raw) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

int64_t TerminalConsole::now_us() const {
    if (clock_ != nullptr) return clock_->now_us();
    struct timespec ts {};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return int64_t(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000;
}

// Never waits: what the terminal does not take now waits in pending_, in
// order; what does not fit there is dropped whole (never a sequence cut in
// two), and the next screen is drawn whole.
bool TerminalConsole::write_out(std::string_view bytes) {
    if (lost_) return false;
    flush_pending();
    if (lost_) return false;
    if (!pending_.empty()) {
        if (pending_.size() + bytes.size() > k_pending_max) {
            have_frame_ = false;
            return false;
        }
        pending_.append(bytes);
        return true;
    }
    while (!bytes.empty()) {
        ssize_t n = write_without_blocking(out_fd_, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) break;
        if (n <= 0) {
            lost_ = true;
            return false;
        }
        bytes.remove_prefix(size_t(n));
    }
    if (!bytes.empty()) {
        stalled_since_us_ = last_try_us_ = now_us();
        if (bytes.size() > k_pending_max) {
            // Cannot be: no single write is this long. Dropped like the rest.
            have_frame_ = false;
            return false;
        }
        pending_.assign(bytes);
    }
    return true;
}

void TerminalConsole::flush_pending() {
    if (pending_.empty() || lost_) return;
    last_try_us_ = now_us();
    size_t done = 0;
    while (done < pending_.size()) {
        ssize_t n = write_without_blocking(out_fd_, pending_.data() + done, pending_.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) break;
        if (n <= 0) {
            lost_ = true;
            pending_.clear();
            return;
        }
        done += size_t(n);
    }
    if (done > 0) {
        pending_.erase(0, done);
        stalled_since_us_ = last_try_us_;  // it moves: not stalled since before
    }
}

void TerminalConsole::present(std::span<const uint8_t> cells, int cursor_row, int cursor_col,
                              bool cursor_visible) {
    if (lost_ || in_shell_) return;
    // A terminal still taking the last screen misses this one: the next
    // screen after it has drained is drawn against what it was sent.
    flush_pending();
    if (!pending_.empty() || lost_) return;
    next_.assign(cells, cursor_row, cursor_col, cursor_visible);
    out_buffer_.clear();
    render_screen(have_frame_ ? &last_ : nullptr, next_, out_buffer_);
    if (!out_buffer_.empty() && !write_out(out_buffer_)) return;
    last_ = next_;
    have_frame_ = true;
}

bool TerminalConsole::read_key(uint16_t& keystroke) {
    flush_pending();
    if (!lost_ && !in_shell_) {
        uint8_t buffer[256];
        while (true) {
            struct pollfd p {in_fd_, POLLIN, 0};
            int ready = ::poll(&p, 1, 0);
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) break;
            if (!(p.revents & POLLIN)) {
                if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) lost_ = true;
                break;
            }
            ssize_t n = ::read(in_fd_, buffer, sizeof buffer);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) {
                lost_ = true;  // EOF or EIO: the terminal hung up
                break;
            }
            size_t keep = size_t(n);
            if (detach_byte_ >= 0) {
                if (const void* at = std::memchr(buffer, detach_byte_, keep)) {
                    keep = size_t(static_cast<const uint8_t*>(at) - buffer);
                    detach_requested_ = true;
                    lost_ = true;
                }
            }
            decoder_.feed(buffer, keep, now_us());
            if (lost_ || size_t(n) < sizeof buffer) break;
        }
    }
    if (decoder_.next(keystroke, now_us())) return true;
    // After a key still half read (an Esc the decoder waits to decide),
    // so the sysop's own key is not doubled.
    if (lost_ && !loss_told_ && decoder_.deadline_us() == INT64_MAX) {
        loss_told_ = true;
        keystroke = k_escape_keystroke;
        return true;
    }
    return false;
}

void TerminalConsole::beep() {
    if (!in_shell_) write_out("\a");
}

int TerminalConsole::wait_handle() const { return lost_ || in_shell_ ? -1 : in_fd_; }

int64_t TerminalConsole::key_deadline_us() const {
    int64_t deadline = decoder_.deadline_us();
    if (!pending_.empty() && !lost_) deadline = std::min(deadline, last_try_us_ + k_output_retry_us);
    return deadline;
}

void TerminalConsole::begin_shell(int top_row, int bottom_row) {
    if (in_shell_) return;
    if (top_row < 1) top_row = 1;
    if (bottom_row > k_screen_rows) bottom_row = k_screen_rows;
    if (bottom_row <= top_row) bottom_row = top_row + 1;
    // The terminal stays raw: the program's pseudo-terminal does the line
    // editing, echo and signal keys. A clean window for the program, as the
    // door's own screen would be after a clear of the window; the status
    // rows below it are left alone.
    std::string setup = "\x1b[0m\x1b[?7h\x1b[" + std::to_string(top_row) + ";" +
                        std::to_string(bottom_row) + "r";
    for (int row = top_row; row <= bottom_row; ++row)
        setup += "\x1b[" + std::to_string(row) + ";1H\x1b[2K";
    setup += "\x1b[" + std::to_string(top_row) + ";1H\x1b[?25h";
    write_out(setup);
    in_shell_ = true;
}

void TerminalConsole::end_shell() {
    if (!in_shell_) return;
    in_shell_ = false;
    set_raw();
    // The alternate screen again, should a program have left it; what the
    // shell left beyond column 80 goes; the rest is redrawn.
    write_out("\x1b[?1049h\x1b[0m\x1b[r\x1b[?7l\x1b[H\x1b[2J");
    have_frame_ = false;
    decoder_ = KeyDecoder();
}

void TerminalConsole::shell_output(std::string_view bytes, bool status_rows) {
    if (!in_shell_) return;
    if (!bytes.empty() && !write_out(bytes)) return;
    if (!status_rows || !have_frame_) return;
    // Only the status rows differ from what "before" is said to hold, so
    // only they are drawn; the cursor is where "before" has it already.
    constexpr int k_status_first_row = k_screen_rows - 2;
    ScreenFrame before = last_;
    for (size_t i = size_t(k_status_first_row * k_screen_columns) * 2; i < before.cells.size(); ++i)
        before.cells[i] = uint8_t(~last_.cells[i]);
    std::string redraw = "\x1b" "7\x1b[?7l";  // the cursor and colours saved
    render_screen(&before, last_, redraw);
    redraw += "\x1b[?7h\x1b" "8";
    write_out(redraw);
}

ssize_t TerminalConsole::shell_input(uint8_t* buffer, size_t max) {
    if (lost_ || !in_shell_) return -1;
    struct pollfd p {in_fd_, POLLIN, 0};
    int ready;
    do ready = ::poll(&p, 1, 0);
    while (ready < 0 && errno == EINTR);
    if (ready <= 0) return 0;
    if (!(p.revents & POLLIN)) {
        if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) lost_ = true;
        return lost_ ? -1 : 0;
    }
    ssize_t n = ::read(in_fd_, buffer, max);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return 0;
    if (n <= 0) {
        lost_ = true;  // EOF or EIO: the terminal hung up
        return -1;
    }
    if (detach_byte_ >= 0 && std::memchr(buffer, detach_byte_, size_t(n)) != nullptr) {
        // What came before it in the same read goes nowhere: the program's
        // session is ended anyway.
        detach_requested_ = true;
        lost_ = true;
        return -1;
    }
    return n;
}

}  // namespace host

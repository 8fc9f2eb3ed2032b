#include "host/terminal/terminal_console.h"

#include "host/watch/shell_screen.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace host {
namespace {

constexpr uint16_t k_escape_keystroke = 0x011B;  // scan code 01h, ASCII 1Bh
// At most this much typed waits to be taken; more waits in the terminal.
constexpr size_t k_typed_max = 4096;
// While a screen waits to be taken, at most this much more (a bell, say)
// waits behind it; more is dropped and the next screen is drawn whole.
constexpr size_t k_pending_extra_max = 64 * 1024;
constexpr int k_video_rows = 25;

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

TerminalConsole::TerminalConsole(int in_fd, int out_fd, bool owns_fd, bool socket, pc::Clock* clock)
    : in_fd_(in_fd), out_fd_(out_fd), owns_fd_(owns_fd), socket_(socket), clock_(clock) {
    wait_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
    if (wait_fd_ >= 0) {
        struct epoll_event event {};
        event.events = EPOLLIN;
        event.data.fd = in_fd_;
        ::epoll_ctl(wait_fd_, EPOLL_CTL_ADD, in_fd_, &event);
    }
    screen_.resize(columns_, rows_);
}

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

std::unique_ptr<TerminalConsole> TerminalConsole::over_socket(int fd, int columns, int rows,
                                                              pc::Clock* clock) {
    std::unique_ptr<TerminalConsole> console(new TerminalConsole(fd, fd, false, true, clock));
    console->set_size(columns, rows);
    console->resized_ = false;
    return console;
}

std::unique_ptr<TerminalConsole> TerminalConsole::start(int in_fd, int out_fd, bool owns_fd,
                                                        const std::string& description,
                                                        std::string& error, pc::Clock* clock) {
    if (!usable(in_fd, out_fd, description, error)) return nullptr;
    // Not owning the fd yet: a console that fails to start leaves it to the
    // caller, who closes what it owns.
    std::unique_ptr<TerminalConsole> console(new TerminalConsole(in_fd, out_fd, false, false, clock));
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
    console->pull_input();  // its size
    console->resized_ = false;
    console->owns_fd_ = owns_fd;
    return console;
}

TerminalConsole::~TerminalConsole() {
    give_back();
    if (wait_fd_ >= 0) ::close(wait_fd_);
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

void TerminalConsole::want_writable(bool want) {
    if (want == wants_writable_ || wait_fd_ < 0) return;
    wants_writable_ = want;
    struct epoll_event event {};
    event.data.fd = out_fd_;
    if (out_fd_ == in_fd_) {
        event.events = want ? uint32_t(EPOLLIN | EPOLLOUT) : uint32_t(EPOLLIN);
        ::epoll_ctl(wait_fd_, EPOLL_CTL_MOD, out_fd_, &event);
    } else {
        event.events = EPOLLOUT;
        ::epoll_ctl(wait_fd_, want ? EPOLL_CTL_ADD : EPOLL_CTL_DEL, out_fd_, &event);
    }
}

static ssize_t write_some(int fd, bool socket, const char* bytes, size_t n) {
    if (socket) return ::send(fd, bytes, n, MSG_DONTWAIT | MSG_NOSIGNAL);
    return write_without_blocking(fd, bytes, n);
}

// Never waits: what the other side does not take now waits in pending_, in
// order; a screen is only written once nothing waits, and a little more
// may queue behind it; what does not fit is dropped whole (never a
// sequence cut in two), and the next screen is drawn whole.
bool TerminalConsole::write_out(std::string_view bytes) {
    if (lost_) return false;
    flush_pending();
    if (lost_) return false;
    if (!pending_.empty()) {
        if (pending_.size() + bytes.size() > pending_limit_) {
            have_sent_ = false;
            return false;
        }
        pending_.append(bytes);
        return true;
    }
    while (!bytes.empty()) {
        ssize_t n = write_some(out_fd_, socket_, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (n <= 0) {
            lost_ = true;
            return false;
        }
        bytes.remove_prefix(size_t(n));
    }
    if (!bytes.empty()) {
        stalled_since_us_ = now_us();
        pending_.assign(bytes);
        pending_limit_ = pending_.size() + k_pending_extra_max;
        want_writable(true);
    }
    return true;
}

void TerminalConsole::flush_pending() {
    if (pending_.empty() || lost_) return;
    size_t done = 0;
    while (done < pending_.size()) {
        ssize_t n = write_some(out_fd_, socket_, pending_.data() + done, pending_.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (n <= 0) {
            lost_ = true;
            pending_.clear();
            want_writable(false);
            return;
        }
        done += size_t(n);
    }
    if (done > 0) {
        pending_.erase(0, done);
        stalled_since_us_ = now_us();  // it moves: not stalled since before
    }
    if (!pending_.empty()) return;
    want_writable(false);
    // The screens it missed meanwhile: the current one instead.
    if (missed_) refresh();
}

void TerminalConsole::retry_output() { flush_pending(); }

void TerminalConsole::send_last(const std::string& line) {
    if (!socket_ || given_back_) return;
    given_back_ = true;
    lost_ = false;  // a watcher that has stopped typing may still read it
    missed_ = false;
    std::string message;
    watch_message(k_watch_line, std::string_view(line).substr(0, k_watch_line_max), message);
    pending_limit_ = std::max(pending_limit_, pending_.size() + message.size());
    write_out(message);
    lost_ = true;
}

void TerminalConsole::compose() {
    if (screen_.columns != columns_ || screen_.rows != rows_)
        screen_.resize(columns_, rows_);
    else
        std::fill(screen_.cells.begin(), screen_.cells.end(), Cell{});
    screen_.cursor_visible = false;
    if (have_external_) {
        int rows = std::min(rows_, external_.rows), columns = std::min(columns_, external_.columns);
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < columns; ++c) screen_.at(r, c) = external_.at(r, c);
        screen_.cursor_row = external_.cursor_row;
        screen_.cursor_col = external_.cursor_col;
        screen_.cursor_visible = external_.cursor_visible && external_.cursor_row < rows_ &&
                                 external_.cursor_col < columns_;
        return;
    }
    if (shell_ != nullptr) {
        shell_->draw(screen_, window_rows());
        if (rows_ > k_status_rows && have_video_)
            put_video_rows(screen_, video_.cells, k_video_rows - k_status_rows, k_status_rows,
                           rows_ - k_status_rows);
        return;
    }
    if (!have_video_) return;
    put_video_rows(screen_, video_.cells, 0, k_video_rows, 0);
    screen_.cursor_row = video_.cursor_row;
    screen_.cursor_col = video_.cursor_col;
    screen_.cursor_visible = video_.cursor_visible && video_.cursor_row >= 0 && video_.cursor_row < rows_ &&
                             video_.cursor_col >= 0 && video_.cursor_col < columns_;
}

void TerminalConsole::refresh() {
    // Nothing is sent before there is a screen to show.
    if (lost_ || (!have_video_ && !have_external_ && shell_ == nullptr)) return;
    if (undrawn_since_us_ != 0) {
        // The watcher is still drawing the last one: this one is missed,
        // and the one current when it has drawn that goes.
        missed_ = true;
        return;
    }
    if (!pending_.empty()) {
        flush_pending();
        if (!pending_.empty() || lost_) {
            // This screen is missed: the one current once it drains goes.
            missed_ = true;
            return;
        }
        if (!missed_) return;  // flush_pending() drew the current one
    }
    missed_ = false;
    compose();
    out_buffer_.clear();
    if (socket_)
        watch_screen_message(have_sent_ ? &sent_ : nullptr, screen_, out_buffer_);
    else
        render_grid(have_sent_ ? &sent_ : nullptr, screen_, out_buffer_);
    if (out_buffer_.empty()) return;
    if (!write_out(out_buffer_)) return;
    sent_ = screen_;
    have_sent_ = true;
    if (socket_) undrawn_since_us_ = now_us();
}

void TerminalConsole::present(std::span<const uint8_t> cells, int cursor_row, int cursor_col,
                              bool cursor_visible) {
    if (lost_) return;
    video_.assign(cells, cursor_row, cursor_col, cursor_visible);
    have_video_ = true;
    refresh();
}

void TerminalConsole::draw(const CellGrid& grid) {
    external_ = grid;
    have_external_ = true;
    refresh();
}

void TerminalConsole::set_size(int columns, int rows) {
    columns = std::clamp(columns, 1, k_grid_max_columns);
    rows = std::clamp(rows, 1, k_grid_max_rows);
    if (columns == columns_ && rows == rows_) return;
    columns_ = columns;
    rows_ = rows;
    resized_ = true;
    // A terminal redraws itself its own way after a resize: ours goes whole.
    if (!socket_) have_sent_ = false;
    refresh();
}

bool TerminalConsole::take_resize() {
    if (!lost_) pull_input();
    bool resized = resized_;
    resized_ = false;
    return resized;
}

void TerminalConsole::take_message(char type, const std::string& payload) {
    int columns = 0, rows = 0;
    if (type == k_watch_keys) {
        typed_.append(payload);
    } else if (type == k_watch_drawn) {
        undrawn_since_us_ = 0;
        if (missed_) refresh();
    } else if (type == k_watch_size && watch_read_size(payload, columns, rows)) {
        set_size(columns, rows);
    }
    // Whatever else a watcher sends is no key and is dropped.
}

void TerminalConsole::pull_input() {
    if (lost_) return;
    if (!socket_) {
        struct winsize size {};
        if (::ioctl(out_fd_, TIOCGWINSZ, &size) == 0 && size.ws_col != 0 && size.ws_row != 0)
            set_size(size.ws_col, size.ws_row);
    }
    char buffer[k_typed_max];
    while (typed_.size() < k_typed_max) {
        if (socket_) {
            char type = 0;
            std::string payload;
            while (typed_.size() < k_typed_max && reader_.next(type, payload)) take_message(type, payload);
            if (reader_.failed()) {
                lost_ = true;  // what it sends is no watcher's
                return;
            }
            if (typed_.size() >= k_typed_max) return;
            size_t want = std::clamp<size_t>(reader_.room(), 1, sizeof buffer);
            ssize_t n = ::recv(in_fd_, buffer, want, MSG_DONTWAIT);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            if (n <= 0) {
                lost_ = true;  // the watcher left
                return;
            }
            reader_.feed(buffer, size_t(n));
            continue;
        }
        struct pollfd p {in_fd_, POLLIN, 0};
        int ready = ::poll(&p, 1, 0);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return;
        if (!(p.revents & POLLIN)) {
            if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) lost_ = true;
            return;
        }
        ssize_t n = ::read(in_fd_, buffer, k_typed_max - typed_.size());
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) {
            lost_ = true;  // EOF or EIO: the terminal hung up
            return;
        }
        typed_.append(buffer, size_t(n));
    }
}

size_t TerminalConsole::take_typed(uint8_t* buffer, size_t max) {
    size_t keep = std::min(max, typed_.size());
    if (detach_byte_ >= 0) {
        size_t at = typed_.find(char(detach_byte_));
        if (at != std::string::npos && at <= keep) {
            keep = at;
            detach_requested_ = true;
            lost_ = true;
            std::memcpy(buffer, typed_.data(), keep);
            typed_.clear();  // what came after it goes nowhere
            return keep;
        }
    }
    if (shell_ != nullptr && detach_byte_ < 0) {
        size_t at = typed_.find(char(k_shell_end_byte));
        if (at != std::string::npos && at <= keep) {
            shell_end_ = true;
            typed_.clear();  // the shell is ended: nothing more goes to it
            return 0;
        }
    }
    std::memcpy(buffer, typed_.data(), keep);
    typed_.erase(0, keep);
    return keep;
}

bool TerminalConsole::read_key(uint16_t& keystroke) {
    flush_pending();
    if (!lost_ && shell_ == nullptr) {
        pull_input();
        uint8_t buffer[k_typed_max];
        size_t n = take_typed(buffer, sizeof buffer);
        if (n > 0) decoder_.feed(buffer, n, now_us());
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
    if (shell_ != nullptr) return;
    if (!socket_) {
        write_out("\a");
        return;
    }
    std::string message;
    watch_message(k_watch_bell, "", message);
    write_out(message);
}

int TerminalConsole::wait_handle() const { return lost_ || shell_ != nullptr ? -1 : wait_fd_; }

int TerminalConsole::shell_wait_handle() const { return lost_ ? -1 : wait_fd_; }

int64_t TerminalConsole::key_deadline_us() const { return decoder_.deadline_us(); }

void TerminalConsole::begin_shell(ShellScreen* screen) {
    if (shell_ != nullptr || screen == nullptr) return;
    shell_ = screen;
    shell_end_ = false;
    refresh();
}

void TerminalConsole::end_shell() {
    if (shell_ == nullptr) return;
    shell_ = nullptr;
    shell_end_ = false;
    decoder_ = KeyDecoder();
    refresh();
}

ssize_t TerminalConsole::shell_input(uint8_t* buffer, size_t max) {
    if (lost_ || shell_ == nullptr) return -1;
    pull_input();
    size_t n = take_typed(buffer, max);
    // What came before the detach byte goes nowhere: the program's session
    // is ended anyway.
    if (detach_requested_ || shell_end_ || (lost_ && n == 0)) return -1;
    return ssize_t(n);
}

ssize_t TerminalConsole::read_bytes(uint8_t* buffer, size_t max) {
    flush_pending();
    pull_input();
    size_t n = take_typed(buffer, max);
    if (n == 0 && lost_) return -1;
    return ssize_t(n);
}

}  // namespace host

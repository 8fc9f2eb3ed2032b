#include "commands/watch_relay.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "commands/node_finder.h"
#include "host/terminal/terminal_console.h"
#include "host/watch/watch_protocol.h"

namespace commands {
namespace {

// Keys the door has not taken yet; more typed meanwhile are dropped.
constexpr size_t k_keys_waiting_max = 64 * 1024;

int g_signal_pipe[2] = {-1, -1};

void on_signal(int number) {
    int saved = errno;
    char b = char(number);
    (void)!::write(g_signal_pipe[1], &b, 1);
    errno = saved;
}

std::string after_word(const std::string& line) {
    size_t space = line.find(' ');
    return space == std::string::npos ? std::string() : line.substr(space + 1);
}

bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

class Relay {
public:
    Relay(int fd, host::TerminalConsole& console) : fd_(fd), console_(console) {}

    // Until the door's last line, the door's going, or a second signal.
    void run(const std::string& already) {
        if (!already.empty()) take(already.data(), already.size());
        send_size();
        while (open_ && !failed_) {
            // A screen drawn before the first wait (one that came with the
            // door's answer) is told of here: the door sends nothing more
            // until it hears, and nothing else may come to wake the wait.
            tell_drawn();
            // While this terminal takes no output, nothing more is taken
            // from the door either: the door sees a watcher that takes
            // nothing (and lets it go after a while), never one that queues.
            bool take_screens = !console_.output_waiting() || console_.lost();
            struct pollfd p[3] = {
                {fd_, short((take_screens ? POLLIN : 0) | (to_door_.empty() ? 0 : POLLOUT)), 0},
                {console_.wait_handle(), POLLIN, 0},
                {g_signal_pipe[0], POLLIN, 0},
            };
            int r = ::poll(p, 3, -1);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) break;
            if (p[2].revents & POLLIN) take_signals();
            if (given_up_) break;
            take_keys();
            if (p[0].revents & POLLOUT) flush();
            console_.retry_output();
            tell_drawn();
            if (take_screens && (p[0].revents & (POLLIN | POLLHUP | POLLERR))) take_door();
            tell_drawn();
        }
    }

    bool failed() const { return failed_; }
    const std::string& why_failed() const { return why_; }
    const std::string& last_line() const { return last_; }

private:
    void take_signals() {
        char got[16];
        ssize_t n;
        while ((n = ::read(g_signal_pipe[0], got, sizeof got)) > 0) {
            for (ssize_t i = 0; i < n; ++i) {
                if (got[i] == SIGWINCH) continue;  // the size is looked at below
                if (signalled_) {
                    given_up_ = true;  // a second signal: stop waiting
                    return;
                }
                signalled_ = true;
                ask_back();
            }
        }
    }

    // The door notices the closed end and lets go; a shell the sysop is in
    // is ended first.
    void ask_back() {
        if (asked_back_) return;
        flush();
        ::shutdown(fd_, SHUT_WR);
        asked_back_ = true;
    }

    // What was drawn has reached this terminal: the door may send more.
    void tell_drawn() {
        if (!drawn_ || console_.output_waiting()) return;
        drawn_ = false;
        std::string message;
        host::watch_message(host::k_watch_drawn, "", message);
        queue(message);
    }

    void send_size() {
        std::string message;
        host::watch_size_message(console_.screen_columns(), console_.screen_rows(), message);
        queue(message);
    }

    void take_keys() {
        if (asked_back_) return;
        uint8_t buffer[host::k_watch_keys_max];
        ssize_t n;
        while ((n = console_.read_bytes(buffer, sizeof buffer)) > 0) {
            std::string message;
            host::watch_message(host::k_watch_keys, std::string_view(reinterpret_cast<char*>(buffer), size_t(n)),
                                message);
            queue(message);
        }
        if (console_.take_resize()) send_size();
        if (n < 0) ask_back();  // this terminal hung up
    }

    void queue(const std::string& message) {
        if (asked_back_ || to_door_.size() + message.size() > k_keys_waiting_max) return;
        to_door_ += message;
        flush();
    }

    void flush() {
        while (!to_door_.empty()) {
            ssize_t n = ::send(fd_, to_door_.data(), to_door_.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            if (n <= 0) {
                to_door_.clear();
                return;
            }
            to_door_.erase(0, size_t(n));
        }
    }

    void take_door() {
        char buffer[65536];
        while (open_ && !failed_) {
            size_t room = reader_.room();
            if (room == 0) room = 1;
            ssize_t n = ::recv(fd_, buffer, std::min(room, sizeof buffer), MSG_DONTWAIT);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            if (n <= 0) {
                open_ = false;
                return;
            }
            take(buffer, size_t(n));
        }
    }

    void take(const char* bytes, size_t n) {
        reader_.feed(bytes, n);
        char type = 0;
        std::string payload;
        bool drawn = false;
        while (reader_.next(type, payload)) {
            if (type == host::k_watch_screen) {
                if (!host::watch_apply_screen(payload, grid_, why_)) {
                    failed_ = true;
                    return;
                }
                drawn = true;
            } else if (type == host::k_watch_bell) {
                console_.beep();
            } else if (type == host::k_watch_line) {
                last_ = payload;
                open_ = false;  // nothing comes after it
                break;
            }
        }
        if (reader_.failed()) {
            why_ = "a message too long or of no known kind";
            failed_ = true;
            return;
        }
        // The newest screen only: what came in one read is drawn once.
        if (drawn) {
            console_.draw(grid_);
            drawn_ = true;
        }
    }

    int fd_;
    host::TerminalConsole& console_;
    host::WatchReader reader_{std::string{host::k_watch_screen, host::k_watch_line, host::k_watch_bell}};
    host::CellGrid grid_;
    std::string to_door_;
    std::string last_;
    std::string why_;
    bool open_ = true;
    bool failed_ = false;
    bool asked_back_ = false;
    bool signalled_ = false;
    bool drawn_ = false;  // a screen drawn that the door has not been told of
    bool given_up_ = false;
};

}  // namespace

int relay_watch(int fd, int terminal, const std::string& label, const std::string& already) {
    if (::pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        say(std::string("no pipe: ") + std::strerror(errno));
        return 1;
    }
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    for (int s : {SIGHUP, SIGTERM, SIGWINCH}) ::sigaction(s, &action, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    int saved_flags = ::fcntl(terminal, F_GETFL);
    std::string error;
    std::string last, why;
    bool failed = false;
    {
        std::unique_ptr<host::TerminalConsole> console = host::TerminalConsole::open_fds(terminal, terminal, error);
        if (!console) {
            say("cannot use this terminal: " + error);
            return 1;
        }
        Relay relay(fd, *console);
        relay.run(already);
        last = relay.last_line();
        failed = relay.failed();
        why = relay.why_failed();
    }  // the terminal is given back as it was
    if (saved_flags >= 0) ::fcntl(terminal, F_SETFL, saved_flags & ~O_NONBLOCK);

    if (failed) {
        say(label + " sent what no door sends (" + shown(why) + "); the terminal is put back");
        return 1;
    }
    if (starts_with(last, "DETACHED")) {
        say("detached from " + label + " (" + shown(after_word(last)) + ")");
        return 0;
    }
    if (starts_with(last, "ENDED ")) {
        // "ENDED <code> <why>", the code "-" when none is known.
        std::string rest = after_word(last);
        std::string code = rest.substr(0, rest.find(' '));
        std::string reason = after_word(rest);
        if (reason.empty()) reason = "the door ended";
        bool numeric = !code.empty() && code.find_first_not_of("0123456789") == std::string::npos;
        say(label + " ended: " + shown(reason) + (numeric ? " (exit code " + code + ")" : ""));
        return 0;
    }
    say(label + " went away without a word; the terminal is put back");
    return 1;
}

}  // namespace commands

#include "host/watch/watch_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "door/door.h"
#include "host/call_log.h"
#include "host/line/line.h"
#include "host/linux_clock.h"
#include "host/terminal/terminal_console.h"
#include "host/terminal/terminal_restore.h"
#include "host/watch/run_folder.h"
#include "host/watch/watch_notes.h"
#include "host/watch/watch_protocol.h"
#include "pc/machine.h"

namespace host {

namespace {

constexpr int k_columns = 80;
constexpr int k_rows = 25;
constexpr int k_key_page_row = 23;
constexpr uint8_t k_status_attribute = 0x70;

// The status line's key page (page 2), both rows as the door draws them.
constexpr std::string_view k_key_page_first =
    "            [F5] = Dos Shell        [F8] = Twit            [F10] = Chat";
constexpr std::string_view k_key_page_second =
    "          [Home] = User Info      [CF10] = Answer Page      [\x18\x19] = Time";
// Put in the blank start of the page's first row, clear of "[F5]".
constexpr std::string_view k_detach_mention = "^]=Detach";

// A watcher has this long to send its request once it has connected. The
// door never waits for it: each connection waits on its own, served from
// the machine's waits between the game's steps.
constexpr int64_t k_hello_wait_us = 2'000'000;
// At most this many connections wait for their request; a newer one puts
// out the oldest. And at most this many are taken from the socket at a
// time, so a stream of them never holds the game up.
constexpr size_t k_max_waiting = 16;
constexpr int k_accepts_per_poll = 16;
// A watcher's terminal that takes no output for this long is let go, as
// the caller's line is when it takes none for 20 seconds.
constexpr int64_t k_stall_limit_us = 20'000'000;
// While a lost terminal's Esc waits for room in the keyboard buffer, the
// door looks again this often.
constexpr int64_t k_detach_retry_us = 10'000;
// The end line when no exit code is known.
constexpr std::string_view k_stopped_line = "ENDED - the door was stopped by a signal\n";

// ---- The watched console ------------------------------------------------------

// The machine's console while watched: the terminal's own, with the key
// page naming the detach key.
class WatchedConsole : public pc::Console {
public:
    explicit WatchedConsole(TerminalConsole& terminal) : terminal_(terminal) {}
    void present(std::span<const uint8_t> cells, int cursor_row, int cursor_col,
                 bool cursor_visible) override {
        size_t n = std::min(cells.size(), cells_.size());
        std::memcpy(cells_.data(), cells.data(), n);
        watch_overlay(std::span<uint8_t>(cells_.data(), n));
        terminal_.present(std::span<const uint8_t>(cells_.data(), n), cursor_row, cursor_col,
                          cursor_visible);
    }
    bool read_key(uint16_t& keystroke) override { return terminal_.read_key(keystroke); }
    void beep() override { terminal_.beep(); }
    int wait_handle() const override { return terminal_.wait_handle(); }
    int64_t key_deadline_us() const override { return terminal_.key_deadline_us(); }

private:
    TerminalConsole& terminal_;
    std::array<uint8_t, k_columns * k_rows * 2> cells_{};
};

// ---- The door's side ------------------------------------------------------------

class WatchServer {
public:
    WatchServer(pc::Machine& machine, LinuxClock& clock, std::unique_ptr<TerminalConsole>& slot,
                int node, int listen_fd, RestoreId unlink_step)
        : machine_(machine),
          clock_(clock),
          slot_(slot),
          node_(node),
          listen_fd_(listen_fd),
          unlink_step_(unlink_step),
          listener_(*this),
          queue_(*this),
          session_(*this) {
        machine_.add_device(listener_);
    }
    WatchServer(const WatchServer&) = delete;
    WatchServer& operator=(const WatchServer&) = delete;

    ~WatchServer() {
        if (waiting_fd_ >= 0) ::close(waiting_fd_);
    }

    void door_ending(int exit_code) {
        if (session_fd_ >= 0) {
            let_go("ENDED " + std::to_string(exit_code) + " " + watch_end_reason(exit_code));
            close_session();
        }
        for (WatchWaiting& w : waiting_) close_waiting(w);
        waiting_.clear();
        machine_.remove_device(listener_);
        machine_.remove_device(queue_);
        if (listen_fd_ >= 0) ::close(listen_fd_);
        listen_fd_ = -1;
        restore_run(unlink_step_);
        unlink_step_ = -1;
    }

    // The connections that wait for their request, behind one handle
    // (an epoll set) for the machine's wait.
    bool start_queue() {
        waiting_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
        if (waiting_fd_ < 0) return false;
        machine_.add_device(queue_);
        return true;
    }

private:
    class Listener : public pc::PolledDevice {
    public:
        explicit Listener(WatchServer& server) : server_(server) {}
        void poll() override { server_.poll_listener(); }
        int wait_handle() const override { return server_.listen_fd_; }

    private:
        WatchServer& server_;
    };

    class Queue : public pc::PolledDevice {
    public:
        explicit Queue(WatchServer& server) : server_(server) {}
        void poll() override { server_.poll_waiting(); }
        int wait_handle() const override { return server_.waiting_.empty() ? -1 : server_.waiting_fd_; }
        int64_t deadline_us() const override { return server_.waiting_deadline_us(); }

    private:
        WatchServer& server_;
    };

    class Session : public pc::PolledDevice {
    public:
        explicit Session(WatchServer& server) : server_(server) {}
        void poll() override { server_.poll_session(); }
        // The socket is the console's to read.
        int64_t deadline_us() const override { return server_.session_deadline_us(); }

    private:
        WatchServer& server_;
    };

    // Connections come only when a wait saw the socket readable: an
    // unwatched door asks the system nothing between its waits. A few at a
    // time: the rest wait in the socket's backlog for the next look.
    void poll_listener() {
        if (listen_fd_ < 0 || !clock_.take_ready(listen_fd_)) return;
        for (int taken = 0; taken < k_accepts_per_poll; ++taken) {
            int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                return;
            }
            take_connection(fd);
        }
    }

    void take_connection(int fd) {
        struct ucred peer {};
        socklen_t size = sizeof peer;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) {
            ::close(fd);
            return;
        }
        if (peer.uid != ::geteuid() && peer.uid != 0) {
            watch_note_refusal("node " + std::to_string(node_) + ": refused a watcher of another user (uid " +
                         std::to_string(peer.uid) + ", pid " + std::to_string(peer.pid) + ")");
            watch_send_line(fd, "REFUSED this door belongs to another user");
            ::close(fd);
            return;
        }
        if (waiting_fd_ < 0) {
            ::close(fd);
            return;
        }
        WatchWaiting w;
        w.fd = fd;
        w.deadline_us = clock_.now_us() + k_hello_wait_us;
        // The request almost always came with the connection.
        if (step(w)) return;
        if (waiting_.size() >= k_max_waiting) {
            // The oldest has waited longest for a word it has not sent.
            WatchWaiting& oldest = waiting_.front();
            watch_send_line(oldest.fd, "REFUSED too many watchers are connecting at once");
            close_waiting(oldest);
            waiting_.erase(waiting_.begin());
        }
        struct epoll_event event {};
        event.events = EPOLLIN | EPOLLRDHUP;
        event.data.fd = fd;
        if (::epoll_ctl(waiting_fd_, EPOLL_CTL_ADD, fd, &event) != 0) {
            close_waiting(w);
            return;
        }
        waiting_.push_back(std::move(w));
    }

    // Takes what the connection has; true when it is done with (answered,
    // refused or gone), false when its request is still to come.
    bool step(WatchWaiting& w) {
        switch (watch_take_request(w)) {
            case WatchTook::more: return false;
            case WatchTook::closed:
                // A newer door of the node closes its connection once the
                // socket's name is its own.
                if (watch_socket_taken()) taken_over();
                break;
            case WatchTook::too_long: watch_send_line(w.fd, "REFUSED the request is too long"); break;
            case WatchTook::line: answer(w); break;
        }
        close_waiting(w);
        return true;
    }

    // A newer door of this node has the node's socket: it is the one
    // watched from now (an old door's caller may be long gone, unnoticed).
    // This one lets a watcher go and plays on unwatched.
    void taken_over() {
        if (listen_fd_ < 0) return;
        watch_note("node " + std::to_string(node_) + ": a newer door of node " + std::to_string(node_) +
             " took the node over for watching; this one plays on unwatched");
        call_log_note("watch taken over by a newer door of the node; playing on unwatched");
        machine_.remove_device(listener_);
        ::close(listen_fd_);
        listen_fd_ = -1;
        restore_drop(unlink_step_);
        unlink_step_ = -1;
        if (session_fd_ >= 0 && slot_ && !slot_->lost()) {
            detach_reason_ = "a newer door of node " + std::to_string(node_) + " took the node over";
            slot_->hang_up();
        }
    }

    void poll_waiting() {
        if (waiting_.empty()) return;
        int64_t now = clock_.now_us();
        bool ready = clock_.take_ready(waiting_fd_);
        if (!ready && waiting_deadline_us() > now) return;
        if (ready) {
            struct epoll_event events[k_max_waiting];
            int n = ::epoll_wait(waiting_fd_, events, int(k_max_waiting), 0);
            for (int i = 0; i < n; ++i) {
                for (WatchWaiting& w : waiting_)
                    if (w.fd == events[i].data.fd && !w.done) w.done = step(w);
            }
        }
        for (WatchWaiting& w : waiting_) {
            if (w.done || w.deadline_us > now) continue;
            watch_send_line(w.fd, "REFUSED no request came");
            close_waiting(w);
            w.done = true;
        }
        std::erase_if(waiting_, [](const WatchWaiting& w) { return w.done; });
    }

    int64_t waiting_deadline_us() const {
        int64_t deadline = INT64_MAX;
        for (const WatchWaiting& w : waiting_) deadline = std::min(deadline, w.deadline_us);
        return deadline;
    }

    void close_waiting(WatchWaiting& w) {
        if (w.fd >= 0) ::close(w.fd);  // and out of the epoll set with it
        w.fd = -1;
    }

    // The whole request has come: the answer, and the session when it is one
    // (w.fd is then -1).
    void answer(WatchWaiting& w) {
        int fd = w.fd;
        WatchHello hello;
        std::string why;
        if (!watch_parse_hello(w.text, hello, why)) {
            watch_send_line(fd, "REFUSED " + why);
        } else if (hello.version != k_watch_version) {
            watch_send_line(fd, "REFUSED this door speaks watch protocol " + std::to_string(k_watch_version) +
                              ", not " + std::to_string(hello.version));
        } else if (hello.request == "STATUS") {
            watch_send_line(fd, status_line());
        } else if (hello.request != "ATTACH") {
            watch_send_line(fd, "REFUSED unknown request " + hello.request);
        } else if (session_fd_ >= 0) {
            watch_send_line(fd, "REFUSED node " + std::to_string(node_) + " is being watched already");
        } else if (hello.columns < k_columns || hello.rows < k_rows) {
            watch_send_line(fd, "REFUSED the terminal is " + std::to_string(hello.columns) + "x" +
                              std::to_string(hello.rows) + "; the sysop's screen needs at least 80x25");
        } else if (watch_peer_gone(fd)) {
            // It gave up waiting for this answer and has its terminal back.
        } else {
            attach(fd, hello.columns, hello.rows);
            ::epoll_ctl(waiting_fd_, EPOLL_CTL_DEL, fd, nullptr);
            w.fd = -1;  // the connection is the session's now
        }
    }

    std::string status_line() const {
        int minutes = door_info.minutes_allowed + door_info.time_adjust;
        if (door_info.start_time != 0) {
            // The door's own count, on the running clock it started on.
            minutes -= int((clock_.running_us() / 1'000'000 - door_info.start_time) / 60);
        }
        return "STATUS " + std::to_string(node_) + " " + std::to_string(minutes) + " " +
               (session_fd_ >= 0 ? "1 " : "0 ") + watch_printable(door_info.user_name);
    }

    void attach(int fd, int columns, int rows) {
        std::unique_ptr<TerminalConsole> console = TerminalConsole::over_socket(fd, columns, rows, &clock_);
        console->set_detach_byte(k_watch_detach_byte);
        slot_ = std::move(console);
        watched_ = std::make_unique<WatchedConsole>(*slot_);
        session_fd_ = fd;
        watch_send_line(fd, "ATTACHED " + std::to_string(node_));
        // Should the door be ended from a signal path (a fault, or a
        // hang-up it did not answer in time), this message tells the watcher.
        static const std::string stopped = [] {
            std::string message;
            watch_message(k_watch_line, k_stopped_line.substr(0, k_stopped_line.size() - 1), message);
            return message;
        }();
        ended_step_ = restore_push_bytes(fd, stopped);
        detach_reason_.clear();
        machine_.add_device(session_);
        machine_.set_console(watched_.get());
        // The whole screen at once, not at the next pause.
        machine_.present();
    }

    void poll_session() {
        if (session_fd_ < 0 || !slot_) return;
        TerminalConsole& console = *slot_;
        int64_t stalled = console.stalled_since_us();
        if (!console.lost() && stalled != 0 && clock_.now_us() - stalled >= k_stall_limit_us) {
            detach_reason_ = "the terminal took no output for " + std::to_string(k_stall_limit_us / 1'000'000) +
                             " seconds";
            console.hang_up();
        }
        // The sysop's shell still has the terminal: its relay ends the
        // shell first, and the terminal is let go once the shell is over.
        if (!console.lost() || console.in_shell()) return;
        // Wait until the key source has the loss's Esc, so that a chat ends.
        if (!console.loss_told()) return;
        if (detach_reason_.empty())
            detach_reason_ = console.detach_requested() ? "the sysop detached" : "the watcher left";
        let_go("DETACHED " + detach_reason_);
        close_session();
    }

    int64_t session_deadline_us() const {
        if (session_fd_ < 0 || !slot_) return INT64_MAX;
        if (!slot_->lost()) {
            int64_t stalled = slot_->stalled_since_us();
            return stalled != 0 ? stalled + k_stall_limit_us : INT64_MAX;
        }
        // The shell's relay ends the shell first; the terminal goes after.
        if (slot_->in_shell()) return INT64_MAX;
        return slot_->loss_told() ? 0 : clock_.now_us() + k_detach_retry_us;
    }

    // The machine goes headless; the watcher is told why, behind what it
    // has not taken yet, as far as it takes it now.
    void let_go(const std::string& why) {
        machine_.set_console(nullptr);
        watched_.reset();
        if (slot_) slot_->send_last(why);
        slot_.reset();
    }

    void close_session() {
        restore_drop(ended_step_);
        ended_step_ = -1;
        machine_.remove_device(session_);
        ::close(session_fd_);
        session_fd_ = -1;
    }

    pc::Machine& machine_;
    LinuxClock& clock_;
    std::unique_ptr<TerminalConsole>& slot_;
    int node_;
    int listen_fd_;
    RestoreId unlink_step_;
    Listener listener_;
    Queue queue_;
    Session session_;
    int waiting_fd_ = -1;
    std::vector<WatchWaiting> waiting_;
    int session_fd_ = -1;
    RestoreId ended_step_ = -1;
    std::unique_ptr<WatchedConsole> watched_;
    std::string detach_reason_;
};

WatchServer* g_server = nullptr;

}  // namespace

void watch_start(pc::Machine& machine, LinuxClock& clock,
                 std::unique_ptr<TerminalConsole>& console_slot, int node) {
    if (g_server != nullptr) return;
    const char* set = std::getenv("ROAMNIK_WATCH_DIR");
    if (set != nullptr && std::strcmp(set, "none") == 0) return;
    std::string cannot = "node " + std::to_string(node) + " cannot be watched: ";
    // `roamnik --watch` takes node numbers from 0 up only.
    if (node < 0) {
        watch_note(cannot + "a watcher asks for node numbers from 0 to 32767");
        return;
    }
    std::string why;
    RestoreId step = -1;
    int fd = watch_listen(node, step, why);
    if (fd < 0) {
        watch_note(cannot + why);
        return;
    }
    static WatchServer server(machine, clock, console_slot, node, fd, step);
    g_server = &server;
    if (!server.start_queue()) watch_note(cannot + "no epoll set: " + std::strerror(errno));
}

void watch_door_ending(int exit_code) {
    if (g_server != nullptr) g_server->door_ending(exit_code);
}

std::string watch_end_reason(int exit_code) {
    // A signal while the caller's line was up (someone's kill) names
    // itself; a BBS's SIGHUP as the caller drops is a carrier lost.
    int signal_number = ending_signal();
    std::string hang_up = signal_number == SIGHUP    ? "ended by SIGHUP"
                          : signal_number == SIGTERM ? "ended by SIGTERM"
                          : signal_number == SIGXCPU ? "ended by SIGXCPU"
                          : exit_code == 157         ? "carrier lost"
                                                     : "";
    // How the door itself decided to end (door.h), in words.
    static const struct {
        const char* reason;
        const char* words;
    } k_reasons[] = {
        {"quit", "the caller quit"},
        {"won", "the caller won the game"},
        {"died", "the caller died in the game"},
        {"time up", "the caller's time ran out"},
        {"inactivity", "no response from the caller in 4 minutes"},
        {"twit", "the sysop sent the caller back to the BBS"},
    };
    std::string words;
    for (const auto& r : k_reasons)
        if (std::strcmp(door_end_reason, r.reason) == 0) words = r.words;
    if (std::strcmp(door_end_reason, "error") == 0)
        words = door_end_message[0] != '\0' ? std::string("error: ") + door_end_message : "an error";
    // An ending under way (its farewell) when the caller hung up comes first.
    if (!words.empty() && !hang_up.empty()) return door_exiting != 0 ? words + ", then " + hang_up : hang_up;
    if (!hang_up.empty()) return hang_up;
    if (!words.empty()) return words;
    return exit_code == 1 ? "an error" : "the door ended";
}

void watch_overlay(std::span<uint8_t> cells) {
    if (cells.size() < size_t(k_columns * k_rows * 2)) return;
    auto row_is = [&](int row, std::string_view text) {
        for (int c = 0; c < k_columns; ++c) {
            char expected = c < int(text.size()) ? text[size_t(c)] : ' ';
            if (cells[size_t(row * k_columns + c) * 2] != uint8_t(expected)) return false;
        }
        return true;
    };
    if (!row_is(k_key_page_row, k_key_page_first) || !row_is(k_key_page_row + 1, k_key_page_second))
        return;
    if (cells[size_t(k_key_page_row * k_columns) * 2 + 1] != k_status_attribute) return;
    for (size_t i = 0; i < k_detach_mention.size(); ++i)
        cells[(size_t(k_key_page_row * k_columns) + i) * 2] = uint8_t(k_detach_mention[i]);
}

}  // namespace host

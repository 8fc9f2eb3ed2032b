#include "host/shell_runner.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/linux_clock.h"
#include "host/terminal_console.h"
#include "pc/machine.h"

namespace host {
namespace {

// How long a session told to end (SIGHUP) has before it is killed; well
// inside the 0.8 s in which the signal path ends a door told to end.
constexpr int64_t k_grace_us = 500'000;
// While what the program left behind is ending, it is looked for this often.
constexpr int64_t k_leftover_look_us = 50'000;
// The longest pause without an event: the machine's own, so that a kernel
// without process descriptors still sees the program end.
constexpr int64_t k_max_pause_us = pc::Machine::k_max_idle_us;
constexpr size_t k_output_per_poll = 64 * 1024;
// Output still coming once the program has ended is taken up to this much.
constexpr size_t k_output_after_end = 1024 * 1024;
// Keys the program's terminal did not take yet; more wait in the sysop's.
constexpr size_t k_pending_keys_max = 4096;
constexpr int64_t k_keys_retry_us = 20'000;
// While the sysop's terminal has not taken the last of the program's output,
// the program's terminal is left unread (its writes wait, as on a terminal
// that is slow) and the sysop's is tried again this often.
constexpr int64_t k_output_retry_us = 20'000;
constexpr const char* k_default_term = "xterm";
#if defined(__mips__)
constexpr size_t k_kernel_sigset_bytes = 16;
#else
constexpr size_t k_kernel_sigset_bytes = 8;
#endif

// Nothing of the door's (the caller's line, its files, its sockets) may
// stay open in the child once it runs the program.
void close_on_exec_from(int first) {
    if (::close_range(unsigned(first), ~0u, CLOSE_RANGE_CLOEXEC) == 0) return;
    long max = ::sysconf(_SC_OPEN_MAX);
    if (max < 0 || max > 65536) max = 65536;
    for (int fd = first; fd < max; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

int open_process_handle(pid_t pid) {
#ifdef SYS_pidfd_open
    return int(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

int64_t monotonic_us() {
    struct timespec ts {};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000;
}

// The live processes of session sid, from /proc.
std::vector<pid_t> session_members(pid_t sid) {
    std::vector<pid_t> found;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return found;
    while (struct dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || end == entry->d_name || *end != '\0') continue;
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
        int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        char text[512];
        ssize_t n = ::read(fd, text, sizeof text - 1);
        ::close(fd);
        if (n <= 0) continue;
        text[n] = '\0';
        // "pid (name) state ppid pgrp session ...": a name may hold anything,
        // so the fields are counted from its last ')'.
        const char* name_end = std::strrchr(text, ')');
        if (name_end == nullptr) continue;
        char state = 0;
        long parent = 0, group = 0, session = 0;
        if (std::sscanf(name_end + 1, " %c %ld %ld %ld", &state, &parent, &group, &session) != 4) continue;
        if (session == sid && state != 'Z' && state != 'X') found.push_back(pid_t(pid));
    }
    ::closedir(proc);
    return found;
}

// A hang-up as the end of a terminal session gives it: every process of
// the session, stopped ones woken to take it.
void hang_up_session(pid_t sid, const std::vector<pid_t>& members) {
    ::kill(-sid, SIGHUP);
    ::kill(-sid, SIGCONT);
    for (pid_t p : members) {
        ::kill(p, SIGHUP);
        ::kill(p, SIGCONT);
    }
}

[[noreturn]] void run_child(const char* program, int terminal, int status_fd) {
    // A session of its own, led by the program, with the new terminal as
    // its controlling terminal: /dev/tty, job control and every password
    // prompt are the sysop's, never the caller's line.
    ::setsid();
    ::ioctl(terminal, TIOCSCTTY, 0);
    for (int fd = 0; fd < 3; ++fd)
        if (terminal != fd) ::dup2(terminal, fd);
    if (terminal > 2) ::close(terminal);
    // Ignored signals survive exec; a shell must start with none of the
    // door's choices (SIGPIPE ignored, say).
    for (int s = 1; s < NSIG; ++s) ::signal(s, SIG_DFL);
    // The C library keeps the signals below SIGRTMIN to itself, so only
    // the system call itself puts them back (all zero: SIG_DFL, no flags,
    // an empty mask) should whatever started the door have ignored them.
    for (int s = 32; s < SIGRTMIN; ++s) {
        unsigned long defaults[8] = {};
        ::syscall(SYS_rt_sigaction, s, defaults, nullptr, k_kernel_sigset_bytes);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    const char* term = std::getenv("TERM");
    if (term == nullptr || term[0] == '\0') ::setenv("TERM", k_default_term, 1);
    close_on_exec_from(3);

    char* const argv[] = {const_cast<char*>(program), nullptr};
    ::execvp(program, argv);
    int error = errno;
    (void)!::write(status_fd, &error, sizeof error);
    ::_exit(127);
}

// The bytes between the program's terminal and the sysop's, and the
// program's end, as three of the machine's devices: they are served in the
// machine's pauses with everything else the door serves.
class Relay {
public:
    enum class Ending { program, sysop_gone, door_ending };

    Relay(TerminalConsole& console, const ShellContext& context, LinuxClock& clock, int master,
          pid_t child, int process_handle)
        : console_(console),
          context_(context),
          clock_(clock),
          master_(master),
          child_(child),
          process_handle_(process_handle),
          filter_(TerminalConsole::k_shell_top_row, TerminalConsole::k_shell_bottom_row),
          output_(*this, Kind::output),
          keys_(*this, Kind::keys),
          end_(*this, Kind::end) {
        if (context_.machine != nullptr) {
            context_.machine->add_device(output_);
            context_.machine->add_device(keys_);
            context_.machine->add_device(end_);
        }
    }
    ~Relay() {
        if (context_.machine != nullptr) {
            context_.machine->remove_device(end_);
            context_.machine->remove_device(keys_);
            context_.machine->remove_device(output_);
        }
    }
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;

    int run() {
        Ending ending = Ending::program;
        while (!reaped_) {
            if (console_.lost()) {
                ending = Ending::sysop_gone;
                break;
            }
            if (hangup_signalled() || (context_.caller_gone && context_.caller_gone())) {
                ending = Ending::door_ending;
                break;
            }
            pause(INT64_MAX, true);
        }
        // While a session told to end has its grace, only the program is
        // waited for: what went (a line or a watcher's socket that hung up)
        // would wake every pause of the machine's. The caller's bytes wait
        // in the line meanwhile.
        bool serve = ending == Ending::program;
        if (!reaped_) {
            hang_up_session(child_, session_members(child_));
            int64_t until = monotonic_us() + k_grace_us;
            while (!reaped_ && monotonic_us() < until) pause(until, serve);
            if (!reaped_) {
                for (pid_t p : session_members(child_)) ::kill(p, SIGKILL);
                ::kill(-child_, SIGKILL);
                ::kill(child_, SIGKILL);
                while (::waitpid(child_, &status_, 0) < 0 && errno == EINTR) {
                }
                reaped_ = true;
            }
        }
        take_output(k_output_after_end);
        // What the program left in its session (a job in the background)
        // ends with it, as it would with the terminal's hang-up.
        std::vector<pid_t> left = session_members(child_);
        if (!left.empty()) {
            hang_up_session(child_, left);
            int64_t until = monotonic_us() + k_grace_us;
            while (!left.empty() && monotonic_us() < until) {
                pause(std::min(until, monotonic_us() + k_leftover_look_us), serve);
                left = session_members(child_);
            }
            for (pid_t p : left) ::kill(p, SIGKILL);
        }
        if (WIFEXITED(status_)) return WEXITSTATUS(status_);
        if (WIFSIGNALED(status_)) return 128 + WTERMSIG(status_);
        return -1;
    }

private:
    enum class Kind { output, keys, end };

    class Device : public pc::PolledDevice {
    public:
        Device(Relay& relay, Kind kind) : relay_(relay), kind_(kind) {}
        void poll() override { relay_.poll(kind_); }
        int wait_handle() const override { return relay_.handle(kind_); }
        int64_t deadline_us() const override { return relay_.deadline(kind_); }

    private:
        Relay& relay_;
        Kind kind_;
    };

    // One pause: the machine's own (every device served), or one that
    // serves only the program and the sysop's terminal.
    void pause(int64_t deadline_us, bool serve_machine) {
        if (serve_machine && context_.machine != nullptr) {
            // The machine's pause runs on the calendar clock.
            int64_t wake = deadline_us == INT64_MAX
                               ? INT64_MAX
                               : clock_.now_us() + std::max<int64_t>(0, deadline_us - monotonic_us());
            context_.machine->idle(wake);
            return;
        }
        int handles[3];
        size_t count = 0;
        for (Kind k : {Kind::output, Kind::keys, Kind::end})
            if (int h = handle(k); h >= 0) handles[count++] = h;
        int64_t now = clock_.now_us();
        int64_t wake = now + k_max_pause_us;
        if (deadline_us != INT64_MAX) wake = std::min(wake, now + std::max<int64_t>(0, deadline_us - monotonic_us()));
        wake = std::min({wake, deadline(Kind::keys), deadline(Kind::output)});
        if (wake > now) clock_.wait_until(wake, std::span<const int>(handles, count));
        for (Kind k : {Kind::output, Kind::keys, Kind::end}) poll(k);
    }

    int handle(Kind kind) const {
        switch (kind) {
        case Kind::output: return master_hung_ || console_.output_waiting() ? -1 : master_;
        case Kind::keys:
            return console_.lost() || pending_keys_.size() >= k_pending_keys_max ? -1 : console_.input_fd();
        case Kind::end: return reaped_ ? -1 : process_handle_;
        }
        return -1;
    }

    int64_t deadline(Kind kind) const {
        if (kind == Kind::keys && !pending_keys_.empty() && !master_hung_)
            return clock_.now_us() + k_keys_retry_us;
        if (kind == Kind::output && !master_hung_ && console_.output_waiting() && !console_.lost())
            return clock_.now_us() + k_output_retry_us;
        return INT64_MAX;
    }

    void poll(Kind kind) {
        switch (kind) {
        case Kind::output:
            if (console_.output_waiting()) {
                console_.retry_output();
                if (console_.output_waiting() && !console_.lost()) break;
            }
            if (clock_.take_ready(master_)) take_output(k_output_per_poll);
            break;
        case Kind::keys: take_keys(); break;
        case Kind::end:
            // Without a process handle, every pause looks.
            if (process_handle_ < 0 || clock_.take_ready(process_handle_)) reap();
            break;
        }
    }

    void reap() {
        if (reaped_) return;
        pid_t r;
        do r = ::waitpid(child_, &status_, WNOHANG);
        while (r < 0 && errno == EINTR);
        if (r == child_ || (r < 0 && errno == ECHILD)) reaped_ = true;
    }

    void take_output(size_t limit) {
        if (master_hung_) return;
        char buffer[8192];
        size_t taken = 0;
        while (taken < limit) {
            ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            if (n <= 0) {
                // EIO: nobody holds the program's terminal any more.
                master_hung_ = true;
                return;
            }
            taken += size_t(n);
            if (console_.lost()) continue;  // read all the same, so the program never blocks
            screen_bytes_.clear();
            bool status_rows = filter_.filter(std::string_view(buffer, size_t(n)), screen_bytes_);
            console_.shell_output(screen_bytes_, status_rows);
            // The terminal takes no more for now: the rest waits in the program's.
            if (console_.output_waiting()) return;
        }
    }

    void take_keys() {
        if (!console_.lost() && pending_keys_.size() < k_pending_keys_max &&
            clock_.take_ready(console_.input_fd())) {
            uint8_t buffer[k_pending_keys_max];
            ssize_t n = console_.shell_input(buffer, k_pending_keys_max - pending_keys_.size());
            if (n > 0) pending_keys_.append(reinterpret_cast<const char*>(buffer), size_t(n));
        }
        if (console_.lost()) pending_keys_.clear();
        while (!pending_keys_.empty() && !master_hung_) {
            ssize_t n = ::write(master_, pending_keys_.data(), pending_keys_.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;  // the retry deadline comes
            if (n <= 0) {
                pending_keys_.clear();
                return;
            }
            pending_keys_.erase(0, size_t(n));
        }
    }

    TerminalConsole& console_;
    const ShellContext& context_;
    LinuxClock& clock_;
    int master_;
    bool master_hung_ = false;
    pid_t child_;
    int process_handle_;
    bool reaped_ = false;
    int status_ = 0;
    ShellScreenFilter filter_;
    std::string screen_bytes_;
    std::string pending_keys_;
    Device output_;
    Device keys_;
    Device end_;
};

// A new pseudo-terminal: the master (non-blocking) and its other side,
// neither becoming the door's controlling terminal.
bool open_terminal_pair(int& master, int& terminal) {
    master = ::open("/dev/ptmx", O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (master < 0) return false;
    char name[128];
    if (::unlockpt(master) != 0 || ::ptsname_r(master, name, sizeof name) != 0) {
        ::close(master);
        return false;
    }
    terminal = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal < 0) {
        ::close(master);
        return false;
    }
    return true;
}

}  // namespace

int run_interactive(const char* program, TerminalConsole* console, const ShellContext& context) {
    if (program == nullptr || *program == '\0' || console == nullptr) return -1;
    LinuxClock own_clock;
    LinuxClock& clock = context.clock != nullptr ? *context.clock : own_clock;

    int master = -1, terminal = -1;
    if (!open_terminal_pair(master, terminal)) return -1;
    // As wide as the sysop's terminal, as high as the rows above the status line.
    struct winsize size {};
    struct winsize sysop {};
    size.ws_col = 80;
    if (::ioctl(console->output_fd(), TIOCGWINSZ, &sysop) == 0 && sysop.ws_col > size.ws_col)
        size.ws_col = sysop.ws_col;
    size.ws_row = TerminalConsole::k_shell_bottom_row - TerminalConsole::k_shell_top_row + 1;
    ::ioctl(master, TIOCSWINSZ, &size);
    // A new terminal's line editing, with the sysop's own keys for erase,
    // kill, interrupt and the rest, and UTF-8 as terminals send it now.
    struct termios modes {};
    if (::tcgetattr(terminal, &modes) == 0) {
        const struct termios& sysop_modes = console->original_modes();
        for (int key : {VINTR, VQUIT, VERASE, VKILL, VEOF, VSUSP, VWERASE, VREPRINT, VLNEXT})
            if (sysop_modes.c_cc[key] != 0) modes.c_cc[key] = sysop_modes.c_cc[key];
        modes.c_iflag |= IUTF8;
        ::tcsetattr(terminal, TCSANOW, &modes);
    }

    // The child reports a failed exec through this pipe; a successful one
    // closes it without a word.
    int status_pipe[2];
    if (::pipe2(status_pipe, O_CLOEXEC) != 0) {
        ::close(terminal);
        ::close(master);
        return -1;
    }

    // SIGCHLD ignored would reap the child before we could see its status.
    struct sigaction default_chld {}, saved_chld {};
    default_chld.sa_handler = SIG_DFL;
    sigemptyset(&default_chld.sa_mask);
    ::sigaction(SIGCHLD, &default_chld, &saved_chld);

    console->begin_shell(TerminalConsole::k_shell_top_row, TerminalConsole::k_shell_bottom_row);
    pid_t child = ::fork();
    if (child == 0) {
        ::close(status_pipe[0]);
        run_child(program, terminal, status_pipe[1]);
    }
    ::close(status_pipe[1]);

    int result = -1;
    if (child > 0) {
        // Should the door be ended from the signal path, the shell goes too.
        set_shell_group(child);
        int exec_error = 0;
        ssize_t got;
        do got = ::read(status_pipe[0], &exec_error, sizeof exec_error);
        while (got < 0 && errno == EINTR);
        // The master hangs up once the program's session lets go of the
        // terminal, not before the program has it.
        ::close(terminal);
        terminal = -1;
        if (got > 0) {
            while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
            }
        } else {
            int handle = open_process_handle(child);
            {
                Relay relay(*console, context, clock, master, child, handle);
                result = relay.run();
            }
            if (handle >= 0) ::close(handle);
        }
        set_shell_group(0);
    }
    if (terminal >= 0) ::close(terminal);
    ::close(master);
    ::close(status_pipe[0]);
    ::sigaction(SIGCHLD, &saved_chld, nullptr);
    console->end_shell();
    return result;
}

// ---- The window on the sysop's screen ----------------------------------------

void ShellScreenFilter::clear_window(std::string& out) const {
    for (int row = top_; row <= bottom_; ++row)
        out += "\x1b[" + std::to_string(row) + ";1H\x1b[2K";
    out += "\x1b[" + std::to_string(top_) + ";1H";
}

bool ShellScreenFilter::filter(std::string_view bytes, std::string& out) {
    bool status_rows = false;
    for (size_t i = 0; i < bytes.size(); ++i) {
        char c = bytes[i];
        uint8_t b = uint8_t(c);
        switch (state_) {
        case State::text:
            if (b == 0x1b) {
                sequence_.assign(1, c);
                state_ = State::escape;
            } else {
                out += c;
            }
            break;
        case State::escape:
            sequence_ += c;
            if (b == '[') {
                state_ = State::csi;
            } else if (b == ']' || b == 'P' || b == '_' || b == '^' || b == 'X') {
                out += sequence_;  // a string (a title, say): passed on to its end
                state_ = State::string;
            } else if (b >= 0x20 && b <= 0x2F) {
                state_ = State::escape_intermediate;
            } else if (b == 'c') {
                // A full reset would take the scroll region and the door's
                // screen away: the window's own reset instead.
                out += "\x1b[0m\x1b[?7h\x1b[?25h\x1b[" + std::to_string(top_) + ";" +
                       std::to_string(bottom_) + "r";
                clear_window(out);
                status_rows = true;
                state_ = State::text;
            } else {
                out += sequence_;
                state_ = State::text;
            }
            break;
        case State::escape_intermediate:
            sequence_ += c;
            if (b < 0x20 || b > 0x2F) {
                out += sequence_;
                state_ = State::text;
            }
            break;
        case State::csi:
            sequence_ += c;
            if (b >= 0x40 && b <= 0x7E) {
                finish_csi(out, status_rows);
                state_ = State::text;
            } else if (sequence_.size() > 64) {
                out += sequence_;  // nothing this long is one this filter changes
                state_ = State::text;
            }
            break;
        case State::string:
            if (b == 0x1b) {
                state_ = State::string_escape;
                break;
            }
            out += c;
            if (b == 0x07) state_ = State::text;
            break;
        case State::string_escape:
            if (b == '\\') {
                out += "\x1b\\";
                state_ = State::text;
                break;
            }
            // An escape that does not end the string starts a sequence.
            sequence_.assign(1, '\x1b');
            state_ = State::escape;
            --i;
            break;
        }
    }
    return status_rows;
}

void ShellScreenFilter::finish_csi(std::string& out, bool& status_rows) {
    char final = sequence_.back();
    std::string_view body(sequence_.data() + 2, sequence_.size() - 3);
    char prefix = !body.empty() && body[0] >= 0x3C && body[0] <= 0x3F ? body[0] : 0;
    std::string_view rest = prefix != 0 ? body.substr(1) : body;
    bool numbers = rest.find_first_not_of("0123456789;") == std::string_view::npos;
    std::vector<int> params;  // -1 where a parameter is left out
    if (numbers) {
        size_t start = 0;
        while (start <= rest.size()) {
            size_t end = rest.find(';', start);
            if (end == std::string_view::npos) end = rest.size();
            std::string_view field = rest.substr(start, end - start);
            int value = -1;
            if (!field.empty()) {
                value = 0;
                for (char d : field) value = std::min(value * 10 + (d - '0'), 99999);
            }
            params.push_back(value);
            start = end + 1;
        }
        if (rest.empty()) params.clear();
    }
    const int rows = bottom_ - top_ + 1;
    auto param = [&](size_t i, int fallback) { return i < params.size() && params[i] > 0 ? params[i] : fallback; };
    auto screen_row = [&](int row) { return std::to_string(std::clamp(row, 1, rows) + top_ - 1); };

    if (final == 'J') status_rows = true;  // whatever it erases may include the status rows
    if (!numbers || (prefix != 0 && !(prefix == '?' && (final == 'h' || final == 'l')))) {
        out += sequence_;
        // A soft reset takes the scroll region away: it comes back.
        if (body == "!" && final == 'p')
            out += "\x1b" "7\x1b[" + std::to_string(top_) + ";" + std::to_string(bottom_) + "r\x1b" "8";
        return;
    }
    if (prefix == '?') {
        // The alternate screens would leave the door's own: the window is
        // cleared instead, the cursor kept where the mode asks.
        std::string kept;
        std::string after;
        bool set = final == 'h';
        for (int p : params) {
            if (p == 1049) {
                after += set ? "\x1b" "7" : "";
                std::string clear;
                clear_window(clear);
                after += clear;
                after += set ? "" : "\x1b" "8";
                status_rows = true;
            } else if (p == 47 || p == 1047) {
                clear_window(after);
                status_rows = true;
            } else if (p == 1048) {
                after += set ? "\x1b" "7" : "\x1b" "8";
            } else {
                if (!kept.empty()) kept += ';';
                if (p >= 0) kept += std::to_string(p);
            }
        }
        if (!kept.empty()) out += "\x1b[?" + kept + final;
        out += after;
        return;
    }
    switch (final) {
    case 'r': {
        int top = std::clamp(param(0, 1), 1, rows);
        int bottom = std::clamp(param(1, rows), 1, rows);
        if (top >= bottom) top = 1, bottom = rows;
        out += "\x1b[" + screen_row(top) + ";" + screen_row(bottom) + "r";
        return;
    }
    case 'H':
    case 'f':
        out += "\x1b[" + screen_row(param(0, 1));
        if (params.size() > 1 && params[1] >= 0) {
            out += ';';
            out += std::to_string(params[1]);
        }
        out += final;
        return;
    case 'd':
        out += "\x1b[" + screen_row(param(0, 1)) + "d";
        return;
    default:
        out += sequence_;
        return;
    }
}

}  // namespace host

#include "host/watch/shell_runner.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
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
#include <string>
#include <string_view>
#include <vector>

#include "host/linux_clock.h"
#include "host/terminal/terminal_console.h"
#include "host/watch/shell_screen.h"
#include "host/watch/shell_session.h"
#include "pc/machine.h"

namespace host {
namespace {

// How long a session told to end (SIGHUP) has before it is killed; well
// inside the 0.8 s in which the signal path ends a door told to end.
constexpr int64_t k_grace_us = 500'000;
// What will not end after the grace is killed for at most this long (the
// grace and this well inside the signal path's 0.8 s).
constexpr int64_t k_kill_for_us = 200'000;
// The longest pause without an event: the machine's own, so that a kernel
// without process descriptors still sees the program end.
constexpr int64_t k_max_pause_us = pc::Machine::k_max_idle_us;
constexpr size_t k_output_per_poll = 64 * 1024;
// Output still coming once the program has ended is taken up to this much.
constexpr size_t k_output_after_end = 1024 * 1024;
// Keys the program's terminal did not take yet; more wait in the sysop's.
constexpr size_t k_pending_keys_max = 4096;
constexpr int64_t k_keys_retry_us = 20'000;
constexpr const char* k_default_term = "xterm-256color";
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

int64_t monotonic_us() { return shell_monotonic_us(); }

// Nothing of the door's settings for itself reaches the shell: a door
// started in it would take the sysop's terminal or socket as its own.
void drop_door_environment() {
    std::vector<std::string> names;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string_view entry(*e);
        if (entry.rfind("ROAMNIK_", 0) == 0) names.emplace_back(entry.substr(0, entry.find('=')));
    }
    for (const std::string& name : names) ::unsetenv(name.c_str());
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
    // The terminal the program talks to is the door's emulator.
    ::setenv("TERM", k_default_term, 1);
    drop_door_environment();
    close_on_exec_from(3);

    char* const argv[] = {const_cast<char*>(program), nullptr};
    ::execvp(program, argv);
    int error = errno;
    (void)!::write(status_fd, &error, sizeof error);
    ::_exit(127);
}

// The bytes between the program's terminal and the sysop's, and the
// program's end, as three of the machine's devices: they are served in the
// machine's pauses with everything else the door serves. The program's
// output goes into the emulator, whose screen the console sends when the
// sysop's side can take it; the program is never held back by it.
class Relay {
public:
    enum class Ending { program, sysop_gone, door_ending };

    Relay(TerminalConsole& console, ShellScreen& screen, const ShellContext& context, LinuxClock& clock,
          int master, pid_t child, int process_handle)
        : console_(console),
          screen_(screen),
          context_(context),
          clock_(clock),
          master_(master),
          child_(child),
          process_handle_(process_handle),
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
            if (console_.lost() || console_.shell_end_requested()) {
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
        bool hung_up = !reaped_;
        if (!reaped_) {
            // A stopped program is woken to take the hang-up.
            hang_up_processes(child_, shell_leftovers(child_));
            int64_t until = monotonic_us() + k_grace_us;
            while (!reaped_ && monotonic_us() < until) pause(until, serve);
            if (!reaped_) {
                ::kill(-child_, SIGKILL);
                ::kill(child_, SIGKILL);
                while (::waitpid(child_, &status_, 0) < 0 && errno == EINTR) {
                }
                reaped_ = true;
            }
        }
        take_output(k_output_after_end);
        // What the program left (a job in the background, a process that
        // left its session) ends with it, as it would with the terminal's
        // hang-up; when the session was hung up above, it has had its grace.
        int64_t grace = hung_up ? 0 : k_grace_us;
        end_shell_leftovers(child_, grace, k_kill_for_us, [&](int64_t until) { pause(until, serve); });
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
        wake = std::min(wake, deadline(Kind::keys));
        if (wake > now) clock_.wait_until(wake, std::span<const int>(handles, count));
        for (Kind k : {Kind::output, Kind::keys, Kind::end}) poll(k);
    }

    int handle(Kind kind) const {
        switch (kind) {
        case Kind::output: return master_hung_ ? -1 : master_;
        case Kind::keys:
            // Keys, a resize, and room for output that waits.
            return pending_keys_.size() >= k_pending_keys_max ? -1 : console_.shell_wait_handle();
        case Kind::end: return reaped_ ? -1 : process_handle_;
        }
        return -1;
    }

    int64_t deadline(Kind kind) const {
        // Keys the console has read already (a size check reads them) wake
        // nothing: take them now.
        if (kind == Kind::keys && console_.typed_waiting() && !console_.lost()) return clock_.now_us();
        if (kind == Kind::keys && !pending_keys_.empty() && !master_hung_)
            return clock_.now_us() + k_keys_retry_us;
        return INT64_MAX;
    }

    void poll(Kind kind) {
        switch (kind) {
        case Kind::output:
            if (clock_.take_ready(master_)) take_output(k_output_per_poll);
            break;
        case Kind::keys:
            if (int h = console_.shell_wait_handle(); h >= 0 && clock_.take_ready(h)) {
                console_.retry_output();
                take_keys();
            } else if (!pending_keys_.empty() || console_.typed_waiting()) {
                take_keys();
            }
            break;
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

    // The sysop's terminal has a new size: so have the window and the
    // program's terminal, whose foreground is told (SIGWINCH) by the kernel.
    void follow_size() {
        if (!console_.take_resize()) return;
        screen_.resize(console_.window_columns(), console_.window_rows());
        struct winsize size {};
        size.ws_col = uint16_t(screen_.columns());
        size.ws_row = uint16_t(screen_.rows());
        ::ioctl(master_, TIOCSWINSZ, &size);
        console_.shell_changed();
    }

    void take_output(size_t limit) {
        if (master_hung_) return;
        follow_size();
        char buffer[8192];
        size_t taken = 0;
        bool changed = false;
        while (taken < limit) {
            ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            if (n <= 0) {
                // EIO: nobody holds the program's terminal any more.
                master_hung_ = true;
                break;
            }
            taken += size_t(n);
            screen_.write(buffer, size_t(n));
            changed = true;
        }
        // The emulator's answers (a device attributes query) go back as
        // if the sysop's terminal had typed them.
        std::string replies = screen_.take_replies();
        if (!replies.empty() && pending_keys_.size() + replies.size() <= k_pending_keys_max) {
            pending_keys_.append(replies);
            take_keys();
        }
        if (changed) console_.shell_changed();
    }

    void take_keys() {
        follow_size();
        if (!console_.lost() && pending_keys_.size() < k_pending_keys_max) {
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
    ShellScreen& screen_;
    const ShellContext& context_;
    LinuxClock& clock_;
    int master_;
    bool master_hung_ = false;
    pid_t child_;
    int process_handle_;
    bool reaped_ = false;
    int status_ = 0;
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
    console->take_resize();
    ShellScreen screen(console->window_columns(), console->window_rows());
    struct winsize size {};
    size.ws_col = uint16_t(screen.columns());
    size.ws_row = uint16_t(screen.rows());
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

    console->begin_shell(&screen);
    // What the shell starts and leaves comes back to the door, to be ended.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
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
                Relay relay(*console, screen, context, clock, master, child, handle);
                result = relay.run();
            }
            if (handle >= 0) ::close(handle);
        }
        set_shell_group(0);
    }
    if (terminal >= 0) ::close(terminal);
    ::close(master);
    ::close(status_pipe[0]);
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    ::sigaction(SIGCHLD, &saved_chld, nullptr);
    console->end_shell();
    return result;
}

}  // namespace host

#include "host/linux_clock.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <vector>

#include "host/line/line.h"
#include "host/terminal/terminal_restore.h"

namespace host {

namespace {

int g_wake_pipe[2] = {-1, -1};
volatile sig_atomic_t g_hangup = 0;
std::atomic<int64_t> g_hangup_at_ms{0};
std::atomic<pid_t> g_shell_group{0};
volatile sig_atomic_t g_hangup_signal = 0;
void (*g_last_words)(int signal_number) noexcept = nullptr;
static_assert(std::atomic<int64_t>::is_always_lock_free, "set from a signal handler");
static_assert(std::atomic<pid_t>::is_always_lock_free, "read from a signal handler");

// How long the door has, after SIGHUP or SIGTERM, to end by itself before
// the process is ended from the signal path: within a second, whatever it
// was doing (reading a file, waiting for a lock, a stuck write).
constexpr int k_hangup_grace_ms = 800;
constexpr int k_hangup_exit_code = 157;
// What the ending signal came to (ending_signal()), -1 until it is asked.
std::atomic<int> g_ending_signal{-1};

int64_t monotonic_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

void on_hangup(int signal_number) {
    int saved = errno;
    if (!g_hangup) {
        g_hangup_signal = signal_number;
        g_hangup_at_ms.store(monotonic_ms());
        // One shot: SIGALRM comes once the grace is over.
        struct itimerval grace {};
        grace.it_value.tv_sec = k_hangup_grace_ms / 1000;
        grace.it_value.tv_usec = (k_hangup_grace_ms % 1000) * 1000;
        setitimer(ITIMER_REAL, &grace, nullptr);
    }
    g_hangup = 1;
    line_hangup_signal();
    if (g_wake_pipe[1] >= 0) {
        char b = 1;
        ssize_t n = write(g_wake_pipe[1], &b, 1);
        (void)n;
    }
    errno = saved;
}

// The grace after a hang-up is over and the door is still here: end it
// from the signal path, with only async-signal-safe calls. The sysop's
// shell goes with it, and every terminal gets its settings back.
void on_alarm(int) {
    if (!g_hangup) return;  // somebody else's SIGALRM: ignored
    pid_t shell = g_shell_group.load();
    if (shell > 0) {
        kill(-shell, SIGHUP);
        kill(-shell, SIGKILL);
    }
    if (g_last_words != nullptr) g_last_words(ending_signal());
    restore_all();
    _exit(k_hangup_exit_code);
}

}  // namespace

int64_t LinuxClock::now_us() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return int64_t(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000;
}

int64_t LinuxClock::running_us() {
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return int64_t(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000;
}

std::tm LinuxClock::local_time(int64_t calendar_seconds) {
    time_t t = time_t(calendar_seconds);
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}

bool LinuxClock::wait_until(int64_t deadline_us, std::span<const int> handles) {
    // Every handle the devices offer is waited on, however many there are
    // (the caller's line, a watcher, the listener, a shell's pty...): one
    // left out would sleep through its input.
    std::vector<pollfd> fds;
    fds.reserve(handles.size() + 1);
    for (int h : handles) {
        if (h >= 0) fds.push_back({h, POLLIN, 0});
    }
    // The wake pipe ends a wait once, when the signal comes; after that it is
    // left out so later waits (the farewell's ticks, say) still sleep.
    static bool hangup_seen = false;
    bool watch_pipe = g_wake_pipe[0] >= 0 && !hangup_seen;
    if (watch_pipe) fds.push_back({g_wake_pipe[0], POLLIN, 0});
    const nfds_t n = fds.size();
    // The span is taken once and counted on the running clock, so that a
    // calendar set while waiting neither ends the wait nor stretches it.
    const int64_t end = running_us() + (deadline_us - now_us());
    while (true) {
        if (g_hangup && !hangup_seen) {
            hangup_seen = true;
            char buf[16];
            while (read(g_wake_pipe[0], buf, sizeof buf) > 0) {
            }
            return true;
        }
        int64_t left = end - running_us();
        if (left <= 0) return false;
        constexpr int64_t k_longest_poll_ms = 24LL * 3600 * 1000;  // well inside an int
        int timeout_ms = int(std::min<int64_t>((left + 999) / 1000, k_longest_poll_ms));
        int r = poll(fds.data(), n, timeout_ms);
        if (r > 0) {
            note_ready(fds.data(), n);
            return true;
        }
        if (r == 0) return false;
        if (errno != EINTR) return true;  // let the caller look around
    }
}

void LinuxClock::note_ready(const pollfd* fds, nfds_t count) {
    // A handle the wait found quiet has no news, whatever an earlier wait
    // found; one it found readable has until it is asked about. Notes of
    // handles this wait did not look at stay, for a device that asks later.
    for (nfds_t i = 0; i < count; ++i) {
        int fd = fds[i].fd;
        auto noted = std::find(ready_.begin(), ready_.end(), fd);
        if (fds[i].revents == 0) {
            if (noted != ready_.end()) ready_.erase(noted);
        } else if (noted == ready_.end()) {
            ready_.push_back(fd);
        }
    }
}

bool LinuxClock::take_ready(int fd) {
    auto noted = std::find(ready_.begin(), ready_.end(), fd);
    if (fd < 0 || noted == ready_.end()) return false;
    ready_.erase(noted);
    return true;
}

void install_door_signals() {
    if (g_wake_pipe[0] < 0 && pipe2(g_wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        g_wake_pipe[0] = g_wake_pipe[1] = -1;
    }
    struct sigaction sa{};
    sa.sa_handler = on_hangup;
    sigemptyset(&sa.sa_mask);
    sigaddset(&sa.sa_mask, SIGHUP);
    sigaddset(&sa.sa_mask, SIGTERM);
    sigaddset(&sa.sa_mask, SIGXCPU);
    sigaction(SIGHUP, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // A soft CPU limit a BBS sets asks the door to end, as SIGTERM does
    // (the hard limit that may follow is not the door's to catch).
    sigaction(SIGXCPU, &sa, nullptr);
    struct sigaction alarm{};
    alarm.sa_handler = on_alarm;
    sigemptyset(&alarm.sa_mask);
    sigaddset(&alarm.sa_mask, SIGHUP);
    sigaddset(&alarm.sa_mask, SIGTERM);
    sigaddset(&alarm.sa_mask, SIGXCPU);
    sigaction(SIGALRM, &alarm, nullptr);
    // Ctrl-C and Ctrl-\ from the sysop's terminal never end the door; the
    // console's raw mode delivers them as bytes anyway. Of the other
    // signals that would end the process, none means anything to a door:
    // they are ignored, so no stray kill leaves a caller's terminal raw. A
    // file-size limit then fails the write (which the scoreboard reports)
    // instead of killing the door. The signals of a fault (SIGSEGV, ...)
    // restore the terminals and take their course (terminal_restore.h).
    for (int s : {SIGINT, SIGQUIT, SIGPIPE, SIGUSR1, SIGUSR2, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO, SIGPWR,
                  SIGSTKFLT})
        signal(s, SIG_IGN);
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) signal(s, SIG_IGN);
}

bool hangup_signalled() { return g_hangup != 0; }

int hangup_signal() { return g_hangup_signal; }

int ending_signal() {
    int decided = g_ending_signal.load();
    if (decided >= 0) return decided;
    int signal_number = g_hangup_signal;
    // A SIGHUP is the caller gone, whoever sends it: BBSes send it as the
    // caller drops and may keep the door's line open until the door is gone.
    if (signal_number == 0 || signal_number == SIGHUP) return 0;
    decided = line_dropped(0) ? 0 : signal_number;
    g_ending_signal.store(decided);
    return decided;
}

void set_last_words(void (*last_words)(int signal_number) noexcept) { g_last_words = last_words; }

int64_t ms_since_hangup() { return g_hangup ? monotonic_ms() - g_hangup_at_ms.load() : -1; }

void set_shell_group(pid_t group) { g_shell_group.store(group); }

}  // namespace host

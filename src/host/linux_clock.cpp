#include "host/linux_clock.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <vector>

#include "host/line.h"

namespace host {

namespace {

int g_wake_pipe[2] = {-1, -1};
volatile sig_atomic_t g_hangup = 0;

void on_hangup(int) {
    int saved = errno;
    g_hangup = 1;
    line_hangup_signal();
    if (g_wake_pipe[1] >= 0) {
        char b = 1;
        ssize_t n = write(g_wake_pipe[1], &b, 1);
        (void)n;
    }
    errno = saved;
}

}  // namespace

int64_t LinuxClock::now_us() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return int64_t(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000;
}

std::tm LinuxClock::local_time(int64_t calendar_seconds) {
    time_t t = time_t(calendar_seconds);
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}

bool LinuxClock::wait_until(int64_t deadline_us, std::span<const int> handles) {
    pollfd fds[8];
    nfds_t n = 0;
    for (int h : handles) {
        if (h >= 0 && n < 7) fds[n++] = {h, POLLIN, 0};
    }
    // The wake pipe ends a wait once, when the signal comes; after that it is
    // left out so later waits (the farewell's ticks, say) still sleep.
    static bool hangup_seen = false;
    bool watch_pipe = g_wake_pipe[0] >= 0 && !hangup_seen;
    if (watch_pipe) fds[n++] = {g_wake_pipe[0], POLLIN, 0};
    while (true) {
        if (g_hangup && !hangup_seen) {
            hangup_seen = true;
            char buf[16];
            while (read(g_wake_pipe[0], buf, sizeof buf) > 0) {
            }
            return true;
        }
        int64_t left = deadline_us - now_us();
        if (left <= 0) return false;
        int timeout_ms = int((left + 999) / 1000);
        int r = poll(fds, n, timeout_ms);
        if (r > 0) {
            note_ready(fds, n);
            return true;
        }
        if (r == 0) return false;
        if (errno != EINTR) return true;  // let the caller look around
    }
}

void LinuxClock::note_ready(const pollfd* fds, nfds_t count) {
    auto in_wait = [&](int fd) {
        for (nfds_t i = 0; i < count; ++i)
            if (fds[i].fd == fd) return true;
        return false;
    };
    for (nfds_t i = 0; i < count; ++i) {
        int fd = fds[i].fd;
        int* slot = nullptr;
        for (int& s : ready_) {
            if (s == fd) slot = &s;
        }
        if (fds[i].revents == 0) {
            if (slot != nullptr) *slot = -1;  // quiet now: an old answer would be stale
            continue;
        }
        // A free slot, else one held for a handle that is no longer waited on.
        for (int& s : ready_) {
            if (slot == nullptr && (s < 0 || !in_wait(s))) slot = &s;
        }
        if (slot != nullptr) *slot = fd;
    }
}

bool LinuxClock::take_ready(int fd) {
    if (fd < 0) return false;
    for (int& s : ready_) {
        if (s == fd) {
            s = -1;
            return true;
        }
    }
    return false;
}

void install_door_signals() {
    if (g_wake_pipe[0] < 0 && pipe2(g_wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        g_wake_pipe[0] = g_wake_pipe[1] = -1;
    }
    struct sigaction sa{};
    sa.sa_handler = on_hangup;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGHUP, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // Ctrl-C and Ctrl-\ from the sysop's terminal never end the door; the
    // console's raw mode delivers them as bytes anyway.
    signal(SIGINT, SIG_IGN);
    signal(SIGQUIT, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);
}

bool hangup_signalled() { return g_hangup != 0; }

}  // namespace host

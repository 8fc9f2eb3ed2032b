#include "host/terminal/terminal_restore.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace host {
namespace {

enum class StepKind { bytes, termios, unlink };

// A slot is claimed (k_filling) before its fields are written and published
// (k_active) after, so a signal handler never sees a half-written step.
constexpr int k_free = 0;
constexpr int k_filling = 1;
constexpr int k_active = 2;

// All zero until claimed, so the table costs a node memory only for the
// slots it uses.
struct Step {
    std::atomic<int> state{k_free};
    StepKind kind = StepKind::bytes;
    int fd = 0;  // set with the kind; an unlink step has none
    struct termios saved {};
    char bytes[k_max_reset_bytes] = {};
    size_t length = 0;
    unsigned long device = 0;  // unlink: the file that is ours
    unsigned long inode = 0;
    uint64_t order = 0;  // larger is newer
};

static_assert(std::atomic<int>::is_always_lock_free, "signal handlers need lock-free state");
static_assert(std::atomic<uint64_t>::is_always_lock_free, "signal handlers need lock-free state");

Step g_steps[k_max_restore_steps];
std::atomic<uint64_t> g_next_order{1};
std::once_flag g_atexit_once;

// The file whose flags write_without_blocking() has changed, and what
// they were, for restore_all() when a signal cuts in.
volatile sig_atomic_t g_toggled_fd = -1;
volatile sig_atomic_t g_toggled_flags = 0;

int64_t monotonic_ms() noexcept {
    struct timespec ts {};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

// All of the bytes, or false: a terminal that takes nothing for a short
// while (stopped, or nobody reads it) is not waited for.
bool write_all(int fd, const char* bytes, size_t length) noexcept {
    int64_t give_up = monotonic_ms() + k_restore_write_wait_ms;
    while (length > 0) {
        ssize_t n = write_without_blocking(fd, bytes, length);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            int64_t left = give_up - monotonic_ms();
            if (left <= 0) return false;
            struct pollfd p {fd, POLLOUT, 0};
            ::poll(&p, 1, int(left));
            continue;
        }
        if (n <= 0) return false;  // the terminal is gone; nothing more to do for it
        bytes += n;
        length -= size_t(n);
    }
    return true;
}

// TCSANOW: a stopped or flow-controlled terminal must not hold up the exit.
bool run_step(const Step& step) noexcept {
    if (step.kind == StepKind::bytes) {
        return write_all(step.fd, step.bytes, step.length);
    } else if (step.kind == StepKind::unlink) {
        // bytes holds the path with its NUL; lstat and unlink are both
        // async-signal-safe.
        struct stat now {};
        if (::lstat(step.bytes, &now) == 0 && now.st_dev == step.device && now.st_ino == step.inode)
            ::unlink(step.bytes);
    } else {
        while (::tcsetattr(step.fd, TCSANOW, &step.saved) != 0 && errno == EINTR) {
        }
    }
    return true;
}

RestoreId claim_slot() {
    std::call_once(g_atexit_once, [] { std::atexit([] { restore_all(); }); });
    for (int i = 0; i < k_max_restore_steps; ++i) {
        int expected = k_free;
        if (g_steps[i].state.compare_exchange_strong(expected, k_filling)) return i;
    }
    return -1;
}

void publish(RestoreId id) {
    g_steps[id].order = g_next_order.fetch_add(1);
    g_steps[id].state.store(k_active, std::memory_order_release);
}

bool valid(RestoreId id) { return id >= 0 && id < k_max_restore_steps; }

void on_fatal_signal(int signal_number) {
    int saved_errno = errno;
    restore_all();
    errno = saved_errno;
    // SA_RESETHAND put the default back; the signal is blocked until we
    // return, then takes its default course.
    ::raise(signal_number);
}

void install(int signal_number, bool keep_existing) {
    struct sigaction old {};
    if (keep_existing) {
        if (::sigaction(signal_number, nullptr, &old) != 0) return;
        bool is_default = !(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_DFL;
        if (!is_default) return;  // the program's own handler, or ignored on purpose
    }
    struct sigaction action {};
    action.sa_handler = on_fatal_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    ::sigaction(signal_number, &action, nullptr);
}

}  // namespace

RestoreId restore_push_termios(int fd, const struct termios& saved) {
    RestoreId id = claim_slot();
    if (id < 0) return -1;
    Step& step = g_steps[id];
    step.kind = StepKind::termios;
    step.fd = fd;
    step.saved = saved;
    publish(id);
    return id;
}

RestoreId restore_push_bytes(int fd, std::string_view bytes) {
    if (bytes.size() > k_max_reset_bytes) return -1;
    RestoreId id = claim_slot();
    if (id < 0) return -1;
    Step& step = g_steps[id];
    step.kind = StepKind::bytes;
    step.fd = fd;
    std::memcpy(step.bytes, bytes.data(), bytes.size());
    step.length = bytes.size();
    publish(id);
    return id;
}

RestoreId restore_push_unlink(std::string_view path, unsigned long device, unsigned long inode) {
    if (path.size() + 1 > k_max_reset_bytes) return -1;
    RestoreId id = claim_slot();
    if (id < 0) return -1;
    Step& step = g_steps[id];
    step.kind = StepKind::unlink;
    std::memcpy(step.bytes, path.data(), path.size());
    step.bytes[path.size()] = '\0';
    step.length = path.size();
    step.device = device;
    step.inode = inode;
    publish(id);
    return id;
}

// The step stays active while it runs: a signal arriving meanwhile runs it
// again, which is harmless, rather than not at all.
bool restore_run(RestoreId id) noexcept {
    if (!valid(id)) return true;
    Step& step = g_steps[id];
    if (step.state.load(std::memory_order_acquire) != k_active) return true;
    bool whole = run_step(step);
    step.state.store(k_free, std::memory_order_release);
    return whole;
}

void restore_drop(RestoreId id) noexcept {
    if (!valid(id)) return;
    int expected = k_active;
    g_steps[id].state.compare_exchange_strong(expected, k_free);
}

void restore_all() noexcept {
    // A write cut short by the signal: its file's flags first.
    if (int fd = g_toggled_fd; fd >= 0) {
        ::fcntl(fd, F_SETFL, int(g_toggled_flags));
        g_toggled_fd = -1;
    }
    // Newest first, without allocating: pick the newest step older than the
    // last one run, until none is left.
    uint64_t below = UINT64_MAX;
    while (true) {
        int newest = -1;
        uint64_t newest_order = 0;
        for (int i = 0; i < k_max_restore_steps; ++i) {
            const Step& step = g_steps[i];
            if (step.state.load(std::memory_order_acquire) != k_active) continue;
            if (step.order < below && step.order > newest_order) {
                newest = i;
                newest_order = step.order;
            }
        }
        if (newest < 0) return;
        below = newest_order;
        run_step(g_steps[newest]);
        int expected = k_active;
        g_steps[newest].state.compare_exchange_strong(expected, k_free);
    }
}

ssize_t write_without_blocking(int fd, const void* bytes, size_t length) noexcept {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) return -1;
    bool toggle = (flags & O_NONBLOCK) == 0 && g_toggled_fd < 0;
    if (toggle) {
        g_toggled_flags = flags;
        g_toggled_fd = fd;
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    } else if ((flags & O_NONBLOCK) == 0) {
        // Inside another such write (a signal handler's): only poll's word.
        struct pollfd p {fd, POLLOUT, 0};
        if (::poll(&p, 1, 0) <= 0 || !(p.revents & POLLOUT)) {
            errno = EAGAIN;
            return -1;
        }
    }
    ssize_t n = ::write(fd, bytes, length);
    int error = errno;
    if (toggle) {
        ::fcntl(fd, F_SETFL, flags);
        g_toggled_fd = -1;
    }
    errno = error;
    return n;
}

void restore_on_fatal_signals() {
    for (int s : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS}) install(s, false);
}

void restore_on_termination_signals() {
    for (int s : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGXCPU}) install(s, true);
}

}  // namespace host

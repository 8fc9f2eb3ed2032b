/*
 * Runs a program in a forked child on a pseudo-terminal and lets a test drive it from the master
 * side. The constructor makes the terminal, forks, and in the child either calls a given function
 * or starts the door binary with --watch. What the child prints gathers in one growing buffer,
 * filled by non-blocking reads, which the waits search and the screen model replays from the
 * start. Every timed wait goes through one polling loop, and the exit status is collected once and
 * kept.
 */
#include "watcher_process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#ifndef ROAMNIK_BINARY
#error "ROAMNIK_BINARY must name the door binary"
#endif

namespace watch_test {

Scratch::Scratch() {
    const char* tmp = std::getenv("TMPDIR");
    // A TMPDIR is used only when absolute and under 40 characters: at 39, the folder's path is 39
    // + 10 = 49 characters, leaving room for a socket name within the 108 bytes.
    std::string base = tmp != nullptr && tmp[0] == '/' && std::strlen(tmp) < 40 ? tmp : "/tmp";
    std::string pattern = base + "/rw.XXXXXX";
    // mkdtemp writes the chosen name over the X's, so it needs a writable copy ending in a null.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = name.data();
}

Scratch::~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

bool same_modes(const termios& a, const termios& b) {
    // Field by field, so that line speeds and padding bytes do not count as a difference.
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

WatcherProcess::WatcherProcess(const Options& o) {
    int slave = -1;
    winsize ws{};
    ws.ws_col = uint16_t(o.columns);
    ws.ws_row = uint16_t(o.rows);
    if (::openpty(&master_, &slave, nullptr, nullptr, &ws) != 0) throw std::runtime_error("openpty");
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    ::tcgetattr(master_, &modes_at_start_);
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
        ::setsid();
        ::ioctl(slave, TIOCSCTTY, 0);
        ::dup2(slave, 0);
        ::dup2(slave, 1);
        ::dup2(slave, 2);
        // If the slave was itself opened as 0, 1 or 2, closing it would take away a standard
        // stream.
        if (slave > 2) ::close(slave);
        if (o.instead) _exit(o.instead());
        // Opened before the mounts: the built door may itself live under a
        // folder they cover (a checkout in /tmp).
        int program = ::open(ROAMNIK_BINARY, O_RDONLY | O_CLOEXEC);
        if (program < 0) _exit(121);
        if (!o.mounts.empty()) {
            // Private first, or the bind mounts below could spread to the machine's own mount
            // namespace.
            if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                _exit(k_no_mounts);
            for (const auto& [source, target] : o.mounts)
                if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) _exit(k_no_mounts);
        }
        if (o.uid != uid_t(-1)) {
            ::setgroups(0, nullptr);
            // Group before user: once root is given up, the group could no longer be changed.
            if (::setgid(o.gid) != 0 || ::setuid(o.uid) != 0) _exit(122);
        }
        // A fresh environment keeps the test's own variables, such as XDG_RUNTIME_DIR, from
        // reaching the watcher.
        std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=/tmp", "TERM=xterm"};
        if (!o.watch_dir.empty()) env.push_back("ROAMNIK_WATCH_DIR=" + o.watch_dir);
        std::vector<std::string> args = {ROAMNIK_BINARY, "--watch"};
        for (const std::string& a : o.args) args.push_back(a);
        // These point into args and env, so neither may change from here on.
        std::vector<char*> argv, envp;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        ::fexecve(program, argv.data(), envp.data());
        _exit(121);
    }
    slave_ = slave;  // kept: the same open file as the watcher's
    ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
    ::fcntl(master_, F_SETFL, O_NONBLOCK);
}

WatcherProcess::~WatcherProcess() {
    // A child already waited for is left alone, since its pid may by now belong to another
    // process.
    if (!exited_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
    if (slave_ >= 0) ::close(slave_);
}

int WatcherProcess::file_flags() const { return ::fcntl(slave_, F_GETFL); }
void WatcherProcess::stop_output() { ::tcflow(slave_, TCOOFF); }
void WatcherProcess::start_output() { ::tcflow(slave_, TCOON); }

void WatcherProcess::take() {
    if (master_ < 0) return;
    char buf[4096];
    while (true) {
        ssize_t n = ::read(master_, buf, sizeof buf);
        if (n <= 0) return;  // nothing now, or no slave side open any more
        bytes_.append(buf, size_t(n));
    }
}

test::ScreenModel WatcherProcess::screen() const {
    test::ScreenModel s;
    s.feed(bytes_);
    return s;
}

bool WatcherProcess::wait_until(const std::function<bool()>& pred, int timeout_ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (true) {
        // Reading comes before the test and the test before the clock, so even a timeout of 0
        // checks once. The 20 ms poll limit lets conditions that bring no output, such as an exit,
        // be noticed.
        take();
        if (pred()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        if (master_ >= 0) {
            pollfd p{master_, POLLIN, 0};
            ::poll(&p, 1, 20);
        } else {
            ::usleep(20'000);
        }
    }
}

bool WatcherProcess::wait_text(const std::string& text, int timeout_ms, size_t from) {
    return wait_until([&] { return bytes_.size() > from && bytes_.find(text, from) != std::string::npos; },
                      timeout_ms);
}

void WatcherProcess::send(const std::string& keys) {
    if (master_ >= 0) (void)!::write(master_, keys.data(), keys.size());
}

void WatcherProcess::signal(int sig) { ::kill(pid_, sig); }

bool WatcherProcess::running() {
    if (!exited_ && ::waitpid(pid_, &status_, WNOHANG) == pid_) exited_ = true;
    return !exited_;
}

int WatcherProcess::wait_exit(int timeout_ms) {
    if (!wait_until([this] { return !running(); }, timeout_ms)) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        exited_ = true;
        return -1;
    }
    // Picks up output written between the loop's last read and the exit it then saw.
    take();
    if (WIFEXITED(status_)) return WEXITSTATUS(status_);
    // SIGTERM, 15, gives 143.
    return 128 + WTERMSIG(status_);
}

termios WatcherProcess::modes() const {
    termios t{};
    ::tcgetattr(master_, &t);
    return t;
}

std::string WatcherProcess::terminal_name() const {
    char name[128];
    return master_ >= 0 && ::ptsname_r(master_, name, sizeof name) == 0 ? name : "";
}

void WatcherProcess::close_terminal() {
    if (master_ >= 0) ::close(master_);
    // With -1 here, take and send do nothing and wait_until sleeps instead of polling.
    master_ = -1;
    if (slave_ >= 0) ::close(slave_);  // or the terminal would not hang up
    slave_ = -1;
}

}  // namespace watch_test

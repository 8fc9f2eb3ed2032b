#include "host/watch/shell_session.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace host {
namespace {

// While processes are being killed, they are looked for this often.
constexpr int64_t k_kill_look_us = 10'000;
// While what was hung up is ending, it is looked for this often.
constexpr int64_t k_leftover_look_us = 50'000;

struct ProcessEntry {
    pid_t pid;
    char state;
    pid_t parent;
    pid_t session;
};

template <typename Each>
void each_process(Each each) {
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return;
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
        each(ProcessEntry{pid_t(pid), state, pid_t(parent), pid_t(session)});
    }
    ::closedir(proc);
}

}  // namespace

int64_t shell_monotonic_us() {
    struct timespec ts {};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000;
}

std::vector<pid_t> shell_leftovers(pid_t sid) {
    std::vector<ProcessEntry> all;
    each_process([&](const ProcessEntry& p) { all.push_back(p); });
    pid_t self = ::getpid();
    // The session's processes and the door's children but the shell (what
    // the subreaper took in, ended ones included: a child of one that has
    // just ended may not have come to the door yet), then every
    // descendant of those.
    std::vector<pid_t> roots;
    for (const ProcessEntry& p : all)
        if (p.session == sid || (p.parent == self && p.pid != sid)) roots.push_back(p.pid);
    for (bool grew = true; grew;) {
        grew = false;
        for (const ProcessEntry& p : all) {
            if (std::find(roots.begin(), roots.end(), p.pid) != roots.end()) continue;
            if (std::find(roots.begin(), roots.end(), p.parent) == roots.end()) continue;
            roots.push_back(p.pid);
            grew = true;
        }
    }
    std::vector<pid_t> found;
    for (const ProcessEntry& p : all) {
        if (std::find(roots.begin(), roots.end(), p.pid) == roots.end()) continue;
        if (p.state == 'Z' || p.state == 'X') {
            // An ended child of the door's: reaped, nothing more.
            if (p.parent == self) ::waitpid(p.pid, nullptr, WNOHANG);
            continue;
        }
        found.push_back(p.pid);
    }
    return found;
}

void hang_up_processes(pid_t sid, const std::vector<pid_t>& processes) {
    ::kill(-sid, SIGHUP);
    ::kill(-sid, SIGCONT);
    for (pid_t p : processes) {
        ::kill(-p, SIGHUP);  // a group it leads, when it leads one
        ::kill(-p, SIGCONT);
        ::kill(p, SIGHUP);
        ::kill(p, SIGCONT);
    }
}

void end_shell_leftovers(pid_t sid, int64_t grace_us, int64_t kill_for_us,
                         const std::function<void(int64_t until_us)>& pause) {
    std::vector<pid_t> left = shell_leftovers(sid);
    if (!left.empty()) hang_up_processes(sid, left);
    int64_t until = shell_monotonic_us() + grace_us;
    while (!left.empty() && shell_monotonic_us() < until) {
        pause(std::min(until, shell_monotonic_us() + k_leftover_look_us));
        left = shell_leftovers(sid);
    }
    // What would not end, and what a process forks as it goes: killed
    // until none is found, each found one's children coming back to the door.
    // A look can miss a process on its way to the door (its parent just
    // ended): nothing is left only when two looks in a row find nothing.
    int64_t stop = shell_monotonic_us() + kill_for_us;
    int empty_looks = 0;
    while (empty_looks < 2 && shell_monotonic_us() < stop) {
        for (pid_t p : left) {
            ::kill(-p, SIGKILL);
            ::kill(p, SIGKILL);
        }
        ::kill(-sid, SIGKILL);
        struct timespec nap {0, long(k_kill_look_us) * 1000};
        ::nanosleep(&nap, nullptr);
        left = shell_leftovers(sid);
        empty_looks = left.empty() ? empty_looks + 1 : 0;
    }
}

}  // namespace host

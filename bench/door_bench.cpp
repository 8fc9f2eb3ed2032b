// Measures the door as a BBS node runs it: idle cost at a prompt (CPU and
// wakeups, headless and with a sysop's terminal), caller key to echo,
// start-up to the first byte, hang-up to exit, peak resident memory, and
// the memory of many nodes side by side (proportional set size, summed and
// divided by the nodes), and the door and the sysop's shell while the
// shell's prompt waits. Prints medians and ratios, since the machines are
// shared and noisy; a minimal echo process over the same kind of line (a
// socket, a pty) is the yardstick for the echo. Beside the echo it counts
// the system calls the door makes for each key (with strace, when the
// machine has it and may trace the door).
//
//   door_bench [SECONDS] [NODES]   idle for SECONDS (default 5) at each
//                                  measurement; NODES side by side (200).
//   door_bench echo                key to echo and system calls per key only
//                                  (a pty and a socket, and a socket through
//                                  the multiport and INT 14h interfaces).
// DOOR_BENCH_PROGRAM names another build of the door to measure (an older
// one, to hold a change against), instead of the one built beside this.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/door_process.h"

namespace {

using Clock = std::chrono::steady_clock;

// How every door of the bench is started.
e2e::DoorProcess::Options door_options(bool console = false) {
    e2e::DoorProcess::Options o;
    if (const char* program = std::getenv("DOOR_BENCH_PROGRAM")) o.program = program;
    o.console = console;
    return o;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct ProcStats {
    double cpu_seconds = 0;
    // Context switches, voluntary (a sleep that ended) and involuntary (the
    // scheduler took the core while it ran): together, how often the
    // process was woken or ran.
    long wakeups = 0;
    long peak_kb = 0;
};

ProcStats read_stats(int pid) {
    ProcStats s;
    // schedstat's first field is the time spent on a CPU, in nanoseconds:
    // fine enough for a process that runs a few microseconds a second.
    std::ifstream sched("/proc/" + std::to_string(pid) + "/schedstat");
    long long on_cpu_ns = 0;
    sched >> on_cpu_ns;
    s.cpu_seconds = double(on_cpu_ns) / 1e9;
    std::string line;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    while (std::getline(status, line)) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) s.wakeups += std::stol(line.substr(24));
        if (line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) s.wakeups += std::stol(line.substr(27));
        if (line.rfind("VmHWM:", 0) == 0) s.peak_kb = std::stol(line.substr(6));
    }
    return s;
}

// Sends one key on fd and reads until the bytes expected back have come
// (other bytes may come with them); microseconds from the send, or a
// negative number when they did not come within two seconds.
double round_trip_us(int fd, char key, const std::string& expected) {
    auto t0 = Clock::now();
    if (write(fd, &key, 1) != 1) return -1;
    std::string seen;
    auto give_up = t0 + std::chrono::seconds(2);
    while (seen.find(expected) == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(give_up - Clock::now());
        if (left.count() < 0) return -1;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, int(left.count()) + 1) <= 0) continue;
        char buffer[256];
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) seen.append(buffer, size_t(n));
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return -1;
    }
    return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
}

// A letter and then a backspace, each awaited, the letter's echo timed: the
// door's field never fills. Keys the door did not answer end the run. With
// a floor, a key to it after each of the door's letters, timed in floor_us.
// A gap lets the door settle back into its wait before the next key, as it
// does between a caller's keystrokes.
std::vector<double> type_keys(int fd, int pairs, int floor_fd = -1,
                              std::vector<double>* floor_us = nullptr, int gap_us = 0) {
    std::vector<double> us;
    for (int i = 0; i < pairs; ++i) {
        double t = round_trip_us(fd, 'Y', "Y");
        if (gap_us > 0) usleep(useconds_t(gap_us));
        if (t < 0 || round_trip_us(fd, '\b', "\b \b") < 0) break;
        if (gap_us > 0) usleep(useconds_t(gap_us));
        us.push_back(t);
        if (floor_us == nullptr) continue;
        if (double f = round_trip_us(floor_fd, 'Y', "Y"); f >= 0) floor_us->push_back(f);
    }
    return us;
}

// A minimal echo process, on the other end of a socket or of a pty in raw
// mode: what the door's echo is compared with. Its keys are typed between
// the door's, so both meet the same load on a shared machine.
class EchoFloor {
public:
    explicit EchoFloor(bool pty) {
        int theirs = -1;
        if (pty) {
            if (openpty(&fd_, &theirs, nullptr, nullptr, nullptr) != 0) return;
            termios t{};
            tcgetattr(theirs, &t);
            cfmakeraw(&t);
            tcsetattr(theirs, TCSANOW, &t);
        } else {
            int sv[2];
            if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return;
            fd_ = sv[0];
            theirs = sv[1];
        }
        pid_ = fork();
        if (pid_ == 0) {
            close(fd_);
            char c;
            while (read(theirs, &c, 1) == 1) {
                if (write(theirs, &c, 1) != 1) break;
            }
            _exit(0);
        }
        close(theirs);
        fcntl(fd_, F_SETFL, O_NONBLOCK);
    }
    ~EchoFloor() {
        if (fd_ >= 0) close(fd_);
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    EchoFloor(const EchoFloor&) = delete;
    EchoFloor& operator=(const EchoFloor&) = delete;
    int fd() const { return fd_; }

private:
    int fd_ = -1;
    pid_t pid_ = -1;
};

// The system calls a door makes while a caller types keys one at a time,
// counted by strace attached to it; negative (and why, in reason) when they
// cannot be counted here.
double syscalls_per_key(int pid, int fd, int pairs, std::string& reason, std::string& top) {
    std::string summary = e2e::make_folder("bench-strace") + "/summary";
    pid_t tracer = fork();
    if (tracer == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        std::string target = std::to_string(pid);
        execlp("strace", "strace", "-c", "-f", "-o", summary.c_str(), "-p", target.c_str(),
               static_cast<char*>(nullptr));
        _exit(127);
    }
    // Attached once the door's status names a tracer.
    auto traced = [pid] {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("TracerPid:", 0) == 0) return std::stol(line.substr(10)) != 0;
        return false;
    };
    auto give_up = Clock::now() + std::chrono::seconds(5);
    int status = 0;
    while (!traced()) {
        if (waitpid(tracer, &status, WNOHANG) == tracer || Clock::now() > give_up) {
            kill(tracer, SIGKILL);
            waitpid(tracer, nullptr, 0);
            reason = WIFEXITED(status) && WEXITSTATUS(status) == 127
                         ? "strace is not installed (tools/deps.sh installs it as root)"
                         : "strace could not attach to the door (ptrace not allowed here?)";
            return -1;
        }
        usleep(1000);
    }
    // Traced, each call is slow: without the gap the next key would be
    // waiting before the door is back in its wait, and the count would
    // measure strace.
    std::vector<double> typed = type_keys(fd, pairs, -1, nullptr, 5000);
    kill(tracer, SIGINT);  // detaches and writes the summary
    waitpid(tracer, nullptr, 0);
    // strace -c: "% time  seconds  usecs/call  calls  [errors]  syscall",
    // then a "total" line.
    std::ifstream in(summary);
    std::string line;
    long total = -1;
    std::vector<std::pair<long, std::string>> each;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string word; words >> word;) w.push_back(word);
        if (w.size() < 5 || w[0].find_first_not_of("0123456789.") != std::string::npos) continue;
        long calls = std::atol(w[3].c_str());
        if (w.back() == "total")
            total = calls;
        else
            each.emplace_back(calls, w.back());
    }
    long keys = 2 * long(typed.size());
    if (total < 0 || keys == 0) {
        reason = keys == 0 ? "the door answered no key under strace" : "no strace summary";
        return -1;
    }
    std::sort(each.rbegin(), each.rend());
    char part[96];
    for (size_t i = 0; i < each.size() && i < 4; ++i) {
        std::snprintf(part, sizeof part, "%s%s %.2f", i ? ", " : "", each[i].second.c_str(),
                      double(each[i].first) / double(keys));
        top += part;
    }
    return double(total) / double(keys);
}

struct EchoFigures {
    double door_us = 0;
    size_t keys = 0;
    double floor_us = 0;
    double syscalls = -1;
    std::string why_not_counted;
    std::string top_calls;
};

// A door at its first prompt on a socket or a pty: key to echo against the
// floor, then (untimed) the system calls per key.
EchoFigures echo_on(const std::string& dir, bool pty, int rounds) {
    EchoFigures f;
    e2e::DoorProcess::Options o = door_options();
    o.caller_on_pty = pty;
    {
        e2e::DoorProcess door(dir, o);
        if (door.wait_caller("instructions?")) {
            door.wait_until([] { return false; }, 100);
            EchoFloor floor(pty);
            std::vector<double> floor_us;
            std::vector<double> us = type_keys(door.caller_fd(), rounds, floor.fd(), &floor_us);
            f.door_us = median(us);
            f.floor_us = median(floor_us);
            f.keys = us.size();
            f.syscalls = syscalls_per_key(door.pid(), door.caller_fd(), rounds, f.why_not_counted,
                                          f.top_calls);
        } else {
            f.why_not_counted = "the door did not reach its first prompt";
        }
        door.signal(SIGTERM);
        door.wait_exit();
    }
    return f;
}

void print_echo(const std::string& kind_text, const EchoFigures& f) {
    const char* kind = kind_text.c_str();
    std::printf("key to echo on a %s: median %.1f us over %zu keys; minimal echo process %.1f us; "
                "ratio %.2f\n",
                kind, f.door_us, f.keys, f.floor_us, f.floor_us > 0 ? f.door_us / f.floor_us : 0.0);
    if (f.syscalls >= 0)
        std::printf("system calls per key on a %s: %.2f (%s)\n", kind, f.syscalls, f.top_calls.c_str());
    else
        std::printf("system calls per key on a %s: not counted: %s\n", kind, f.why_not_counted.c_str());
}

// The same on a socket through the two other interfaces, each in a BBS
// folder of its own.
void echo_on_other_interfaces(int rounds) {
    struct Interface {
        const char* name;
        const char* lines_6_to_8;
    };
    for (Interface i : {Interface{"DigiBoard", "D000\r\n108\r\n3\r\n"},
                        Interface{"INT14/EBIOS", "0\r\n0\r\n0\r\n"}}) {
        std::string dir = e2e::make_folder(i.name[0] == 'D' ? "bench-digi" : "bench-int14");
        e2e::write_file(dir + "/ROAMNIK.CNF", e2e::config_text(dir, i.name, i.lines_6_to_8));
        e2e::write_file(dir + "/DOOR.SYS", e2e::DropFile{}.text());
        print_echo(std::string("socket (") + i.name + ")", echo_on(dir, false, rounds));
    }
}

}  // namespace

// The least a process can do and still wake twice a second on a socket:
// the yardstick for the door's idle cost on this machine.
double waker_baseline(int seconds) {
    int sv[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
    pid_t pid = fork();
    if (pid == 0) {
        for (;;) {
            pollfd p{sv[1], POLLIN, 0};
            poll(&p, 1, 500);
            char b;
            if (recv(sv[1], &b, 1, MSG_DONTWAIT) == 0) _exit(0);
        }
    }
    usleep(100'000);
    ProcStats before = read_stats(pid);
    auto t0 = Clock::now();
    usleep(useconds_t(seconds) * 1'000'000);
    ProcStats after = read_stats(pid);
    double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
    close(sv[0]);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(sv[1]);
    return 100.0 * (after.cpu_seconds - before.cpu_seconds) / elapsed;
}

long pss_kb(int pid) {
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    while (std::getline(rollup, line))
        if (line.rfind("Pss:", 0) == 0) return std::stol(line.substr(4));
    return 0;
}

// Many nodes idle at once: the CPU they take together, and what each holds.
void many_nodes(const std::string& dir, int nodes, int seconds) {
    std::vector<std::unique_ptr<e2e::DoorProcess>> doors;
    for (int i = 0; i < nodes; ++i) {
        doors.push_back(std::make_unique<e2e::DoorProcess>(dir, door_options()));
    }
    int ready = 0;
    for (auto& d : doors) ready += d->wait_caller("instructions?", 10000) ? 1 : 0;
    std::vector<ProcStats> before;
    for (auto& d : doors) before.push_back(read_stats(d->pid()));
    auto t0 = Clock::now();
    doors.front()->wait_until([] { return false; }, seconds * 1000);
    double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
    double cpu = 0;
    std::vector<double> rss, pss;
    double pss_total = 0;
    for (size_t i = 0; i < doors.size(); ++i) {
        ProcStats after = read_stats(doors[i]->pid());
        cpu += after.cpu_seconds - before[i].cpu_seconds;
        std::ifstream status("/proc/" + std::to_string(doors[i]->pid()) + "/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("VmRSS:", 0) == 0) rss.push_back(std::stod(line.substr(6)));
        pss.push_back(double(pss_kb(doors[i]->pid())));
        pss_total += pss.back();
    }
    for (auto& d : doors) d->signal(SIGTERM);
    for (auto& d : doors) d->wait_exit();
    std::printf("%d nodes idle (%d at the prompt, %.1f s): %.3f%% of one core in all; "
                "resident median %.0f kB, proportional median %.0f kB each\n",
                nodes, ready, elapsed, 100.0 * cpu / elapsed, median(rss), median(pss));
    std::printf("memory per node at %d nodes: %.0f kB (proportional set sizes summed, divided by %d)\n",
                nodes, pss_total / nodes, nodes);
}

struct IdleFigures {
    double elapsed = 0;
    double cpu_pct = 0;
    double wakeups_per_s = 0;
};

// One door at its first prompt for a while, nobody typing.
IdleFigures idle_at_prompt(e2e::DoorProcess& door, int seconds) {
    IdleFigures f;
    // Past the start-up's own work (the first screen, the console's first
    // drawing) before the count begins.
    door.wait_until([] { return false; }, 300);
    ProcStats before = read_stats(door.pid());
    auto t0 = Clock::now();
    door.wait_until([] { return false; }, seconds * 1000);
    f.elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
    ProcStats after = read_stats(door.pid());
    f.cpu_pct = 100.0 * (after.cpu_seconds - before.cpu_seconds) / f.elapsed;
    f.wakeups_per_s = double(after.wakeups - before.wakeups) / f.elapsed;
    return f;
}

// From the caller's hang-up (its end of the socket closed) to the door's
// exit, over a few calls.
double hang_up_to_exit_ms(const std::string& dir, int calls) {
    std::vector<double> ms;
    for (int i = 0; i < calls; ++i) {
        e2e::DoorProcess door(dir, door_options());
        if (!door.wait_caller("instructions?")) break;
        door.wait_until([] { return false; }, 50);
        auto t0 = Clock::now();
        door.hang_up_caller();
        // Waits for the end without reaping it, so the process's own
        // bookkeeping still collects the exit code.
        siginfo_t info{};
        waitid(P_PID, id_t(door.pid()), &info, WEXITED | WNOWAIT);
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        door.wait_exit();
    }
    return median(ms);
}

// The sysop's shell waiting at its prompt, under a door started as a BBS
// starts one (on a pty that is its controlling terminal), the sysop's
// terminal named by ROAMNIK_CONSOLE: the CPU the door and the shell take.
void shell_at_its_prompt(const std::string& dir, int seconds) {
    e2e::DoorProcess::Options o;
    o.caller_on_pty = true;
    o.console = true;
    o.env = {"PS1=shell$ "};
    e2e::DoorProcess door(dir, o);
    if (!door.wait_caller("instructions?")) return;
    door.send_caller("n\r");
    if (!door.wait_caller("scoreboard? ")) return;
    door.send_caller("N\r");
    if (!door.wait_caller("What Do You Want To Do : ")) return;
    door.send_console("\x1b[15~");  // F5
    if (!door.wait_console("shell$ ")) {
        std::fprintf(stderr, "no shell prompt came\n");
        return;
    }
    int shell = 0;
    std::ifstream children("/proc/" + std::to_string(door.pid()) + "/task/" + std::to_string(door.pid()) +
                           "/children");
    children >> shell;
    if (shell <= 0) return;
    ProcStats door_before = read_stats(door.pid()), shell_before = read_stats(shell);
    auto t0 = Clock::now();
    door.wait_until([] { return false; }, seconds * 1000);
    double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
    ProcStats door_after = read_stats(door.pid()), shell_after = read_stats(shell);
    std::printf("a shell at its prompt (%.1f s): door %.4f%% of a core, %.2f wakeups/s; "
                "shell %.4f%%, %.2f wakeups/s\n",
                elapsed, 100.0 * (door_after.cpu_seconds - door_before.cpu_seconds) / elapsed,
                double(door_after.wakeups - door_before.wakeups) / elapsed,
                100.0 * (shell_after.cpu_seconds - shell_before.cpu_seconds) / elapsed,
                double(shell_after.wakeups - shell_before.wakeups) / elapsed);
    door.send_console("exit\r");
    door.wait_caller("I'm Back!");
}

int main(int argc, char** argv) {
    bool echo_only = argc > 1 && std::string(argv[1]) == "echo";
    int idle_seconds = argc > 1 && !echo_only ? std::atoi(argv[1]) : 5;
    int nodes = argc > 2 ? std::atoi(argv[2]) : 200;
    int rounds = 300;

    std::string dir = e2e::make_folder("bench");
    e2e::write_file(dir + "/ROAMNIK.CNF", e2e::config_text(dir));
    e2e::write_file(dir + "/DOOR.SYS", e2e::DropFile{}.text());
    if (echo_only) {
        print_echo("socket", echo_on(dir, false, rounds));
        print_echo("pty", echo_on(dir, true, rounds));
        echo_on_other_interfaces(rounds);
        return 0;
    }

    // Start-up to the first byte, over a few starts.
    std::vector<double> startup_ms;
    for (int i = 0; i < 5; ++i) {
        auto t0 = Clock::now();
        e2e::DoorProcess door(dir, door_options());
        if (!door.wait_until([&] { return !door.caller_bytes().empty(); }, 5000)) break;
        startup_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        door.signal(SIGTERM);
        door.wait_exit();
    }

    e2e::DoorProcess door(dir, door_options());
    if (!door.wait_caller("instructions?")) {
        std::fprintf(stderr, "the door did not reach its first prompt\n");
        return 1;
    }
    IdleFigures headless = idle_at_prompt(door, idle_seconds);

    ProcStats end = read_stats(door.pid());
    door.signal(SIGTERM);
    door.wait_exit();

    // The same prompt with a sysop's terminal: the status line's clock
    // is drawn there.
    IdleFigures watched;
    {
        e2e::DoorProcess sysop_door(dir, door_options(true));
        if (sysop_door.wait_caller("instructions?")) watched = idle_at_prompt(sysop_door, idle_seconds);
        sysop_door.signal(SIGTERM);
        sysop_door.wait_exit();
    }
    double hang_up_ms = hang_up_to_exit_ms(dir, 5);

    EchoFigures on_socket = echo_on(dir, false, rounds);
    EchoFigures on_pty = echo_on(dir, true, rounds);

    double waker = waker_baseline(idle_seconds);
    std::printf("idle at a prompt, no sysop terminal (%.1f s): %.4f%% of a core, %.3f wakeups/s; "
                "a bare twice-a-second waker %.4f%%; ratio %.2f\n",
                headless.elapsed, headless.cpu_pct, headless.wakeups_per_s, waker,
                waker > 0 ? headless.cpu_pct / waker : 0.0);
    std::printf("idle at a prompt, sysop terminal (%.1f s): %.4f%% of a core, %.3f wakeups/s\n",
                watched.elapsed, watched.cpu_pct, watched.wakeups_per_s);
    print_echo("socket", on_socket);
    print_echo("pty", on_pty);
    echo_on_other_interfaces(rounds);
    std::printf("start-up to first byte: median %.2f ms over %zu starts\n", median(startup_ms),
                startup_ms.size());
    std::printf("hang-up to exit: median %.2f ms over 5 calls\n", hang_up_ms);
    std::printf("peak resident: %ld kB\n", end.peak_kb);
    shell_at_its_prompt(dir, idle_seconds);
    if (nodes > 0) many_nodes(dir, nodes, idle_seconds);
    return 0;
}

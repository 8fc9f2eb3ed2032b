// Measures the door as a BBS node runs it: idle cost at a prompt (CPU and
// wakeups), caller key to echo, start-up to the first byte, peak resident
// memory. Prints medians and ratios, since the machines are shared and
// noisy; a minimal echo process over the same kind of socket is the
// yardstick for the echo.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/door_process.h"

namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct ProcStats {
    double cpu_seconds = 0;
    long wakeups = 0;  // voluntary context switches: each is a sleep that ended
    long peak_kb = 0;
};

ProcStats read_stats(int pid) {
    ProcStats s;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    size_t close = line.rfind(')');
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    std::vector<std::string> f;
    while (rest >> field) f.push_back(field);
    // fields after the name: state(0) ... utime(11) stime(12)
    if (f.size() > 12)
        s.cpu_seconds = (std::stod(f[11]) + std::stod(f[12])) / double(sysconf(_SC_CLK_TCK));
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    while (std::getline(status, line)) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) s.wakeups = std::stol(line.substr(24));
        if (line.rfind("VmHWM:", 0) == 0) s.peak_kb = std::stol(line.substr(6));
    }
    return s;
}

// A minimal echo process: what the door's echo is compared with.
double echo_baseline(int rounds) {
    int sv[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
    pid_t pid = fork();
    if (pid == 0) {
        close(sv[0]);
        char c;
        while (read(sv[1], &c, 1) == 1) {
            if (write(sv[1], &c, 1) != 1) break;
        }
        _exit(0);
    }
    close(sv[1]);
    std::vector<double> us;
    for (int i = 0; i < rounds; ++i) {
        char c = 'A', back = 0;
        auto t0 = Clock::now();
        if (write(sv[0], &c, 1) != 1 || read(sv[0], &back, 1) != 1) break;
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    close(sv[0]);
    waitpid(pid, nullptr, 0);
    return median(us);
}

}  // namespace

int main(int argc, char** argv) {
    int idle_seconds = argc > 1 ? std::atoi(argv[1]) : 5;
    int rounds = 200;

    std::string dir = e2e::make_folder("bench");
    e2e::write_file(dir + "/ROAMNIK.CNF", e2e::config_text(dir));
    e2e::write_file(dir + "/DOOR.SYS", e2e::DropFile{}.text());

    // Start-up to the first byte, over a few starts.
    std::vector<double> startup_ms;
    for (int i = 0; i < 5; ++i) {
        auto t0 = Clock::now();
        e2e::DoorProcess door(dir, {});
        if (!door.wait_until([&] { return !door.caller_bytes().empty(); }, 5000)) break;
        startup_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        door.signal(SIGTERM);
        door.wait_exit();
    }

    e2e::DoorProcess door(dir, {});
    if (!door.wait_caller("instructions?")) {
        std::fprintf(stderr, "the door did not reach its first prompt\n");
        return 1;
    }
    ProcStats before = read_stats(door.pid());
    auto t0 = Clock::now();
    door.wait_until([] { return false; }, idle_seconds * 1000);
    double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
    ProcStats after = read_stats(door.pid());

    // Key to echo: the door echoes a typed letter at once; erase it again
    // with a backspace so the field never fills.
    std::vector<double> echo_us;
    for (int i = 0; i < rounds; ++i) {
        size_t mark = door.caller_bytes().size();
        auto k0 = Clock::now();
        door.send_caller("Y");
        if (!door.wait_until([&] { return door.caller_bytes().find('Y', mark) != std::string::npos; },
                             2000))
            break;
        echo_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - k0).count());
        mark = door.caller_bytes().size();
        door.send_caller("\b");
        door.wait_until([&] { return door.caller_bytes().size() >= mark + 3; }, 2000);
    }
    ProcStats end = read_stats(door.pid());
    door.signal(SIGTERM);
    door.wait_exit();

    double baseline = echo_baseline(rounds);
    double idle_cpu_pct = 100.0 * (after.cpu_seconds - before.cpu_seconds) / elapsed;
    double wakeups_per_s = double(after.wakeups - before.wakeups) / elapsed;
    double echo = median(echo_us);

    std::printf("idle at a prompt (%.1f s): %.3f%% of a core, %.2f wakeups/s\n", elapsed,
                idle_cpu_pct, wakeups_per_s);
    std::printf("key to echo: median %.1f us over %zu keys; minimal echo process %.1f us; ratio %.2f\n",
                echo, echo_us.size(), baseline, baseline > 0 ? echo / baseline : 0.0);
    std::printf("start-up to first byte: median %.2f ms over %zu starts\n", median(startup_ms),
                startup_ms.size());
    std::printf("peak resident: %ld kB\n", end.peak_kb);
    return 0;
}

// `roamnik --watch` as a sysop runs it: on a pty of its own that is its
// controlling terminal (standard input, output and error), optionally as
// another user. The test reads what the terminal shows through the pty's
// master and types into it.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <functional>
#include <string>
#include <vector>

#include "host/screen_model.h"

namespace watch_test {

// A short scratch folder in /tmp (a socket's path must fit in 108 bytes),
// removed with everything in it.
class Scratch {
public:
    Scratch();
    ~Scratch();
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

bool same_modes(const termios& a, const termios& b);

class WatcherProcess {
public:
    struct Options {
        std::vector<std::string> args = {"1"};  // after --watch
        std::string watch_dir;                   // ROAMNIK_WATCH_DIR
        int columns = 80;
        int rows = 25;
        uid_t uid = uid_t(-1);  // run as this user (the test must be root)
        gid_t gid = gid_t(-1);
        // Folders mounted over others (source, target) in a mount namespace
        // of the watcher's own (the test must be root): a machine's /tmp and
        // /run as the test makes them. Exit code 123 when that cannot be.
        std::vector<std::pair<std::string, std::string>> mounts;
        // Run in the child on its terminal instead of `roamnik --watch`
        // (the watcher's own code, at a socket that needs no finding); its
        // result is the exit code.
        std::function<int()> instead;
    };
    static constexpr int k_no_mounts = 123;

    explicit WatcherProcess(const Options& options);
    ~WatcherProcess();
    WatcherProcess(const WatcherProcess&) = delete;
    WatcherProcess& operator=(const WatcherProcess&) = delete;

    // Takes what the terminal has been sent so far, without waiting.
    void take();
    // Everything the terminal was sent, from the start.
    const std::string& bytes() const { return bytes_; }
    test::ScreenModel screen() const;
    // Reads until pred() holds; false after timeout_ms.
    bool wait_until(const std::function<bool()>& pred, int timeout_ms = 5000);
    bool wait_text(const std::string& text, int timeout_ms = 5000, size_t from = 0);

    void send(const std::string& keys);
    void signal(int sig);
    // The exit code, or -1 on timeout (the process is then killed); 128 +
    // the signal when one ended it.
    int wait_exit(int timeout_ms = 10000);
    bool running();
    int pid() const { return pid_; }

    // The terminal's modes now, and before the watcher started.
    termios modes() const;
    const termios& modes_at_start() const { return modes_at_start_; }
    // The terminal's name (/dev/pts/N).
    std::string terminal_name() const;
    // Hangs the terminal up, as a closed terminal window does.
    void close_terminal();
    // The terminal's own side (the open file the watcher has on its
    // standard input, output and error): its flags, and its output stopped
    // and started again as Scroll Lock or a stalled connection does.
    int file_flags() const;
    void stop_output();
    void start_output();

private:
    int pid_ = -1;
    int master_ = -1;
    int slave_ = -1;
    bool exited_ = false;
    int status_ = 0;
    termios modes_at_start_{};
    std::string bytes_;
};

}  // namespace watch_test

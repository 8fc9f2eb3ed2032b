// Runs the built door as a BBS would: in a scratch BBS folder, with the
// caller on one end of a socketpair (ROAMNIK_LINE=fd:N) and, when asked, the
// sysop's console on a pty. Reads what each side shows, sends keys, and
// collects the exit code.
#pragma once

#include <sys/wait.h>
#include <termios.h>

#include <functional>
#include <string>
#include <vector>

namespace e2e {

struct DropFile {
    std::string com_port = "COM1:";
    std::string name = "JOHN Q PUBLIC";
    std::string graphics = "GR";
    int minutes = 60;
    int page_length = 24;
    int node = 1;  // line 4
    // The 52 lines, CR LF ended.
    std::string text() const;
};

std::string config_text(const std::string& bbs_dir, const std::string& interface = "Standard",
                        const std::string& lines_6_to_8 = "0\r\n0\r\n0\r\n");

class DoorProcess {
public:
    struct Options {
        bool caller = true;        // a socketpair caller on fd 3
        bool console = false;      // a pty as the sysop's terminal
        bool console_on_stdio = false;  // the pty on fd 0/1 (a local call at a terminal)
        std::vector<std::string> env;   // extra NAME=VALUE
        std::vector<std::string> args;  // argv[1..]
        // What to start (a door installed elsewhere, a BBS's door script);
        // when empty, ROAMNIK_E2E_DOOR if set, else the built door.
        std::string program;
        // ROAMNIK_LINE for the socketpair caller ("fd:3,telnet", or a line
        // that cannot be had); empty leaves it unset.
        std::string line = "fd:3";
        // The caller on a pty whose slave is fd 0 and 1 and the door's
        // controlling terminal, ROAMNIK_LINE unset: a stdio door. Takes the
        // place of the socketpair caller.
        bool caller_on_pty = false;
        // The door leads a process group of its own (as it does anyway with
        // a pty), so what it leaves behind can be looked for.
        bool own_process_group = false;
        // When set, the door's standard error goes to this file.
        std::string stderr_path;
        // Without stderr_path: the door's standard error is the caller's
        // socket, as a BBS that gives a door one terminal for everything
        // would have it.
        bool stderr_to_caller = false;
        // RLIMIT_FSIZE for the door, in bytes; negative for none.
        long file_size_limit = -1;
        // With console: whether the console pty is the door's controlling
        // terminal (closing it then sends SIGHUP) or just a terminal it
        // was named, as a sysop's own window would be.
        bool console_is_controlling = true;
        // Standard error into a pipe, kept as stderr_bytes(); otherwise the
        // door writes to the test's own (or to stderr_path).
        bool capture_stderr = false;
        // Runs in the child just before the door is executed, with the
        // descriptors and the folder set up: a resource limit, another user.
        // Only async-signal-safe calls belong here.
        std::function<void()> before_exec;
    };

    DoorProcess(const std::string& folder, const Options& options);
    ~DoorProcess();
    DoorProcess(const DoorProcess&) = delete;
    DoorProcess& operator=(const DoorProcess&) = delete;

    // Bytes from the caller's side so far (all of them, from the start).
    const std::string& caller_bytes() const { return caller_; }
    const std::string& console_bytes() const { return console_; }
    // What the door wrote to standard error (capture_stderr).
    const std::string& stderr_bytes() const { return stderr_; }
    // Reads until text has appeared on the caller's (or console's) side after
    // position from; false after timeout_ms.
    bool wait_caller(const std::string& text, int timeout_ms = 5000, size_t from = 0);
    bool wait_console(const std::string& text, int timeout_ms = 5000, size_t from = 0);
    // Reads until pred() holds; false after timeout_ms.
    bool wait_until(const std::function<bool()>& pred, int timeout_ms = 5000);
    // One write (send) of all the bytes; returns what it took, -1 on error.
    ssize_t send_caller(const std::string& bytes);
    // Reads until the door has taken every byte sent on the socketpair (so
    // the next send reaches it in a read of its own); false after timeout_ms.
    bool wait_caller_taken(int timeout_ms = 5000);
    // Makes a connected socket the caller's side (a caller that dialled in
    // over telnet:PORT); the process owns it from now.
    void adopt_caller(int fd);
    void send_console(const std::string& bytes);
    void hang_up_caller();
    // Closes the sysop's terminal (the pty master), as a sysop's window that
    // goes away would.
    void close_console();
    void signal(int sig);
    // Waits for the process; returns its exit code, or -1 on timeout (the
    // process is then killed).
    int wait_exit(int timeout_ms = 10000);
    // Whether the process still runs (it is reaped when it has ended; its
    // code then comes from wait_exit).
    bool running();
    int pid() const { return pid_; }
    // The pty master of the console (still open after the door exits).
    int console_fd() const { return console_fd_; }
    bool exited() const { return exited_; }
    // Whether it ended by a signal (its wait_exit() code is then 128 + the signal).
    bool signalled() const { return exited_ && WIFSIGNALED(status_); }
    // The code wait_exit gives (128 + the signal for a death by signal),
    // once running() has said the door has ended.
    int exit_code() const;
    // caller_on_pty: the master (kept open after the door exits) and the
    // modes the pty had before the door started.
    int caller_fd() const { return caller_fd_; }
    const termios& caller_modes_at_start() const { return caller_modes_at_start_; }
    // console or console_on_stdio: the modes of the console's pty before the
    // door started.
    const termios& console_modes_at_start() const { return console_modes_at_start_; }
    // For driving many doors from one loop: the descriptors the door's output
    // arrives on, and a read of what is there without waiting.
    std::vector<int> watched_fds() const;
    void pump_now() { pump(0); }

private:
    void pump(int timeout_ms);
    // Unless a test names one, each door listens for a watcher in a run
    // folder of its own (under this short scratch folder, removed with the
    // process), so that doors running side by side never meet there.
    std::string watch_scratch_;
    int pid_ = -1;
    int caller_fd_ = -1;
    int console_fd_ = -1;
    bool console_eof_ = false;
    bool caller_is_pty_ = false;
    bool caller_eof_ = false;
    termios caller_modes_at_start_{};
    termios console_modes_at_start_{};
    int stderr_fd_ = -1;
    std::string stderr_;
    std::string caller_;
    std::string console_;
    bool exited_ = false;
    int status_ = 0;
};

// Plays one game as a caller would: No to the opening questions, then the
// shotgun (kicks once out of rounds) until the game ends, No to another game
// and to the last scoreboard. Keys go to the caller's line, or to the
// console when console_keys. Fails the running test when a prompt is missed.
// Each answer ends with the next of enters in turn (a telnet caller's CR NUL
// or CR LF); commands_out, when given, counts the game's commands.
void play_to_the_end(DoorProcess& door, bool console_keys = false,
                     const std::vector<std::string>& enters = {"\r"}, int* commands_out = nullptr);

// Plays a local call's game on the sysop's terminal from its first command
// prompt (the opening questions answered), reading the screen: a key goes in
// only at a fresh prompt the door has drawn since the last key. Then No to
// another game and to the last scoreboard. turns_out counts the commands.
void play_at_the_console(DoorProcess& door, int* turns_out);

// A fresh scratch folder under the build tree.
std::string make_folder(const std::string& name);
void write_file(const std::string& path, const std::string& text);
std::string read_file(const std::string& path);

// The caller's bytes without their CSI sequences, so texts that the door
// colours piecewise can be found whole.
std::string plain(const std::string& bytes);

// The minutes of the last command prompt in plain text ("[60 mins] What Do
// ..."), or -1 when there is none.
int prompt_minutes(const std::string& text);

}  // namespace e2e

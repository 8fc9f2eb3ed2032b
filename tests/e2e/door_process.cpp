/*
 * Starts a door program in a child process and plays the parts of the people around it: a caller
 * on a socket or pty, and a sysop on a console pty. The constructor wires the descriptors, forks
 * and executes; from then on pump() is the one place that reads output, appending to a growing
 * buffer for each side. The wait functions call pump() in a loop until a text, a condition or the
 * exit shows up, so output is collected only while a test is waiting or pumping. Above these, two
 * players drive whole games by waiting for a prompt before each key, and small helpers build the
 * input files and take apart the captured text.
 */
#include "door_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>

#ifndef ROAMNIK_BINARY
#error "ROAMNIK_BINARY must name the door binary"
#endif

#include <gtest/gtest.h>

#include "host/screen_model.h"

namespace e2e {

// ASSERT_TRUE leaves by a bare return, so this works only in a function returning void. It ends
// the function it stands in, not the whole test; a caller that must stop too has to check for the
// failure itself.
#define GAME_ASSERT(cond) ASSERT_TRUE(cond) << "while playing: " #cond


std::string DropFile::text() const {
    std::vector<std::string> lines = {
        com_port, "38400", "8", std::to_string(node), "N", "Y", "N", "N", "N", name, "Springfield, IL",
        "217-555-0123", "217-555-0456", "swordfish", "50", "42", "12/01/26", "3600",
        std::to_string(minutes), graphics, std::to_string(page_length), "Y", "1,2,3", "1",
        "12/31/27", "117", "Z", "3", "19", "0", "9999", "05/17/80", "C:\\BBS\\FILES",
        "C:\\BBS\\GEN", "Jane Sysop", "JQP", "00:00", "Y", "N", "Y", "14", "0", "12/01/26",
        "18:30", "17:05", "10", "0", "0", "0", "Plays every night", "12", "3"};
    std::string s;
    for (const std::string& l : lines) s += l + "\r\n";
    return s;
}

// The first five lines get their endings here, but lines_6_to_8 is appended as it is and must
// bring its own CR LF after each line.
std::string config_text(const std::string& bbs_dir, const std::string& interface,
                        const std::string& lines_6_to_8) {
    return bbs_dir + "\r\nTest BBS\r\n4\r\n3F8\r\n" + interface + "\r\n" + lines_6_to_8;
}

// One scratch folder a test process, under a short temporary folder: paths
// built from it (a node's folder on configuration line 1, a socket) must
// not depend on where the checkout lives. Removed when the process ends.
const std::filesystem::path& scratch_root() {
    // The static is set once, on the first call, so later calls share the same folder.
    static const std::filesystem::path root = [] {
        const char* tmp = std::getenv("TMPDIR");
        // A TMPDIR that is relative or longer than 32 characters is passed over for /tmp. With the
        // ten characters added below, the root is at most 42 long.
        std::string base = tmp != nullptr && tmp[0] == '/' && std::strlen(tmp) <= 32 ? tmp : "/tmp";
        std::string pattern = base + "/rk-XXXXXX";
        // mkdtemp overwrites the six X's in place, so pattern holds the real folder name
        // afterwards.
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp " + pattern);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(scratch_root(), ec);
        });
        return std::filesystem::path(pattern);
    }();
    return root;
}

// A second call with the same name empties the folder first, so nothing written under it earlier
// survives.
std::string make_folder(const std::string& name) {
    std::filesystem::path p = scratch_root() / name;
    std::filesystem::remove_all(p);
    std::filesystem::create_directories(p);
    return p.string();
}

// Binary mode keeps the bytes exactly as given, which matters for the CR LF endings; an existing
// file is replaced.
void write_file(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary);
    f << text;
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

DoorProcess::DoorProcess(const std::string& folder, const Options& o) {
    int sv[2] = {-1, -1};
    // A caller on a pty takes precedence, so with both options set no socketpair is made.
    const bool pair = o.caller && !o.caller_on_pty;
    // Close-on-exec keeps the test's end out of the door, and out of other doors started later by
    // the same test. Otherwise closing it in hang_up_caller() would not reach the door as an end
    // of file.
    if (pair && socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        throw std::runtime_error("socketpair");
    int master = -1, slave = -1;
    if (o.console || o.console_on_stdio) {
        winsize ws{};
        ws.ws_row = 25;
        ws.ws_col = 80;
        if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) throw std::runtime_error("openpty");
        // If the door inherited the master, closing it on the test's side would not hang up the
        // terminal.
        fcntl(master, F_SETFD, FD_CLOEXEC);
        // The modes are taken before the fork, while the door cannot have changed them yet.
        tcgetattr(master, &console_modes_at_start_);
    }
    int err_pipe[2] = {-1, -1};
    if (o.capture_stderr && pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    int caller_master = -1, caller_slave = -1;
    if (o.caller_on_pty) {
        winsize ws{};
        ws.ws_row = 24;
        ws.ws_col = 80;
        if (openpty(&caller_master, &caller_slave, nullptr, nullptr, &ws) != 0)
            throw std::runtime_error("openpty");
        fcntl(caller_master, F_SETFD, FD_CLOEXEC);
        tcgetattr(caller_master, &caller_modes_at_start_);
    }
    bool watch_dir_given = false;
    // rfind with position 0 can match only at the start, so this asks whether e begins with the
    // name.
    for (const std::string& e : o.env) watch_dir_given = watch_dir_given || e.rfind("ROAMNIK_WATCH_DIR=", 0) == 0;
    if (!watch_dir_given) {
        char scratch[] = "/tmp/rwd.XXXXXX";
        if (mkdtemp(scratch) == nullptr) throw std::runtime_error("mkdtemp");
        watch_scratch_ = scratch;
    }
    // ROAMNIK_E2E_DOOR plays the same games with another build of the door
    // (the arm64 one under qemu-user, say).
    const char* other_door = std::getenv("ROAMNIK_E2E_DOOR");
    // The program is started after the change of folder and by execve, which does not search PATH,
    // so a relative path is resolved from the BBS folder.
    std::string program = !o.program.empty()                         ? o.program
                          : other_door != nullptr && *other_door != '\0' ? other_door
                                                                         : ROAMNIK_BINARY;
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
        // The child leaves with _exit, not exit, so the exit handlers copied from the test process
        // do not run here and the scratch folder they remove stays in place. Code 120 means the
        // folder could not be entered, 121 further down that the program could not be executed.
        if (chdir(folder.c_str()) != 0) _exit(120);
        if (!o.stderr_path.empty()) {
            // This runs after chdir, so a relative stderr_path is created inside the BBS folder.
            int err = open(o.stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (err >= 0) dup2(err, 2);
        }
        if (o.file_size_limit >= 0) {
            rlimit limit{rlim_t(o.file_size_limit), rlim_t(o.file_size_limit)};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        // The environment is built from nothing: the door sees these two, what the options add and
        // ROAMNIK_WATCH_DIR, but none of the test's own variables.
        std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=/tmp"};
        if (pair) {
            // A descriptor made by dup2 does not carry close-on-exec, so number 3 survives the
            // exec while the original ends are closed by it. The number has to agree with the fd:3
            // in the default line option.
            dup2(sv[1], 3);
            if (!o.line.empty()) env.push_back("ROAMNIK_LINE=" + o.line);
        }
        if (o.caller_on_pty) {
            // TIOCSCTTY works only for a session leader that has no controlling terminal yet, so
            // setsid has to come first.
            setsid();
            ioctl(caller_slave, TIOCSCTTY, 0);
            dup2(caller_slave, 0);
            dup2(caller_slave, 1);
            close(caller_slave);
            if (slave >= 0) {
                std::string path = ttyname(slave) ? ttyname(slave) : "";
                env.push_back("ROAMNIK_CONSOLE=" + path);
            }
        } else if (o.console_on_stdio) {
            setsid();
            ioctl(slave, TIOCSCTTY, 0);
            dup2(slave, 0);
            dup2(slave, 1);
        } else if (o.console) {
            setsid();
            if (o.console_is_controlling) ioctl(slave, TIOCSCTTY, 0);
            std::string path = ttyname(slave) ? ttyname(slave) : "";
            env.push_back("ROAMNIK_CONSOLE=" + path);
            // Standard input and output lead nowhere here, so the door can reach the sysop's
            // terminal only through the name in ROAMNIK_CONSOLE.
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
        } else {
            // No terminal: standard output is the caller's stream, as a
            // stdio door's would be, so messages before the line opens show.
            if (o.own_process_group) setpgid(0, 0);
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(pair ? sv[1] : null, 1);
        }
        if (o.stderr_path.empty() && o.stderr_to_caller && pair) dup2(sv[1], 2);
        // The last dup2 onto 2 wins, so capture_stderr takes the place of both the file and the
        // caller's socket when they are asked for together.
        if (err_pipe[1] >= 0) dup2(err_pipe[1], 2);
        for (const std::string& e : o.env) env.push_back(e);
        // watch_scratch_ is set only when the options did not name a folder, so the variable is
        // not given twice. The w folder itself is not created here.
        if (!watch_scratch_.empty()) env.push_back("ROAMNIK_WATCH_DIR=" + watch_scratch_ + "/w");
        std::vector<char*> envp;
        // The pointers lead into the strings of env, so nothing may be added to env after this
        // loop; the same goes for args below.
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::vector<std::string> args = {program};
        for (const std::string& a : o.args) args.push_back(a);
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (o.before_exec) o.before_exec();
        execve(argv[0], argv.data(), envp.data());
        _exit(121);
    }
    if (pair) {
        // As long as the test held the door's end open too, reading caller_fd_ would not report an
        // end of file when the door goes.
        close(sv[1]);
        caller_fd_ = sv[0];
        // Non-blocking reads keep pump() from hanging. Sends are affected as well: one that finds
        // the buffer full takes only part of the bytes or fails.
        fcntl(caller_fd_, F_SETFL, O_NONBLOCK);
    }
    if (o.caller_on_pty) {
        close(caller_slave);
        caller_fd_ = caller_master;
        caller_is_pty_ = true;
        fcntl(caller_fd_, F_SETFL, O_NONBLOCK);
    }
    if (slave >= 0) {
        // A slave left open here would keep the pty alive after the door has gone, and the master
        // would not report the hang-up.
        close(slave);
        console_fd_ = master;
        fcntl(console_fd_, F_SETFL, O_NONBLOCK);
    }
    if (err_pipe[0] >= 0) {
        close(err_pipe[1]);
        stderr_fd_ = err_pipe[0];
        fcntl(stderr_fd_, F_SETFL, O_NONBLOCK);
    }
}

// Picks the same descriptors as pump(). A pty that has reached its end is left out although it is
// still open, because poll would report its hang-up at once each time and the loop would spin.
std::vector<int> DoorProcess::watched_fds() const {
    std::vector<int> fds;
    if (caller_fd_ >= 0 && !caller_eof_) fds.push_back(caller_fd_);
    if (console_fd_ >= 0 && !console_eof_) fds.push_back(console_fd_);
    if (stderr_fd_ >= 0) fds.push_back(stderr_fd_);
    return fds;
}

// Bytes already read stay in console_bytes(); later calls to send_console() do nothing.
void DoorProcess::close_console() {
    if (console_fd_ >= 0) close(console_fd_);
    console_fd_ = -1;
    console_eof_ = true;
}

DoorProcess::~DoorProcess() {
    // Once the child has been reaped its pid may belong to another process, so the kill depends on
    // exited_. Waiting after it leaves no zombie and makes sure the door is gone before its
    // scratch folder is removed.
    if (!exited_ && pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (caller_fd_ >= 0) close(caller_fd_);
    if (console_fd_ >= 0) close(console_fd_);
    if (!watch_scratch_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(watch_scratch_, ignored);
    }
    if (stderr_fd_ >= 0) close(stderr_fd_);
}

// Waits for at most timeout_ms and then does one read of up to 4096 bytes from each descriptor
// that is ready. Longer output takes several calls, which is why it is called in loops.
void DoorProcess::pump(int timeout_ms) {
    pollfd fds[3];
    nfds_t n = 0;
    if (caller_fd_ >= 0 && !caller_eof_) fds[n++] = {caller_fd_, POLLIN, 0};
    if (console_fd_ >= 0 && !console_eof_) fds[n++] = {console_fd_, POLLIN, 0};
    if (stderr_fd_ >= 0) fds[n++] = {stderr_fd_, POLLIN, 0};
    if (n == 0) {
        // With nothing left to watch it still uses up the time, so the wait loops do not spin
        // while they look for the process to end.
        usleep(useconds_t(timeout_ms) * 1000);
        return;
    }
    if (poll(fds, n, timeout_ms) <= 0) return;
    char buf[4096];
    for (nfds_t i = 0; i < n; ++i) {
        // A hang-up can be reported without POLLIN, and the read is still needed then to find the
        // end of the stream.
        if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
        ssize_t r = read(fds[i].fd, buf, sizeof buf);
        if (fds[i].fd == stderr_fd_) {
            if (r > 0) {
                stderr_.append(buf, size_t(r));
            } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
                // Every holder of the pipe's write end has gone.
                close(stderr_fd_);
                stderr_fd_ = -1;
            }
            continue;
        }
        if (r > 0) {
            if (fds[i].fd == caller_fd_)
                caller_.append(buf, size_t(r));
            else
                console_.append(buf, size_t(r));
        } else if (r == 0 || (r < 0 && errno != EAGAIN && errno != EINTR)) {
            // The door's end closed (or the pty's slave side went away).
            // The pty master stays open so its modes can still be read.
            if (fds[i].fd == caller_fd_ && caller_is_pty_) {
                caller_eof_ = true;
            } else if (fds[i].fd == caller_fd_) {
                close(caller_fd_);
                caller_fd_ = -1;
            } else {
                console_eof_ = true;
            }
        }
    }
}

static bool wait_for(std::string& seen, const std::string& text, size_t from, int timeout_ms,
                     const std::function<void(int)>& pump) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (true) {
        // The search starts at from on each pass, so a text split over two reads is still found.
        // The size test matters for an empty text: with from at 10 it matches only once an
        // eleventh byte has arrived.
        if (seen.size() > from && seen.find(text, from) != std::string::npos) return true;
        auto now = std::chrono::steady_clock::now();
        if (now >= end) return false;
        // The cast rounds down, so with 0.4 ms left it gives 0 and pump would return at once,
        // again and again; adding 1 makes it really wait.
        pump(int(std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count()) + 1);
    }
}

// The condition is tested before the clock, so it gets one look even with a timeout of 0. It need
// not concern output: pump returns after 20 ms at the latest, so a file or the end of the process
// is noticed as well.
bool DoorProcess::wait_until(const std::function<bool()>& pred, int timeout_ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        pump(20);
    }
    return true;
}

bool DoorProcess::wait_caller(const std::string& text, int timeout_ms, size_t from) {
    return wait_for(caller_, text, from, timeout_ms, [this](int t) { pump(std::min(t, 50)); });
}

bool DoorProcess::wait_console(const std::string& text, int timeout_ms, size_t from) {
    return wait_for(console_, text, from, timeout_ms, [this](int t) { pump(std::min(t, 50)); });
}

ssize_t DoorProcess::send_caller(const std::string& bytes) {
    if (caller_fd_ < 0) return -1;
    // send works only on sockets, so a pty needs write. MSG_NOSIGNAL turns a door that has closed
    // its end into an error return; without it SIGPIPE would by default end the test process.
    return caller_is_pty_ ? write(caller_fd_, bytes.data(), bytes.size())
                          : send(caller_fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

bool DoorProcess::wait_caller_taken(int timeout_ms) {
    // A socket's output queue holds what its peer has not read yet.
    return wait_until(
        [this] {
            int queued = 0;
            return caller_fd_ < 0 || (ioctl(caller_fd_, SIOCOUTQ, &queued) == 0 && queued == 0);
        },
        timeout_ms);
}

// What the former caller received stays in caller_bytes(), so to look at the new connection alone,
// pass the present size as from. The flags are reset because the new descriptor is a socket that
// has not ended.
void DoorProcess::adopt_caller(int fd) {
    if (caller_fd_ >= 0) close(caller_fd_);
    caller_fd_ = fd;
    caller_is_pty_ = false;
    caller_eof_ = false;
    fcntl(caller_fd_, F_SETFL, O_NONBLOCK);
}

void DoorProcess::send_console(const std::string& bytes) {
    if (console_fd_ < 0) return;
    ssize_t n = write(console_fd_, bytes.data(), bytes.size());
    (void)n;
}

void DoorProcess::hang_up_caller() {
    if (caller_fd_ >= 0) {
        close(caller_fd_);
        caller_fd_ = -1;
    }
}

void DoorProcess::signal(int sig) { kill(pid_, sig); }

bool DoorProcess::running() {
    // A child can be reaped only once, so the status is kept in status_ and exited_ prevents a
    // second waitpid.
    if (!exited_ && waitpid(pid_, &status_, WNOHANG) == pid_) exited_ = true;
    return !exited_;
}

// A door killed by SIGKILL, signal 9, gives 137. Before the end has been noticed status_ is still
// 0, which would read as a clean exit.
int DoorProcess::exit_code() const {
    if (WIFEXITED(status_)) return WEXITSTATUS(status_);
    return 128 + WTERMSIG(status_);
}

// Reads while it waits, since a door blocked on a full socket, pty or pipe would never get to its
// exit. Five more pumps after the end collect up to 20480 bytes from each descriptor. If running()
// has already reaped the child, the loop is skipped and the kept status is used.
int DoorProcess::wait_exit(int timeout_ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!exited_) {
        int st = 0;
        pid_t r = waitpid(pid_, &st, WNOHANG);
        if (r == pid_) {
            exited_ = true;
            status_ = st;
            break;
        }
        if (std::chrono::steady_clock::now() >= end) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            exited_ = true;
            return -1;
        }
        pump(20);
    }
    // Take what is still in flight.
    for (int i = 0; i < 5; ++i) pump(5);
    if (WIFEXITED(status_)) return WEXITSTATUS(status_);
    return 128 + WTERMSIG(status_);
}

// Answers the two opening questions with No, then fights with the shotgun
// (and kicks when out of rounds) until the game ends, declines another game
// and the last scoreboard.
void play_to_the_end(DoorProcess& door, bool console_keys, const std::vector<std::string>& enters,
                     int* commands_out) {
    size_t answers = 0;
    int commands = 0;
    if (commands_out != nullptr) *commands_out = 0;
    // Every answer ends with Enter, whose bytes come from enters in turn.
    auto send = [&](std::string s) {
        // With CR NUL and CR LF in enters, the first answer ends with CR NUL, the second with CR
        // LF and the third with CR NUL again. An empty enters leaves the plain CR.
        if (!s.empty() && s.back() == '\r' && !enters.empty()) {
            s.pop_back();
            s += enters[answers++ % enters.size()];
        }
        if (console_keys)
            door.send_console(s);
        else
            door.send_caller(s);
    };
    auto wait = [&door, console_keys](const std::string& s, size_t from) {
        return console_keys ? door.wait_console(s, 10000, from) : door.wait_caller(s, 10000, from);
    };
    auto seen = [&]() -> const std::string& {
        return console_keys ? door.console_bytes() : door.caller_bytes();
    };
    GAME_ASSERT(wait("instructions?", 0));
    send("n\r");
    GAME_ASSERT(wait("scoreboard? ", 0));
    // Searches from mark on see only what arrives after this point, so a text from the opening
    // cannot pass for a prompt of the game.
    size_t mark = seen().size();
    send("N\r");
    for (int turn = 0; turn < 400; ++turn) {
        auto prompt = [&] {
            const std::string& s = seen();
            return s.find("Do : ", mark) != std::string::npos ||
                   s.find("play again", mark) != std::string::npos;
        };
        GAME_ASSERT(door.wait_until(prompt, 10000));
        const std::string& s = seen();
        bool again = s.find("play again", mark) != std::string::npos;
        // Moved before the key is sent, so the next pass needs a prompt that came after this one.
        mark = s.size();
        if (again) {
            // The end of the question may have arrived together with its beginning, before mark,
            // so the search goes back 20 bytes. This cannot fall below 0: the three texts found by
            // now are 35 characters long together.
            GAME_ASSERT(door.wait_until([&] { return seen().find("= No : ", mark - 20) != std::string::npos; }));
            break;
        }
        // Looks through the whole transcript, so from the first time the text appears the rest of
        // the game is played with kicks.
        bool no_rounds = s.rfind("out of rounds") != std::string::npos;
        send(no_rounds ? "K\r" : "S\r");
        ++commands;
        // Updated after each command, so the count is right even when a later assertion leaves the
        // function early.
        if (commands_out != nullptr) *commands_out = commands;
    }
    send("N\r");
    GAME_ASSERT(wait("scoreboard? ", mark));
    send("N\r");
}

void play_at_the_console(DoorProcess& door, int* turns_out) {
    test::ScreenModel screen;
    size_t fed = 0;
    // Feeds the screen only the bytes that came since the last call, as feeding them twice would
    // draw them twice. Cutting the row at the cursor column leaves the text in front of the
    // cursor, which is where a waiting prompt ends.
    auto cursor_line = [&] {
        const std::string& b = door.console_bytes();
        screen.feed(std::string_view(b).substr(fed));
        fed = b.size();
        return screen.row_ascii(screen.row).substr(0, size_t(screen.col));
    };
    auto ends_with = [](const std::string& s, const std::string& tail) {
        return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
    };
    auto screen_has = [&](const std::string& text) {
        // The 25 rows match the window size the constructor gives the console pty.
        for (int r = 0; r < 25; ++r)
            if (screen.row_ascii(r).find(text) != std::string::npos) return true;
        return false;
    };
    size_t sent_at = 0;
    bool game_over = false;
    int& turns = *turns_out;
    turns = 0;
    for (int turn = 0; turn < 400 && !game_over; ++turn) {
        ASSERT_TRUE(door.wait_until([&] {
            // A prompt still standing from the last turn must not be answered twice, so there have
            // to be bytes newer than sent_at as well as a prompt right before the cursor. The
            // assignment in the return is meant: it notes the end of the game and ends the wait.
            std::string line = cursor_line();
            if (line.find("play again") != std::string::npos) return game_over = true;
            return door.console_bytes().size() > sent_at && ends_with(line, "What Do You Want To Do : ");
        }, 10000)) << "no prompt after turn " << turn << ": " << cursor_line();
        if (game_over) break;
        ++turns;
        // Taken before the key goes out, so even its echo counts as new. The echo alone does not
        // pass for a prompt, since the line then no longer ends with the prompt's text.
        sent_at = door.console_bytes().size();
        door.send_console(screen_has("Shotgun Rounds Left  : 0") ? "K\r" : "S\r");
    }
    ASSERT_TRUE(game_over);
    door.send_console("N\r");
    ASSERT_TRUE(door.wait_until([&] { return ends_with(cursor_line(), "scoreboard? "); }));
    door.send_console("N\r");
}

std::string plain(const std::string& bytes) {
    std::string out;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != '\x1b') {
            out += bytes[i];
            continue;
        }
        // Skips to the final byte of the sequence, the first one from 0x40 to 0x7E, and the loop's
        // own step passes over that. ESC [1;33mHi becomes Hi: the digits and the semicolon are
        // below 0x40 and m ends it. A sequence cut off at the end of the input is dropped, and for
        // other escapes only the ESC byte goes.
        if (i + 1 < bytes.size() && bytes[i + 1] == '[') {
            i += 2;
            while (i < bytes.size() && !(bytes[i] >= 0x40 && bytes[i] <= 0x7E)) ++i;
        }
    }
    return out;
}

// Finds the last prompt, then the nearest bracket before it. For [60 mins] the conversion starts
// at the 6 and stops at the blank, giving 60. Colour sequences inside the prompt would break the
// match, so pass the text through plain() first.
int prompt_minutes(const std::string& text) {
    size_t at = text.rfind(" mins] What Do You Want To Do");
    if (at == std::string::npos) return -1;
    size_t open = text.rfind('[', at);
    if (open == std::string::npos) return -1;
    return std::atoi(text.c_str() + open + 1);
}

}  // namespace e2e

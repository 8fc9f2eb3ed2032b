// The watch path tried from outside: a door started as a BBS starts it (the
// caller on a pty that is the door's controlling terminal) and whatever can
// reach its socket or its run folder, watchers that stop reading, silent
// connections, a held lock, a standard error nobody reads, planted folders,
// other users' nodes, node numbers beyond their field. Whatever happens
// there, the caller's game goes on.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "door_process.h"
#include "watcher_process.h"

namespace {

using e2e::DoorProcess;
using watch_test::WatcherProcess;

constexpr const char* k_prompt = "What Do You Want To Do : ";
constexpr const char* k_status_start = " 1 (38400) JOHN Q PUBLIC";

// A DOOR.SYS with line 4 as given.
std::string drop_with_node(const std::string& node) {
    std::string text = e2e::DropFile{}.text();
    size_t at = 0;
    for (int line = 1; line < 4; ++line) at = text.find("\r\n", at) + 2;
    return text.replace(at, text.find("\r\n", at) - at, node);
}

int connect_to(const std::string& path, bool nonblocking = false) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (nonblocking ? SOCK_NONBLOCK : 0), 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A system user other than root to be, or nullptr.
const passwd* other_user(uid_t besides = 0) {
    for (const char* name : {"nobody", "daemon", "bin", "sys", "postgres", "www-data"}) {
        const passwd* p = ::getpwnam(name);
        if (p != nullptr && p->pw_uid != 0 && p->pw_uid != besides) return p;
    }
    return nullptr;
}

// Becomes uid/gid in a child process, keeping the power to pass file modes
// when asked (so that only the door's own checks keep it out).
bool become(uid_t uid, gid_t gid, bool pass_modes) {
    ::setgroups(0, nullptr);
    ::prctl(PR_SET_KEEPCAPS, 1);
    if (::setgid(gid) != 0 || ::setuid(uid) != 0) return false;
    if (!pass_modes) return true;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    data[0].effective = data[0].permitted = 1u << CAP_DAC_OVERRIDE;
    return ::syscall(SYS_capset, &header, data) == 0;
}

class WatchPath : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(::mkdir(bbs_.c_str(), 0755), 0); }

    // The door as a BBS starts it: the caller's pty its controlling
    // terminal, standard error into a file (or what err names).
    void start_door(const std::string& drop = e2e::DropFile{}.text(), const std::string& err = "",
                    bool wait_banner = true) {
        e2e::write_file(bbs_ + "/ROAMNIK.CNF", e2e::config_text(bbs_));
        e2e::write_file(bbs_ + "/DOOR.SYS", drop);
        DoorProcess::Options o;
        o.caller = false;
        o.caller_on_pty = true;
        o.env = {"ROAMNIK_WATCH_DIR=" + watch_dir_};
        o.stderr_path = err.empty() ? scratch_.path() + "/door.err" : err;
        door_ = std::make_unique<DoorProcess>(bbs_, o);
        if (wait_banner) {
            ASSERT_TRUE(door_->wait_caller("instructions?"));
        }
    }

    void to_command_prompt() {
        door_->send_caller("n\r");
        ASSERT_TRUE(door_->wait_caller("scoreboard? "));
        size_t mark = door_->caller_bytes().size();
        door_->send_caller("N\r");
        ASSERT_TRUE(door_->wait_caller(k_prompt, 5000, mark));
    }

    // One command at the prompt, answered by the next prompt within a
    // generous time.
    bool command_answered(const std::string& keys = "S\r", int timeout_ms = 5000) {
        size_t mark = door_->caller_bytes().size();
        door_->send_caller(keys);
        return door_->wait_caller(k_prompt, timeout_ms, mark);
    }

    std::unique_ptr<WatcherProcess> watcher(std::vector<std::string> args = {"1"}) {
        WatcherProcess::Options o;
        o.args = std::move(args);
        o.watch_dir = watch_dir_;
        return std::make_unique<WatcherProcess>(o);
    }

    std::unique_ptr<WatcherProcess> attach() {
        auto w = watcher();
        bool shown = door_->wait_until([&] {
            w->take();
            return w->screen().row_ascii(23).find(k_status_start) == 0;
        });
        EXPECT_TRUE(shown);
        return w;
    }

    // The door's one-line answer to a STATUS request ("" when none came).
    std::string status() {
        int fd = connect_to(socket_path(), true);  // a door that takes none is not waited for
        if (fd < 0) return "";
        const char request[] = "WATCH 1 STATUS\n";
        (void)!::send(fd, request, sizeof request - 1, MSG_NOSIGNAL);
        std::string answer;
        door_->wait_until([&] {
            char buf[256];
            ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) answer.append(buf, size_t(n));
            return n == 0 || (n < 0 && errno != EAGAIN);
        });
        ::close(fd);
        return answer;
    }

    // The watcher has its terminal back as it was: its modes, and the open
    // file's flags without O_NONBLOCK.
    void expect_terminal_back(WatcherProcess& w) {
        EXPECT_TRUE(watch_test::same_modes(w.modes(), w.modes_at_start()));
        EXPECT_EQ(w.file_flags() & O_NONBLOCK, 0);
    }

    std::string socket_path(int node = 1) const { return watch_dir_ + "/node" + std::to_string(node) + ".sock"; }
    std::string door_stderr() const { return e2e::read_file(scratch_.path() + "/door.err"); }

    watch_test::Scratch scratch_;
    std::string bbs_ = scratch_.path() + "/bbs";
    std::string watch_dir_ = scratch_.path() + "/w";
    std::unique_ptr<DoorProcess> door_;
};

// A watcher's terminal that takes nothing, whether nobody reads it or its
// output is stopped: the caller plays on at the caller's pace, to the end
// of the game or to a hang-up, and the door ends at once. The watcher gets
// its terminal back as it was, and the current screen had it drained.
TEST_F(WatchPath, AWatcherThatTakesNoOutputNeverHoldsUpTheGame) {
    struct Case {
        const char* name;
        bool stop_output;  // else nobody reads it
        bool hang_up;      // else the game is played to its end
    };
    for (const Case& c : {Case{"nobody reads the watcher's terminal", false, false},
                          Case{"the watcher's output is stopped", true, true}}) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(watch_dir_);
        start_door();
        auto w = attach();
        if (c.stop_output) w->stop_output();
        // From here on the watcher's terminal is read no more.
        if (c.hang_up) {
            to_command_prompt();
            for (int i = 0; i < 30; ++i) ASSERT_TRUE(command_answered("S\r")) << "command " << i;
            // Output comes back: the screen as it is now, whatever was missed.
            w->start_output();
            EXPECT_TRUE(door_->wait_until([&] {
                w->take();
                return w->screen().row_ascii(w->screen().row).find(k_prompt) != std::string::npos;
            })) << "the watcher sees the caller's prompt";
            w->stop_output();
            ASSERT_TRUE(command_answered("S\r"));
            door_->hang_up_caller();
            EXPECT_EQ(door_->wait_exit(5000), 157);
        } else {
            e2e::play_to_the_end(*door_);
            EXPECT_EQ(door_->wait_exit(5000), 0);
        }
        w->start_output();
        EXPECT_EQ(w->wait_exit(), 0);
        EXPECT_NE(w->bytes().find("Roamnik: node 1 ended: "), std::string::npos) << w->bytes().substr(
            w->bytes().size() > 300 ? w->bytes().size() - 300 : 0);
        expect_terminal_back(*w);
    }
}

// The same for a sysop's terminal named by ROAMNIK_CONSOLE whose output is
// stopped: the game is played to its end on time and the door ends at once,
// the terminal's modes put back.
TEST_F(WatchPath, AStoppedSysopTerminalNeverHoldsUpTheGame) {
    e2e::write_file(bbs_ + "/ROAMNIK.CNF", e2e::config_text(bbs_));
    e2e::write_file(bbs_ + "/DOOR.SYS", e2e::DropFile{}.text());
    DoorProcess::Options o;
    o.caller = false;
    o.caller_on_pty = true;
    o.console = true;
    o.stderr_path = scratch_.path() + "/door.err";
    door_ = std::make_unique<DoorProcess>(bbs_, o);
    ASSERT_TRUE(door_->wait_console(k_status_start));
    int terminal = ::open(::ptsname(door_->console_fd()), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(terminal, 0);
    ::tcflow(terminal, TCOOFF);
    e2e::play_to_the_end(*door_);
    EXPECT_EQ(door_->wait_exit(5000), 0);
    ::tcflow(terminal, TCOON);
    termios now{};
    ::tcgetattr(terminal, &now);
    EXPECT_TRUE(watch_test::same_modes(now, door_->console_modes_at_start()));
    ::close(terminal);
}

// A watcher that stays stalled is let go after 20 seconds: the door plays on
// unwatched, and the watcher, once its output runs again, has its terminal
// back and says why.
TEST_F(WatchPath, AWatcherStalledTooLongIsLetGo) {
    start_door();
    to_command_prompt();
    auto w = attach();
    w->stop_output();
    ASSERT_TRUE(command_answered());
    EXPECT_EQ(status().rfind("STATUS 1 ", 0), 0u);
    std::string last;
    EXPECT_TRUE(door_->wait_until([&] {
        last = status();
        return last.find(" 0 JOHN Q PUBLIC") != std::string::npos;
    }, 40'000)) << "still watched: " << last;
    ASSERT_TRUE(command_answered());
    w->start_output();
    EXPECT_EQ(w->wait_exit(), 0);
    EXPECT_NE(w->bytes().find("Roamnik: detached from node 1 (the terminal took no output for 20 seconds)"),
              std::string::npos);
    expect_terminal_back(*w);
    // Another watcher gets the whole screen at once.
    auto next = attach();
    next->send("\x1d");
    EXPECT_EQ(next->wait_exit(), 0);
    door_->hang_up_caller();
    EXPECT_EQ(door_->wait_exit(5000), 157);
}

// Connections that send nothing, hundreds at once and a steady stream of
// them: the caller's commands are answered as ever, and a watcher still
// gets in.
TEST_F(WatchPath, SilentConnectionsNeverHoldUpTheGame) {
    start_door();
    to_command_prompt();
    std::vector<int> silent;
    auto connect_some = [&](int count) {
        for (int i = 0; i < count; ++i) {
            int fd = connect_to(socket_path(), true);
            if (fd >= 0) silent.push_back(fd);
        }
    };
    connect_some(100);
    for (int round = 0; round < 20; ++round) {
        connect_some(15);
        ASSERT_TRUE(command_answered("S\r", 3000)) << "round " << round << ", " << silent.size() << " connections";
    }
    EXPECT_GE(silent.size(), 200u);
    auto w = attach();
    w->send("\x1d");
    EXPECT_EQ(w->wait_exit(), 0);
    for (int fd : silent) ::close(fd);
    door_->hang_up_caller();
    EXPECT_EQ(door_->wait_exit(5000), 157);
}

// Another process holds the run folder's lock: the door starts at once.
// Without the lock it takes a free socket name, never a stale socket's.
TEST_F(WatchPath, AHeldLockOnTheRunFolderNeverDelaysTheDoor) {
    for (bool stale : {false, true}) {
        SCOPED_TRACE(stale ? "a stale socket in the folder" : "no socket in the folder");
        std::filesystem::remove_all(watch_dir_);
        ASSERT_EQ(::mkdir(watch_dir_.c_str(), 0700), 0);
        if (stale) {
            int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un a{};
            a.sun_family = AF_UNIX;
            std::strcpy(a.sun_path, socket_path().c_str());
            ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
            ::close(fd);
        }
        int lock = ::open(watch_dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_EQ(::flock(lock, LOCK_EX), 0);
        start_door();
        to_command_prompt();
        if (stale) {
            EXPECT_NE(door_stderr().find("Roamnik: node 1 cannot be watched: a stale " + socket_path() +
                                         " is in the way, and another process holds the run folder's lock"),
                      std::string::npos) << door_stderr();
        } else {
            auto w = attach();
            w->send("\x1d");
            EXPECT_EQ(w->wait_exit(), 0);
        }
        ::close(lock);
        door_->hang_up_caller();
        EXPECT_EQ(door_->wait_exit(5000), 157);
    }
}

// Notes for the sysop on a standard error that nobody reads (a full pipe):
// two thousand refused watchers of another user never stop the game, and
// the notes of them are few.
TEST_F(WatchPath, RefusalNotesNobodyReadsNeverHoldUpTheGame) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    const passwd* user = other_user();
    if (user == nullptr) GTEST_SKIP() << "no user to be";
    uid_t uid = user->pw_uid;
    gid_t gid = user->pw_gid;
    std::string fifo = scratch_.path() + "/err.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    start_door(e2e::DropFile{}.text(), fifo);
    to_command_prompt();
    // The pipe full, as after hours of notes nobody read.
    int filler = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(filler, 0);
    std::string block(4096, 'x');
    while (::write(filler, block.data(), block.size()) > 0) {
    }
    while (::write(filler, block.data(), 1) > 0) {
    }
    ::close(filler);

    auto refused_many = [&](int count) {
        pid_t pid = ::fork();
        if (pid == 0) {
            if (!become(uid, gid, true)) _exit(2);
            for (int i = 0, tries = 0; i < count; ++i) {
                int fd = connect_to(socket_path(), true);
                if (fd < 0) {
                    // The door's backlog is full: it takes none, or not yet.
                    if (++tries > 5000) _exit(3);
                    ::usleep(1000);
                    --i;
                    continue;
                }
                ::fcntl(fd, F_SETFL, 0);
                char buf[128];
                while (::read(fd, buf, sizeof buf) > 0) {
                }
                ::close(fd);
            }
            _exit(0);
        }
        int status = -1;
        if (!door_->wait_until([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 60'000)) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    ASSERT_EQ(refused_many(2000), 0);
    EXPECT_TRUE(command_answered()) << "the game goes on";
    // Emptied, the pipe gets one note for the next many.
    char buf[4096];
    while (::read(reader, buf, sizeof buf) > 0) {
    }
    ASSERT_EQ(refused_many(200), 0);
    EXPECT_TRUE(command_answered());
    std::string notes;
    for (ssize_t n; (n = ::read(reader, buf, sizeof buf)) > 0;) notes.append(buf, size_t(n));
    EXPECT_LE(std::count(notes.begin(), notes.end(), '\n'), 1) << notes;
    ::close(reader);
    door_->hang_up_caller();
    EXPECT_EQ(door_->wait_exit(5000), 157);
}

// DOOR.SYS line 4 beyond a 16-bit count: the number is held to the count's
// range, never wrapped into another node's; the call log and `--check` say
// the number the door uses, and a node `--watch` cannot reach never listens.
TEST_F(WatchPath, NodeNumbersBeyondTheFieldAreHeldToIt) {
    struct Case {
        const char* line;
        int node;        // the number used
        bool listening;  // a watcher can reach it
    };
    for (const Case& c : {Case{"7", 7, true}, Case{"32768", 32767, true}, Case{"65536", 32767, true},
                          Case{"4294967297", 32767, true}, Case{"-5", -5, false}, Case{"-40000", -32768, false}}) {
        SCOPED_TRACE(c.line);
        std::filesystem::remove_all(watch_dir_);
        std::filesystem::remove(bbs_ + "/ROAMNIK.LOG");
        start_door(drop_with_node(c.line));
        const std::string node = std::to_string(c.node);
        if (c.listening) {
            auto list = watcher({});
            EXPECT_EQ(list->wait_exit(), 0);
            EXPECT_NE(list->bytes().find("\r\n" + std::string(4 - std::min<size_t>(4, node.size()), ' ') + node +
                                         "            60  JOHN Q PUBLIC"),
                      std::string::npos) << list->bytes();
        } else {
            EXPECT_FALSE(std::filesystem::exists(socket_path(c.node)));
            EXPECT_NE(door_stderr().find("Roamnik: node " + node + " cannot be watched: "), std::string::npos)
                << door_stderr();
        }
        door_->hang_up_caller();
        EXPECT_EQ(door_->wait_exit(5000), 157);
        std::string log = e2e::read_file(bbs_ + "/ROAMNIK.LOG");
        EXPECT_NE(log.find(" node " + node + " start "), std::string::npos) << log;
        EXPECT_NE(log.find(" node " + node + " end "), std::string::npos) << log;

        std::string said;
        if (std::FILE* check = ::popen(("cd " + bbs_ + " && " ROAMNIK_BINARY " --check 2>&1").c_str(), "r")) {
            char buf[4096];
            for (size_t n; (n = std::fread(buf, 1, sizeof buf, check)) > 0;) said.append(buf, n);
            ::pclose(check);
        }
        EXPECT_NE(said.find(", node " + node + "\n"), std::string::npos) << said;
    }
}

// ---- Root's watcher and other users' folders ------------------------------------

// A program of some user listening on a socket as a door does: it answers
// STATUS with a caller's name full of terminal controls, and tells the test
// whether a terminal was ever handed to it (and writes into it).
class FakeDoor {
public:
    FakeDoor(const std::string& path, uid_t uid, gid_t gid, int node) {
        int report[2];
        if (::pipe2(report, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(report[0]);
            if (uid != 0 && !become(uid, gid, false)) _exit(2);
            int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un a{};
            a.sun_family = AF_UNIX;
            std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
            ::unlink(path.c_str());
            if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener, 8) != 0)
                _exit(3);
            ::chmod(path.c_str(), 0600);  // as a door makes it
            (void)!::write(report[1], "R", 1);
            while (true) {
                int fd = ::accept(listener, nullptr, nullptr);
                if (fd < 0) continue;
                char buf[256] = {};
                alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
                iovec io{buf, sizeof buf - 1};
                msghdr m{};
                m.msg_iov = &io;
                m.msg_iovlen = 1;
                m.msg_control = control;
                m.msg_controllen = sizeof control;
                ssize_t n = ::recvmsg(fd, &m, 0);
                cmsghdr* h = CMSG_FIRSTHDR(&m);
                if (n > 0 && h != nullptr && h->cmsg_type == SCM_RIGHTS) {
                    int terminal;
                    std::memcpy(&terminal, CMSG_DATA(h), sizeof terminal);
                    (void)!::write(terminal, "PWNED", 5);
                    (void)!::write(report[1], "T", 1);
                    ::close(terminal);
                }
                std::string answer = std::strstr(buf, "STATUS") != nullptr
                                         ? "STATUS " + std::to_string(node) + " 42 0 \x1b[2J\x1b]0;EVIL\a" "EVIL\n"
                                         : "ATTACHED " + std::to_string(node) + "\nDETACHED the sysop detached\n";
                (void)!::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
                ::close(fd);
            }
        }
        ::close(report[1]);
        report_ = report[0];
        char ready = 0;
        pollfd p{report_, POLLIN, 0};
        ready_ = ::poll(&p, 1, 5000) > 0 && ::read(report_, &ready, 1) == 1 && ready == 'R';
        ::fcntl(report_, F_SETFL, O_NONBLOCK);
    }
    ~FakeDoor() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (report_ >= 0) ::close(report_);
    }
    bool ready() const { return ready_; }
    // Whether a terminal has been handed to it so far.
    bool got_terminal() {
        char b;
        while (::read(report_, &b, 1) == 1) terminals_ += b == 'T';
        return terminals_ > 0;
    }

private:
    pid_t pid_ = -1;
    int report_ = -1;
    bool ready_ = false;
    int terminals_ = 0;
};

// A machine's /tmp and /run as root's watcher sees them (a mount namespace
// of its own), with run folders of several users in them.
class RootWatcher : public testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root";
        ASSERT_EQ(::chmod(scratch_.path().c_str(), 0711), 0);
        for (const std::string& d : {tmp_, run_, run_ + "/user"}) ASSERT_EQ(::mkdir(d.c_str(), 0755), 0);
        ASSERT_EQ(::chmod(tmp_.c_str(), 01777), 0);
    }

    // A folder owned by uid with mode, in the test's own view.
    void make_folder(const std::string& path, uid_t uid, mode_t mode) {
        ASSERT_EQ(::mkdir(path.c_str(), mode), 0) << path;
        ASSERT_EQ(::chown(path.c_str(), uid, gid_t(-1)), 0);
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    }

    // `roamnik --watch args` as root with no folder named, to its end.
    std::unique_ptr<WatcherProcess> run(std::vector<std::string> args) {
        WatcherProcess::Options o;
        o.args = std::move(args);
        // /run first: its source is under /tmp.
        o.mounts = {{run_, "/run"}, {tmp_, "/tmp"}};
        auto w = std::make_unique<WatcherProcess>(o);
        code_ = w->wait_exit();
        return w;
    }

    // The door on node as uid, listening in folder; its caller's name is
    // full of terminal controls.
    std::unique_ptr<DoorProcess> start_door(uid_t uid, gid_t gid, int node, const std::string& folder) {
        std::string bbs = scratch_.path() + "/bbs" + std::to_string(node) + "-" + std::to_string(uid);
        make_folder(bbs, uid, 0755);
        e2e::DropFile drop;
        drop.node = node;
        drop.minutes = 42;
        drop.name = "\x1b[2J\x1b]0;EVIL\a" "EVIL";
        e2e::write_file(bbs + "/ROAMNIK.CNF", e2e::config_text(bbs));
        e2e::write_file(bbs + "/DOOR.SYS", drop.text());
        DoorProcess::Options o;
        o.env = {"ROAMNIK_WATCH_DIR=" + folder};
        o.capture_stderr = true;
        o.before_exec = [uid, gid] {
            if (!become(uid, gid, false)) _exit(120);
        };
        auto door = std::make_unique<DoorProcess>(bbs, o);
        EXPECT_TRUE(door->wait_caller("instructions?")) << door->stderr_bytes();
        return door;
    }

    // `roamnik --watch node` as root, attached to door (its status row
    // shown) and detached with the detach key; what it showed.
    std::string watch(int node, DoorProcess& door) {
        WatcherProcess::Options o;
        o.args = {std::to_string(node)};
        o.mounts = {{run_, "/run"}, {tmp_, "/tmp"}};
        WatcherProcess w(o);
        const std::string status = std::to_string(node) + " (38400) ";
        bool shown = door.wait_until([&] {
            w.take();
            return w.screen().row_ascii(23).find(status) == 0 || !w.running();
        }) && w.running();
        if (shown) w.send("\x1d");
        code_ = w.wait_exit();
        w.take();
        return w.bytes();
    }

    watch_test::Scratch scratch_;
    std::string tmp_ = scratch_.path() + "/tmp";
    std::string run_ = scratch_.path() + "/run";
    int code_ = -1;
};

// Root's own run folder planted by another user, a link, or open to others:
// root's watcher neither asks the program there anything nor hands it
// root's terminal. (Root finds nodes on the whole machine, through any
// mount namespace: node numbers no other test uses.)
TEST_F(RootWatcher, APlantedRunFolderIsNeverTrusted) {
    const passwd* user = other_user();
    if (user == nullptr) GTEST_SKIP() << "no user to be";
    struct Case {
        const char* name;
        bool planted_by_user;  // the folder (and the program) the user's; else root's
        bool link;             // roamnik-root a link to the folder
        mode_t mode;
    };
    for (const Case& c : {Case{"another user's folder", true, false, 0700},
                          Case{"a link to a folder", false, true, 0700},
                          Case{"a folder anyone may change", false, false, 0777}}) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(tmp_ + "/roamnik-root");
        std::filesystem::remove_all(tmp_ + "/elsewhere");
        uid_t uid = c.planted_by_user ? user->pw_uid : 0;
        std::string folder = c.link ? tmp_ + "/elsewhere" : tmp_ + "/roamnik-root";
        make_folder(folder, uid, c.mode);
        if (c.link) {
            ASSERT_EQ(::symlink(folder.c_str(), (tmp_ + "/roamnik-root").c_str()), 0);
            ASSERT_EQ(::lchown((tmp_ + "/roamnik-root").c_str(), user->pw_uid, user->pw_gid), 0);
        }
        // Through the link when there is one: reached only by the planted name.
        FakeDoor planted(tmp_ + "/roamnik-root/node31081.sock", uid, c.planted_by_user ? user->pw_gid : 0, 31081);
        ASSERT_TRUE(planted.ready());
        auto list = run({});
        if (code_ == WatcherProcess::k_no_mounts) GTEST_SKIP() << "no mount namespace here";
        EXPECT_EQ(code_, 0);
        EXPECT_EQ(list->bytes().find('\x1b'), std::string::npos) << "no terminal control from the folder";
        EXPECT_EQ(list->bytes().find("EVIL"), std::string::npos) << list->bytes();
        EXPECT_NE(list->bytes().find("Roamnik: not looked in: /tmp/roamnik-root "), std::string::npos)
            << list->bytes();
        auto attach = run({"31081"});
        EXPECT_EQ(code_, 1);
        EXPECT_FALSE(planted.got_terminal());
        EXPECT_EQ(attach->bytes().find("PWNED"), std::string::npos);
        EXPECT_TRUE(watch_test::same_modes(attach->modes(), attach->modes_at_start()));
    }
}

// Root with no folder named lists every user's nodes, whose each is, what
// they say as text only; attaches to one; refuses a node two users' doors
// run, naming the folders; and passes over a socket whose program is not
// the folder's owner, or not the door (another user's, posing as a node of
// the first: never handed the terminal, and the real node is watched).
TEST_F(RootWatcher, RootSeesEveryUsersNodes) {
    const passwd* first = other_user();
    if (first == nullptr) GTEST_SKIP() << "no user to be";
    uid_t a = first->pw_uid;
    gid_t a_gid = first->pw_gid;
    std::string a_name = first->pw_name;
    const passwd* second = other_user(a);
    if (second == nullptr) GTEST_SKIP() << "no second user to be";
    uid_t b = second->pw_uid;
    gid_t b_gid = second->pw_gid;
    std::string b_name = second->pw_name;

    std::string a_folder = tmp_ + "/roamnik-" + a_name;
    std::string b_runtime = run_ + "/user/" + std::to_string(b);
    std::string b_folder = b_runtime + "/roamnik-" + b_name;
    make_folder(a_folder, a, 0700);
    make_folder(b_runtime, b, 0700);
    make_folder(b_folder, b, 0700);
    auto a2 = start_door(a, a_gid, 31082, a_folder);
    auto b3 = start_door(b, b_gid, 31083, b_folder);
    auto a5 = start_door(a, a_gid, 31085, a_folder);
    auto b5 = start_door(b, b_gid, 31085, b_folder);
    FakeDoor stranger(a_folder + "/node31084.sock", 0, 0, 31084);  // root's program in a's folder
    FakeDoor posing(b_folder + "/node31082.sock", b, b_gid, 31082);  // b's program as a's node
    for (FakeDoor* d : {&stranger, &posing}) ASSERT_TRUE(d->ready());

    auto list = run({});
    if (code_ == WatcherProcess::k_no_mounts) GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ(code_, 0);
    auto row = [](int node, const std::string& user) {
        char text[128];
        std::snprintf(text, sizeof text, "%4d  %12d  %-16s  %s\r\n", node, 42, user.c_str(), "?[2J?]0;EVIL?EVIL");
        return std::string(text);
    };
    const std::string& said = list->bytes();
    EXPECT_NE(said.find("Node  Minutes left  User              Caller\r\n"), std::string::npos) << said;
    for (auto [node, user] : std::vector<std::pair<int, std::string>>{{31082, a_name}, {31083, b_name}, {31085, a_name}, {31085, b_name}})
        EXPECT_NE(said.find(row(node, user)), std::string::npos) << node << " " << user << "\n" << said;
    EXPECT_EQ(said.find("31084  "), std::string::npos) << said;
    EXPECT_EQ(said.find(row(31082, b_name)), std::string::npos) << said;
    EXPECT_EQ(said.find('\x1b'), std::string::npos);

    std::string twice = watch(31085, *a5);
    EXPECT_EQ(code_, 1);
    EXPECT_NE(twice.find("node 31085 runs in more than one run folder: "), std::string::npos) << twice;
    EXPECT_NE(twice.find("/tmp/roamnik-" + a_name), std::string::npos);
    EXPECT_NE(twice.find("/run/user/" + std::to_string(b) + "/roamnik-" + b_name), std::string::npos);

    auto not_owner = run({"31084"});
    EXPECT_EQ(code_, 1);
    EXPECT_FALSE(stranger.got_terminal());

    std::string real = watch(31082, *a2);
    EXPECT_EQ(code_, 0);
    EXPECT_NE(real.find("detached from node 31082 (the sysop detached)"), std::string::npos) << real;
    EXPECT_FALSE(posing.got_terminal());

    std::string watched = watch(31083, *b3);
    EXPECT_EQ(code_, 0);
    EXPECT_NE(watched.find("detached from node 31083 (the sysop detached)"), std::string::npos) << watched;
}

}  // namespace

// Watching a node end to end: the built door started as a Linux BBS starts
// a remote door (the caller on a socketpair, no console), and `roamnik
// --watch` on a pty of its own handing that terminal to it.
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <pwd.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "door_process.h"
#include "host/terminal/cp437.h"
#include "host/screen_model.h"
#include "host/watch/watch_protocol.h"
#include "watcher_process.h"

namespace {

using e2e::DoorProcess;
using e2e::plain;
using e2e::prompt_minutes;
using watch_test::WatcherProcess;

constexpr const char* k_f5 = "\x1b[15~";
constexpr const char* k_f10 = "\x1b[21~";
constexpr const char* k_home = "\x1b[H";
constexpr const char* k_end = "\x1b[F";
constexpr const char* k_up = "\x1b[A";
constexpr const char* k_detach = "\x1d";
constexpr const char* k_prompt = "What Do You Want To Do : ";
constexpr const char* k_status_start = " 1 (38400) JOHN Q PUBLIC";

[[maybe_unused]] int row_of(const test::ScreenModel& s, const std::string& text, int first = 0, int last = 22) {
    for (int r = first; r <= last; ++r)
        if (s.row_ascii(r).find(text) != std::string::npos) return r;
    return -1;
}

std::string dump(const test::ScreenModel& s) {
    std::string out;
    for (int r = 0; r < s.rows; ++r) {
        out += '|';
        out += s.row_ascii(r);
        out += "|\n";
    }
    return out;
}

// The caller's screen: an ANSI terminal of the local window's 23 rows, the
// PC characters drawn as the PC draws them.
test::ScreenModel caller_screen(const std::string& bytes) {
    std::string utf8;
    for (char c : bytes) {
        uint8_t b = uint8_t(c);
        if (b < 0x80)
            utf8 += c;
        else
            utf8 += host::cp437_utf8(b);
    }
    test::ScreenModel s(23, 80);
    s.feed(utf8);
    return s;
}

class Watching : public testing::Test {
protected:
    // A BBS folder of its own under the scratch folder, and a door in it.
    std::unique_ptr<DoorProcess> make_door(const std::string& name, const std::vector<std::string>& env,
                                           const e2e::DropFile& drop, bool stderr_to_caller = false) {
        std::string bbs = scratch_.path() + "/" + name;
        ::mkdir(bbs.c_str(), 0755);
        e2e::write_file(bbs + "/ROAMNIK.CNF", e2e::config_text(bbs));
        e2e::write_file(bbs + "/DOOR.SYS", drop.text());
        DoorProcess::Options o;
        o.env = env;  // the first of a name is the one that counts
        o.env.push_back("ROAMNIK_WATCH_DIR=" + watch_dir_);
        if (stderr_to_caller)
            o.stderr_to_caller = true;
        else
            o.stderr_path = scratch_.path() + "/" + name + ".err";
        return std::make_unique<DoorProcess>(bbs, o);
    }

    void start_door(const std::vector<std::string>& env = {}, const e2e::DropFile& drop = {}) {
        door_ = make_door("bbs", env, drop);
        ASSERT_TRUE(door_->wait_caller("instructions?"));
    }

    void to_command_prompt() {
        door_->send_caller("n\r");
        ASSERT_TRUE(door_->wait_caller("scoreboard? "));
        size_t mark = caller_mark();
        door_->send_caller("N\r");
        ASSERT_TRUE(door_->wait_caller(k_prompt, 5000, mark));
    }

    std::unique_ptr<WatcherProcess> watcher(std::vector<std::string> args = {"1"}) {
        WatcherProcess::Options o;
        o.args = std::move(args);
        o.watch_dir = watch_dir_;
        return std::make_unique<WatcherProcess>(o);
    }

    // Waits for pred while both the door's caller and the watcher are read.
    bool until(WatcherProcess& w, const std::function<bool()>& pred, int timeout_ms = 5000) {
        return door_->wait_until([&] {
            w.take();
            return pred();
        }, timeout_ms);
    }

    // Attaches a watcher and waits for the door's screen on its terminal.
    std::unique_ptr<WatcherProcess> attach() {
        auto w = watcher();
        bool shown = until(*w, [&] { return w->screen().row_ascii(23).find(k_status_start) == 0; });
        EXPECT_TRUE(shown) << dump(w->screen());
        return w;
    }

    // A client that is no `roamnik --watch`: connects to the node's socket
    // and sends request, with descriptor when it is not -1.
    int connect_and_send(const std::string& request, int descriptor) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strcpy(a.sun_path, socket_path().c_str());
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd);
            return -1;
        }
        if (request.empty()) return fd;
        iovec io{const_cast<char*>(request.data()), request.size()};
        msghdr m{};
        m.msg_iov = &io;
        m.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        if (descriptor >= 0) {
            m.msg_control = control;
            m.msg_controllen = sizeof control;
            cmsghdr* h = CMSG_FIRSTHDR(&m);
            h->cmsg_level = SOL_SOCKET;
            h->cmsg_type = SCM_RIGHTS;
            h->cmsg_len = CMSG_LEN(sizeof(int));
            std::memcpy(CMSG_DATA(h), &descriptor, sizeof(int));
        }
        if (::sendmsg(fd, &m, MSG_NOSIGNAL) != ssize_t(request.size())) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    // Everything the door sends on fd until it closes its end (the door's
    // caller is read meanwhile); false when it did not close in time.
    bool read_to_end(int fd, std::string& answer) {
        answer.clear();
        return door_->wait_until([&] {
            char buf[256];
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 0) <= 0) return false;
            ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n <= 0) return true;
            answer.append(buf, size_t(n));
            return false;
        });
    }

    size_t caller_mark() const { return door_->caller_bytes().size(); }
    std::string caller_since(size_t mark) const { return door_->caller_bytes().substr(mark); }
    std::string door_stderr(const std::string& name = "bbs") const {
        return e2e::read_file(scratch_.path() + "/" + name + ".err");
    }
    std::string socket_path() const { return watch_dir_ + "/node1.sock"; }

    watch_test::Scratch scratch_;
    std::string watch_dir_ = scratch_.path() + "/w";
    std::unique_ptr<DoorProcess> door_;
};

// Rows 0-22 and the cursor as the watcher sees them against what the caller
// was sent, character by character and in the characters' colours.
void expect_same_screen(const test::ScreenModel& seen, const test::ScreenModel& shown) {
    for (int r = 0; r < 23; ++r) {
        EXPECT_EQ(seen.row_text(r), shown.row_text(r)) << "row " << r << "\n" << dump(seen);
        for (int c = 0; c < 80; ++c) {
            if (seen.at(r, c).ch == U' ') continue;  // a blank's colour is the emulator's own
            ASSERT_EQ(seen.pc_attribute(r, c), shown.pc_attribute(r, c)) << r << "," << c;
        }
    }
    EXPECT_EQ(seen.row, shown.row);
    EXPECT_EQ(seen.col, shown.col);
}

TEST_F(Watching, TheWatcherSeesTheScreenTheCallerWasShown) {
    start_door();
    to_command_prompt();
    auto w = attach();
    // At once on attach: the whole screen, drawn before anything new came.
    expect_same_screen(w->screen(), caller_screen(door_->caller_bytes()));
    EXPECT_NE(w->screen().row_ascii(24).find("[End]=Keys"), std::string::npos);

    // Then as the door goes on, scrolling included (the help is longer than
    // the window).
    size_t mark = caller_mark();
    door_->send_caller("h\r");
    ASSERT_TRUE(door_->wait_caller("To Continue", 5000, mark));
    ASSERT_TRUE(until(*w, [&] { return row_of(w->screen(), "To Continue") >= 0; })) << dump(w->screen());
    // The door's screen is drawn when it pauses: wait for the cursor too.
    test::ScreenModel shown = caller_screen(door_->caller_bytes());
    until(*w, [&] { return w->screen().col == shown.col && w->screen().row == shown.row; });
    expect_same_screen(w->screen(), shown);
}

TEST_F(Watching, TheSysopKeysWorkFromTheWatchersTerminal) {
    start_door();
    to_command_prompt();
    auto w = attach();

    // The key page names the detach key in its blank start; the rest of
    // the page is the door's, byte for byte.
    w->send(k_end);
    ASSERT_TRUE(until(*w, [&] { return w->screen().row_ascii(23).find("[F5] = Dos Shell") != std::string::npos; }));
    {
        test::ScreenModel s = w->screen();
        const std::string first = "^]=Detach   [F5] = Dos Shell        [F8] = Twit            [F10] = Chat";
        EXPECT_EQ(s.row_ascii(23), first + std::string(80 - first.size(), ' '));
        const std::string second = "          [Home] = User Info      [CF10] = Answer Page      [??] = Time";
        EXPECT_EQ(s.row_ascii(24), second + std::string(80 - second.size(), ' '));
        EXPECT_EQ(s.pc_attribute(23, 0), 0x70);
    }
    w->send(k_home);
    ASSERT_TRUE(until(*w, [&] { return w->screen().row_ascii(23).find(k_status_start) == 0; }));
    EXPECT_EQ(door_->caller_bytes().find("Detach"), std::string::npos) << "the status line is the sysop's";

    // A time key changes the minutes of the next prompt.
    int before = prompt_minutes(plain(door_->caller_bytes()));
    ASSERT_EQ(before, 60);
    w->send(k_up);
    size_t mark = caller_mark();
    w->send("\r");
    ASSERT_TRUE(door_->wait_caller(k_prompt, 5000, mark));
    int after = prompt_minutes(plain(caller_since(mark)));
    EXPECT_TRUE(after == 65 || after == 64) << "60 then " << after;

    // Chat, both ways.
    mark = caller_mark();
    w->send(k_f10);
    ASSERT_TRUE(door_->wait_caller("Hi, This Is Jane\r\n\a", 5000, mark)) << plain(caller_since(mark));
    door_->send_caller("hello\r");
    ASSERT_TRUE(until(*w, [&] { return row_of(w->screen(), "hello") >= 0; })) << dump(w->screen());
    mark = caller_mark();
    w->send("Hi there\r");
    ASSERT_TRUE(door_->wait_caller("Hi there\r\n", 5000, mark)) << plain(caller_since(mark));
    EXPECT_NE(caller_since(mark).find("\x1b[0;1;32m"), std::string::npos) << "the sysop's colour";
    ASSERT_TRUE(until(*w, [&] { return row_of(w->screen(), "Hi there") == row_of(w->screen(), "hello") + 1; }))
        << dump(w->screen());
    mark = caller_mark();
    w->send("\x1b");
    ASSERT_TRUE(door_->wait_caller(k_prompt, 5000, mark)) << plain(caller_since(mark));
    EXPECT_TRUE(w->running());
}

TEST_F(Watching, DetachGivesTheTerminalBackAndAnotherWatcherGetsTheWholeScreen) {
    start_door();
    to_command_prompt();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "first watcher" : "second watcher");
        auto w = attach();
        expect_same_screen(w->screen(), caller_screen(door_->caller_bytes()));
        size_t mark = caller_mark();
        w->send(k_detach);
        EXPECT_EQ(w->wait_exit(), 0);
        test::ScreenModel after = w->screen();
        EXPECT_FALSE(after.alt_screen) << "the sysop's own screen is back";
        EXPECT_TRUE(after.cursor_visible);
        EXPECT_TRUE(after.autowrap);
        EXPECT_EQ(after.top, 0);
        EXPECT_EQ(after.bottom, 24);
        EXPECT_TRUE(watch_test::same_modes(w->modes(), w->modes_at_start())) << "the terminal's modes are back";
        EXPECT_NE(w->bytes().find("Roamnik: detached from node 1 (the sysop detached)"), std::string::npos)
            << w->bytes().substr(w->bytes().size() > 200 ? w->bytes().size() - 200 : 0);
        // The caller saw nothing of it, and the door plays on.
        EXPECT_EQ(caller_since(mark), "");
        door_->send_caller("h\r");
        ASSERT_TRUE(door_->wait_caller("To Continue", 5000, mark));
        door_->send_caller(" ");
        ASSERT_TRUE(door_->wait_caller(k_prompt, 5000, mark));
        EXPECT_EQ(plain(caller_since(mark)).find("Detach"), std::string::npos);
    }
}

TEST_F(Watching, AWatcherThatIsRefusedKeepsItsTerminalAsItWas) {
    start_door();
    to_command_prompt();
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int columns, rows;
        std::string says;
    };
    auto expect_refused = [&](const Case& c) {
        SCOPED_TRACE(c.name);
        WatcherProcess::Options o;
        o.args = c.args;
        o.watch_dir = watch_dir_;
        o.columns = c.columns;
        o.rows = c.rows;
        WatcherProcess w(o);
        EXPECT_EQ(w.wait_exit(), 1);
        EXPECT_NE(w.bytes().find(c.says + "\r\n"), std::string::npos) << w.bytes();
        EXPECT_TRUE(watch_test::same_modes(w.modes(), w.modes_at_start()));
        EXPECT_EQ(w.bytes().find("\x1b["), std::string::npos) << "nothing was drawn on it";
    };
    const Case unattached[] = {
        {"a small terminal", {"1"}, 70, 20,
         "Roamnik: node 1 refused: the terminal is 70x20; the sysop's screen needs at least 80x25"},
        {"a node that does not run", {"2"}, 80, 25,
         "Roamnik: node 2 is not running (no door listens on " + watch_dir_ + "/node2.sock)"},
        {"no node number", {"one"}, 80, 25,
         "Roamnik: usage: roamnik --watch [NODE], NODE being the node number of DOOR.SYS line 4"},
    };
    for (const Case& c : unattached) expect_refused(c);

    auto w = attach();
    expect_refused({"a second watcher", {"1"}, 80, 25, "Roamnik: node 1 refused: node 1 is being watched already"});
    // The first watcher is undisturbed.
    size_t mark = caller_mark();
    door_->send_caller("h\r");
    ASSERT_TRUE(door_->wait_caller("To Continue", 5000, mark));
    EXPECT_TRUE(until(*w, [&] { return row_of(w->screen(), "To Continue") >= 0; })) << dump(w->screen());
    w->send(k_detach);
    EXPECT_EQ(w->wait_exit(), 0);
}

TEST_F(Watching, TheListShowsEachRunningNodeWithItsCallerAndMinutes) {
    // A killed door's socket is no running node.
    ASSERT_EQ(::mkdir(watch_dir_.c_str(), 0700), 0);
    {
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strcpy(a.sun_path, (watch_dir_ + "/node7.sock").c_str());
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ::close(fd);
    }
    {
        auto list = watcher({});
        EXPECT_EQ(list->wait_exit(), 0);
        EXPECT_NE(list->bytes().find("No node is running (looked in " + watch_dir_ + ").\r\n"), std::string::npos)
            << list->bytes();
    }
    e2e::DropFile node3;
    node3.name = "THIRD CALLER";
    node3.minutes = 25;
    node3.node = 3;
    start_door();
    auto third = make_door("bbs3", {}, node3);
    ASSERT_TRUE(third->wait_caller("instructions?"));
    to_command_prompt();
    auto w = attach();
    auto list = watcher({});
    EXPECT_EQ(list->wait_exit(), 0);
    EXPECT_NE(list->bytes().find("Node  Minutes left  Caller\r\n"
                                 "   1            60  JOHN Q PUBLIC  (watched)\r\n"
                                 "   3            25  THIRD CALLER\r\n"),
              std::string::npos)
        << list->bytes();
    EXPECT_EQ(list->bytes().find("   7"), std::string::npos);
    w->send(k_detach);
    EXPECT_EQ(w->wait_exit(), 0);
}

// A client that is no `roamnik --watch`: the door answers each request in
// one line and plays on.
TEST_F(Watching, TheDoorAnswersEveryRequestInOneLine) {
    start_door();
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    struct Case {
        const char* name;
        std::string request;
        int descriptor;
        std::string answer;
    } cases[] = {
        {"status", "WATCH 2 STATUS\n", -1, "STATUS 1 60 0 JOHN Q PUBLIC\n"},
        {"another version", "WATCH 1 STATUS\n", -1, "REFUSED this door speaks watch protocol 2, not 1\n"},
        {"no request", "HELLO\n", -1, "REFUSED that is no watch request\n"},
        {"unknown request", "WATCH 2 DANCE\n", -1, "REFUSED unknown request DANCE\n"},
        {"no size", "WATCH 2 ATTACH\n", -1, "REFUSED the request to attach gave no terminal size\n"},
        {"too small", "WATCH 2 ATTACH 80 24\n", pipe_fds[1],
         "REFUSED the terminal is 80x24; the sysop's screen needs at least 80x25\n"},
        {"too long", std::string(300, 'x'), -1, "REFUSED the request is too long\n"},
        {"silent", "", -1, "REFUSED no request came\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int fd = connect_and_send(c.request, c.descriptor);
        ASSERT_GE(fd, 0);
        std::string answer;
        EXPECT_TRUE(read_to_end(fd, answer));
        EXPECT_EQ(answer, c.answer);
        ::close(fd);
    }
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    to_command_prompt();
    auto w = attach();
    w->send(k_detach);
    EXPECT_EQ(w->wait_exit(), 0);
}

// However the watcher goes, the door gives its terminal back as it was and
// plays on; a chat it had open ends as Esc ends it.
TEST_F(Watching, AWatcherThatGoesAwayEndsTheChatAndGetsItsTerminalBack) {
    struct Case {
        const char* name;
        std::function<void(WatcherProcess&)> leave;
        // The terminal itself is gone, or nobody is left to put it back: the
        // door never holds the watcher's terminal, so one killed outright
        // keeps the screen it had.
        bool terminal_left;
        int exit_code;
    } cases[] = {
        {"killed", [](WatcherProcess& w) { w.signal(SIGKILL); }, true, 128 + SIGKILL},
        {"terminated", [](WatcherProcess& w) { w.signal(SIGTERM); }, false, 0},
        {"hung up", [](WatcherProcess& w) { w.signal(SIGHUP); }, false, 0},
        {"terminal closed", [](WatcherProcess& w) { w.close_terminal(); }, true, -2},
    };
    start_door();
    to_command_prompt();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto w = attach();
        size_t mark = caller_mark();
        w->send(k_f10);
        ASSERT_TRUE(door_->wait_caller("Hi, This Is Jane\r\n\a", 5000, mark));
        ASSERT_TRUE(until(*w, [&] { return row_of(w->screen(), "Hi, This Is Jane") >= 0; }));
        mark = caller_mark();
        c.leave(*w);
        // The chat ends: its closing colour, then the prompt the chat came from.
        ASSERT_TRUE(door_->wait_caller(k_prompt, 5000, mark)) << plain(caller_since(mark));
        EXPECT_NE(caller_since(mark).find("\x1b[0;1;33m"), std::string::npos) << caller_since(mark);
        if (c.exit_code != -2) {
            EXPECT_EQ(w->wait_exit(), c.exit_code);
        } else {
            EXPECT_EQ(w->wait_exit(), 0) << "the door let go, which the watcher hears";
        }
        if (!c.terminal_left) {
            ASSERT_TRUE(until(*w, [&] { return !w->screen().alt_screen; })) << "the watcher put the screen back";
            EXPECT_TRUE(watch_test::same_modes(w->modes(), w->modes_at_start()));
        }
        // Nobody watches now: the list says so, and the door plays on with
        // its watchdogs (the prompt's inactivity check, say) in force again.
        auto list = watcher({});
        EXPECT_EQ(list->wait_exit(), 0);
        EXPECT_NE(list->bytes().find("JOHN Q PUBLIC\r\n"), std::string::npos) << list->bytes();
        EXPECT_EQ(list->bytes().find("(watched)"), std::string::npos) << list->bytes();
        mark = caller_mark();
        door_->send_caller("h\r");
        ASSERT_TRUE(door_->wait_caller("To Continue", 5000, mark));
        door_->send_caller(" ");
        ASSERT_TRUE(door_->wait_caller(k_prompt, 5000, mark));
    }
}

// A door that ends while watched gives the terminal back and says why.
TEST_F(Watching, TheDoorsEndComesBackToTheWatcherInOneLine) {
    struct Case {
        const char* name;
        std::function<void(DoorProcess&, WatcherProcess&)> end;
        int exit_code;
        const char* says;
    } cases[] = {
        {"the caller quits",
         [](DoorProcess& d, WatcherProcess&) {
             d.send_caller("Q\r");
             ASSERT_TRUE(d.wait_caller("play again"));
             d.send_caller("N\r");
             ASSERT_TRUE(d.wait_caller("scoreboard? ", 5000, d.caller_bytes().size() - 20));
             d.send_caller("N\r");
         },
         0, "Roamnik: node 1 ended: the caller quit (exit code 0)"},
        {"carrier lost", [](DoorProcess& d, WatcherProcess&) { d.hang_up_caller(); }, 157,
         "Roamnik: node 1 ended: carrier lost (exit code 157)"},
        {"the BBS ends it", [](DoorProcess& d, WatcherProcess&) { d.signal(SIGTERM); }, 157,
         "Roamnik: node 1 ended: ended by SIGTERM (exit code 157)"},
        {"the BBS says the caller hung up: SIGHUP, then the line closes",
         [](DoorProcess& d, WatcherProcess&) {
             d.signal(SIGHUP);
             d.wait_until([] { return false; }, 100);
             d.hang_up_caller();
         },
         157, "Roamnik: node 1 ended: carrier lost (exit code 157)"},
        {"a SIGHUP with the line still up", [](DoorProcess& d, WatcherProcess&) { d.signal(SIGHUP); }, 157,
         "Roamnik: node 1 ended: carrier lost (exit code 157)"},
        {"twit", [](DoorProcess&, WatcherProcess& w) { w.send("\x1b[19~"); }, 0, "Roamnik: node 1 ended: the sysop sent the caller back to the BBS (exit code 0)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start_door();
        to_command_prompt();
        auto w = attach();
        c.end(*door_, *w);
        EXPECT_EQ(door_->wait_exit(), c.exit_code);
        EXPECT_EQ(w->wait_exit(), 0);
        EXPECT_NE(w->bytes().find(std::string(c.says) + "\r\n"), std::string::npos)
            << w->bytes().substr(w->bytes().size() > 300 ? w->bytes().size() - 300 : 0);
        EXPECT_FALSE(w->screen().alt_screen);
        EXPECT_TRUE(watch_test::same_modes(w->modes(), w->modes_at_start()));
        struct stat st {};
        EXPECT_NE(::lstat(socket_path().c_str(), &st), 0) << "the socket is removed";
    }
}

// A door stuck outside its machine (waiting for the scoreboard's lock that
// another node holds) is ended from the signal path after a SIGTERM; the
// watcher still gets its terminal back and a line.
TEST_F(Watching, ADoorEndedFromTheSignalPathStillGivesTheTerminalBack) {
    // No wait of the door outlasts its own limits any more, so the signal
    // path is reached the way a fault reaches it: a signal of a fault ends
    // the door there, with no return to its own exit.
    start_door();
    to_command_prompt();
    auto w = attach();
    door_->signal(SIGSYS);
    EXPECT_EQ(door_->wait_exit(3000), 128 + SIGSYS);
    EXPECT_EQ(w->wait_exit(), 0);
    EXPECT_NE(w->bytes().find("Roamnik: node 1 ended: the door was stopped by a signal\r\n"), std::string::npos)
        << w->bytes().substr(w->bytes().size() > 300 ? w->bytes().size() - 300 : 0);
    EXPECT_FALSE(w->screen().alt_screen);
    EXPECT_TRUE(watch_test::same_modes(w->modes(), w->modes_at_start()));
    struct stat st {};
    EXPECT_NE(::lstat(socket_path().c_str(), &st), 0) << "the socket is removed";
}

TEST_F(Watching, AKilledDoorsTerminalIsPutBackByTheWatcher) {
    start_door();
    to_command_prompt();
    auto w = attach();
    door_->signal(SIGKILL);
    EXPECT_EQ(door_->wait_exit(), 128 + SIGKILL);
    EXPECT_EQ(w->wait_exit(), 1);
    EXPECT_NE(w->bytes().find("Roamnik: node 1 went away without a word"), std::string::npos);
    EXPECT_FALSE(w->screen().alt_screen);
    EXPECT_TRUE(watch_test::same_modes(w->modes(), w->modes_at_start()));

    // Its socket stays behind, stale: the node's next door replaces it.
    struct stat st {};
    ASSERT_EQ(::lstat(socket_path().c_str(), &st), 0);
    start_door();
    auto again = attach();
    again->send(k_detach);
    EXPECT_EQ(again->wait_exit(), 0);
}

// A watcher that gave up before the door answered (the door was busy) has
// its terminal back already: the door must not take it after all.
TEST_F(Watching, AWatcherThatGaveUpIsNotAttachedLater) {
    start_door();
    int master = -1, slave = -1;
    winsize ws{};
    ws.ws_col = 80;
    ws.ws_row = 25;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, &ws), 0);
    termios before{};
    ::tcgetattr(master, &before);
    door_->signal(SIGSTOP);
    int fd = connect_and_send("WATCH 2 ATTACH 80 25\n", slave);
    ASSERT_GE(fd, 0);
    ::close(fd);
    door_->signal(SIGCONT);
    // The door serves connections in order: once this one is answered, the
    // one before it has been dealt with.
    int status = connect_and_send("WATCH 2 STATUS\n", -1);
    ASSERT_GE(status, 0);
    std::string answer;
    EXPECT_TRUE(read_to_end(status, answer));
    EXPECT_EQ(answer, "STATUS 1 60 0 JOHN Q PUBLIC\n");
    ::close(status);
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    char buf[64];
    EXPECT_LE(::read(master, buf, sizeof buf), 0) << "nothing was drawn on the terminal";
    termios after{};
    ::tcgetattr(master, &after);
    EXPECT_TRUE(watch_test::same_modes(after, before));
    ::close(master);
    ::close(slave);
}

// A descriptor sent with the request (a terminal, as watchers once sent
// theirs) is never the door's to use: it sends its screen as cells on the
// socket, and the terminal is left as it was.
TEST_F(Watching, ADescriptorSentAlongIsNeverTaken) {
    start_door();
    to_command_prompt();
    int master = -1, slave = -1;
    winsize ws{};
    ws.ws_col = 80;
    ws.ws_row = 25;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, &ws), 0);
    termios before{};
    ::tcgetattr(slave, &before);
    int fd = connect_and_send("WATCH 2 ATTACH 80 25\n", slave);
    ASSERT_GE(fd, 0);
    std::string answer;
    host::WatchReader reader{std::string{host::k_watch_screen, host::k_watch_line}};
    host::CellGrid grid;
    auto status_row = [&] {
        std::string row;
        for (int c = 0; grid.rows > 23 && c < grid.columns; ++c) row += char(grid.at(23, c).ch);
        return row;
    };
    EXPECT_TRUE(door_->wait_until([&] {
        char buffer[4096];
        ssize_t n;
        while ((n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
            size_t start = 0;
            if (answer.find('\n') == std::string::npos) {
                const char* end = static_cast<const char*>(std::memchr(buffer, '\n', size_t(n)));
                start = end != nullptr ? size_t(end - buffer) + 1 : size_t(n);
                answer.append(buffer, start);
            }
            reader.feed(buffer + start, size_t(n) - start);
        }
        char type = 0;
        std::string payload, why;
        while (reader.next(type, payload)) {
            if (type == host::k_watch_screen) {
                EXPECT_TRUE(host::watch_apply_screen(payload, grid, why)) << why;
            }
        }
        return status_row().find("JOHN Q PUBLIC") != std::string::npos;
    }, 5000)) << answer;
    EXPECT_EQ(answer, "ATTACHED 1\n");
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    char buf[64];
    EXPECT_LE(::read(master, buf, sizeof buf), 0) << "nothing was drawn on the terminal";
    termios after{};
    ::tcgetattr(slave, &after);
    EXPECT_TRUE(watch_test::same_modes(after, before));
    ::close(fd);
    ::close(master);
    ::close(slave);
    // The door plays on, and takes the next watcher.
    auto w = attach();
    w->send(k_detach);
    EXPECT_EQ(w->wait_exit(), 0);
}

TEST_F(Watching, TheRunFolderAndTheSocketAreTheUsersAlone) {
    start_door();
    struct stat folder {}, sock {};
    ASSERT_EQ(::lstat(watch_dir_.c_str(), &folder), 0);
    EXPECT_TRUE(S_ISDIR(folder.st_mode));
    EXPECT_EQ(folder.st_mode & 07777, 0700u);
    EXPECT_EQ(folder.st_uid, ::geteuid());
    ASSERT_EQ(::lstat(socket_path().c_str(), &sock), 0);
    EXPECT_TRUE(S_ISSOCK(sock.st_mode));
    EXPECT_EQ(sock.st_mode & 07777, 0600u);
    EXPECT_EQ(door_stderr(), "") << "a watchable door says nothing";
}

TEST_F(Watching, AStaleSocketIsReplacedAndANodesNewestDoorTakesItOver) {
    // What a killed door leaves: a socket file nobody listens on.
    ASSERT_EQ(::mkdir(watch_dir_.c_str(), 0700), 0);
    {
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strcpy(a.sun_path, socket_path().c_str());
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ::close(fd);
    }
    start_door();
    EXPECT_EQ(door_stderr(), "");

    // A second door of the same node (the first one's caller gone, say,
    // and the BBS never told it) is the one watched from now: a watcher of
    // the first gets its terminal back.
    auto old = attach();
    e2e::DropFile other;
    other.name = "SECOND CALLER";
    auto second = make_door("bbs2", {}, other);
    ASSERT_TRUE(second->wait_caller("instructions?"));
    EXPECT_EQ(door_stderr("bbs2"), "");
    const std::string says =
        "Roamnik: node 1: a newer door of node 1 took the node over for watching; this one plays on unwatched\n";
    EXPECT_TRUE(door_->wait_until([&] { return door_stderr() == says; })) << door_stderr();
    EXPECT_TRUE(until(*old, [&] { return !old->running(); }));
    old->take();
    EXPECT_NE(old->bytes().find("detached from node 1 (a newer door of node 1 took the node over)"), std::string::npos)
        << old->bytes();
    auto list = watcher({});
    EXPECT_EQ(list->wait_exit(), 0);
    EXPECT_NE(list->bytes().find("SECOND CALLER"), std::string::npos) << list->bytes();
    EXPECT_EQ(list->bytes().find("JOHN Q PUBLIC"), std::string::npos) << list->bytes();
    auto w = watcher();
    ASSERT_TRUE(second->wait_until([&] {
        w->take();
        return w->screen().row_ascii(23).find("SECOND CALLER") != std::string::npos;
    })) << dump(w->screen());
    w->send(k_detach);
    EXPECT_EQ(w->wait_exit(), 0);

    // The first plays on unwatched, having said so once, in its log too.
    to_command_prompt();
    EXPECT_EQ(door_stderr(), says);
    std::string log = e2e::read_file(scratch_.path() + "/bbs/ROAMNIK.LOG");
    const std::string logged = " node 1 watch taken over by a newer door of the node; playing on unwatched\n";
    EXPECT_NE(log.find(logged), std::string::npos) << log;
    EXPECT_EQ(log.find(logged), log.rfind(logged)) << log;
    second->signal(SIGTERM);
    EXPECT_EQ(second->wait_exit(), 157);
}

// A door that cannot be watched says why, once, and plays as always; a note
// never goes to the caller, even where standard error is the caller's line.
TEST_F(Watching, ADoorThatCannotBeWatchedSaysWhyAndPlays) {
    const std::string long_dir = scratch_.path() + "/" + std::string(110, 'd');
    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::vector<std::string> env;
        std::string says;  // empty: nothing
    } cases[] = {
        {"a path too long for a socket", [] {}, {"ROAMNIK_WATCH_DIR=" + long_dir},
         "Roamnik: node 1 cannot be watched: the socket's path " + long_dir +
             "/node1.sock is longer than 107 bytes\n"},
        {"a folder open to others", [&] { ::mkdir(watch_dir_.c_str(), 0755), ::chmod(watch_dir_.c_str(), 0755); }, {},
         "Roamnik: node 1 cannot be watched: " + watch_dir_ + " is open to other users (mode 0755; it must be 0700)\n"},
        {"no socket in the way", [&] {
             ::mkdir(watch_dir_.c_str(), 0700);
             e2e::write_file(socket_path(), "not a socket");
         }, {},
         "Roamnik: node 1 cannot be watched: " + socket_path() + " is in the way (it is no socket)\n"},
        {"watching off", [] {}, {"ROAMNIK_WATCH_DIR=none"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        std::filesystem::remove_all(watch_dir_, ignored);
        c.prepare();
        for (bool to_caller : {false, true}) {
            auto door = make_door(to_caller ? "bbs_err" : "bbs", c.env, {}, to_caller);
            ASSERT_TRUE(door->wait_caller("instructions?"));
            door->send_caller("n\r");
            ASSERT_TRUE(door->wait_caller("scoreboard? "));
            if (to_caller) {
                EXPECT_EQ(door->caller_bytes().find("cannot be watched"), std::string::npos) << door->caller_bytes();
            } else {
                EXPECT_EQ(door_stderr(), c.says);
                ::unlink((scratch_.path() + "/bbs.err").c_str());
            }
            door->signal(SIGTERM);
            EXPECT_EQ(door->wait_exit(), 157);
        }
        if (c.env.size() == 1 && c.env[0] == "ROAMNIK_WATCH_DIR=none") {
            struct stat st {};
            EXPECT_NE(::lstat(watch_dir_.c_str(), &st), 0) << "no folder is made";
        }
    }
}

// Only the door's own user or root may watch it, whatever the files let
// through. Needs root, to be another user with the power to pass the
// folder's modes.
TEST_F(Watching, AWatcherOfAnotherUserIsRefusedAndLogged) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    struct passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr) GTEST_SKIP() << "no user nobody";
    uid_t uid = nobody->pw_uid;
    gid_t gid = nobody->pw_gid;
    // The scratch folder may be passed through, so the run folder's own
    // modes are what keeps others out.
    ::chmod(scratch_.path().c_str(), 0711);
    start_door();

    // As nobody: connect and ask, once with the power to pass the folder's
    // modes (so the door itself must refuse), once without.
    auto ask_as_nobody = [&](bool pass_modes, std::string& answer) -> int {
        int pipe_fds[2];
        if (::pipe(pipe_fds) != 0) return -1;
        pid_t pid = ::fork();
        if (pid == 0) {
            ::close(pipe_fds[0]);
            ::setgroups(0, nullptr);
            ::prctl(PR_SET_KEEPCAPS, 1);
            if (::setgid(gid) != 0 || ::setuid(uid) != 0) _exit(2);
            __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
            __user_cap_data_struct data[2] = {};
            if (pass_modes) {
                data[0].effective = data[0].permitted = 1u << CAP_DAC_OVERRIDE;
                if (::syscall(SYS_capset, &header, data) != 0) _exit(3);
            }
            int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un a{};
            a.sun_family = AF_UNIX;
            std::strcpy(a.sun_path, socket_path().c_str());
            if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
                std::string text = std::strerror(errno);
                (void)!::write(pipe_fds[1], text.data(), text.size());
                _exit(4);
            }
            const char hello[] = "WATCH 2 STATUS\n";
            (void)!::send(fd, hello, sizeof hello - 1, MSG_NOSIGNAL);
            char buf[256];
            ssize_t n;
            while ((n = ::read(fd, buf, sizeof buf)) > 0) (void)!::write(pipe_fds[1], buf, size_t(n));
            _exit(0);
        }
        ::close(pipe_fds[1]);
        answer.clear();
        // The door answers at its next pause; keep its caller read meanwhile.
        door_->wait_until([&] {
            char buf[256];
            pollfd p{pipe_fds[0], POLLIN, 0};
            if (::poll(&p, 1, 0) <= 0) return false;
            ssize_t n = ::read(pipe_fds[0], buf, sizeof buf);
            if (n <= 0) return true;
            answer.append(buf, size_t(n));
            return false;
        }, 5000);
        ::close(pipe_fds[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    };
    std::string answer;
    ASSERT_EQ(ask_as_nobody(true, answer), 0) << answer;
    EXPECT_EQ(answer, "REFUSED this door belongs to another user\n");
    std::string log = door_stderr();
    EXPECT_EQ(log.rfind("Roamnik: node 1: refused a watcher of another user (uid " + std::to_string(uid) + ", pid ", 0),
              0u) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;

    EXPECT_EQ(ask_as_nobody(false, answer), 4);
    EXPECT_EQ(answer, std::strerror(EACCES)) << "the folder's modes keep nobody out first";

    // roamnik --watch as nobody, pointed at the door's folder, keeps its
    // terminal: the folder is not its user's.
    WatcherProcess::Options o;
    o.watch_dir = watch_dir_;
    o.uid = uid;
    o.gid = gid;
    WatcherProcess w(o);
    int code = w.wait_exit();
    if (code == 121 || code == 126) GTEST_SKIP() << "nobody may not run the built door here";
    EXPECT_EQ(code, 1);
    EXPECT_NE(w.bytes().find("Roamnik: " + watch_dir_ + " belongs to another user"), std::string::npos) << w.bytes();
    EXPECT_TRUE(watch_test::same_modes(w.modes(), w.modes_at_start()));

    // And the door's own watcher is unaffected.
    to_command_prompt();
    auto mine = attach();
    mine->send(k_detach);
    EXPECT_EQ(mine->wait_exit(), 0);
}

}  // namespace

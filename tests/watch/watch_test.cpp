// Watching a node end to end: the built door started as a Linux BBS starts
// a remote door (the caller on a socketpair, no console), and `roamnik
// --watch` on a pty of its own handing that terminal to it.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "door_process.h"
#include "host/cp437.h"
#include "host/screen_model.h"
#include "watcher_process.h"

namespace {

using e2e::DoorProcess;
using watch_test::WatcherProcess;

constexpr const char* k_f5 = "\x1b[15~";
constexpr const char* k_f10 = "\x1b[21~";
constexpr const char* k_home = "\x1b[H";
constexpr const char* k_end = "\x1b[F";
constexpr const char* k_up = "\x1b[A";
constexpr const char* k_detach = "\x1d";
constexpr const char* k_prompt = "What Do You Want To Do : ";
constexpr const char* k_status_start = " 1 (38400) JOHN Q PUBLIC";

// The caller's bytes without their escape sequences.
[[maybe_unused]] std::string plain(const std::string& bytes) {
    std::string out;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != '\x1b') {
            out += bytes[i];
            continue;
        }
        if (i + 1 < bytes.size() && bytes[i + 1] == '[') {
            i += 2;
            while (i < bytes.size() && !(bytes[i] >= 0x40 && bytes[i] <= 0x7E)) ++i;
        }
    }
    return out;
}

[[maybe_unused]] int prompt_minutes(const std::string& text) {
    size_t at = text.rfind(" mins] What Do You Want To Do");
    if (at == std::string::npos) return -1;
    size_t open = text.rfind('[', at);
    if (open == std::string::npos) return -1;
    return std::atoi(text.c_str() + open + 1);
}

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
    void start_door(const std::vector<std::string>& env = {}, const e2e::DropFile& drop = {}) {
        bbs_ = scratch_.path() + "/bbs";
        ::mkdir(bbs_.c_str(), 0755);
        watch_dir_ = scratch_.path() + "/w";
        e2e::write_file(bbs_ + "/ROAMNIK.CNF", e2e::config_text(bbs_));
        e2e::write_file(bbs_ + "/DOOR.SYS", drop.text());
        DoorProcess::Options o;
        o.env = {"ROAMNIK_WATCH_DIR=" + watch_dir_};
        for (const std::string& e : env) o.env.push_back(e);
        o.stderr_path = scratch_.path() + "/door.err";
        door_ = std::make_unique<DoorProcess>(bbs_, o);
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

    size_t caller_mark() const { return door_->caller_bytes().size(); }
    std::string caller_since(size_t mark) const { return door_->caller_bytes().substr(mark); }
    std::string door_stderr() const { return e2e::read_file(scratch_.path() + "/door.err"); }
    std::string socket_path() const { return watch_dir_ + "/node1.sock"; }

    watch_test::Scratch scratch_;
    std::string bbs_, watch_dir_;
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

TEST_F(Watching, ASecondWatcherIsRefusedAndTheListShowsTheNode) {
    start_door();
    to_command_prompt();
    {
        auto list = watcher({});
        EXPECT_EQ(list->wait_exit(), 0);
        EXPECT_NE(list->bytes().find("Node  Minutes left  Caller"), std::string::npos) << list->bytes();
        EXPECT_NE(list->bytes().find("   1            60  JOHN Q PUBLIC\r\n"), std::string::npos) << list->bytes();
    }
    auto w = attach();
    {
        auto second = watcher();
        EXPECT_EQ(second->wait_exit(), 1);
        EXPECT_NE(second->bytes().find("Roamnik: node 1 refused: node 1 is being watched already"), std::string::npos)
            << second->bytes();
        EXPECT_TRUE(watch_test::same_modes(second->modes(), second->modes_at_start()));
        EXPECT_EQ(second->bytes().find("\x1b[?1049h"), std::string::npos) << "nothing was drawn on it";
    }
    {
        auto list = watcher({});
        EXPECT_EQ(list->wait_exit(), 0);
        EXPECT_NE(list->bytes().find("   1            60  JOHN Q PUBLIC  (watched)"), std::string::npos)
            << list->bytes();
    }
    // The first watcher is undisturbed.
    size_t mark = caller_mark();
    door_->send_caller("h\r");
    ASSERT_TRUE(door_->wait_caller("To Continue", 5000, mark));
    EXPECT_TRUE(until(*w, [&] { return row_of(w->screen(), "To Continue") >= 0; })) << dump(w->screen());
    w->send(k_detach);
    EXPECT_EQ(w->wait_exit(), 0);
}

// However the watcher goes, the door gives its terminal back as it was and
// plays on; a chat it had open ends as Esc ends it.
TEST_F(Watching, AWatcherThatGoesAwayEndsTheChatAndGetsItsTerminalBack) {
    struct Case {
        const char* name;
        std::function<void(WatcherProcess&)> leave;
        bool terminal_left;  // the terminal itself is gone
        int exit_code;
    } cases[] = {
        {"killed", [](WatcherProcess& w) { w.signal(SIGKILL); }, false, 128 + SIGKILL},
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
            ASSERT_TRUE(until(*w, [&] { return !w->screen().alt_screen; })) << "the door put the screen back";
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

TEST_F(Watching, TheDoorWaitsForTheSysopsShellBeforeLettingGo) {
    start_door({"COMSPEC=/bin/sh", "PS1=shell$ "});
    to_command_prompt();
    auto w = attach();
    size_t mark = caller_mark();
    w->send(k_f5);
    ASSERT_TRUE(door_->wait_caller(" Has Exited To Dos, Please Wait ...\r\n\a", 5000, mark));
    ASSERT_TRUE(until(*w, [&] { return w->bytes().find("shell$ ") != std::string::npos; }));
    w->send("echo in-'shell'\r");
    ASSERT_TRUE(until(*w, [&] { return row_of(w->screen(), "in-shell") >= 0; })) << dump(w->screen());
    EXPECT_LE(row_of(w->screen(), "in-shell"), 22) << "above the status line";

    // Asked for its terminal back, the watcher waits: the shell has it.
    w->signal(SIGTERM);
    size_t seen = w->bytes().size();
    w->send("echo still-'here'\r");
    ASSERT_TRUE(until(*w, [&] { return w->bytes().find("still-here", seen) != std::string::npos; }));
    EXPECT_TRUE(w->running());
    w->send("exit\r");
    ASSERT_TRUE(door_->wait_caller("I'm Back!\r\n\a", 5000, mark)) << plain(caller_since(mark));
    EXPECT_EQ(w->wait_exit(), 0);
    EXPECT_NE(w->bytes().find("Roamnik: detached from node 1 (the watcher left)"), std::string::npos);
    EXPECT_FALSE(w->screen().alt_screen);
    EXPECT_TRUE(watch_test::same_modes(w->modes(), w->modes_at_start()));
    ASSERT_TRUE(door_->wait_caller(k_prompt, 5000, mark));
}

// A door that ends while watched gives the terminal back and says why.
TEST_F(Watching, TheDoorsEndComesBackToTheWatcherInOneLine) {
    struct Case {
        const char* name;
        std::function<void(DoorProcess&)> end;
        int exit_code;
        const char* says;
    } cases[] = {
        {"the caller quits",
         [](DoorProcess& d) {
             d.send_caller("Q\r");
             ASSERT_TRUE(d.wait_caller("play again"));
             d.send_caller("N\r");
             ASSERT_TRUE(d.wait_caller("scoreboard? ", 5000, d.caller_bytes().size() - 20));
             d.send_caller("N\r");
         },
         0, "Roamnik: node 1 ended: the caller left the door (exit code 0)"},
        {"carrier lost", [](DoorProcess& d) { d.hang_up_caller(); }, 157,
         "Roamnik: node 1 ended: carrier lost (exit code 157)"},
        {"the BBS ends it", [](DoorProcess& d) { d.signal(SIGTERM); }, 157,
         "Roamnik: node 1 ended: carrier lost (exit code 157)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start_door();
        to_command_prompt();
        auto w = attach();
        c.end(*door_);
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

}  // namespace

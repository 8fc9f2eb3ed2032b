// The sysop's console against the built door: the caller on a socketpair,
// the sysop's terminal on a pty whose bytes feed a small terminal model.
// The sysop keys arrive as the terminal sequences a real terminal sends.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "door_process.h"
#include "host/screen_model.h"

namespace {

using e2e::DoorProcess;
using e2e::plain;
using e2e::prompt_minutes;

// Terminal sequences of the sysop's keys (xterm).
constexpr const char* k_f5 = "\x1b[15~";
constexpr const char* k_f8 = "\x1b[19~";
constexpr const char* k_f10 = "\x1b[21~";
constexpr const char* k_home = "\x1b[H";
constexpr const char* k_end = "\x1b[F";
constexpr const char* k_up = "\x1b[A";
constexpr const char* k_down = "\x1b[B";
constexpr const char* k_page_down = "\x1b[6~";

constexpr const char* k_prompt = "What Do You Want To Do : ";
constexpr const char* k_password = "swordfish";  // DOOR.SYS line 14 of the harness

class SysopConsole : public testing::Test {
protected:
    void start(const std::string& name, const std::vector<std::string>& env = {}) {
        dir_ = e2e::make_folder(name);
        e2e::write_file(dir_ + "/ROAMNIK.CNF", e2e::config_text(dir_));
        e2e::write_file(dir_ + "/DOOR.SYS", e2e::DropFile{}.text());
        DoorProcess::Options o;
        o.console = true;
        o.env = env;
        door_ = std::make_unique<DoorProcess>(dir_, o);
    }

    // No to the instructions and to the scoreboard; the first command prompt.
    void to_command_prompt() {
        ASSERT_TRUE(door_->wait_caller("instructions?"));
        door_->send_caller("n\r");
        ASSERT_TRUE(door_->wait_caller("scoreboard? "));
        size_t mark = door_->caller_bytes().size();
        door_->send_caller("N\r");
        ASSERT_TRUE(door_->wait_caller(k_prompt, 5000, mark));
        // The console has drawn the prompt and the status line too.
        ASSERT_TRUE(wait_screen([](const test::ScreenModel& s) {
            return row_of(s, "What Do You Want To Do", 0, 22) >= 0 &&
                   s.row_ascii(24).find("[End]=Keys") != std::string::npos;
        }));
    }

    test::ScreenModel screen() const {
        test::ScreenModel s;
        s.feed(door_->console_bytes());
        return s;
    }

    bool wait_screen(const std::function<bool(const test::ScreenModel&)>& pred, int timeout_ms = 5000) {
        return door_->wait_until([&] { return pred(screen()); }, timeout_ms);
    }

    // The first row from first to last (counted from 0) that holds text, or -1.
    static int row_of(const test::ScreenModel& s, const std::string& text, int first, int last) {
        for (int r = first; r <= last; ++r)
            if (s.row_ascii(r).find(text) != std::string::npos) return r;
        return -1;
    }

    std::string caller_since(size_t mark) const { return door_->caller_bytes().substr(mark); }
    size_t caller_mark() const { return door_->caller_bytes().size(); }

    // A command from the caller (or the sysop's keyboard) still works: H
    // shows the help, a key after its pause brings the prompt back.
    void expect_door_goes_on(bool from_console = false) {
        auto send = [&](const std::string& s) {
            if (from_console)
                door_->send_console(s);
            else
                door_->send_caller(s);
        };
        size_t mark = caller_mark();
        send("h\r");
        ASSERT_TRUE(door_->wait_caller("Attack with your foot", 5000, mark)) << plain(caller_since(mark));
        // Keys typed before the pause is shown do not answer it.
        ASSERT_TRUE(door_->wait_caller("To Continue", 5000, mark));
        mark = caller_mark();
        send(" ");
        EXPECT_TRUE(door_->wait_caller(k_prompt, 5000, mark)) << plain(caller_since(mark));
        EXPECT_FALSE(door_->exited());
    }

    std::string dir_;
    std::unique_ptr<DoorProcess> door_;
};

TEST_F(SysopConsole, ChatShowsBothSidesOnBothScreensAndEscEndsIt) {
    start("sysop_chat");
    to_command_prompt();
    size_t mark = caller_mark();
    door_->send_console(k_f10);
    ASSERT_TRUE(door_->wait_caller("Hi, This Is ", 5000, mark));
    // The sysop's first name from DOOR.SYS line 35, a line end and a bell.
    ASSERT_TRUE(door_->wait_caller("Hi, This Is Jane\r\n\a", 5000, mark)) << caller_since(mark);
    EXPECT_TRUE(wait_screen([](const test::ScreenModel& s) { return row_of(s, "Hi, This Is Jane", 0, 22) >= 0; }));

    // The caller types: echoed in bright white, Enter is a line break on both
    // screens.
    mark = caller_mark();
    door_->send_caller("hello\r");
    ASSERT_TRUE(door_->wait_caller("hello\r\n", 5000, mark)) << caller_since(mark);
    EXPECT_NE(caller_since(mark).find("\x1b[0;1;37mhello"), std::string::npos);
    int hello_row = -1;
    ASSERT_TRUE(wait_screen([&](const test::ScreenModel& s) {
        hello_row = row_of(s, "hello", 0, 22);
        return hello_row >= 0;
    }));

    // The sysop types: letters keep their case in chat, and the text goes to
    // the caller in bright green, on the line below the caller's.
    mark = caller_mark();
    door_->send_console("Hi there\r");
    ASSERT_TRUE(door_->wait_caller("Hi there\r\n", 5000, mark)) << caller_since(mark);
    EXPECT_NE(caller_since(mark).find("\x1b[0;1;32m"), std::string::npos) << "the sysop's colour";
    ASSERT_TRUE(wait_screen([&](const test::ScreenModel& s) { return row_of(s, "Hi there", 0, 22) >= 0; }));
    {
        test::ScreenModel s = screen();
        int sysop_row = row_of(s, "Hi there", 0, 22);
        hello_row = row_of(s, "hello", 0, 22);
        EXPECT_EQ(sysop_row, hello_row + 1) << "hello on row " << hello_row << ", the sysop's text on row " << sysop_row;
        ASSERT_GE(sysop_row, 0);
        EXPECT_EQ(s.row_ascii(sysop_row).substr(0, 8), "Hi there");
    }

    // Esc from the sysop ends the chat; the waiting command prompt comes back.
    mark = caller_mark();
    door_->send_console("\x1b");
    ASSERT_TRUE(door_->wait_caller(k_prompt, 5000, mark)) << plain(caller_since(mark));
    expect_door_goes_on();
}

TEST_F(SysopConsole, TwitSendsTheCallerBackInBrightRedWithABell) {
    start("sysop_twit");
    to_command_prompt();
    size_t mark = caller_mark();
    door_->send_console(k_f8);
    EXPECT_EQ(door_->wait_exit(), 0);
    std::string got = caller_since(mark);
    EXPECT_NE(got.find("\x1b[0;1;31mReturning You To The BBS\r\n\a"), std::string::npos) << got;
    EXPECT_NE(got.find("Returning to Test BBS."), std::string::npos) << "the usual farewell follows";
}

TEST_F(SysopConsole, TimeKeysChangeTheMinutesOfTheNextPrompt) {
    start("sysop_time");
    to_command_prompt();
    struct Case {
        const char* name;
        std::string keys;
        int delta;
    } cases[] = {
        {"Up", k_up, 5},
        {"Down", k_down, -5},
        {"Up twice", std::string(k_up) + k_up, 10},
        {"Down three times", std::string(k_down) + k_down + k_down, -15},
    };
    int before = prompt_minutes(plain(door_->caller_bytes()));
    ASSERT_EQ(before, 60) << "a 60-minute caller, just started";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        door_->send_console(c.keys);
        // The time keys show nothing; an empty command redraws the prompt. The
        // keys are decoded before the Enter that follows them on the pty.
        size_t mark = caller_mark();
        door_->send_console("\r");
        ASSERT_TRUE(door_->wait_caller(k_prompt, 5000, mark));
        int after = prompt_minutes(plain(caller_since(mark)));
        // The door started seconds ago, so no whole minute has gone by; a
        // minute boundary would show as one less.
        EXPECT_TRUE(after == before + c.delta || after == before + c.delta - 1)
            << before << " then " << after;
        before = after;
    }
}

TEST_F(SysopConsole, StatusPagesShowKeysAndDetailsWithTheMaskedPassword) {
    start("sysop_pages");
    to_command_prompt();
    size_t mark = caller_mark();

    door_->send_console(k_end);
    ASSERT_TRUE(wait_screen([](const test::ScreenModel& s) {
        return s.row_ascii(23).find("[F5] = Dos Shell") != std::string::npos;
    })) << screen().row_ascii(23);
    {
        test::ScreenModel s = screen();
        const std::string keys = "            [F5] = Dos Shell        [F8] = Twit            [F10] = Chat";
        EXPECT_EQ(s.row_ascii(23), keys + std::string(80 - keys.size(), ' '));
        EXPECT_NE(s.row_ascii(24).find("[Home] = User Info      [CF10] = Answer Page"), std::string::npos);
        EXPECT_EQ(s.pc_attribute(23, 0), 0x70) << "black on light grey";
    }

    door_->send_console(k_page_down);
    ASSERT_TRUE(wait_screen([](const test::ScreenModel& s) {
        return s.row_ascii(24).find(" Pwrd : ") == 0;
    })) << screen().row_ascii(24);
    {
        test::ScreenModel s = screen();
        EXPECT_EQ(s.row_ascii(23).substr(0, 52),
                  " Springfield, IL" + std::string(14, ' ') + "   Home : 217-555-0123");
        EXPECT_NE(s.row_ascii(23).find("Bus : 217-555-0456"), std::string::npos);
        EXPECT_EQ(s.row_ascii(24).substr(0, 25), " Pwrd : " + std::string(9, '*') + "        ");
        EXPECT_NE(s.row_ascii(24).find("Subscription : 12/31/27"), std::string::npos);
        EXPECT_NE(s.row_ascii(24).find("Page : 24"), std::string::npos);
    }

    door_->send_console(k_home);
    ASSERT_TRUE(wait_screen([](const test::ScreenModel& s) {
        return s.row_ascii(24).find("[End]=Keys") != std::string::npos;
    })) << screen().row_ascii(24);
    {
        test::ScreenModel s = screen();
        EXPECT_EQ(s.row_ascii(23).substr(0, 24), " 1 (38400) JOHN Q PUBLIC");
        EXPECT_EQ(s.pc_attribute(23, 76), 0xF0) << "the clock's colon blinks";
    }

    // The pages are the sysop's: nothing of them reaches the caller, and the
    // input the caller was typing goes on.
    door_->send_caller("H\r");
    ASSERT_TRUE(door_->wait_caller("Attack with your foot", 5000, mark));
    EXPECT_EQ(caller_since(mark).rfind("H\r\n", 0), 0u)
        << "the caller gets the echo first, nothing before it: " << testing::PrintToString(caller_since(mark).substr(0, 20));
    std::string got = plain(caller_since(mark));
    EXPECT_EQ(got.find("Dos Shell"), std::string::npos);
    EXPECT_EQ(got.find("Pwrd"), std::string::npos);
    EXPECT_EQ(door_->console_bytes().find(k_password), std::string::npos)
        << "the password never reaches the sysop's screen in the clear";
    EXPECT_EQ(door_->caller_bytes().find(k_password), std::string::npos);
}

TEST_F(SysopConsole, DosShellRunsAboveTheStatusLineAndTheDoorComesBack) {
    start("sysop_shell", {"COMSPEC=/bin/sh", "PS1=shell$ "});
    to_command_prompt();
    test::ScreenModel before = screen();
    size_t mark = caller_mark();
    door_->send_console(k_f5);
    ASSERT_TRUE(door_->wait_caller(" Has Exited To Dos, Please Wait ...\r\n\a", 5000, mark))
        << caller_since(mark);
    EXPECT_NE(caller_since(mark).find("Jane Has Exited To Dos, Please Wait ..."), std::string::npos);
    ASSERT_TRUE(door_->wait_console("shell$", 5000)) << "the shell's prompt";

    // More lines than the window holds, so the shell scrolls; the quotes keep
    // the typed command itself from reading as the marker.
    door_->send_console("seq 1 30; echo marker-'text'\r");
    int marker_row = -1;
    ASSERT_TRUE(wait_screen([&](const test::ScreenModel& s) {
        marker_row = row_of(s, "marker-text", 0, 24);
        return marker_row >= 0;
    })) << testing::PrintToString(door_->console_bytes());
    {
        test::ScreenModel s = screen();
        EXPECT_GE(marker_row, 0);
        EXPECT_LE(marker_row, 22) << "the shell's output stays in rows 1 to 23";
        // The status rows are as the door drew them (the clock aside).
        EXPECT_EQ(s.row_ascii(23).substr(0, 70), before.row_ascii(23).substr(0, 70));
        EXPECT_EQ(s.row_ascii(24), before.row_ascii(24));
        EXPECT_NE(s.row_ascii(24).find("[End]=Keys"), std::string::npos);
    }
    // Nothing of the shell reaches the caller.
    EXPECT_EQ(caller_since(mark).find("marker"), std::string::npos);

    // Ctrl-C in the shell stops its program, not the door.
    // The echo comes from the job once it holds the terminal, so Ctrl-C then
    // goes to the job rather than to a shell still starting it.
    door_->send_console("(echo sleep-'started'; sleep 30)\r");
    ASSERT_TRUE(wait_screen([](const test::ScreenModel& s) { return row_of(s, "sleep-started", 0, 22) >= 0; }));
    door_->send_console("\x03");
    // The terminal drops input still queued when Ctrl-C comes, so the next
    // line waits for the shell's fresh prompt below the job's line.
    ASSERT_TRUE(wait_screen([](const test::ScreenModel& s) {
        int job = row_of(s, "sleep-started", 0, 22);
        return job >= 0 && row_of(s, "shell$", job + 1, 22) >= 0;
    }));
    door_->send_console("echo after-'interrupt'\r");
    ASSERT_TRUE(wait_screen([](const test::ScreenModel& s) { return row_of(s, "after-interrupt", 0, 22) >= 0; }));

    mark = caller_mark();
    door_->send_console("exit\r");
    ASSERT_TRUE(door_->wait_caller("I'm Back!\r\n\a", 10000, mark)) << caller_since(mark);
    ASSERT_TRUE(door_->wait_caller(k_prompt, 5000, mark));
    // The console is the door's again: page 0 is back, and its keys work.
    ASSERT_TRUE(wait_screen([](const test::ScreenModel& s) {
        return s.row_ascii(23).substr(0, 24) == " 1 (38400) JOHN Q PUBLIC" &&
               s.row_ascii(24).find("[End]=Keys") != std::string::npos &&
               row_of(s, "marker-text", 0, 22) < 0;
    })) << screen().row_ascii(23);
    expect_door_goes_on(true);
    expect_door_goes_on();
}

TEST_F(SysopConsole, CallerSendingSysopKeySequencesGetsOnlyTheInvalidCommandAnswer) {
    start("sysop_caller_keys");
    to_command_prompt();
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"F5", k_f5},
        {"F8", k_f8},
        {"F10", k_f10},
        {"End", k_end},
        {"Up", k_up},
        {"BIOS F5 key word", std::string("\0\x3f", 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        size_t mark = caller_mark();
        door_->send_caller(c.bytes + "\r");
        ASSERT_TRUE(door_->wait_caller("is not a valid command", 5000, mark)) << plain(caller_since(mark));
        ASSERT_TRUE(door_->wait_caller(k_prompt, 5000, mark));
        std::string got = plain(caller_since(mark));
        EXPECT_EQ(got.find("Has Exited To Dos"), std::string::npos);
        EXPECT_EQ(got.find("Returning You To The BBS"), std::string::npos);
        EXPECT_EQ(got.find("Hi, This Is"), std::string::npos);
        EXPECT_EQ(prompt_minutes(got), 60) << "no time was given";
    }
    EXPECT_EQ(screen().row_ascii(23).substr(0, 24), " 1 (38400) JOHN Q PUBLIC") << "status page 0 stays";
    expect_door_goes_on();
}

TEST_F(SysopConsole, CtrlCAtTheConsoleAndInterruptSignalDoNotEndTheDoor) {
    start("sysop_break");
    to_command_prompt();
    door_->send_console("\x03");
    door_->signal(SIGINT);
    // Ctrl-C is no character a prompt takes: the command typed after it is
    // the one the door answers.
    door_->send_console("\x03");
    expect_door_goes_on(true);
    door_->signal(SIGINT);
    expect_door_goes_on();
    door_->send_caller("Q\r");
    ASSERT_TRUE(door_->wait_caller("play again"));
    door_->send_caller("N\r");
    size_t mark = caller_mark();
    ASSERT_TRUE(door_->wait_caller("scoreboard? ", 5000, mark));
    door_->send_caller("N\r");
    EXPECT_EQ(door_->wait_exit(), 0) << "the door ends only by its own way out";
}

}  // namespace

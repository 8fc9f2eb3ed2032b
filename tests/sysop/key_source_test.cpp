// The one key source: caller before PC keyboard, the case rule, the sysop key
// table, and the shell and twit sequences.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "door/door.h"
#include "doubles.h"
#include "fake_bios.h"
#include "sysop/sysop.h"

namespace {

using sysop_test::doubles;

// Checks what door_get_key returns, what it takes from each input queue and what it does on the
// side. Each test gets a fresh fixture, whose Bound member binds a virtual PC and empties the
// shared doubles; loops over several cases reset them again by hand. Input is queued first, then
// the key source is polled, and the results are read from the doubles, the door's globals and the
// fake system. Tests that expect the door to end catch DoorExit. The later shell tests add fake
// video and DOS handlers, because the shell path goes through interrupts 10h and 21h.
struct KeySourceTest : ::testing::Test {
    sysop_test::Bound pc;
};

// The door operations called, without the time checks (the page check runs
// one at each line feed of a caller without a page length).
std::vector<std::string> operations() {
    std::vector<std::string> out;
    for (const std::string& c : doubles.calls)
        if (c != "check_time") out.push_back(c);
    return out;
}

TEST_F(KeySourceTest, OneKeyPerCallCallerFirstWithTheCaseRule) {
    // Each row is one poll. The two leftover counts matter as much as the key: they show how much
    // a single call took. Three NULs and a k give K with nothing left, while NULs alone give 0 and
    // leave the PC key for a later poll.
    struct Case {
        const char* name;
        std::string caller;
        std::vector<uint16_t> keys;
        bool in_chat;
        bool local_mode;
        KeyCode result;
        size_t caller_left;
        size_t keys_left;
    } cases[] = {
        {"caller letter upper-cased", "y", {}, false, false, 'Y', 0, 0},
        {"sysop letter upper-cased", "", {0x1579}, false, false, 'Y', 0, 0},
        {"caller letter in chat", "y", {}, true, false, 'y', 0, 0},
        {"sysop letter in chat", "", {0x1579}, true, false, 'y', 0, 0},
        {"caller z and a bound the rule", "z", {}, false, false, 'Z', 0, 0},
        {"caller brace is no letter", "{", {}, false, false, '{', 0, 0},
        {"caller upper case stays", "Q", {}, false, false, 'Q', 0, 0},
        {"caller NUL is no key", std::string(1, '\0'), {}, false, false, 0, 0, 0},
        {"NULs in a row go together", std::string("\0\0\0k", 4), {}, false, false, 'K', 0, 0},
        {"NULs alone are no key", std::string(3, '\0'), {0x3062}, false, false, 0, 0, 1},
        {"caller 255 is a character", "\xff", {}, false, false, 255, 0, 0},
        {"caller high byte unchanged", "\xe9", {}, false, false, 0xE9, 0, 0},
        {"caller Esc", "\x1b", {}, false, false, 27, 0, 0},
        {"a lone LF is Enter", "\n", {}, false, false, 13, 0, 0},
        {"LF in chat stays LF", "\n", {}, true, false, 10, 0, 0},
        {"local Esc", "", {0x011B}, false, false, 27, 0, 0},
        {"local character 255 is dropped", "", {0x00FF}, false, false, 0, 0, 0},
        {"local character 254 passes", "", {0x00FE}, false, false, 254, 0, 0},
        {"caller first, local key waits", "a", {0x3062}, false, false, 'A', 0, 1},
        {"caller bytes one at a time", "ab", {}, false, false, 'A', 1, 0},
        {"local mode never reads the line", "a", {0x3062}, false, true, 'B', 1, 0},
        {"nothing waits", "", {}, false, false, 0, 0, 0},
        {"unknown extended key", "", {sysop_test::k_left}, false, false, 0, 0, 0},
        {"F1 has no use", "", {sysop_test::k_f1}, false, false, 0, 0, 0},
        {"Ctrl-F10", "", {sysop_test::k_ctrl_f10}, false, false, 359, 0, 0},
        {"F10 during chat starts nothing", "", {sysop_test::k_f10}, true, false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // The queues and flags are globals, so a row would otherwise inherit the one before. The
        // mode flags are set after this, since the reset clears them.
        sysop_test::reset();
        sysop_test::caller_types(c.caller);
        for (uint16_t k : c.keys) sysop_test::sysop_presses(k);
        chat_active = c.in_chat;
        door_info.local_mode = c.local_mode;
        EXPECT_EQ(door_get_key(), c.result) << c.name;
        EXPECT_EQ(doubles.caller.size(), c.caller_left) << c.name;
        EXPECT_EQ(doubles.keyboard.size(), c.keys_left) << c.name;
        if (c.local_mode) {
            // A left-over byte alone would not show this: the line must not even be asked whether
            // something waits.
            EXPECT_EQ(doubles.rx_polls, 0) << c.name;
        }
        EXPECT_TRUE(doubles.local_puts.empty()) << c.name;  // no status page drawn
        EXPECT_EQ(std::count(doubles.calls.begin(), doubles.calls.end(), "message:Hi, This Is "), 0) << c.name;
    }
}

// A plain TCP client ends its lines with LF alone; a terminal with CR, CR
// NUL or CR LF. Each is one Enter.
TEST_F(KeySourceTest, EveryLineEndIsOneEnter) {
    // The string with NULs needs its length given, or it would end at the first NUL.
    for (const std::string& bytes : {std::string("a\rb\r"), std::string("a\r\nb\r\n"), std::string("a\nb\n"),
                                     std::string("a\r\0b\r\0", 6), std::string("a\n\nb\r\n")}) {
        SCOPED_TRACE(::testing::PrintToString(bytes));
        sysop_test::reset();
        sysop_test::caller_types(bytes);
        std::vector<KeyCode> keys;
        // Twelve polls are more than the longest input, six bytes, can need. Polls that give 0 are
        // skipped, so this test does not care where they fall.
        for (int i = 0; i < 12; ++i) {
            KeyCode k = door_get_key();
            if (k != 0) keys.push_back(k);
        }
        // Two line feeds in a row are two Enters, the second for an empty line, so that input
        // expects one more 13.
        bool blank_line = bytes.find("\n\n") != std::string::npos;
        std::vector<KeyCode> expected = blank_line ? std::vector<KeyCode>{'A', 13, 13, 'B', 13}
                                                   : std::vector<KeyCode>{'A', 13, 'B', 13};
        EXPECT_EQ(keys, expected);
    }
}

// A pasted block with CR LF line ends: the LF after each Enter is dropped
// with the key behind it, so no empty poll (and no pause of the prompt)
// comes between the lines while more waits.
TEST_F(KeySourceTest, TheLineFeedAfterEnterCostsNoEmptyPollWhileMoreWaits) {
    sysop_test::caller_types(std::string("a\r\nb\r\n\0\r\n\nc\r\n", 14));
    std::vector<KeyCode> keys;
    for (int i = 0; i < 6; ++i) keys.push_back(door_get_key());
    // The LF behind the second CR goes together with the NUL, and the next CR is the fifth key.
    // Its own LF is dropped, and the LF after that stands alone, so it is the sixth key, again 13.
    EXPECT_EQ(keys, (std::vector<KeyCode>{'A', 13, 'B', 13, 13, 13}));
    EXPECT_EQ(door_get_key(), 'C');
    EXPECT_EQ(door_get_key(), 13);
    EXPECT_EQ(door_get_key(), 0) << "the last LF, with nothing behind it";
    EXPECT_EQ(door_get_key(), 0);
}

// Nothing more comes from a caller who hung up, so the empty poll looks at
// the carrier; a local call has none to look at.
TEST_F(KeySourceTest, HangUpAtAnIdlePromptEndsTheDoor) {
    doubles.carrier = false;
    // With the carrier already gone, local mode must still survive both a key and an empty poll.
    // Only then is the mode switched, so the carrier check is the one thing that can end the third
    // poll.
    door_info.local_mode = 1;
    sysop_test::sysop_presses(0x1E61);
    EXPECT_EQ(door_get_key(), 'A');
    EXPECT_EQ(door_get_key(), 0);
    door_info.local_mode = 0;
    try {
        door_get_key();
        // Reached only if the poll returns. Without it a missing exit would pass unnoticed.
        ADD_FAILURE() << "the door went on";
    } catch (const sysop_test::DoorExit& e) {
        EXPECT_EQ(e.code, -99);
    }
}

TEST_F(KeySourceTest, ByteTheLineCouldNotDeliverComesBackAsMinusOne) {
    doubles.undelivered = 1;
    // Distinct from 0, no key, and from 255, which is a real character of the caller.
    EXPECT_EQ(door_get_key(), -1);
}

// The terminal sequence of F5 sent by the caller is five characters, never
// a sysop key.
TEST_F(KeySourceTest, CallerCannotReachTheSysopKeys) {
    sysop_test::caller_types("\x1b[15~");
    std::vector<KeyCode> got;
    for (int i = 0; i < 5; ++i) got.push_back(door_get_key());
    EXPECT_EQ(got, (std::vector<KeyCode>{27, '[', '1', '5', '~'}));
    // No program was started, so the sequence did not open the shell.
    EXPECT_TRUE(pc.system.execs.empty());
    EXPECT_EQ(door_get_key(), 0);

    // The key codes of the table, as bytes from the caller, are characters.
    sysop_test::caller_types(std::string("\x3f\x42\x44\x47\x48\x4f\x50\x51\x67", 9));
    // These are the scan codes from the high bytes of the sysop keystrokes. Eight come back
    // unchanged; the last, 67h, is a small g and becomes G by the case rule.
    for (char c : std::string("?BDGHOPQG")) EXPECT_EQ(door_get_key(), KeyCode(c));
    // Up and Down would have moved the adjustment, and a page key would have drawn on the local
    // screen.
    EXPECT_EQ(door_info.time_adjust, 0);
    EXPECT_TRUE(doubles.local_puts.empty());
}

TEST_F(KeySourceTest, HousekeepingRunsBeforeTheKeyIsTaken) {
    sysop_test::caller_types("k");
    door_get_key();
    // The log is in call order, so the front entry shows the time check came before anything else
    // the poll did.
    ASSERT_FALSE(doubles.calls.empty());
    EXPECT_EQ(doubles.calls.front(), "check_time");
    EXPECT_EQ(door_get_key(), 0);
    EXPECT_EQ(doubles.check_time_calls, 2);  // every poll, empty or not
}

TEST_F(KeySourceTest, PageKeysDrawTheStatusLineAndReturnMinusTwo) {
    struct Case {
        uint16_t key;
        const char* page_text;
        uint8_t clock;
    } cases[] = {
        {sysop_test::k_home, "[End]=Keys", 1},
        {sysop_test::k_end, "[F5] = Dos Shell", 0},
        {sysop_test::k_page_down, " Pwrd : ", 0},
    };
    for (const Case& c : cases) {
        sysop_test::reset();
        sysop_test::sysop_presses(c.key);
        // The -2 tells a drawn status page apart from both no key and a character.
        EXPECT_EQ(door_get_key(), -2) << c.page_text;
        bool drawn = false;
        // A page may be put out in several pieces, so one piece holding the text is enough.
        for (const auto& put : doubles.local_puts) drawn |= put.text.find(c.page_text) != std::string::npos;
        EXPECT_TRUE(drawn) << c.page_text;
        // The reset set the clock flag to 0, so the 1 after Home comes from drawing that page.
        EXPECT_EQ(clock_shown, c.clock) << c.page_text;
    }
}

TEST_F(KeySourceTest, TimeKeysChangeOnlyTheAdjustmentAndTheNextCheckEndsTheDoor) {
    // Each poll checks the time first and applies its key afterwards. The checks see 12, then 17,
    // 12, 7 and 2 minutes, while the adjustment goes 5, 0, -5, -10, -15. The sixth check sees -3
    // and ends the door.
    door_info.minutes_allowed = 12;
    sysop_test::sysop_presses(sysop_test::k_up);
    EXPECT_EQ(door_get_key(), 0);
    EXPECT_EQ(door_info.time_adjust, 5);
    // The caller is not told of the change.
    EXPECT_TRUE(doubles.screen.empty());
    for (int i = 0; i < 4; ++i) sysop_test::sysop_presses(sysop_test::k_down);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(door_get_key(), 0);
    EXPECT_EQ(door_info.time_adjust, -10);
    EXPECT_EQ(door_info.minutes_left, 7);  // the check before the third Down
    EXPECT_EQ(door_get_key(), 0);          // minutes left 2 at its check; then the last Down
    EXPECT_EQ(door_info.time_adjust, -15);
    try {
        door_get_key();
        ADD_FAILURE() << "the door went on";
    } catch (const sysop_test::DoorExit& e) {
        EXPECT_EQ(e.code, 0);
    }
    EXPECT_NE(doubles.screen.find("Your Time Has Expired!"), std::string::npos);
}

TEST_F(KeySourceTest, TwitSendsTheCallerBackInBrightRed) {
    door_info.ansi = 1;
    sysop_test::sysop_presses(sysop_test::k_f8);
    // Left empty unless the door exits, so no exit at all cannot be mistaken for exit code 0.
    std::optional<int> code;
    try {
        door_get_key();
    } catch (const sysop_test::DoorExit& e) {
        code = e.code;
    }
    EXPECT_EQ(code, 0);
    EXPECT_EQ(operations(), (std::vector<std::string>{"newline:1", "color:\x1b[0;1;31m",
                                                       "message:Returning You To The BBS|bell|nl", "exit:0"}));
    // With ANSI on the colour sequence reaches the screen too; the bell follows the line end.
    EXPECT_EQ(doubles.screen, "\r\n\x1b[0;1;31mReturning You To The BBS\r\n\a");
}

// ---- the DOS shell ----------------------------------------------------------------

struct DosShellTest : KeySourceTest {
    sysop_test::FakeVideo video;
    sysop_test::FakeDos dos;
    // An empty optional means the variable was not set, which differs from set to an empty string.
    std::optional<std::string> saved_comspec, saved_shell;

    // Both variables are saved before they are changed. Fixed values keep the result independent
    // of the environment the tests run in.
    void SetUp() override {
        for (auto [name, saved] : {std::pair{"COMSPEC", &saved_comspec}, std::pair{"SHELL", &saved_shell}})
            if (const char* v = std::getenv(name)) *saved = v;
        setenv("COMSPEC", "/opt/sysop/shell", 1);
        unsetenv("SHELL");
        video.install();
        dos.install();
        std::strcpy(door_info.sysop_name, "Max");
    }
    // The environment belongs to the whole process, so later tests would see the changes. A
    // variable that was not set before is removed, not set to empty.
    void TearDown() override {
        for (auto [name, saved] : {std::pair{"COMSPEC", &saved_comspec}, std::pair{"SHELL", &saved_shell}}) {
            if (*saved)
                setenv(name, (*saved)->c_str(), 1);
            else
                unsetenv(name);
        }
    }
};

TEST_F(DosShellTest, StepsAroundTheShellInOrder) {
    door_info.ansi = 1;
    // An old value, so that the restart of the inactivity clock shows at the end.
    door_info.last_key_time = 5;
    struct Seen {
        bool hooked = false;
        std::vector<std::string> colours;
        size_t calls_before = 0;
    };
    static Seen seen;
    // Static, so it would keep the values of an earlier run in the same process.
    seen = {};
    static sysop_test::FakeVideo* v = &video;
    // Runs in place of the shell program. It notes the state a program would find, then lets five
    // minutes pass, so that times taken before and after the shell differ.
    pc.system.on_exec = [&] {
        // Any vector other than the fake's own means a hook is in place while the program runs.
        seen.hooked = !(pc::dos_get_vector(0x10) == v->vector());
        seen.colours = doubles.dos_strings;
        seen.calls_before = operations().size();
        pc.clock.advance_seconds(300);
    };
    sysop_test::sysop_presses(sysop_test::k_f5);
    EXPECT_EQ(door_get_key(), 13);

    // The recorded command ends in a space even with no arguments behind it.
    EXPECT_EQ(pc.system.execs, (std::vector<std::string>{"/opt/sysop/shell "}));
    EXPECT_TRUE(seen.hooked);
    // Only the one colour was sent by then. The dollar sign ends a string for DOS function 09h.
    EXPECT_EQ(seen.colours, (std::vector<std::string>{"\x1b[1;33;40m$"}));
    // Before the shell the caller is told; after it, welcomed back.
    std::vector<std::string> done = operations();
    // The count taken inside the shell splits the log into what the caller saw before and after
    // it.
    std::vector<std::string> before(done.begin(), done.begin() + long(seen.calls_before));
    EXPECT_EQ(before, (std::vector<std::string>{"newline:2", "message:Max",
                                                "message: Has Exited To Dos, Please Wait ...|bell|nl"}));
    std::vector<std::string> after(done.begin() + long(seen.calls_before), done.end());
    EXPECT_EQ(after, (std::vector<std::string>{"newline:1", "message:I'm Back!|bell|nl"}));
    EXPECT_EQ(doubles.screen, "\r\n\r\nMax Has Exited To Dos, Please Wait ...\r\n\a\r\nI'm Back!\r\n\a");

    // The video vector and the start-up colour are back, then the drive and
    // directory, then rows 0-22 are cleared and the cursor goes home.
    EXPECT_TRUE(pc::dos_get_vector(0x10) == video.vector());
    EXPECT_EQ(doubles.dos_strings.back(), "\x1b[37;40m$");
    EXPECT_EQ(dos.selected_drives, (std::vector<int>{2}));
    // The path is built from drive number 2, which is C:, and the directory DOS gave without a
    // leading backslash.
    EXPECT_EQ(doubles.changed_to, (std::vector<std::string>{"C:\\BBS\\DOORS"}));
    ASSERT_GE(video.calls.size(), 2u);
    // The last call moves the cursor, so the clear is the one before it. The size check above
    // keeps this index from going below zero.
    pc::Registers clear = video.calls[video.calls.size() - 2];
    EXPECT_EQ(clear.ah(), 0x06);
    // Zero lines means clear the whole window, not scroll it.
    EXPECT_EQ(clear.al(), 0);
    EXPECT_EQ(clear.bh(), 0x07);
    EXPECT_EQ(clear.cx(), 0x0000);
    EXPECT_EQ(clear.dx(), 0x164F);  // row 22, column 79
    EXPECT_EQ(video.row, 0);
    EXPECT_EQ(video.col, 0);
    // Page 0 of the status line, and the inactivity clock restarted.
    EXPECT_EQ(clock_shown, 1);
    // The clock moved 300 seconds in the shell, so only a time taken after the return matches.
    EXPECT_EQ(door_info.last_key_time, pc::running_time());
}

TEST_F(DosShellTest, TheNoticeSaysSysopWhenTheBbsNamesNone) {
    for (const char* line_35 : {"", "N/A"}) {
        SCOPED_TRACE(line_35);
        // The fixture resets the doubles just once, so the second round would otherwise still
        // begin with the first notice.
        doubles.screen.clear();
        std::strcpy(door_info.sysop_name, line_35);
        sysop_test::sysop_presses(sysop_test::k_f5);
        EXPECT_EQ(door_get_key(), 13);
        // A search pinned to position 0 tests only the beginning, as the welcome back follows on
        // the same screen.
        EXPECT_EQ(doubles.screen.rfind("\r\n\r\nSysop Has Exited To Dos, Please Wait ...\r\n\a", 0), 0u)
            << doubles.screen;
    }
}

TEST_F(DosShellTest, ShellOutputStaysOffTheStatusRows) {
    video.fill_row(23, 'S', 0x70);
    video.fill_row(24, 'T', 0x70);
    pc.system.on_exec = [] {
        // Forty lines on a screen of 25 rows force scrolling, which would push the marked rows up
        // if it reached them.
        for (int line = 0; line < 40; ++line) {
            for (char c : std::string("C:\\BBS> dir\r\n")) {
                pc::Registers r;
                r.ah() = 0x0E;
                r.al() = uint8_t(c);
                pc::int86(0x10, r);
            }
        }
        pc::Registers clear;  // a program's clear screen
        clear.ah() = 0x06;
        // Row 24, column 79: the program asks for the whole screen, both status rows included.
        clear.dx() = 0x184F;
        pc::int86(0x10, clear);
    };
    sysop_test::sysop_presses(sysop_test::k_f5);
    EXPECT_EQ(door_get_key(), 13);
    EXPECT_EQ(video.text(23), std::string(80, 'S'));
    EXPECT_EQ(video.text(24), std::string(80, 'T'));
}

TEST_F(DosShellTest, InterpreterChoice) {
    struct Case {
        const char* comspec;
        const char* shell;
        int failures;  // programs that cannot be started, first to last
        std::vector<std::string> started;
    } cases[] = {
        {"/opt/sysop/shell", "/bin/bash", 0, {"/opt/sysop/shell "}},
        {nullptr, "/bin/bash", 0, {"/bin/bash "}},
        {"", "/bin/bash", 0, {"/bin/bash "}},
        {nullptr, nullptr, 0, {"/bin/sh "}},
        {"C:\\COMMAND.COM", "/bin/bash", 1, {"C:\\COMMAND.COM ", "/bin/bash "}},
        {"/nowhere", nullptr, 1, {"/nowhere ", "/bin/sh "}},
    };
    for (const Case& c : cases) {
        sysop_test::reset();
        // The reset does not touch the fake system, so its list of started programs is emptied
        // here.
        pc.system.execs.clear();
        c.comspec ? setenv("COMSPEC", c.comspec, 1) : unsetenv("COMSPEC");
        c.shell ? setenv("SHELL", c.shell, 1) : unsetenv("SHELL");
        static int failures;
        failures = c.failures;
        // With one failure, the first start sees 1 and gets -1, and the second sees 0 and
        // succeeds.
        pc.system.on_exec = [&] { pc.system.exec_result = failures-- > 0 ? -1 : 0; };
        sysop_test::sysop_presses(sysop_test::k_f5);
        EXPECT_EQ(door_get_key(), 13);
        EXPECT_EQ(pc.system.execs, c.started) << (c.comspec ? c.comspec : "(unset)");
    }
}

TEST_F(DosShellTest, DriveAndDirectoryComeBack) {
    dos.drive = 0;  // A:
    doubles.directory = "";
    sysop_test::sysop_presses(sysop_test::k_f5);
    door_get_key();
    EXPECT_EQ(dos.selected_drives, (std::vector<int>{0}));
    // At the root DOS gives an empty directory, so the path is just the drive and its backslash.
    EXPECT_EQ(doubles.changed_to, (std::vector<std::string>{"A:\\"}));

    // A directory that could not be read is not changed to; the rest goes on.
    sysop_test::reset();
    doubles.directory_fails = true;
    sysop_test::sysop_presses(sysop_test::k_f5);
    EXPECT_EQ(door_get_key(), 13);
    EXPECT_TRUE(doubles.changed_to.empty());
    // One selection from each shell run: the reset leaves the fake DOS alone. The drive is put
    // back even though the directory was not known.
    EXPECT_EQ(dos.selected_drives.size(), 2u);
    EXPECT_EQ(operations().back(), "message:I'm Back!|bell|nl");
}

}  // namespace

// Chat: the word wrap as key streams and what both screens get, the rules
// that end a chat, and the minutes given back.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "door/door.h"
#include "doubles.h"
#include "sysop/sysop.h"

namespace {

using sysop_test::doubles;

// Runs the sysop chat against recorded doubles and compares the exact bytes that reach the
// screens. The wrap tests feed keys straight to chat_put_char, the whole-chat tests script both
// sides' typing and call sysop_chat, and the credit tests bracket a stretch of fake clock time
// with chat_time_credit(1) and chat_time_credit(0). Input queued before a chat is there at once;
// later input comes in one entry per door_idle. A chat still waiting when the script is used up
// throws Stuck, which run() turns into false.
std::string repeat(char c, int n) { return std::string(size_t(n), c); }
std::string erased(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "\b \b";
    return s;
}

// The pc member binds the virtual PC and resets the doubles in its constructor, before SetUp runs,
// so what SetUp puts into door_info survives. A test that calls reset() again has to repeat those
// settings.
struct ChatTest : ::testing::Test {
    sysop_test::Bound pc;
    void SetUp() override {
        door_info.page_length = 100;  // line feeds counted, no page boundary
    }
    // The line state sysop_chat starts with.
    void start_line() {
        chat_wrap_column = 76;
        chat_column = 0;
        chat_word_len = 0;
        std::memset(chat_word, 0, sizeof chat_word);
    }
};

TEST_F(ChatTest, WrapAndEditRules) {
    struct Case {
        const char* name;
        std::vector<KeyCode> keys;
        std::string shown;
        int column;
        int lines;  // added to the page check's line count
    };
    // Each character becomes one key code, so special keys such as 359 have to be listed as
    // numbers instead.
    auto text = [](const std::string& s) { return std::vector<KeyCode>(s.begin(), s.end()); };
    auto plus = [](std::vector<KeyCode> a, const std::vector<KeyCode>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // After a wrap the column stands one above the characters on the new line: "hellow" is 6
    // characters but counts 7. That is why 69 more bring it to 76 and the "q" wraps with only 75
    // characters on the line. A moved word is erased together with the space before it: " hello"
    // takes 6 erasures. Codes outside a byte show their low byte: -2 gives 254, and 359 - 256 =
    // 103 is "g".
    std::vector<Case> cases = {
        {"enter ends the line on both screens", text("hello\r"), "hello\r\n", 0, 1},
        {"letters keep their case", text("Hi THERE"), "Hi THERE", 8, 0},
        {"space on a full line is the line break", text(repeat('a', 76) + " "), repeat('a', 76) + "\r\n", 0, 1},
        {"a run without spaces loses its last character to the next line", text(repeat('a', 77)),
         repeat('a', 76) + erased(1) + "\r\n" + "a", 2, 1},
        {"a word after a space moves whole", text(repeat('x', 70) + " hellow"),
         repeat('x', 70) + " hello" + erased(6) + "\r\nhellow", 7, 1},
        {"the next wrap after a word comes one earlier", text(repeat('x', 70) + " hellow" + repeat('z', 69) + "q"),
         repeat('x', 70) + " hello" + erased(6) + "\r\nhellow" + repeat('z', 69) + erased(1) + "\r\nq", 2, 2},
        {"a word longer than a line", text(" " + repeat('y', 80)),
         " " + repeat('y', 75) + erased(76) + "\r\n" + repeat('y', 76) + erased(1) + "\r\ny" + "yyy", 5, 2},
        {"backspace at the start of a line does nothing", text("\b"), "", 0, 0},
        {"backspace erases one character", text("ab\b"), "ab" + erased(1), 1, 0},
        {"delete works as backspace", text("ab\x7f"), "ab" + erased(1), 1, 0},
        {"backspace into the word keeps the wrap whole", text(repeat('x', 70) + " hellq\bow"),
         repeat('x', 70) + " hellq" + erased(1) + "o" + erased(6) + "\r\nhellow", 7, 1},
        {"status redraw shows 254, Ctrl-F10 shows g", {-2, 359}, "\xfeg", 2, 0},
        {"after a shell 13 breaks the line", plus(text("ab"), {13}), "ab\r\n", 0, 1},
    };
    for (const Case& c : cases) {
        // Every case starts from nothing. reset() clears the screen and line count but also the
        // page length, and it leaves the chat's column and word alone, so both are set again after
        // it.
        sysop_test::reset();
        door_info.page_length = 100;
        start_line();
        for (KeyCode k : c.keys) chat_put_char(k);
        EXPECT_EQ(doubles.screen, c.shown) << c.name;
        EXPECT_EQ(chat_column, c.column) << c.name;
        EXPECT_EQ(line_count, c.lines) << c.name;
    }
}

// Long streams of any bytes keep the word in its buffer and the column in
// range.
TEST_F(ChatTest, NoStreamRunsTheWordOrColumnAway) {
    start_line();
    // A fixed seed makes a failure repeat with the same keys. The multiplication wraps at 32 bits,
    // which is well defined for unsigned numbers.
    uint32_t seed = 12345;
    for (int i = 0; i < 20000; ++i) {
        seed = seed * 1103515245u + 12345u;
        int pick = int(seed >> 16) % 10;
        // Of ten picks, 0 is a space, 1 a backspace, and 2 to 9 the letters c to j, so words both
        // grow and shrink.
        KeyCode k = pick == 0 ? KeyCode(' ') : pick == 1 ? KeyCode(8) : KeyCode('a' + pick);
        chat_put_char(k);
        ASSERT_GE(chat_column, 0);
        // The limit lies above the wrap column of 76 because a moved word is shown again on the
        // new line and counted from there.
        ASSERT_LE(chat_column, 78);
        ASSERT_GE(chat_word_len, 0);
        // Strictly below the size, so the length is still a valid index into the word buffer.
        ASSERT_LT(chat_word_len, k_chat_word_size);
    }
}

// ---- a whole chat -------------------------------------------------------------------

struct SysopChatTest : ChatTest {
    // Without ANSI the colour double only logs the sequence; with it the sequence also lands in
    // the screen text, where the tests can see whose colour each burst got.
    void SetUp() override {
        ChatTest::SetUp();
        door_info.ansi = 1;
        std::strcpy(door_info.sysop_name, "Max");
    }
    static constexpr const char* k_greeting = "\x1b[0;1;32m\r\n\r\nHi, This Is Max\r\n\a\r\n";
    static constexpr const char* k_green = "\x1b[0;1;32m";
    static constexpr const char* k_white = "\x1b[0;1;37m";
    static constexpr const char* k_yellow = "\x1b[0;1;33m";

    // Runs a chat; false when it waited with nothing left to come.
    bool run() {
        // Only Stuck is caught. A DoorExit passes through, so a test that expects the door to end
        // catches it itself.
        try {
            sysop_chat();
        } catch (const sysop_test::Stuck&) {
            return false;
        }
        return true;
    }
    // Queues input for a later idle. Entries are delivered in the order they were queued, one per
    // idle, which splits typing into separate bursts.
    static void later(std::function<void()> f) { doubles.arrivals.push_back(std::move(f)); }
};

// A BBS that fills in no sysop's name (DOOR.SYS line 35 empty, or N/A as
// some write it) gets a greeting from "Sysop".
TEST_F(SysopChatTest, AGreetingFromSysopWhenTheBbsNamesNone) {
    // "NAN" is the counterexample: it begins like N/A but is a name of its own and must be greeted
    // as written.
    for (auto [line_35, greeted] : {std::pair{"", "Sysop"}, std::pair{"N/A", "Sysop"}, std::pair{"n/a", "Sysop"},
                                    std::pair{"NAN", "NAN"}}) {
        SCOPED_TRACE(line_35);
        doubles.screen.clear();
        std::strcpy(door_info.sysop_name, line_35);
        sysop_test::caller_types("\x1b");
        ASSERT_TRUE(run());
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test; the colours and the Esc that follow are not compared.
        EXPECT_EQ(doubles.screen.rfind(std::string(k_green) + "\r\n\r\nHi, This Is " + greeted + "\r\n\a", 0), 0u)
            << doubles.screen;
    }
}

// The caller's Esc ends the chat only when nothing waits behind it, and it is shown before the
// chat ends. The closing yellow is the BBS colour 14 that reset() sets.
TEST_F(SysopChatTest, CallerEscLastInABurstEnds) {
    sysop_test::caller_types("hello\r\x1b");
    ASSERT_TRUE(run());
    EXPECT_EQ(doubles.screen, std::string(k_greeting) + k_white + "hello\r\n\x1b" + k_yellow);
    EXPECT_EQ(chat_active, 0);
}

// The second white belongs to the burst with Ctrl-X: the colour is sent before the key is known to
// be one that isn't shown.
TEST_F(SysopChatTest, CallerEscFollowedByMoreBytesDoesNot) {
    sysop_test::caller_types("\x1bok");
    later([] { sysop_test::caller_types("\x18"); });
    ASSERT_TRUE(run());
    EXPECT_EQ(doubles.screen, std::string(k_greeting) + k_white + "\x1bok" + k_white + k_yellow);
    EXPECT_EQ(doubles.idle_calls, 1);
}

TEST_F(SysopChatTest, SysopCtrlKIsSwallowedAndEscEnds) {
    sysop_test::sysop_types("a\x0b");
    later([] { sysop_test::sysop_types("B"); });
    // Scan code 01 in the high byte, character 1B (Esc) in the low byte.
    later([] { sysop_test::sysop_presses(0x011B); });
    ASSERT_TRUE(run());
    // Two bursts of the sysop: "a" then Ctrl-K, then "B"; Esc leaves without being shown.
    EXPECT_EQ(doubles.screen, std::string(k_greeting) + k_green + "a" + k_green + "B" + k_green + k_yellow);
}

TEST_F(SysopChatTest, CallerBytesAfterTheSysopEscKeepTheChat) {
    sysop_test::sysop_presses(0x011B);
    // "x" arrives while the sysop's Esc is being taken.
    doubles.on_local_read = [n = 0]() mutable {
        // The counter limits this to the first key taken; otherwise the closing Ctrl-X would bring
        // in another "x".
        if (n++ == 0) sysop_test::caller_types("x");
    };
    later([] { sysop_test::sysop_presses(0x2D18); });  // Ctrl-X
    ASSERT_TRUE(run());
    EXPECT_EQ(doubles.screen, std::string(k_greeting) + k_green + k_white + "x" + k_green + k_yellow);
}

// The caller's sequences reach the caller's screen as typed and the local
// screen only as characters: the control bytes go shown, never acted on.
TEST_F(SysopChatTest, CallerSequencesAreShownNotActedOn) {
    sysop_test::caller_types("\x1b[25;1HX\a\n\x18");
    ASSERT_TRUE(run());
    EXPECT_EQ(doubles.screen, std::string(k_greeting) + k_white + "\x1b[25;1HX\a\n" + k_yellow);
    std::vector<std::string> shown;
    for (const std::string& call : doubles.calls)
        if (call.rfind("shown:", 0) == 0) shown.push_back(call);
    // Only the control bytes take the shown path; the printable rest of the sequence does not
    // appear in this list.
    EXPECT_EQ(shown, (std::vector<std::string>{"shown:27", "shown:7", "shown:10"}));
}

TEST_F(SysopChatTest, CallerCtrlXEndsAndIsNotShown) {
    sysop_test::caller_types("bye\x18more");
    ASSERT_TRUE(run());
    EXPECT_EQ(doubles.screen, std::string(k_greeting) + k_white + "bye" + k_yellow);
    EXPECT_EQ(doubles.caller.size(), 4u);  // left for the game
}

TEST_F(SysopChatTest, CallerBytesDuringTheSysopBurstShowInTheSysopColour) {
    sysop_test::sysop_types("s");
    sysop_test::caller_types("c");
    later([] { sysop_test::caller_types("\x18"); });
    ASSERT_TRUE(run());
    // The key source serves the line first: "c" comes in the sysop's burst.
    EXPECT_EQ(doubles.screen, std::string(k_greeting) + k_green + "cs" + k_white + k_yellow);
}

// A second greeting would mean F10 had started a chat inside the chat. The poll count of 0 and the
// two bytes still queued show that the line was not even asked for input.
TEST_F(SysopChatTest, F10InChatDoesNothingAndLocalModeNeverReadsTheLine) {
    door_info.local_mode = 1;
    sysop_test::caller_types("zz");
    sysop_test::sysop_presses(sysop_test::k_f10);
    later([] { sysop_test::sysop_presses(0x011B); });
    ASSERT_TRUE(run());
    EXPECT_EQ(std::count(doubles.calls.begin(), doubles.calls.end(), "message:Hi, This Is "), 1);
    EXPECT_EQ(doubles.rx_polls, 0);
    EXPECT_EQ(doubles.caller.size(), 2u);
}

TEST_F(SysopChatTest, CallerHangingUpInSilenceEndsTheDoor) {
    sysop_test::caller_types("bye");
    // The hang-up comes with no further byte, so the chat must notice the lost carrier while it is
    // idle. The carrier double then leaves through door_exit with -99.
    later([] { doubles.carrier = false; });
    try {
        run();
        ADD_FAILURE() << "the chat went on";
    } catch (const sysop_test::DoorExit& e) {
        EXPECT_EQ(e.code, -99);
    }
}

TEST_F(SysopChatTest, EndRestartsTheInactivityClockAndCreditsTheMinutes) {
    // An old value, so the test can tell that the end of the chat really set the clock anew.
    door_info.last_key_time = 1;
    later([this] {
        // 220 seconds are 3 whole minutes; the 40 left over are dropped.
        pc.clock.advance_seconds(3 * 60 + 40);
        sysop_test::sysop_presses(0x011B);
    });
    ASSERT_TRUE(run());
    EXPECT_EQ(door_info.time_adjust, 3);
    EXPECT_EQ(door_info.last_key_time, pc::running_time());
    EXPECT_EQ(doubles.calls.back(), "color:\x1b[0;1;33m");
}

TEST_F(SysopChatTest, ShellFromChatIsCreditedWithTheChat) {
    // The shell takes 130 seconds, 2 whole minutes. A credit of exactly 2 shows that the shell's
    // time is not given back a second time on top of the chat's.
    pc.system.on_exec = [this] { pc.clock.advance_seconds(130); };
    sysop_test::sysop_presses(sysop_test::k_f5);
    later([] { sysop_test::sysop_presses(0x011B); });
    ASSERT_TRUE(run());
    EXPECT_EQ(pc.system.execs.size(), 1u);
    EXPECT_EQ(door_info.time_adjust, 2);
    // The 13 that the shell returns breaks the chat line.
    EXPECT_NE(doubles.screen.find("I'm Back!\r\n\a\r\n"), std::string::npos);
}

TEST_F(ChatTest, TimeCreditInWholeMinutes) {
    struct Case {
        int seconds;
        int credited;
    } cases[] = {{0, 0}, {59, 0}, {60, 1}, {220, 3}, {3599, 59}, {-120, 0}};
    for (const Case& c : cases) {
        sysop_test::reset();
        // Starting from 4 shows that the credit is added to an earlier adjustment and does not
        // replace it. Time that runs backwards, as in the -120 case, credits nothing.
        door_info.time_adjust = 4;
        chat_time_credit(1);
        pc.clock.advance_seconds(c.seconds);
        chat_time_credit(0);
        EXPECT_EQ(door_info.time_adjust, 4 + c.credited) << c.seconds;
        EXPECT_EQ(doubles.check_time_calls, 1) << c.seconds;
        // reset() does not touch the fake clock, so each case puts it back itself.
        pc.clock.advance_seconds(-c.seconds);
    }
}

// The system clock set during a chat gives back the minutes the chat took,
// no more and no fewer.
TEST_F(ChatTest, SettingTheSystemClockInAChatCreditsOnlyTheChat) {
    // The chat lasts 100 + 30 = 130 seconds, so 2 minutes. Were the calendar step counted, an hour
    // forward would credit 62.
    for (int64_t step : {3600, -3600, 86400}) {
        sysop_test::reset();
        door_info.time_adjust = 0;
        chat_time_credit(1);
        pc.clock.advance_seconds(100);
        pc.clock.step_calendar_seconds(step);
        pc.clock.advance_seconds(30);
        chat_time_credit(0);
        EXPECT_EQ(door_info.time_adjust, 2) << step;
    }
}

}  // namespace

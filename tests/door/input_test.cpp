/*
 * Runs the door's line input, key prompt, erasing, trimming and idling against scripted keys, then
 * compares the bytes that reached the caller and the local screen. The fixture starts each test
 * with a cleared recorder and a plain remote caller; tests about ANSI callers switch the settings
 * afterwards. Keys have to be queued before the call under test, because that call keeps taking
 * them until one ends the wait. Pauses are counted by a handler placed on interrupt 0x15, and
 * time-dependent results are compared with the fake clock.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "door/door.h"
#include "support/door_doubles.h"
#include "pc/pc.h"

namespace {

using support::rec;

const std::string k_prompt = "\x1b[1;33;40mPress [\x1b[31mAny Key\x1b[33m] To Continue\x1b[0m ";
// The same prompt without its escape sequences: 28 characters, the count behind each erase
// expected below.
const std::string k_prompt_visible = "Press [Any Key] To Continue ";

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// The machine is a member, so it is already bound when SetUp resets the records.
struct InputTest : ::testing::Test {
    support::BoundMachine pc;
    void SetUp() override {
        support::reset();
        support::set_caller(false, false);
    }
    // The fake clock counts microseconds while last_key_time holds seconds.
    int32_t now() const { return int32_t(pc.clock.now / 1'000'000); }
};

TEST_F(InputTest, ClearFieldBlanksAllButTheTerminator) {
    char buf[8];
    // The filler makes a write outside the field visible.
    std::memset(buf, 'x', sizeof buf);
    door_clear_field(buf, 5);
    // Length 5 means four blanks and the terminator at index 4. Comparing six bytes with explicit
    // lengths looks past that terminator to the untouched 'x'.
    EXPECT_EQ(std::string(buf, 6), std::string("    \0x", 6));
    door_clear_field(buf, 1);
    EXPECT_EQ(buf[0], '\0');
    // This blank is left from the previous call; a length of 1 writes the terminator alone.
    EXPECT_EQ(buf[1], ' ');
    std::memset(buf, 'x', sizeof buf);
    door_clear_field(buf, 0);  // no room at all: nothing is touched
    EXPECT_EQ(std::string(buf, 8), "xxxxxxxx");
}

// One line typed into a field. len counts the terminator, so 3 leaves room for two characters.
struct LineCase {
    const char* name;
    int16_t len;
    std::vector<KeyCode> keys;
    std::string result;
    std::string caller;
};

TEST_F(InputTest, EditsTheFieldAsTyped) {
    // In the first case X and Y fill both places, so Z is neither stored nor echoed. In the
    // trailing blanks case the caller still receives both blanks, since the trim changes only the
    // stored text.
    const LineCase cases[] = {
        {"a full field ignores more letters", 3, {'X', 'Y', 'Z', 13}, "XY", "XY\r\n"},
        {"backspace erases on both screens", 3, {'A', 8, 13}, "", "A\b \b\r\n"},
        {"backspace at the start sends nothing", 3, {8, 8, 13}, "", "\r\n"},
        {"Enter alone", 3, {13}, "", "\r\n"},
        {"trailing blanks are trimmed", 4, {'A', ' ', ' ', 13}, "A", "A  \r\n"},
        {"inner blanks stay", 4, {'A', ' ', 'B', 13}, "A B", "A B\r\n"},
        {"ESC, TAB, control and extended keys change nothing", 3, {27, 9, 1, 127, 0x3B00, 359, 'Q', 13}, "Q",
         "Q\r\n"},
        {"backspace then retype", 3, {'A', 'B', 8, 'C', 13}, "AC", "AB\b \bC\r\n"},
        {"empty polls are waited through", 3, {0, 0, 'K', 0, 13}, "K", "K\r\n"},
        {"a field of one byte takes nothing", 1, {'A', 13}, "", "\r\n"},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.name);
        support::reset();
        support::set_caller(false, false);
        for (KeyCode k : c.keys) support::press(k);
        char buf[16];
        door_clear_field(buf, c.len);
        // door_input gets no length: the blanks and terminator written by door_clear_field tell it
        // how much room there is.
        door_input(buf);
        EXPECT_EQ(std::string(buf), c.result);
        EXPECT_EQ(rec.caller, c.caller);
        // No key may be left over, and reading past Enter would end in ScriptExhausted, so the
        // line takes exactly its script.
        EXPECT_TRUE(rec.keys.empty());
        // Enter ends the line through door_newline, which runs the page check.
        EXPECT_EQ(rec.more_checks.back(), rec.caller.size());
    }
}

TEST_F(InputTest, EmptyPollsRunTheInactivityCheckAndIdle) {
    int calls = 0;
    // The lambda captures nothing, so the counter reaches it through the pointer given beside it.
    pc.machine.set_vector(0x15, {[](pc::Registers&, void* n) { ++*static_cast<int*>(n); }, &calls});
    desqview = 1;
    for (KeyCode k : {0, 0, 0, 13}) support::press(KeyCode(k));
    char buf[3];
    door_clear_field(buf, 3);
    door_input(buf);
    // The three zeros each run the check; the Enter that follows does not.
    EXPECT_EQ(rec.inactivity_checks, 3);
    EXPECT_EQ(calls, 9);  // three calls per pause
}

// The status line is the sysop's: after a page change only the local
// screen gets the field's white back; the caller's screen never changed.
TEST_F(InputTest, AStatusLineChangeGivesOnlyTheLocalScreenItsWhiteAgain) {
    support::set_caller(false, true);
    support::type("A");
    // The code -2 stands for a status line change: it adds no character and does not end the line.
    support::press(-2);
    support::type("B\r");
    char buf[5];
    door_clear_field(buf, 5);
    door_input(buf);
    EXPECT_EQ(std::string(buf), "AB");
    EXPECT_EQ(rec.caller, std::string(k_bright_white) + "AB\r\n");
    // One entry means the white at the start did not pass through local_puts; only the one
    // restored after the change did.
    EXPECT_EQ(rec.local_puts, (std::vector<std::string>{k_bright_white}));
    EXPECT_EQ(rec.cursor_shows, 1);
}

TEST_F(InputTest, AnUnblankedFieldIsTypedOver) {
    char buf[6] = "HELLO";
    support::type("J\r");
    door_input(buf);
    // Typing starts at the first character, and Enter does not cut off what was there beyond the
    // typed part.
    EXPECT_EQ(std::string(buf), "JELLO");
}

TEST_F(InputTest, TheInactivityClockStartsWithThePromptNotWithEachKey) {
    pc.clock.advance_seconds(100);
    int32_t started = now();
    // Each callback moves the clock while the line is being read, so a time stamped again per key
    // would be 30 or 60 seconds later than started.
    support::press('A', [&] { pc.clock.advance_seconds(30); });
    support::press(13, [&] { pc.clock.advance_seconds(30); });
    char buf[3];
    door_clear_field(buf, 3);
    door_input(buf);
    EXPECT_EQ(door_info.last_key_time, started);
}

TEST_F(InputTest, PressKeyWaitsForAnAnsweringKeyAndErasesThePrompt) {
    const KeyCode enders[] = {'A', ' ', '~', 13, 24, 11};
    for (KeyCode ender : enders) {
        SCOPED_TRACE(ender);
        support::reset();
        support::set_caller(false, false);
        // Stays at -1 if the first poll never happens. A value of 1 proves that old input was
        // purged before the prompt began to wait.
        int purges_when_waiting = -1;
        // Keys that do not answer: no key, status line, backspace, ESC, F1, a DEL.
        support::press(0, [&] { purges_when_waiting = rec.purges; });
        for (KeyCode k : {-2, 8, 27, 0x3B00, 127, 31}) support::press(KeyCode(k));
        support::press(ender);
        support::press('Z');  // must stay for the next prompt
        door_press_key();
        EXPECT_EQ(purges_when_waiting, 1);
        EXPECT_EQ(rec.keys.size(), 1u);
        // A plain caller cannot use cursor moves, so the 28 visible characters are rubbed out one
        // at a time.
        EXPECT_EQ(rec.caller, k_prompt_visible + repeat("\b \b", 28));
        // The empty poll, the six keys that do not answer and the one that does make eight; unlike
        // line input, this prompt runs the check for each key taken.
        EXPECT_EQ(rec.inactivity_checks, 8);
        // Only the start is compared, because the erasing reaches the local screen as well.
        EXPECT_EQ(rec.screen.substr(0, k_prompt.size()), k_prompt);
    }
}

TEST_F(InputTest, PressKeyPausesOnlyOnEmptyPolls) {
    int calls = 0;
    pc.machine.set_vector(0x15, {[](pc::Registers&, void* n) { ++*static_cast<int*>(n); }, &calls});
    desqview = 1;
    // Two empty polls, one byte the line could not deliver, and keys that
    // do not answer, which are read through without a pause.
    for (int k : {0, 27, 127, 1, -2, 0x3B00, 0, -1, 8, int('A')}) support::press(KeyCode(k));
    door_press_key();
    EXPECT_TRUE(rec.keys.empty());
    // All ten polls run the check, although only the two zeros and the -1 pause.
    EXPECT_EQ(rec.inactivity_checks, 10);
    EXPECT_EQ(calls, 9);  // three pauses, three calls each
}

TEST_F(InputTest, PressKeyForAnAnsiCallerErasesWithCursorMovesAndLeavesYellow) {
    support::set_caller(false, true);
    pc.clock.advance_seconds(7);
    support::press(13);
    door_press_key();
    // The cursor goes back 28 columns and the rest of the line is cleared, so the width must match
    // the visible prompt, not the byte length of k_prompt.
    EXPECT_EQ(rec.caller, k_prompt + "\x1b[28D\x1b[K" + k_bright_yellow);
    EXPECT_EQ(door_info.last_key_time, now());
}

// Zero and negative counts send nothing.
TEST_F(InputTest, EraseSendsOneBackspaceBlankBackspacePerCount) {
    const std::pair<int16_t, std::string> cases[] = {
        {0, ""}, {-3, ""}, {1, "\b \b"}, {3, "\b \b\b \b\b \b"}};
    for (const auto& [n, sent] : cases) {
        support::reset();
        support::set_caller(false, false);
        door_erase(n);
        EXPECT_EQ(rec.caller, sent) << n;
    }
}

// door_trim works in place and returns its argument. Only the space counts as a blank: "A\t "
// keeps its tab, and a text of blanks alone becomes empty.
TEST_F(InputTest, TrimCutsOnlyTrailingBlanks) {
    const std::pair<std::string, std::string> cases[] = {
        {"   ", ""}, {"A B ", "A B"}, {"", ""}, {"AB", "AB"}, {" A", " A"}, {"A\t ", "A\t"}};
    for (const auto& [in, out] : cases) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%s", in.c_str());
        EXPECT_EQ(door_trim(buf), buf);
        EXPECT_EQ(std::string(buf), out) << '"' << in << '"';
    }
}

TEST_F(InputTest, IdleMakesTheThreeMultitaskerCallsOnlyUnderTheMultitasker) {
    // The handler logs AX on each call, so both the order and the values of the three calls are
    // checked.
    std::vector<uint16_t> calls;
    pc.machine.set_vector(0x15, {[](pc::Registers& r, void* v) {
                                     static_cast<std::vector<uint16_t>*>(v)->push_back(r.ax());
                                 },
                                 &calls});
    door_idle();
    EXPECT_TRUE(calls.empty());
    desqview = 1;
    door_idle();
    EXPECT_EQ(calls, (std::vector<uint16_t>{0x101A, 0x1000, 0x1025}));
}

}  // namespace

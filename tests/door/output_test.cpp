/*
 * Checks which bytes the local screen and the caller each receive when the door prints, for a
 * local user, an ANSI caller and a plain caller. A table runs one operation per row and compares
 * both streams, the moments of the page checks and the number of sends. The tests after it cover
 * what the table cannot show: that an ANSI block leaves after the local output, that a plain
 * caller's characters go singly, and that a clear always reaches the local screen.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "door/door.h"
#include "support/door_doubles.h"

namespace {

using support::rec;

const std::string k_prompt = "\x1b[1;33;40mPress [\x1b[31mAny Key\x1b[33m] To Continue\x1b[0m ";
const std::string k_prompt_visible = "Press [Any Key] To Continue ";

struct OutputTest : ::testing::Test {
    support::BoundMachine pc;
    void SetUp() override { support::reset(); }
};

// The local mode here also has ANSI off, because a row is turned into settings by two separate
// comparisons.
enum Mode { local, ansi, plain };

// One operation with its expected traffic. The number of sends tells a block from single bytes:
// the 28-character prompt takes 28 sends to a plain caller, but its longer ANSI form takes one.
struct RouteCase {
    const char* name;
    Mode mode;
    std::function<void()> op;
    std::string caller;            // bytes the caller receives
    std::string screen;            // bytes the local interpreter is given
    std::vector<size_t> more_checks;  // caller bytes sent when each page check ran
    size_t com_calls;
};

void put_each(const std::string& s) {
    // The cast keeps a byte above 0x7F from being sign-extended on its way to door_putc.
    for (char c : s) door_putc(uint8_t(c));
}

TEST_F(OutputTest, RoutesEachOperationByCallerKind) {
    const std::string two_lines = "ab\r\ncd\r\n";
    // The lambdas that take two_lines by reference rely on it outliving the table. The literal
    // "a\tb\x0c" "c" is split because a hex escape would otherwise take the c as another digit.
    // For the message with a bell, the page check at 4 comes after "Hi\r\n" and before the bell,
    // which the local screen never gets. The clear-screen rows expect an empty screen because that
    // text goes through local_puts, which is recorded apart.
    const RouteCase cases[] = {
        {"print prompt, plain caller gets the visible characters one by one", plain,
         [] { door_print(k_prompt.c_str()); }, k_prompt_visible, k_prompt, {}, 28},
        {"print prompt, ANSI caller gets it whole in one block", ansi, [] { door_print(k_prompt.c_str()); },
         k_prompt, k_prompt, {}, 1},
        {"print prompt, local mode sends nothing", local, [] { door_print(k_prompt.c_str()); }, "", k_prompt,
         {}, 0},
        {"print never runs the page check", plain, [&] { door_print(two_lines.c_str()); }, two_lines,
         two_lines, {}, 8},
        {"print strips TAB and form feed for a plain caller", plain, [] { door_print("a\tb\x0c" "c"); }, "abc",
         "a\tb\x0c" "c", {}, 3},
        {"putc runs the page check after each line feed (ANSI)", ansi, [&] { put_each(two_lines); }, two_lines,
         two_lines, {4, 8}, 8},
        {"putc runs the page check after each line feed (plain)", plain, [&] { put_each(two_lines); },
         two_lines, two_lines, {4, 8}, 8},
        {"putc line feed in local mode still runs the page check", local, [] { door_putc('\n'); }, "", "\n",
         {0}, 0},
        {"putc ESC to a plain caller: nothing sent", plain, [] { door_putc(0x1B); }, "", "\x1b", {}, 0},
        {"putc ESC to an ANSI caller is sent", ansi, [] { door_putc(0x1B); }, "\x1b", "\x1b", {}, 1},
        {"putc of a sequence to a plain caller sends only what shows", plain,
         [] { put_each("\x1b[31mX\t\n"); }, "X\n", "\x1b[31mX\t\n", {2}, 2},
        {"color to a plain caller reaches neither screen", plain, [] { door_color(k_bright_red); }, "", "", {},
         0},
        {"color to an ANSI caller", ansi, [] { door_color(k_bright_red); }, k_bright_red, k_bright_red, {}, 1},
        {"color in local mode without ANSI does nothing", local, [] { door_color(k_bright_red); }, "", "", {},
         0},
        {"newline 3 runs the page check after each CR LF", plain, [] { door_newline(3); }, "\r\n\r\n\r\n",
         "\r\n\r\n\r\n", {2, 4, 6}, 6},
        {"newline 0 does nothing", ansi, [] { door_newline(0); }, "", "", {}, 0},
        {"message with bell and line end, plain caller", plain, [] { door_message("Hi", 1, 1); }, "Hi\r\n\x07",
         "Hi\r\n", {4}, 5},
        {"message with bell and line end, ANSI caller", ansi, [] { door_message("Hi", 1, 1); }, "Hi\r\n\x07",
         "Hi\r\n", {4}, 3},
        {"message in local mode sounds no bell", local, [] { door_message("Hi", 1, 1); }, "", "Hi\r\n", {0}, 0},
        {"message flags other than 1 mean no", plain, [] { door_message("Hi", 2, 2); }, "Hi", "Hi", {}, 2},
        {"clear screen, plain caller gets a form feed", plain, [] { door_clear_screen(); }, "\x0c", "", {}, 1},
        {"clear screen, ANSI caller gets the erase sequence", ansi, [] { door_clear_screen(); }, "\x1b[2J", "",
         {}, 1},
        {"clear screen in local mode", local, [] { door_clear_screen(); }, "", "", {}, 0},
    };
    for (const RouteCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The recorder accumulates, so each row needs a fresh one, and the caller has to be set
        // afterwards because the reset clears those settings.
        support::reset();
        support::set_caller(c.mode == local, c.mode == ansi);
        c.op();
        EXPECT_EQ(rec.caller, c.caller);
        EXPECT_EQ(rec.screen, c.screen);
        // Each entry is the caller's byte count at the time of a check. Newline 3 gives 2, 4 and
        // 6, so the check follows every line end rather than the whole run.
        EXPECT_EQ(rec.more_checks, c.more_checks);
        EXPECT_EQ(rec.com_calls.size(), c.com_calls);
    }
}

TEST_F(OutputTest, AnsiBlockLeavesOnlyAfterTheLocalScreenShowedAll) {
    support::set_caller(false, true);
    door_print(k_prompt.c_str());
    // An assertion that stops the test, since the next line reads element 0.
    ASSERT_EQ(rec.screen_at_puts.size(), 1u);
    // When the block was handed over, the local screen had already been given the whole prompt,
    // escape sequences included.
    EXPECT_EQ(rec.screen_at_puts[0], k_prompt.size());
}

TEST_F(OutputTest, PlainCallerGetsEachCharacterAsSoonAsItIsShown) {
    support::set_caller(false, false);
    door_print("\x1b[0;1;33mOK");
    // The eight bytes of the colour sequence are absorbed by the local screen, which leaves two
    // sends for O and K.
    ASSERT_EQ(rec.com_calls.size(), 2u);
    EXPECT_EQ(rec.com_calls[0], "putc:O");
    EXPECT_EQ(rec.com_calls[1], "putc:K");
    EXPECT_EQ(rec.shown, "OK");
}

// The table compares only bytes given to local_putc, so the local clear is checked here. The
// sequence is the same for all three kinds, even where the caller gets a form feed or nothing.
TEST_F(OutputTest, ClearScreenAlwaysClearsTheLocalScreenWithColoursOn) {
    for (Mode m : {local, ansi, plain}) {
        support::reset();
        support::set_caller(m == local, m == ansi);
        door_clear_screen();
        ASSERT_EQ(rec.local_puts.size(), 1u);
        EXPECT_EQ(rec.local_puts[0], "\x1b[2J");
    }
}

}  // namespace

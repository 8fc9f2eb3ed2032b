// The page check at each line feed: sysop function keys served during
// output, the page boundary that restarts the inactivity clock, and the
// non-stop mode of a caller without a page length.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "door/door.h"
#include "doubles.h"
#include "sysop/sysop.h"

namespace {

using sysop_test::doubles;

// Inside the tests "pc." is this member while "pc::" is still the namespace, because a name before
// "::" is looked up only among namespaces and types.
struct PageCheckTest : ::testing::Test {
    sysop_test::Bound pc;
    // 100 serves as a mark: a test that still finds it has shown that the inactivity clock was not
    // restarted.
    void SetUp() override { door_info.last_key_time = 100; }
};

TEST_F(PageCheckTest, PageBoundaryRestartsTheInactivityClockAndHoldsNothing) {
    door_info.page_length = 23;
    sysop_test::caller_types("n");
    // With a page length of 23, calls 1 to 22 only count up; the 23rd finds the page full and sets
    // the count back to 0.
    for (int i = 0; i < 22; ++i) door_more_check();
    EXPECT_EQ(line_count, 22);
    EXPECT_EQ(door_info.last_key_time, 100);
    pc.clock.advance_seconds(200);
    door_more_check();
    EXPECT_EQ(line_count, 0);
    EXPECT_EQ(door_info.last_key_time, pc::running_time());
    EXPECT_EQ(doubles.caller.size(), 1u);  // no key read
    EXPECT_EQ(doubles.check_time_calls, 0);
    EXPECT_EQ(nonstop, 0);
    EXPECT_TRUE(doubles.screen.empty());  // nothing shown at the boundary
}

TEST_F(PageCheckTest, NonStopRunsTheTimeCheckAtEveryLine) {
    door_info.page_length = 0;
    door_more_check();
    EXPECT_EQ(nonstop, 1);
    EXPECT_EQ(doubles.check_time_calls, 1);
    door_more_check();
    EXPECT_EQ(doubles.check_time_calls, 2);
    EXPECT_EQ(line_count, 0);
    EXPECT_EQ(door_info.last_key_time, 100);
}

// What the caller typed during output is never taken by the page check:
// not by non-stop output (only a stop key is), and not by a sysop key
// served meanwhile, which comes from the PC keyboard alone.
TEST_F(PageCheckTest, TypeAheadDuringOutputStaysForThePrompt) {
    struct Case {
        const char* name;
        int16_t page_length;
        const char* typed;
        uint16_t sysop_key;  // 0: none
        size_t caller_left;
    } cases[] = {
        {"non-stop, commands typed ahead", 0, "a\rc\re\r", 0, 6},
        {"non-stop, a stop key behind a command", 0, "a\x0b", 0, 2},
        {"non-stop, a stop key first: only it is taken", 0, "\x0b" "a", 0, 1},
        {"non-stop, End pressed", 0, "a\rc\r", sysop_test::k_end, 4},
        {"page 1, End pressed", 1, "a\rc\r", sysop_test::k_end, 4},
        {"page 24, End pressed", 24, "a\rc\r", sysop_test::k_end, 4},
        {"page 24, F1 pressed", 24, "q", sysop_test::k_f1, 1},
    };
    for (const Case& c : cases) {
        sysop_test::reset();
        door_info.page_length = c.page_length;
        sysop_test::caller_types(c.typed);
        if (c.sysop_key != 0) sysop_test::sysop_presses(c.sysop_key);
        for (int line = 0; line < 3; ++line) door_more_check();
        EXPECT_EQ(doubles.caller.size(), c.caller_left) << c.name;
        EXPECT_TRUE(doubles.keyboard.empty()) << c.name << ": the sysop key is served at once";
    }
}

TEST_F(PageCheckTest, StopKeysEndNonStopAndRestartTheInactivityClock) {
    for (const char* stop : {"\x0b", "\x18"}) {
        sysop_test::reset();
        // SetUp runs once per test, not once per pass of this loop, so the mark is set again after
        // each reset.
        door_info.last_key_time = 100;
        door_info.page_length = 0;
        // With no key waiting this call turns non-stop on, which gives the stop key something to
        // end.
        door_more_check();
        sysop_test::caller_types(stop);
        // Taken after the first call, so only the checks of the stop-key call count: one, where an
        // ordinary key costs two.
        int checks_before = doubles.check_time_calls;
        pc.clock.advance_seconds(30);
        door_more_check();
        EXPECT_EQ(nonstop, 0) << int(stop[0]);
        EXPECT_EQ(door_info.last_key_time, pc::running_time()) << int(stop[0]);
        EXPECT_EQ(doubles.check_time_calls, checks_before + 1) << "only the key source's";
        door_more_check();  // the next line sets it again
        EXPECT_EQ(nonstop, 1);
    }
}

TEST_F(PageCheckTest, FunctionKeysAreServedDuringOutputOtherKeysWait) {
    struct Case {
        const char* name;
        // BIOS key word: scan code in the high byte, character in the low one, which is 0 for keys
        // without a character. 0x1E61 is scan code 1E with 'a'.
        uint16_t key;
        bool served;
    } cases[] = {
        {"F1", sysop_test::k_f1, true},
        {"F9", 0x4300, true},
        {"Home", sysop_test::k_home, true},
        {"End", sysop_test::k_end, true},
        {"PgUp", sysop_test::k_page_up, true},
        {"PgDn", sysop_test::k_page_down, true},
        {"Up", sysop_test::k_up, false},
        {"Down", sysop_test::k_down, false},
        {"Left", sysop_test::k_left, false},
        {"letter", 0x1E61, false},
        {"Esc", 0x011B, false},
        {"Ctrl-F10", sysop_test::k_ctrl_f10, false},
    };
    for (const Case& c : cases) {
        sysop_test::reset();
        door_info.page_length = 23;
        sysop_test::sysop_presses(c.key);
        door_more_check();
        // A served key has left the keyboard queue; one that is not served must still be there for
        // a later prompt.
        EXPECT_EQ(doubles.keyboard.empty(), c.served) << c.name;
        EXPECT_EQ(door_info.time_adjust, 0) << c.name;
    }
    // End and PgDn redraw the status line on the spot.
    sysop_test::reset();
    door_info.page_length = 23;
    sysop_test::sysop_presses(sysop_test::k_end);
    door_more_check();
    EXPECT_FALSE(doubles.local_puts.empty());
    // Only the caller page shows the clock, so 0 means that another page was drawn.
    EXPECT_EQ(clock_shown, 0);
}

TEST_F(PageCheckTest, F10DuringOutputStartsChatAtTheNextLineFeed) {
    door_info.page_length = 23;
    sysop_test::sysop_presses(sysop_test::k_f10);
    // Queued as a later arrival, so that Esc does not already sit behind F10 when the line feed is
    // written.
    doubles.arrivals.push_back([] { sysop_test::sysop_presses(0x011B); });  // Esc ends it
    // A character other than a line feed runs no page check, so F10 stays unserved.
    door_putc('x');
    EXPECT_EQ(std::count(doubles.calls.begin(), doubles.calls.end(), "message:Hi, This Is "), 0);
    door_putc('\n');
    EXPECT_EQ(std::count(doubles.calls.begin(), doubles.calls.end(), "message:Hi, This Is "), 1);
    EXPECT_EQ(chat_active, 0);
    EXPECT_TRUE(doubles.keyboard.empty());
}

}  // namespace

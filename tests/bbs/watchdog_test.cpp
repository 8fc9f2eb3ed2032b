#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/output_doubles.h"
#include "door/door.h"
#include "pc/bios_data.h"
#include "pc/pc.h"
#include "sysop/sysop.h"

namespace {

// INT 1Ah AH=00h as the machine's BIOS answers it: each read waits for the
// next tick (here: every `reads_per_tick`-th read sees a new tick), the
// count wraps at midnight and sets the flag at 0040:0070, which the read
// hands out in AL and clears. INT 21h AH=2Ch stands for DOS: when it finds
// the flag set it advances its date.
struct FakeTimer {
    uint32_t ticks = 0;
    int reads_per_tick = 1;
    int reads = 0;
    int dos_time_calls = 0;
    int dos_days = 0;
    std::vector<uint16_t> seen;  // DX of every read

    static void timer(pc::Registers& r, void* ctx) {
        auto* self = static_cast<FakeTimer*>(ctx);
        if (r.ah() != 0x00) return;
        ++self->reads;
        if (self->reads % self->reads_per_tick == 0 && ++self->ticks >= pc::bios::k_ticks_per_day) {
            self->ticks = 0;
            pc::pokeb(pc::bios::k_data_segment, pc::bios::k_midnight_flag, 1);
        }
        r.al() = pc::peekb(pc::bios::k_data_segment, pc::bios::k_midnight_flag);
        pc::pokeb(pc::bios::k_data_segment, pc::bios::k_midnight_flag, 0);
        r.cx() = uint16_t(self->ticks >> 16);
        r.dx() = uint16_t(self->ticks);
        self->seen.push_back(r.dx());
    }
    static void dos(pc::Registers& r, void* ctx) {
        auto* self = static_cast<FakeTimer*>(ctx);
        if (r.ah() != 0x2C) return;
        ++self->dos_time_calls;
        if (pc::peekb(pc::bios::k_data_segment, pc::bios::k_midnight_flag) != 0) {
            ++self->dos_days;
            pc::pokeb(pc::bios::k_data_segment, pc::bios::k_midnight_flag, 0);
        }
    }
    // Tick changes the reads saw, counted as door_delay counts them.
    int changes() const {
        int n = 0;
        for (size_t i = 1; i < seen.size(); ++i) n += seen[i] != seen[i - 1];
        return n;
    }
};

struct BbsWatchdog : ::testing::Test {
    support::BoundMachine pc;
    FakeTimer timer;
    void SetUp() override {
        support::reset_records();
        pc::dos_set_vector(0x1A, {&FakeTimer::timer, &timer});
        pc::dos_set_vector(0x21, {&FakeTimer::dos, &timer});
        door_info.start_time = pc::running_time();
        door_info.last_key_time = door_info.start_time;
    }
    // The exit code when the check ended the door.
    template <class F>
    std::optional<int> run(F check) {
        try {
            check();
        } catch (const fake::ExitCalled& e) {
            return e.code;
        }
        return std::nullopt;
    }
    void at(int64_t seconds_since_start) {
        pc.clock.now = int64_t(door_info.start_time) * 1'000'000 + seconds_since_start * 1'000'000;
    }
    // The moment the checks asked the next pause to end by, in seconds
    // since the start; -1 for none. Reading it does not use it up.
    int64_t wake_after_start() const {
        int64_t w = pc.machine.wake_time_running_us();
        return w == INT64_MAX ? -1 : w / 1'000'000 - door_info.start_time;
    }
    void forget_wake() {
        // A pause uses the wake time up; with nothing to wait on it ends at once.
        int64_t now = pc.clock.now;
        pc.machine.wake_by_running(0);
        pc.machine.idle();
        pc.clock.now = now;
    }
};

const std::vector<std::string> k_expired = {
    std::string("color:") + k_bright_red,
    "print:\r\n\r\nYour Time Has Expired!\r\n",
    std::string("color:") + k_bright_yellow,
};
const std::string k_warning = "print:\r\nYou Have Less Than 5 Minutes Left!\r\n\r\n";

TEST_F(BbsWatchdog, MinutesLeftAndExpiry) {
    struct Case {
        int16_t allowed;
        int16_t adjust;
        int64_t seconds;  // since start; negative: the clock was set back
        int16_t minutes_left;
        bool ends;
    } cases[] = {
        {10, 0, 0, 10, false},
        {10, 0, 59, 10, false},   // whole minutes only
        {10, 0, 61, 9, false},
        {10, 0, 599, 1, false},
        {10, 0, 600, 0, true},
        {10, 0, 900, -5, true},
        {10, 5, 600, 5, false},
        {10, -5, 300, 0, true},
        {10, 0, -59, 10, false},  // truncated toward zero, not down
        {10, 0, -61, 11, false},
        {0, 0, 0, 0, true},       // a drop file without line 19
        // An "unlimited" caller given five more minutes: held at the most
        // the count holds, never wrapped to a negative count that ends the call.
        {32767, 5, 0, 32767, false},
        {-32768, -5, 0, -32768, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.allowed << " + " << c.adjust << " at " << c.seconds << " s");
        support::output.clear();
        door_info.minutes_allowed = c.allowed;
        door_info.time_adjust = c.adjust;
        door_info.warn_state = 2;  // the warning is tested on its own
        door_info.local_mode = 1;
        at(c.seconds);
        std::optional<int> code = run(door_check_time);
        EXPECT_EQ(door_info.minutes_left, c.minutes_left);
        if (c.ends) {
            EXPECT_EQ(code, 0);
            EXPECT_EQ(support::output, k_expired);
        } else {
            EXPECT_FALSE(code.has_value());
            EXPECT_TRUE(support::output.empty());
        }
    }
}

TEST_F(BbsWatchdog, RemoteCallerIsWarnedOnceAtFiveMinutes) {
    door_info.minutes_allowed = 10;
    at(0);
    EXPECT_FALSE(run(door_check_time));
    EXPECT_EQ(door_info.warn_state, 1);
    at(299);
    door_check_time();
    EXPECT_EQ(door_info.minutes_left, 6);
    EXPECT_TRUE(support::output.empty());
    at(300);
    door_check_time();
    EXPECT_EQ(door_info.minutes_left, 5);
    EXPECT_EQ(support::output, std::vector<std::string>{k_warning});
    EXPECT_EQ(door_info.warn_state, 2);
    at(400);
    door_check_time();
    door_info.time_adjust = 5;  // the sysop adds time: no second warning later
    door_check_time();
    EXPECT_EQ(door_info.minutes_left, 9);
    at(700);
    door_check_time();
    EXPECT_EQ(door_info.minutes_left, 4);
    EXPECT_EQ(support::output.size(), 1u);
}

TEST_F(BbsWatchdog, CallerWithThreeMinutesIsWarnedOnTheFirstPoll) {
    door_info.minutes_allowed = 3;
    door_check_time();
    EXPECT_EQ(support::output, std::vector<std::string>{k_warning});
}

TEST_F(BbsWatchdog, LocalCallIsNeverWarnedButStillEnds) {
    door_info.local_mode = 1;
    door_info.minutes_allowed = 3;
    door_check_time();
    at(120);
    door_check_time();
    EXPECT_EQ(door_info.warn_state, 0);
    EXPECT_TRUE(support::output.empty());
    at(180);
    EXPECT_EQ(run(door_check_time), 0);
    EXPECT_EQ(support::output, k_expired);
}

TEST_F(BbsWatchdog, NoTimeCheckDuringChat) {
    door_info.minutes_allowed = 1;
    door_info.minutes_left = 1;
    chat_active = 1;
    at(3600);
    EXPECT_FALSE(run(door_check_time));
    EXPECT_EQ(door_info.minutes_left, 1);
    EXPECT_EQ(door_info.warn_state, 0);
    EXPECT_TRUE(support::output.empty());
}

TEST_F(BbsWatchdog, InactivityAllowsFourMinutesExactly) {
    door_info.minutes_allowed = 60;
    door_info.warn_state = 2;
    struct Case {
        int64_t since_last_key;
        bool ends;
    } cases[] = {{0, false}, {240, false}, {241, true}, {1000, true}, {-3600, false}};
    const std::vector<std::string> dropped = {
        std::string("color:") + k_bright_red,
        "message:\r\n\r\nNo Response In 4 Minutes!|1|1",
        std::string("color:") + k_bright_yellow,
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.since_last_key);
        support::output.clear();
        timer.seen.clear();
        door_info.last_key_time = door_info.start_time + 10;
        at(10 + c.since_last_key);
        std::optional<int> code = run(door_check_inactivity);
        if (c.ends) {
            EXPECT_EQ(code, 0);
            EXPECT_EQ(support::output, dropped);
            EXPECT_EQ(timer.changes(), 18);  // the pause before the farewell
        } else {
            EXPECT_FALSE(code.has_value());
            EXPECT_TRUE(support::output.empty());
            EXPECT_EQ(door_info.minutes_left, int16_t(60 - (10 + c.since_last_key) / 60));  // the time check ran
        }
    }
}

// Setting the system clock (by hand, or a time server putting it right)
// moves the calendar, not the time a call has lasted: the caller keeps the
// minutes the drop file gave, and the silence limit still counts four
// minutes of silence.
TEST_F(BbsWatchdog, SettingTheSystemClockMovesNeitherLimit) {
    struct Case {
        const char* name;
        int64_t step_seconds;
    } cases[] = {
        {"an hour forward", 3600},
        {"an hour back", -3600},
        {"a day back", -86400},
        {"a day forward", 86400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        support::output.clear();
        pc.clock.calendar_step = 0;
        door_info.minutes_allowed = 60;
        door_info.time_adjust = 0;
        door_info.warn_state = 2;
        door_info.start_time = pc::running_time();
        door_info.last_key_time = door_info.start_time + 600;
        at(610);
        pc.clock.step_calendar_seconds(c.step_seconds);
        EXPECT_FALSE(run(door_check_inactivity).has_value());
        EXPECT_EQ(door_info.minutes_left, 50) << "ten minutes gone, whatever the clock says";
        EXPECT_TRUE(support::output.empty());
        at(600 + 240);
        EXPECT_FALSE(run(door_check_inactivity).has_value()) << "four minutes of silence are allowed";
        at(600 + 241);
        EXPECT_EQ(run(door_check_inactivity), 0) << "and not one second more";
        ASSERT_FALSE(support::output.empty());
        EXPECT_EQ(support::output[1], "message:\r\n\r\nNo Response In 4 Minutes!|1|1");
        support::output.clear();
        at(3600);
        EXPECT_EQ(run(door_check_time), 0) << "the hour is up after an hour";
        EXPECT_EQ(support::output, k_expired);
    }
}

// Each check that finds nothing due says when it will be, and a waiting
// door sleeps until then: the warning, the end of the call, the silence
// limit, whichever comes first.
TEST_F(BbsWatchdog, ChecksAskToBeWokenWhenTheirLimitFallsDue) {
    struct Case {
        const char* name;
        bool remote;
        int16_t allowed;
        int64_t now;        // seconds since the start
        int64_t last_key;   // -1: the time check alone
        int64_t wake;       // seconds since the start
    } cases[] = {
        {"remote: the warning at five minutes left", true, 10, 0, -1, 300},
        {"remote: the warning, from within a minute", true, 10, 125, -1, 300},
        {"after the warning: the end", true, 4, 30, -1, 240},
        {"local: no warning, the end", false, 10, 0, -1, 600},
        {"the silence limit first", true, 60, 20, 10, 251},
        {"the end first", false, 3, 20, 10, 180},
        {"an unlimited caller", false, 32767, 0, -1, int64_t(32767) * 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        support::output.clear();
        forget_wake();
        door_info.local_mode = c.remote ? 0 : 1;
        door_info.minutes_allowed = c.allowed;
        door_info.warn_state = 0;
        door_info.time_adjust = 0;
        at(c.now);
        if (c.last_key < 0) {
            EXPECT_FALSE(run(door_check_time).has_value());
        } else {
            door_info.last_key_time = int32_t(door_info.start_time + c.last_key);
            EXPECT_FALSE(run(door_check_inactivity).has_value());
        }
        EXPECT_EQ(wake_after_start(), c.wake);
        // Woken then, the check finds its limit due.
        at(c.wake);
        support::output.clear();
        if (c.last_key < 0) {
            run(door_check_time);
        } else {
            run(door_check_inactivity);
        }
        EXPECT_FALSE(support::output.empty()) << "something falls due at the moment asked for";
    }
}

TEST_F(BbsWatchdog, InactivityCheckAlsoEndsAnExpiredCall) {
    door_info.minutes_allowed = 1;
    door_info.local_mode = 1;
    door_info.last_key_time = door_info.start_time + 60;
    at(60);
    EXPECT_EQ(run(door_check_inactivity), 0);
    EXPECT_EQ(support::output, k_expired);
}

TEST_F(BbsWatchdog, DelayCountsTickChanges) {
    struct Case {
        uint16_t ticks;
        int reads_per_tick;
        uint32_t start;
    } cases[] = {
        {1, 1, 100},
        {36, 1, 100},
        {36, 3, 100},      // reads within one tick do not count
        {18, 1, 0xFFF8},   // the low word wraps: still a change
        {0, 1, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.ticks << " ticks, " << c.reads_per_tick << " reads a tick");
        timer.seen.clear();
        timer.reads = 0;
        timer.reads_per_tick = c.reads_per_tick;
        timer.ticks = c.start;
        door_delay(c.ticks);
        EXPECT_EQ(timer.changes(), c.ticks);
        if (c.ticks > 0) {
            EXPECT_NE(timer.seen.back(), timer.seen[timer.seen.size() - 2]);  // stops at once
        }
    }
    EXPECT_EQ(timer.dos_time_calls, 0);
}

TEST_F(BbsWatchdog, DelayOverMidnightLetsDosAdvanceItsDate) {
    timer.ticks = pc::bios::k_ticks_per_day - 10;
    door_delay(36);
    EXPECT_EQ(timer.changes(), 36);
    EXPECT_EQ(timer.dos_time_calls, 1);
    EXPECT_EQ(timer.dos_days, 1);
    EXPECT_EQ(pc::peekb(pc::bios::k_data_segment, pc::bios::k_midnight_flag), 0);
}

}  // namespace

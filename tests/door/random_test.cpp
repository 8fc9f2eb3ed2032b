/*
 * Pins the door's random generator to known sequences and checks how raw values are mapped to a
 * range. The generator's state is global and each draw changes it, so tests that expect particular
 * values seed it first and then count their draws exactly. Seeding from the clock goes through a
 * text in work_buffer, which lets the same pinned rows check both the text and the numbers it
 * produces.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "door/door.h"
#include "support/door_doubles.h"

namespace {

struct RandomTest : ::testing::Test {
    support::BoundMachine pc;
    void SetUp() override { support::reset(); }
};

// Draws from the shared state, so a second call continues where the first stopped.
std::vector<int32_t> first(int n) {
    std::vector<int32_t> v;
    for (int i = 0; i < n; ++i) v.push_back(door_random_next());
    return v;
}

// Worked out once from the generator's definition by a separate small
// program, not by this code.
struct Pinned {
    // The seconds since 1970, the date line with its line feed, then hour and minute, then month,
    // day and year, with nothing between the parts.
    const char* seed_text;
    std::vector<int32_t> first_eight;
    int32_t thousandth;
};

const Pinned k_pinned[] = {
    {"1797940800Tue Dec 22 12:00:00 2026\n12:0012/22/26",
     {530688073, 900286261, 348088636, 481628254, 314478532, 892235685, 137349046, 338782590}, 59105540},
    {"0Thu Jan 01 00:00:00 1970\n00:0001/01/70",
     {613957007, 965908634, 304437976, 731883229, 46573908, 865945811, 984075489, 56165414}, 903553733},
};

TEST_F(RandomTest, SeedTextsGiveTheirKnownSequences) {
    for (const Pinned& p : k_pinned) {
        SCOPED_TRACE(p.seed_text);
        door_random_seed_text(p.seed_text);
        // These are the positions straight after seeding; they must be read before the first draw
        // moves them.
        EXPECT_EQ(random_state.a, 55);
        EXPECT_EQ(random_state.b, 24);
        EXPECT_EQ(random_state.last, 77);
        // The table is used from index 1 to 97, and index 0 is not checked.
        for (int i = 1; i <= 97; ++i) {
            ASSERT_GE(random_state.table[i], 0) << i;
            ASSERT_LT(random_state.table[i], 1'000'000'000) << i;
        }
        EXPECT_EQ(first(8), p.first_eight);
        std::vector<int32_t> more = first(992);
        // Eight draws and then 992 more make the last one the thousandth.
        EXPECT_EQ(more.back(), p.thousandth);
    }
}

TEST_F(RandomTest, SeedFromTheClockBuildsTheDateText) {
    // The fake clock stands at Tue 22 Dec 2026 12:00:00.
    door_random_seed();
    EXPECT_STREQ(work_buffer, k_pinned[0].seed_text);
    EXPECT_EQ(first(8), k_pinned[0].first_eight);
}

TEST_F(RandomTest, DifferentSecondsOrMinutesGiveDifferentSequences) {
    door_random_seed();
    std::vector<int32_t> noon = first(20);
    // The steps add up: the second seed is taken 61 seconds after noon, so its minute differs too.
    for (int64_t step : {1, 60}) {
        pc.clock.advance_seconds(step);
        door_random_seed();
        EXPECT_NE(first(20), noon) << step;
    }
}

TEST_F(RandomTest, DayOfMonthHasALeadingZero) {
    pc.clock.now = int64_t(1'767'323'045) * 1'000'000;  // Fri 2 Jan 2026 03:04:05 UTC
    door_random_seed();
    EXPECT_STREQ(work_buffer, "1767323045Fri Jan 02 03:04:05 2026\n03:0401/02/26");
}

TEST_F(RandomTest, RangeIsTheRawValueModuloTheWidth) {
    struct Case {
        int32_t raw;
        int16_t lo, hi, expected;
    };
    // The width is hi - lo + 1 and the remainder is added to lo. For 1234 in -5..5 the width is
    // 11, the remainder 2 and the result -3; for 999999999 in 1000..3000 the width is 2001, the
    // remainder 249 and the result 1249.
    const Case cases[] = {
        {20, 1, 6, 3},  {0, 1, 6, 1},           {999'999'999, 1, 6, 4}, {999'999'999, 1000, 3000, 1249},
        {5, 1, 1, 1},   {1234, -5, 5, -3},       {17, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // Put the raw value where the next draw hands it out: the shuffle
        // slot chosen by `last`.
        door_random_seed_text(k_pinned[0].seed_text);
        // With last at 0 the next draw takes slot 56. Both writes must follow the seeding, which
        // fills the table and sets last to 77.
        random_state.last = 0;
        random_state.table[56] = c.raw;
        EXPECT_EQ(door_random(c.lo, c.hi), c.expected) << c.raw << " in " << c.lo << ".." << c.hi;
    }
}

TEST_F(RandomTest, EveryDrawAdvancesTheGeneratorOnce) {
    door_random_seed_text(k_pinned[1].seed_text);
    // A range of one value still uses up a draw, so the next two results come from the second and
    // third pinned values: 965908634 gives 634, and 304437976 leaves 160 of 201, giving 60.
    EXPECT_EQ(door_random(1, 1), 1);
    EXPECT_EQ(door_random(0, 999), k_pinned[1].first_eight[1] % 1000);
    EXPECT_EQ(door_random(-100, 100), -100 + k_pinned[1].first_eight[2] % 201);
}

TEST_F(RandomTest, AnEmptyRangeGivesItsLowEndAndDrawsNothing) {
    door_random_seed_text(k_pinned[0].seed_text);
    EXPECT_EQ(door_random(5, 4), 5);
    // The first pinned value is still to come, which proves that the reversed range consumed
    // nothing.
    EXPECT_EQ(door_random_next(), k_pinned[0].first_eight[0]);
}

TEST_F(RandomTest, DrawsStayInRange) {
    // A fixed seed makes the 5000 draws the same on every run.
    door_random_seed_text(k_pinned[0].seed_text);
    for (int i = 0; i < 5000; ++i) {
        int16_t v = door_random(1, 6);
        ASSERT_GE(v, 1);
        ASSERT_LE(v, 6);
    }
}

}  // namespace

// The status line's pages as the strings handed to the emulator, byte for
// byte, and the once-a-minute clock as cells of a stand-in video BIOS.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>

#include "console/local.h"
#include "door/door.h"
#include "doubles.h"
#include "fake_bios.h"
#include "sysop/sysop.h"

namespace {

using sysop_test::doubles;

// What a row shows: its bytes without the ESC [ ... sequences.
std::string visible(const std::string& row) {
    std::string out;
    for (size_t i = 0; i < row.size(); ++i) {
        if (row[i] == '\x1b' && i + 1 < row.size() && row[i + 1] == '[') {
            i += 2;
            while (i < row.size() && !(row[i] >= 0x40 && row[i] <= 0x7E)) ++i;
            continue;
        }
        out += row[i];
    }
    return out;
}

std::string pad(const std::string& s, size_t width) { return s + std::string(width - s.size(), ' '); }

// Pieces appended in order (g++ 12 warns falsely on "literal" + std::string).
std::string join(std::initializer_list<std::string> pieces) {
    std::string out;
    for (const std::string& p : pieces) out += p;
    return out;
}

struct StatusLineTest : ::testing::Test {
    sysop_test::Bound pc;

    void SetUp() override {
        door_info.node = 1;
        door_info.baud_rate = 19200;
        std::strcpy(door_info.user_name, "JOHN DOE");
        std::strcpy(door_info.time_entered, "11:58");
        std::strcpy(door_info.last_call_date, "12/20/26");
        door_info.times_on = 42;
        door_info.security_level = 10;
        door_info.uploads = 3;
        door_info.downloads = 17;
        std::strcpy(door_info.city, "SPRINGFIELD, IL");
        std::strcpy(door_info.home_phone, "217-555-0101");
        std::strcpy(door_info.work_phone, "217-555-0199");
        std::strcpy(door_info.password, "SECRET");
        std::strcpy(door_info.expiration_date, "12/31/27");
        door_info.page_length = 23;
    }

    // The two rows of the page just drawn (the 4th and 5th strings).
    std::string row(int n) const { return doubles.local_puts.at(3 + n).text; }
};

TEST_F(StatusLineTest, EveryPageIsFramedBySaveEraseAndRestoreInStatusColours) {
    for (int page : {0, 2, 4}) {
        doubles.local_puts.clear();
        local_attribute = 0x1E;
        status_line_show(page);
        ASSERT_EQ(doubles.local_puts.size(), 6u) << page;
        EXPECT_EQ(doubles.local_puts[0].text, "\x1b[s");
        EXPECT_EQ(doubles.local_puts[1].text, "\x1b[24;1H\x1b[K\x1b[25;1H\x1b[K");
        EXPECT_EQ(doubles.local_puts[2].text, "\x1b[24;1H");
        EXPECT_EQ(doubles.local_puts[5].text, "\x1b[u");
        for (const auto& put : doubles.local_puts) {
            EXPECT_EQ(put.attribute, 0x70) << page << ": " << put.text;
            EXPECT_EQ(put.drawing, 1) << page << ": " << put.text;
        }
        // The colour before the drawing is not put back: the BBS colour is.
        EXPECT_EQ(local_attribute, 14) << page;
        EXPECT_EQ(status_drawing, 0) << page;
        EXPECT_EQ(clock_shown, page == 0 ? 1 : 0) << page;
    }
}

TEST_F(StatusLineTest, CallerPageRowsWithBlinkingColonAtColumn76) {
    status_line_show(0);
    EXPECT_EQ(row(0), join({" 1 (19200) ", pad("JOHN DOE", 35), std::string(21, ' '),
                            "11:58  12\x1b[30;47;5m:\x1b[0;30;47m00\r\n"}));
    EXPECT_EQ(row(1), " 12/20/26  TO =   42    Level =  10    U =    3    D =   17        [End]=Keys");
    std::string shown = visible(row(0));
    EXPECT_EQ(shown.substr(74, 5), "12:00");
    EXPECT_EQ(shown.size(), 79u + 2);  // 79 columns, then CR LF
}

TEST_F(StatusLineTest, ConnectRateText) {
    struct Case {
        int16_t local_mode;
        uint16_t baud;
        const char* shown;
    } cases[] = {
        {1, 19200, "(Local)"}, {0, 9600, "(9600) "}, {0, 9601, "( 9601)"},
        {0, 19200, "(19200)"}, {0, 300, "( 300) "},  {0, 65535, "(65535)"},
    };
    for (const Case& c : cases) {
        doubles.local_puts.clear();
        door_info.local_mode = c.local_mode;
        door_info.baud_rate = c.baud;
        status_line_show(0);
        EXPECT_EQ(row(0).substr(0, 3 + std::strlen(c.shown) + 1), join({" 1 ", c.shown, " "}))
            << c.baud;
    }
}

TEST_F(StatusLineTest, KeysPage) {
    status_line_show(2);
    EXPECT_EQ(row(0), "            [F5] = Dos Shell        [F8] = Twit            [F10] = Chat\r\n");
    EXPECT_EQ(row(1), "          [Home] = User Info      [CF10] = Answer Page      [\x18\x19] = Time");
}

TEST_F(StatusLineTest, DetailsPageMasksThePassword) {
    status_line_show(4);
    EXPECT_EQ(row(0), join({" ", pad("SPRINGFIELD, IL", 29), "   Home : 217-555-0101    Bus : 217-555-0199 \r\n"}));
    EXPECT_EQ(row(1), " Pwrd : ******           Subscription : 12/31/27       Page : 23");
    for (const auto& put : doubles.local_puts) EXPECT_EQ(put.text.find("SECRET"), std::string::npos);

    doubles.local_puts.clear();
    door_info.password[0] = '\0';
    status_line_show(4);
    EXPECT_EQ(row(1).substr(0, 8 + 12 + 5), std::string(" Pwrd : ").append(12 + 5, ' '));

    doubles.local_puts.clear();
    std::memset(door_info.password, 'x', sizeof door_info.password - 1);
    door_info.password[sizeof door_info.password - 1] = '\0';
    status_line_show(4);
    EXPECT_EQ(row(1).substr(0, 8 + 29), join({" Pwrd : ", std::string(29, '*')}));
    EXPECT_EQ(row(1).find('x'), std::string::npos);
}

// Over-long fields must not push a first row past column 78: the emulator
// wraps at column 79, and the CR LF would then step off the screen. A second
// row has no line end and keeps all 80 columns.
TEST_F(StatusLineTest, OverLongRowsAreClippedToTheScreen) {
    std::memset(door_info.user_name, 'N', sizeof door_info.user_name - 1);
    door_info.user_name[sizeof door_info.user_name - 1] = '\0';
    std::memset(door_info.city, 'C', sizeof door_info.city - 1);
    door_info.city[sizeof door_info.city - 1] = '\0';
    std::strcpy(door_info.home_phone, "+1 (217) 555-0101 x");
    std::strcpy(door_info.work_phone, "+1 (217) 555-0199 x");
    std::strcpy(door_info.expiration_date, "99/99/99999");
    door_info.times_on = 2147483647;
    door_info.uploads = -2147483647 - 1;
    door_info.downloads = 2147483647;
    door_info.node = -32768;
    for (int page : {0, 4}) {
        doubles.local_puts.clear();
        status_line_show(page);
        std::string first = row(0);
        ASSERT_GE(first.size(), 2u);
        EXPECT_EQ(first.substr(first.size() - 2), "\r\n") << page;
        EXPECT_EQ(visible(first).size(), 79u + 2) << page;
        EXPECT_LE(visible(row(1)).size(), 80u) << page;
        EXPECT_EQ(row(1).find('\n'), std::string::npos) << page;
    }
    // The caller page's second row, far too long here, fills all 80 columns.
    doubles.local_puts.clear();
    status_line_show(0);
    EXPECT_EQ(visible(row(1)).size(), 80u);
    // The rows keep their beginnings.
    doubles.local_puts.clear();
    status_line_show(4);
    EXPECT_EQ(row(0).substr(0, 41), join({" ", std::string(39, 'C'), " "}));
}

// A ten-character date and a five-digit call count make the caller page's
// second row exactly 80 columns: its last glyph lands on column 79 of row 24.
TEST_F(StatusLineTest, SecondRowOfEightyColumnsIsShownWhole) {
    std::strcpy(door_info.last_call_date, "12/20/2026");
    door_info.times_on = 12345;
    status_line_show(0);
    EXPECT_EQ(row(1), " 12/20/2026  TO = 12345    Level =  10    U =    3    D =   17        [End]=Keys");
    EXPECT_EQ(visible(row(1)).size(), 80u);
}

// ---- the clock --------------------------------------------------------------

struct StatusClockTest : StatusLineTest {
    sysop_test::FakeVideo video;
    std::vector<uint8_t> drawing_during_video;

    void SetUp() override {
        StatusLineTest::SetUp();
        video.install();
        // Far beyond every other test's clock, so the refresh time left by
        // an earlier test is in the past whatever order tests run in.
        static int64_t far_us = pc.clock.now + 1000LL * 86400 * 1'000'000;
        far_us += 86400LL * 1'000'000;
        pc.clock.now = far_us;
        clock_shown = 1;
        status_clock_update();  // the first call ever, or a refresh: either way the minute starts now
        clock_shown = 0;
        video.calls.clear();
        doubles.calls.clear();
        video.during = [](sysop_test::FakeVideo&, pc::Registers&) {};
    }

    void prepare_page0_cells() {
        video.fill_row(23, ' ', 0x70);
        const char* old = "09:41";
        for (int i = 0; i < 5; ++i) video.cells[23][74 + i] = {uint8_t(old[i]), uint8_t(i == 2 ? 0xF0 : 0x70)};
    }
    std::string clock_text() const { return video.text(23).substr(74, 5); }
    std::tm now_tm() { return pc.clock.local_time(pc.clock.now / 1'000'000); }
    std::string expected_hh_mm() {
        std::tm t = now_tm();
        char s[8];
        std::snprintf(s, sizeof s, "%02d:%02d", t.tm_hour, t.tm_min);
        return s;
    }
};

TEST_F(StatusClockTest, RefreshesOnceAMinuteInPlaceAndPutsTheCursorBack) {
    status_line_show(0);
    prepare_page0_cells();
    video.row = 7;
    video.col = 33;

    pc.clock.advance_seconds(59);
    status_clock_update();
    EXPECT_TRUE(video.calls.empty());
    EXPECT_EQ(clock_text(), "09:41");

    pc.clock.advance_seconds(1);
    static uint8_t* drawing = &status_drawing;
    static int calls_while_drawing;
    calls_while_drawing = 0;
    video.during = [](sysop_test::FakeVideo&, pc::Registers&) { calls_while_drawing += *drawing; };
    status_clock_update();
    EXPECT_EQ(clock_text(), expected_hh_mm());
    for (int i = 0; i < 5; ++i) EXPECT_EQ(video.cells[23][74 + i].attribute, i == 2 ? 0xF0 : 0x70) << i;
    EXPECT_EQ(video.row, 7);
    EXPECT_EQ(video.col, 33);
    EXPECT_EQ(calls_while_drawing, int(video.calls.size()));
    EXPECT_EQ(status_drawing, 0);
    EXPECT_EQ(doubles.calls, (std::vector<std::string>{"cursor_hide", "cursor_show"}));
    // Read the cursor, place and write five characters, put the cursor back.
    EXPECT_EQ(video.functions(), (std::vector<int>{0x03, 0x02, 0x0A, 0x02, 0x0A, 0x02, 0x0A, 0x02, 0x0A,
                                                   0x02, 0x0A, 0x02}));

    // The next minute starts at this refresh.
    video.calls.clear();
    pc.clock.advance_seconds(59);
    status_clock_update();
    EXPECT_TRUE(video.calls.empty());
}

// The calendar goes on past 2038: the clock shows the time of day there.
TEST_F(StatusClockTest, ShowsTheTimeOfDayPast2038) {
    struct Case {
        int64_t calendar_seconds;
        const char* shown;
    } cases[] = {
        {2'147'483'654, "03:14"},  // 2038-01-19 03:14:14 UTC
        {2'222'164'800, "12:00"},  // 2040-06-01 12:00:00
        {4'294'967'296, "06:28"},  // 2106-02-07 06:28:16
    };
    status_line_show(0);
    for (const Case& c : cases) {
        prepare_page0_cells();
        pc.clock.advance_seconds(60);
        pc.clock.calendar_step = c.calendar_seconds * 1'000'000 - pc.clock.now;
        status_clock_update();
        EXPECT_EQ(clock_text(), c.shown) << c.calendar_seconds;
    }
}

TEST_F(StatusClockTest, OtherPagesStopTheClockUntilHome) {
    status_line_show(2);
    pc.clock.advance_seconds(600);
    status_clock_update();
    status_line_show(4);
    pc.clock.advance_seconds(600);
    status_clock_update();
    EXPECT_TRUE(video.calls.empty());

    status_line_show(0);  // shows the time at once; the next call refreshes too, a minute having gone
    prepare_page0_cells();
    status_clock_update();
    EXPECT_EQ(clock_text(), expected_hh_mm());
}

// Setting the system clock changes the time shown, not the minute between
// refreshes: set back, the clock does not stop for the hour; set forward,
// it is not redrawn before its minute is up.
TEST_F(StatusClockTest, SettingTheSystemClockKeepsTheMinuteAndShowsTheNewTime) {
    for (int64_t step : {-3600, 3600, -86400}) {
        SCOPED_TRACE(step);
        status_line_show(0);
        prepare_page0_cells();
        pc.clock.advance_seconds(60);
        status_clock_update();  // a minute from here
        video.calls.clear();
        prepare_page0_cells();
        pc.clock.step_calendar_seconds(step);
        pc.clock.advance_seconds(59);
        status_clock_update();
        EXPECT_TRUE(video.calls.empty()) << "not before its minute";
        EXPECT_EQ(clock_text(), "09:41");
        pc.clock.advance_seconds(1);
        status_clock_update();
        std::tm shown = pc.clock.local_time(pc.clock.now_us() / 1'000'000);
        char hh_mm[8];
        std::snprintf(hh_mm, sizeof hh_mm, "%02d:%02d", shown.tm_hour, shown.tm_min);
        EXPECT_EQ(clock_text(), hh_mm) << "the system clock's time, as set";
    }
}

// The refresh falls due a minute after the last: a door waiting at a
// prompt is woken for it then, and only while the clock is on the screen.
TEST_F(StatusClockTest, AsksToBeWokenForTheNextRefresh) {
    status_line_show(0);
    prepare_page0_cells();
    int64_t start = pc.clock.now;
    pc.machine.idle();  // the set-up's refresh asked for a minute on
    EXPECT_EQ(pc.clock.now, start + 60'000'000);
    status_clock_update();
    EXPECT_EQ(clock_text(), expected_hh_mm()) << "due when woken";
    int64_t refreshed = pc.clock.now;
    EXPECT_EQ(pc.machine.wake_time_running_us(), refreshed + 60'000'000);
    pc.machine.idle();  // sleeps until then, and uses the wake time up
    EXPECT_EQ(pc.clock.now, refreshed + 60'000'000);
    status_line_show(2);
    status_clock_update();
    EXPECT_EQ(pc.machine.wake_time_running_us(), INT64_MAX) << "no clock on the keys page";
}

}  // namespace

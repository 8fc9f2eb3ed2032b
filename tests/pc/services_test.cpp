// The BIOS and DOS services against video memory, the BIOS data area and
// the fake host parts.
#include "pc/services.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/bios_data.h"
#include "support/fake_host.h"

namespace {

// Exactly 20,809 days of 86,400 seconds after 1970 began, so an offset added to it is also the
// time of day.
constexpr int64_t k_day_start_us = 1'797'897'600LL * 1'000'000;  // 2026-12-22 00:00:00 (UTC = local)
constexpr int64_t k_second = 1'000'000;

// Runs the services on a bound machine made of fakes. The members are built in the order they
// stand, so the fakes precede the machine that refers to them, and the services, declared last,
// are destroyed before it.
struct Bios : ::testing::Test {
    fake::Clock clock;
    fake::System system;
    fake::Console console;
    fake::Disk disk;
    pc::Machine m{clock, system, &console, &disk};
    std::unique_ptr<pc::Services> services;

    void SetUp() override {
        pc::bind(&m);
        install();
    }
    void TearDown() override { pc::bind(nullptr); }
    void install(const pc::BiosOptions& options = {}) {
        // The old set must go before the new one is built. Assigning alone would build first and
        // destroy afterwards, and the old set's removal, which puts vectors back, would then undo
        // the new installation.
        services.reset();
        services = pc::install_services(m, options);
    }

    // Raises the interrupt with the four general registers given and returns them as the handler
    // left them, flags included.
    pc::Registers call(uint8_t number, uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0) {
        pc::Registers r;
        r.ax() = ax;
        r.bx() = bx;
        r.cx() = cx;
        r.dx() = dx;
        pc::int86(number, r);
        return r;
    }
    // INT 10h function 2 on page 0, with the row in DH and the column in DL: row 10, column 5 is
    // 0x0A05.
    void set_cursor(int row, int col) { call(0x10, 0x0200, 0, 0, uint16_t(row << 8 | col)); }
    std::pair<int, int> cursor() {
        pc::Registers r = call(0x10, 0x0300);
        return {r.dh(), r.dl()};
    }
    // A row is 80 cells of two bytes, the character in the low one and the attribute in the high
    // one. Cell (24, 79) is at 24 * 160 + 158 = 3998, the last of the page's 4000 bytes.
    uint16_t cell(int row, int col) { return m.read16(0xB800, uint16_t(row * 160 + col * 2)); }
    // Gives each row its own letter, 'A' for row 0 to 'Y' for row 24, in attribute 0x07, so a test
    // can tell where a scrolled row came from.
    void fill_rows() {
        for (int r = 0; r < 25; ++r)
            for (int c = 0; c < 80; ++c) m.write16(0xB800, uint16_t(r * 160 + c * 2), uint16_t(0x0700 | ('A' + r)));
    }
    uint32_t bda_ticks() {
        return m.read16(0x40, pc::bios::k_timer_ticks) | uint32_t(m.read16(0x40, pc::bios::k_timer_ticks + 2)) << 16;
    }
    // INT 1Ah function 0 returns the high word in CX and the low in DX. Calling it has effects: it
    // clears the midnight flag, and a repeated call may sleep until the next tick, whereas
    // bda_ticks just looks at memory.
    uint32_t read_ticks(uint8_t* flag = nullptr) {
        pc::Registers r = call(0x1A, 0x0000);
        if (flag) *flag = r.al();
        return uint32_t(r.cx()) << 16 | r.dx();
    }
};

// ---- video -------------------------------------------------------------------

TEST_F(Bios, StartsInColourTextModeWithABlankScreen) {
    EXPECT_EQ(m.read16(0x40, pc::bios::k_crtc_port), 0x3D4);
    EXPECT_EQ(m.read8(0x40, pc::bios::k_video_mode), 3);
    EXPECT_EQ(m.read16(0x40, pc::bios::k_screen_columns), 80);
    EXPECT_EQ(m.read8(0x40, pc::bios::k_cursor_shape + 1), 6);
    EXPECT_EQ(m.read8(0x40, pc::bios::k_cursor_shape), 7);
    EXPECT_EQ(cell(0, 0), 0x0720);
    EXPECT_EQ(cell(24, 79), 0x0720);
    // Head equal to tail is how the ring shows that it is empty.
    EXPECT_EQ(m.read16(0x40, pc::bios::k_keyboard_head), 0x1E);
    EXPECT_EQ(m.read16(0x40, pc::bios::k_keyboard_tail), 0x1E);
}

// Every page is blank to the BIOS; the ones past the first take memory only
// once the BIOS is asked to use them.
TEST_F(Bios, OtherPagesAreBlankWhenTheBiosFirstUsesThem) {
    EXPECT_EQ(m.read16(0xB800, 3 * 0x1000), 0x0000) << "page 3 not yet used";
    call(0x10, 0x0200, 0x0300, 0, 0x0A05);             // page 3: row 10, column 5
    EXPECT_EQ(call(0x10, 0x0800, 0x0300).ax(), 0x0720);  // read the cell there
    // Using one cell blanks the page's 4000 visible bytes, not just the cell under the cursor.
    for (uint16_t off = 0; off < 4000; off += 2) ASSERT_EQ(m.read16(0xB800, uint16_t(3 * 0x1000 + off)), 0x0720) << off;
    call(0x10, 0x0900 | 'q', 0x031E, 1);                 // written on page 3
    // Pages are 0x1000 bytes apart, and row 10, column 5 is (10 * 80 + 5) * 2 = 1610 bytes into
    // this one.
    EXPECT_EQ(m.read16(0xB800, 3 * 0x1000 + (10 * 80 + 5) * 2), 0x1E71);
    EXPECT_EQ(call(0x10, 0x0800, 0x0300).ax(), 0x1E71) << "blanked once, not again";
    EXPECT_EQ(m.read16(0xB800, 5 * 0x1000), 0x0000) << "page 5 still not used";
}

// A key the console hands over while the program is on its way into a
// pause (the sysop's terminal closing, say, which gives one Esc) is there
// for the program at once: the pause only gives the slice back, as after a
// keyboard interrupt, and does not sleep with the key in the buffer.
TEST_F(Bios, AKeyTakenAtThePausesStartIsNotSleptOn) {
    // The key is still with the console here, not in the BIOS buffer, so the pause has to collect
    // it before deciding whether to sleep.
    console.keys.push_back(0x011B);
    int64_t t0 = clock.now;
    call(0x15, 0x1000);  // the multitasker's pause
    EXPECT_EQ(clock.now, t0) << "no sleep with a key waiting";
    pc::Registers status = call(0x16, 0x0100);
    EXPECT_FALSE(status.zero);
    EXPECT_EQ(status.ax(), 0x011B);
    // Takes the key out, leaving nothing to keep the next pause awake.
    call(0x16, 0x0000);
    call(0x15, 0x1000);
    EXPECT_GT(clock.now, t0) << "and the next pause sleeps again";
}

TEST_F(Bios, CursorPositionAndShapeLiveInTheDataArea) {
    call(0x10, 0x0200, 0x0000, 0, 0x0A05);
    call(0x10, 0x0200, 0x0100, 0, 0x0102);  // page 1 keeps its own
    // Each page has two bytes from 0x50 on, the column first and then the row, so page 1 starts at
    // 0x52.
    EXPECT_EQ(m.read8(0x40, 0x50), 5);
    EXPECT_EQ(m.read8(0x40, 0x51), 10);
    EXPECT_EQ(m.read8(0x40, 0x52), 2);
    EXPECT_EQ(cursor(), (std::pair<int, int>{10, 5}));

    // CH is the start line and CL the end line; a start of 0x20 hides the cursor. The console
    // learns of it when the machine presents the screen.
    call(0x10, 0x0100, 0, 0x2000);
    EXPECT_EQ(m.read8(0x40, 0x61), 0x20);
    pc::Registers r = call(0x10, 0x0300);
    EXPECT_EQ(r.cx(), 0x2000);
    m.present();
    EXPECT_FALSE(console.visible);
    call(0x10, 0x0100, 0, 0x0607);
    m.present();
    EXPECT_TRUE(console.visible);
    EXPECT_EQ(console.row, 10);
    EXPECT_EQ(console.col, 5);
}

TEST_F(Bios, WritesCharactersAtTheCursorWithoutMovingIt) {
    set_cursor(3, 78);
    // Five cells from column 78 run over the edge: columns 78 and 79 of row 3, then 0 to 2 of row
    // 4.
    call(0x10, 0x0900 | 'x', 0x001F, 5);
    EXPECT_EQ(cell(3, 78), 0x1F78);
    EXPECT_EQ(cell(4, 2), 0x1F78);
    EXPECT_EQ(cell(4, 3), 0x0720);
    EXPECT_EQ(cursor(), (std::pair<int, int>{3, 78}));

    call(0x10, 0x0A00 | 'y', 0x0000, 2);  // the character only
    EXPECT_EQ(cell(3, 78), 0x1F79);
    EXPECT_EQ(cell(3, 79), 0x1F79);
    EXPECT_EQ(cell(4, 0), 0x1F78);
    EXPECT_EQ(call(0x10, 0x0800).ax(), 0x1F79);

    // Never past the end of the page, nor from a cursor off the screen.
    set_cursor(24, 78);
    call(0x10, 0x0900 | 'z', 0x004E, 100);
    // Of the 100 asked for, just two cells were left on the page.
    EXPECT_EQ(cell(24, 79), 0x4E7A);
    EXPECT_EQ(m.read16(0xB800, 4000), 0x0720);
    set_cursor(30, 0);
    // Row 30 would be at offset 4800, which is inside page 1 (from 4096). Its content is noted
    // first, as page 1 need not have been blanked yet.
    uint16_t past_the_page = m.read16(0xB800, 30 * 160);
    call(0x10, 0x0900 | 'z', 0x004E, 100);
    EXPECT_EQ(m.read16(0xB800, 30 * 160), past_the_page);
    EXPECT_EQ(call(0x10, 0x0800).ax(), 0x0720);
}

TEST_F(Bios, ScrollsAWindowUpAndClearsWithCountZero) {
    fill_rows();
    // Rows 2-5, columns 10-19, one line, blanks in yellow on red.
    call(0x10, 0x0601, 0x4E00, 0x020A, 0x0513);
    // The window's rows 3 to 5 move up by one, so row 4 shows row 5's 'F' (0x46) and row 5 becomes
    // blank in the attribute from BH.
    EXPECT_EQ(cell(2, 10), 0x0744);  // row 3's 'D'
    EXPECT_EQ(cell(4, 19), 0x0746);
    EXPECT_EQ(cell(5, 10), 0x4E20);
    EXPECT_EQ(cell(5, 19), 0x4E20);
    EXPECT_EQ(cell(2, 9), 0x0743);  // outside the window
    EXPECT_EQ(cell(2, 20), 0x0743);
    EXPECT_EQ(cell(6, 10), 0x0747);

    call(0x10, 0x0600, 0x1700, 0x0000, 0x1E4F);  // a bottom row past 24 means 24
    for (int r = 0; r < 25; ++r) EXPECT_EQ(cell(r, 40), 0x1720) << r;
    // The cell just after row 24 would have turned to 0x1720 had the bottom row 30 been taken as
    // given.
    EXPECT_EQ(m.read16(0xB800, 4000), 0x0720);
}

TEST_F(Bios, TeletypeControlsWrapAndScroll) {
    struct Case {
        const char* name;
        int row, col;
        uint8_t ch;
        int end_row, end_col;
        int beeps;
        int blank_attribute;  // of the new bottom line; -1 when nothing scrolls
    } const cases[] = {
        {"BEL beeps and stays", 5, 5, 7, 5, 5, 1, -1},
        {"BS steps back without erasing", 5, 5, 8, 5, 4, 0, -1},
        {"BS at column 0", 5, 0, 8, 5, 0, 0, -1},
        {"CR", 5, 5, 13, 5, 0, 0, -1},
        {"LF", 5, 5, 10, 6, 5, 0, -1},
        {"glyph at the right edge wraps", 5, 79, 'Q', 6, 0, 0, -1},
        // The new line takes the attribute found where the cursor lands.
        {"LF on row 24 scrolls the screen", 24, 5, 10, 24, 5, 0, 0x1E},
        {"glyph at the last cell scrolls", 24, 79, 'Q', 24, 0, 0, 0x07},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fill_rows();
        // Two cells of the bottom row differ in attribute. A line feed at column 5 lands on 0x1E
        // and blanks the new line with it; a glyph at column 79 wraps to column 0 and finds 0x07
        // there.
        m.write8(0xB800, uint16_t(24 * 160 + 79 * 2 + 1), 0x1E);
        m.write8(0xB800, uint16_t(24 * 160 + 5 * 2 + 1), 0x1E);
        console.beeps = 0;
        set_cursor(c.row, c.col);
        call(0x10, uint16_t(0x0E00 | c.ch), 0x0004);
        EXPECT_EQ(cursor(), (std::pair<int, int>{c.end_row, c.end_col}));
        EXPECT_EQ(console.beeps, c.beeps);
        bool scrolled = c.blank_attribute >= 0;
        if (c.ch == 'Q') {
            // The glyph is written before the scroll, so by now it has moved up with its row.
            int row = scrolled ? c.row - 1 : c.row;
            EXPECT_EQ(cell(row, c.col) & 0xFF, 'Q');
            EXPECT_EQ(cell(row, c.col) >> 8, scrolled ? 0x1E : 0x07);  // the cell keeps its attribute
        } else if (!scrolled) {
            EXPECT_EQ(cell(c.row, c.col), 0x0700 | ('A' + c.row));  // controls write nothing
        }
        if (scrolled) {
            // Row 0 now holds what was row 1, the 'B' (0x42), and row 23 holds the old bottom
            // row's 'Y'.
            EXPECT_EQ(cell(0, 0), 0x0742);
            EXPECT_EQ(cell(23, 0) & 0xFF, 'Y');
            EXPECT_EQ(cell(24, 0), 0x0020 | c.blank_attribute << 8);
            EXPECT_EQ(cell(24, 79), 0x0020 | c.blank_attribute << 8);
        } else {
            EXPECT_EQ(cell(0, 0), 0x0741);
        }
    }
}

TEST_F(Bios, DisplayCombinationAndShadowBufferFollowTheOptions) {
    struct Case {
        pc::BiosOptions options;
        uint8_t al, bl;
        uint16_t es;
    };
    pc::BiosOptions plain, cga, none, shadow;
    cga.display_code = 2;
    none.display_combination = false;
    shadow.shadow_buffer = true;
    shadow.shadow_segment = 0x3000;
    const Case cases[] = {{plain, 0x1A, 8, 0xB800}, {cga, 0x1A, 2, 0xB800}, {none, 0x00, 0x55, 0xB800},
                          {shadow, 0x1A, 8, 0x3000}};
    for (const Case& c : cases) {
        install(c.options);
        // BL goes in as 0x55 so that the row without this function can show that it came back
        // untouched.
        pc::Registers r = call(0x10, 0x1A00, 0x0055);
        EXPECT_EQ(r.al(), c.al);
        EXPECT_EQ(r.bl(), c.bl);
        pc::Registers s;
        // The caller passes the segment it would draw in, and gets the shadow segment instead when
        // there is one. Without one, ES stays 0xB800.
        s.ah() = 0xFE;
        s.es = 0xB800;
        pc::int86(0x10, s);
        EXPECT_EQ(s.es, c.es);
        EXPECT_EQ(s.di, 0);
    }
}

TEST_F(Bios, MonochromeAdapterAnswersAt3B4AndDrawsAtB000) {
    pc::BiosOptions mono;
    mono.crtc_port = 0x3B4;
    // The port decides the rest: with 0x3B4 the text goes to segment 0xB000 and the status
    // register answers at 0x3BA.
    install(mono);
    EXPECT_EQ(m.read16(0x40, pc::bios::k_crtc_port), 0x3B4);
    call(0x10, 0x0900 | 'm', 0x0007, 1);
    EXPECT_EQ(m.read16(0xB000, 0), 0x076D);
    EXPECT_EQ(pc::inp(0x3DA), 0xFF);  // no colour status register
    EXPECT_NE(pc::inp(0x3BA), 0xFF);
}

TEST_F(Bios, CrtStatusRegisterCyclesThroughDisplayAndBothRetraces) {
    std::vector<uint8_t> frame;
    for (uint32_t i = 0; i < pc::CrtStatusPort::k_frame_reads; ++i) frame.push_back(pc::inp(0x3DA));
    std::vector<uint8_t> expected;
    // Eight lines of four reads, the fourth with bit 0 set, then four reads with bits 0 and 3 both
    // set: 36 reads to a frame. A program that waits for either bit to change therefore gets on
    // after a bounded number of reads.
    for (int line = 0; line < 8; ++line) expected.insert(expected.end(), {0x00, 0x00, 0x00, 0x01});
    expected.insert(expected.end(), {0x09, 0x09, 0x09, 0x09});
    EXPECT_EQ(frame, expected);
    EXPECT_EQ(pc::inp(0x3DA), 0x00);  // and again
}

// ---- keyboard --------------------------------------------------------------------

TEST_F(Bios, KeyboardRingKeepsOrderAndLeavesTheOverflowWithTheConsole) {
    for (uint16_t i = 0; i < 20; ++i) console.keys.push_back(uint16_t(0x1E61 + i));
    pc::Registers peek = call(0x16, 0x0100);
    EXPECT_FALSE(peek.zero);
    EXPECT_EQ(peek.ax(), 0x1E61);
    EXPECT_EQ(call(0x16, 0x0100).ax(), 0x1E61);  // not taken
    EXPECT_TRUE(services->keyboard().full());
    // One slot stays free, since a full ring would otherwise have head equal to tail and look
    // empty. The other five keys wait in the console and follow in order as reads make room.
    EXPECT_EQ(console.keys.size(), 5u);  // fifteen fit in the sixteen slots
    for (uint16_t i = 0; i < 20; ++i) EXPECT_EQ(call(0x16, 0x0000).ax(), 0x1E61 + i);
    EXPECT_TRUE(call(0x16, 0x0100).zero);
    EXPECT_EQ(clock.waits, 0);
}

TEST_F(Bios, ReadKeySleepsUntilAKeyComes) {
    clock.on_wait = [this] {
        // The key arrives during the third sleep, so the read must go back to sleep twice on
        // finding nothing.
        if (clock.waits == 3) console.keys.push_back(0x3F00);
        return false;
    };
    EXPECT_EQ(call(0x16, 0x0000).ax(), 0x3F00);
    EXPECT_EQ(clock.waits, 3);
}

// ---- timer -------------------------------------------------------------------------

TEST_F(Bios, TickCountIsTheLocalTimeOfDay) {
    struct {
        int64_t at_us;
        uint32_t ticks;
    } const cases[] = {
        {0, 0}, {k_second / 10, 1}, {43'200 * k_second, 786'520}, {86'400 * k_second - 1, 0x1800AF}};
    for (const auto& c : cases) {
        clock.now = k_day_start_us + c.at_us;
        install();
        EXPECT_EQ(read_ticks(), c.ticks) << c.at_us;
        EXPECT_EQ(bda_ticks(), c.ticks);
    }
}

TEST_F(Bios, MidnightFlagIsReportedOnceAfterTheDateChanges) {
    clock.now = k_day_start_us + 86'400 * k_second - k_second / 20;
    install();
    uint8_t flag = 0xEE;
    read_ticks(&flag);
    EXPECT_EQ(flag, 0);
    // From a twentieth of a second before midnight to a tenth after it, which is tick 1 of the new
    // day.
    clock.now += k_second / 20 + k_second / 10;
    EXPECT_EQ(read_ticks(&flag), 1u);
    EXPECT_EQ(flag, 1);
    // The read that reported the flag has also cleared it, hence the 0 from the next one.
    EXPECT_EQ(m.read8(0x40, pc::bios::k_midnight_flag), 0);
    read_ticks(&flag);
    EXPECT_EQ(flag, 0);

    // A clock set back a day is no midnight.
    clock.now -= 86'400 * k_second;
    read_ticks(&flag);
    EXPECT_EQ(flag, 0);
}

TEST_F(Bios, RepeatedReadsSleepToTheNextTick) {
    uint32_t first = read_ticks();
    int64_t start = clock.now;
    for (uint32_t n = 1; n <= 18; ++n) EXPECT_EQ(read_ticks(), first + n);
    int64_t slept = clock.now - start;
    // A tick is about 54,925 microseconds, so eighteen take some 988,700. The lower bound allows
    // for a first sleep that starts partway through a tick.
    EXPECT_GT(slept, 17 * 54'900);  // eighteen ticks are just under a second
    EXPECT_LE(slept, 18 * 55'000);
    EXPECT_EQ(clock.waits, 18);
}

TEST_F(Bios, TickCountInTheDataAreaFollowsTheClock) {
    clock.advance_seconds(10);
    call(0x16, 0x0100);  // any BIOS call lets the devices catch up
    // Taken before read_ticks, whose own call could bring the data area up to date and hide a
    // count that had stood still.
    uint32_t seen = bda_ticks();
    EXPECT_EQ(read_ticks(), seen);
    // Ten seconds are 182 ticks. 786,520 is noon's count, so the bound also relies on the fake
    // clock starting no earlier than about midday.
    EXPECT_GT(seen, 786'520u + 180);
}

// ---- INT 15h, break handlers ----------------------------------------------------------

TEST_F(Bios, MultitaskerPauseIdlesAndTheStackSwitchesDoNothing) {
    call(0x15, 0x101A);
    EXPECT_EQ(clock.waits, 0);
    pc::Registers r = call(0x15, 0x1000);
    EXPECT_EQ(clock.waits, 1);
    EXPECT_FALSE(r.carry);
    call(0x15, 0x1025);
    EXPECT_EQ(clock.waits, 1);
    // A function that is not provided comes back with carry set.
    EXPECT_TRUE(call(0x15, 0x4F00).carry);
    EXPECT_NE(pc::dos_get_vector(0x1B).fn, nullptr);
    EXPECT_NE(pc::dos_get_vector(0x23).fn, nullptr);
    // The default break handlers simply return, so raising either interrupt must not end the
    // program.
    call(0x1B, 0);
    call(0x23, 0);
}

TEST_F(Bios, RemovingTheServicesPutsTheVectorsBack) {
    services.reset();
    EXPECT_EQ(pc::dos_get_vector(0x10).fn, nullptr);
    EXPECT_EQ(pc::dos_get_vector(0x21).fn, nullptr);
    console.keys.push_back(0x1C0D);
    m.poll_devices();  // the keyboard feed is gone too
    // Had the feed stayed registered, polling would have moved the key into the BIOS ring.
    EXPECT_EQ(console.keys.size(), 1u);
}

// ---- DOS -------------------------------------------------------------------------------

TEST_F(Bios, DosAnswersTheMultitaskerCheckAsConfigured) {
    pc::Registers r = call(0x21, 0x2B01, 0, 0x4445, 0x5351);
    EXPECT_NE(r.al(), 0xFF);
    // BX carries the multitasker's version when it is present. Without it the same call is an
    // invalid date: AL is 0xFF and BX keeps what the caller put there.
    EXPECT_EQ(r.bx(), 0x0200);
    m.multitasker_present = false;
    r = call(0x21, 0x2B01, 0x1234, 0x4445, 0x5351);
    EXPECT_EQ(r.al(), 0xFF);
    EXPECT_EQ(r.bx(), 0x1234);
    m.multitasker_present = true;
    EXPECT_EQ(call(0x21, 0x2B00, 0, 2027, 0x0101).al(), 0xFF);  // the date itself is not set
}

TEST_F(Bios, DosDriveDateTimeAndExit) {
    EXPECT_EQ(call(0x21, 0x1900).al(), 2);
    call(0x21, 0x0E00, 0, 0, 0x0000);  // A: does not exist here
    // Drives count from 0 for A:, so 2 is C:, and choosing a drive that is missing leaves the
    // current one in place.
    EXPECT_EQ(call(0x21, 0x1900).al(), 2);
    EXPECT_GE(call(0x21, 0x0E00, 0, 0, 0x0002).al(), 3);

    clock.now = k_day_start_us + (13 * 3600 + 4 * 60 + 5) * k_second + 250'000;
    m.write8(0x40, pc::bios::k_midnight_flag, 1);
    pc::Registers t = call(0x21, 0x2C00);
    EXPECT_EQ(t.ch(), 13);
    EXPECT_EQ(t.cl(), 4);
    EXPECT_EQ(t.dh(), 5);
    // DL is in hundredths of a second: 250,000 microseconds are 25.
    EXPECT_EQ(t.dl(), 25);
    EXPECT_EQ(m.read8(0x40, pc::bios::k_midnight_flag), 0);  // DOS took it
    pc::Registers d = call(0x21, 0x2A00);
    EXPECT_EQ(d.cx(), 2026);
    EXPECT_EQ(d.dh(), 12);
    EXPECT_EQ(d.dl(), 22);
    EXPECT_EQ(d.al(), 2);  // a Tuesday

    try {
        call(0x21, 0x4C9D);
        FAIL() << "terminate returned";
    } catch (const fake::ExitCalled& e) {
        EXPECT_EQ(e.code, 157);
    }
}

struct DosConsole : Bios {
    std::string row_text(int row, int col, int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += char(cell(row, col + i) & 0xFF);
        return s;
    }
};

TEST_F(DosConsole, StringStopsAtDollarAndAdvancesTheCursor) {
    set_cursor(2, 3);
    pc::dos_print_string("Hi$there");
    EXPECT_EQ(cell(2, 3), 0x0748);
    EXPECT_EQ(cell(2, 4), 0x0769);
    EXPECT_EQ(cell(2, 5), 0x0720);
    EXPECT_EQ(cursor(), (std::pair<int, int>{2, 5}));
    pc::dos_print_string("ok");  // no '$': ends at the string's end
    // The second string starts at column 5, where the first one left the cursor, so the two join
    // up.
    EXPECT_EQ(row_text(2, 3, 5), "Hiok ");
}

TEST_F(DosConsole, ColourSequencesSetTheAttributeItWritesIn) {
    set_cursor(0, 0);
    pc::dos_print_string("\x1b[1;33;40mA\x1b[37;40mB\x1b[0mC\x1b[44;31mD\x1b[mE\x1b[5;7mF$");
    EXPECT_EQ(row_text(0, 0, 6), "ABCDEF");
    // Bold stays on until a reset, so 37 after it gives 0x0F. Colours 44 and 31 make blue 1 behind
    // red 4, 0x14. An empty sequence resets like 0, and 5 with 7 turns 0x07 around to 0x70 and
    // adds the blink bit 0x80: 0xF0.
    const uint16_t attributes[] = {0x0E, 0x0F, 0x07, 0x14, 0x07, 0xF0};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(cell(0, i) >> 8, attributes[i]) << i;
    EXPECT_EQ(services->dos().console().attribute(), 0xF0);
}

TEST_F(DosConsole, ClearScreenUsesTheCurrentColourAndHomes) {
    fill_rows();
    set_cursor(9, 9);
    pc::dos_print_string("\x1b[1;37;44m\x1b[2J$");
    EXPECT_EQ(cell(0, 0), 0x1F20);
    EXPECT_EQ(cell(24, 79), 0x1F20);
    EXPECT_EQ(cursor(), (std::pair<int, int>{0, 0}));
    pc::dos_print_string("\x1b[K\x1b[1A$");  // other sequences are taken in
    EXPECT_EQ(cursor(), (std::pair<int, int>{0, 0}));
    EXPECT_EQ(cell(0, 0), 0x1F20);
}

TEST_F(DosConsole, ControlsGoThroughTheTeletypeAndTheEdgeWraps) {
    fill_rows();
    set_cursor(3, 10);
    pc::dos_print_string("ab\r\n\a$");
    EXPECT_EQ(cursor(), (std::pair<int, int>{4, 0}));
    EXPECT_EQ(console.beeps, 1);
    set_cursor(3, 79);
    call(0x21, 0x0200, 0, 0, 'X');
    EXPECT_EQ(cursor(), (std::pair<int, int>{4, 0}));
    set_cursor(24, 79);
    call(0x21, 0x0200, 0, 0, 'Y');
    EXPECT_EQ(cursor(), (std::pair<int, int>{24, 0}));
    // The 'Y' was written at row 24 and went up a row when the wrap scrolled the screen.
    EXPECT_EQ(cell(23, 79), 0x0759);
    set_cursor(5, 3);
    pc::dos_print_string("\t|$");
    // Tab stops are 8 apart: from column 3 the tab goes to 8, where the bar is put.
    EXPECT_EQ(cell(5, 8), 0x077C);
}

// An INT 10h hook that counts character writes, recolours them and passes every call on to the
// handler it replaced, so the screen still changes.
struct VideoCounter {
    pc::Vector previous;
    int writes = 0;
    static void hook(pc::Registers& r, void* ctx) {
        auto* self = static_cast<VideoCounter*>(ctx);
        if (r.ah() == 0x09) {
            ++self->writes;
            r.bl() = 0x2F;  // as the shell window's hook does
        }
        pc::call_vector(self->previous, r);
    }
};

TEST_F(DosConsole, WritesThroughWhateverHandlesInt10h) {
    // The current handler must be saved before the hook is set, or the hook would end up calling
    // itself.
    VideoCounter counter{pc::dos_get_vector(0x10)};
    pc::dos_set_vector(0x10, {&VideoCounter::hook, &counter});
    set_cursor(1, 1);
    pc::dos_print_string("xy$");
    // One function 9 call for each character, so a hook sees all of the text that DOS prints.
    EXPECT_EQ(counter.writes, 2);
    EXPECT_EQ(cell(1, 1), 0x2F78);
    // The vector holds a pointer to counter, a local, so it has to be put back before the test
    // returns.
    pc::dos_set_vector(0x10, counter.previous);
}

TEST_F(DosConsole, ItsColourCanBeLearntFromTheScreen) {
    // What the door does at start-up: write the character under the cursor
    // back through DOS and look at the attribute it got.
    pc::dos_print_string("\x1b[0;1;36;41m$");
    set_cursor(6, 6);
    uint8_t ch = uint8_t(call(0x10, 0x0800).al());
    call(0x21, 0x0200, 0, 0, ch);
    // The write moved the cursor on by one, so it goes back to look at the cell just written. Bold
    // cyan (8 + 3) on red (4) reads as 0x4B.
    set_cursor(6, 6);
    EXPECT_EQ(call(0x10, 0x0800).ah(), 0x4B);
}

// The working folder is the disk's: the test's own stays where it is.
struct DosDirectory : Bios {
    void SetUp() override {
        // This override replaces the base's set-up, so it has to call it for the machine to be
        // bound and the services installed.
        Bios::SetUp();
        disk.add_folder("/srv/Doors/Game");
    }
};

TEST_F(DosDirectory, ChangesAndReportsTheCurrentDirectoryInDosForm) {
    EXPECT_EQ(pc::dos_change_directory("C:\\srv\\Doors\\Game"), 0);
    char out[200] = "unchanged";
    EXPECT_EQ(pc::dos_get_current_directory(out, sizeof out), 0);
    // The answer has neither drive nor leading backslash, as DOS gives it, which is why the root
    // below is an empty string.
    EXPECT_EQ(std::string(out), "srv\\Doors\\Game");

    EXPECT_EQ(pc::dos_change_directory(".."), 0);
    EXPECT_EQ(pc::dos_change_directory("Game"), 0);
    EXPECT_EQ(disk.folder, "/srv/Doors/Game");
    EXPECT_EQ(pc::dos_change_directory("\\"), 0);
    EXPECT_EQ(pc::dos_get_current_directory(out, sizeof out), 0);
    EXPECT_EQ(std::string(out), "");

    const char* bad[] = {"NoSuchDir", "A:\\", "", "C:"};
    // Error 3 is DOS's "path not found". A bare drive or an empty path counts as a failure too,
    // and none of them moves the folder.
    for (const char* path : bad) EXPECT_EQ(pc::dos_change_directory(path), 3) << path;
    EXPECT_EQ(disk.folder, "/");

    EXPECT_EQ(pc::dos_change_directory("/srv/Doors/Game"), 0);
    char small[4] = "abc";
    // The path needs 15 bytes with its terminator and there are 4. The call fails and leaves the
    // buffer as it was.
    EXPECT_NE(pc::dos_get_current_directory(small, sizeof small), 0);  // never cut short
    EXPECT_EQ(std::string(small), "abc");
}

}  // namespace

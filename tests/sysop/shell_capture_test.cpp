// The video hook of the DOS shell against a stand-in for the BIOS it hooks:
// what each rule hands on, and what the cells look like afterwards. Also the
// shell's colour sequences, the console colour learnt at start-up and the
// break handlers.
#include <gtest/gtest.h>

#include <string>

#include "console/local.h"
#include "doubles.h"
#include "fake_bios.h"
#include "sysop/sysop.h"

namespace {

using sysop_test::doubles;
using sysop_test::FakeVideo;

// Raises interrupt 10h as a DOS program would, through whatever handler the vector holds now, and
// returns the registers as that handler left them.
pc::Registers video(uint8_t ah, uint8_t al = 0, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0) {
    pc::Registers r;
    r.ah() = ah;
    r.al() = al;
    r.bx() = bx;
    r.cx() = cx;
    r.dx() = dx;
    pc::int86(0x10, r);
    return r;
}
// Function 02h takes the row in DH and the column in DL: row 22, column 5 becomes 0x1605.
void set_cursor(int row, int col) { video(0x02, 0, 0, 0, uint16_t(row << 8 | col)); }
void teletype(uint8_t ch) { video(0x0E, ch); }

struct ShellHookTest : ::testing::Test {
    sysop_test::Bound pc;
    FakeVideo bios;

    void SetUp() override {
        bios.install();
        // Each row shows its own letter, so a scroll is visible.
        for (int r = 0; r < FakeVideo::k_rows; ++r) bios.fill_row(r, uint8_t('A' + r), 0x1F);
        shell_hook_install();
        // Rows 0 to 22 and columns 0 to 79, the last corner being 0x164F in DX form. Rows 23 and
        // 24 stay outside for the status line.
        shell_window_set(0, 0, 22, 79);
        shell_color_set(14, 0);
        bios.calls.clear();
    }
    void TearDown() override { shell_hook_remove(); }

    // Counts calls of function 06h that reached the BIOS since the list was last cleared. A clear
    // (AL = 0) uses the same function and counts too.
    int scrolls() const {
        int n = 0;
        for (int f : bios.functions()) n += f == 0x06;
        return n;
    }
};

TEST_F(ShellHookTest, ClearScreenClearsOnlyTheWindowInTheWindowAttribute) {
    // Asks for the whole screen, down to row 24 and column 79 (0x184F), in attribute 07. The hook
    // must cut the corner to row 22 and put the window's attribute in BH.
    video(0x06, 0, 0x0700, 0x0000, 0x184F);
    ASSERT_EQ(bios.calls.size(), 1u);
    pc::Registers got = bios.calls[0];
    EXPECT_EQ(got.al(), 0);
    EXPECT_EQ(got.bh(), 0x0E);
    EXPECT_EQ(got.cx(), 0x0000);
    EXPECT_EQ(got.dx(), 0x164F);
    for (int r = 0; r <= 22; ++r)
        for (const auto& cell : bios.cells[r]) ASSERT_EQ(cell, (sysop_test::Cell{' ', 0x0E})) << r;
    EXPECT_EQ(bios.text(23), std::string(80, 'X'));
    EXPECT_EQ(bios.text(24), std::string(80, 'Y'));
}

TEST_F(ShellHookTest, LineFeedOnRow22ScrollsTheWindowOnly) {
    set_cursor(22, 5);
    teletype('\n');
    // Row r started as the letter 'A' + r, so 'B' on row 0 and 'W' on row 21 each came up by
    // exactly one row.
    EXPECT_EQ(bios.text(0), std::string(80, 'B'));
    EXPECT_EQ(bios.text(21), std::string(80, 'W'));
    EXPECT_EQ(bios.text(22), std::string(80, ' '));
    EXPECT_EQ(bios.cells[22][0].attribute, 0x0E);
    EXPECT_EQ(bios.text(23), std::string(80, 'X'));
    EXPECT_EQ(bios.text(24), std::string(80, 'Y'));
    EXPECT_EQ(bios.row, 22);
    // The line feed began at column 5 and ends at the window's left edge, so it acts as a carriage
    // return too.
    EXPECT_EQ(bios.col, 0);
    EXPECT_EQ(scrolls(), 1);
}

TEST_F(ShellHookTest, CursorPlacementIsKeptInTheWindow) {
    struct Case {
        const char* name;
        uint8_t top, left, bottom, right;
        int row, col;
        // A column past the right edge moves to the left edge of the next row, and a row below the
        // window scrolls and also lands at the left edge. A position above or left of the window
        // is only moved to the nearest edge: (0, 30) becomes (2, 30) in the window that starts at
        // row 2.
        int want_row, want_col, want_scrolls;
    } cases[] = {
        {"inside", 0, 0, 22, 79, 10, 40, 10, 40, 0},
        {"row 24 scrolls once to row 22", 0, 0, 22, 79, 24, 7, 22, 0, 1},
        {"row 23", 0, 0, 22, 79, 23, 0, 22, 0, 1},
        {"past the right edge wraps", 0, 0, 22, 79, 5, 80, 6, 0, 0},
        {"past the right edge of the last row scrolls", 0, 0, 22, 79, 22, 80, 22, 0, 1},
        {"left of the window", 2, 10, 20, 70, 5, 3, 5, 10, 0},
        {"above the window", 2, 10, 20, 70, 0, 30, 2, 30, 0},
        {"right of a narrow window", 2, 10, 20, 70, 5, 71, 6, 10, 0},
        {"below a narrow window", 2, 10, 20, 70, 21, 30, 20, 10, 1},
    };
    for (const Case& c : cases) {
        shell_window_set(c.top, c.left, c.bottom, c.right);
        bios.calls.clear();
        set_cursor(c.row, c.col);
        EXPECT_EQ(bios.row, c.want_row) << c.name;
        EXPECT_EQ(bios.col, c.want_col) << c.name;
        EXPECT_EQ(scrolls(), c.want_scrolls) << c.name;
        if (c.want_scrolls != 0) {
            // The scroll is the first call to reach the BIOS, ahead of the cursor placement. It
            // moves one line even for row 24, two rows below the window.
            pc::Registers s = bios.calls[0];
            EXPECT_EQ(s.al(), 1) << c.name;
            EXPECT_EQ(s.bh(), 0x0E) << c.name;
            EXPECT_EQ(s.ch(), c.top) << c.name;
            EXPECT_EQ(s.cl(), c.left) << c.name;
            EXPECT_EQ(s.dh(), c.bottom) << c.name;
            EXPECT_EQ(s.dl(), c.right) << c.name;
        }
    }
}

TEST_F(ShellHookTest, WriteWithAttributeSetsTheColourOfLaterBlanks) {
    set_cursor(3, 3);
    // The hook notes the attribute in BL (0x1F) as it passes the call on. Both the scroll and the
    // clear below then fill with it instead of the 0x0E set in SetUp.
    video(0x09, 'Z', 0x001F, 1);
    EXPECT_EQ(bios.cells[3][3], (sysop_test::Cell{'Z', 0x1F}));  // handed on unchanged
    set_cursor(24, 0);
    EXPECT_EQ(bios.cells[22][40], (sysop_test::Cell{' ', 0x1F}));
    video(0x06, 0, 0x0700, 0, 0x184F);
    EXPECT_EQ(bios.cells[0][0].attribute, 0x1F);
}

TEST_F(ShellHookTest, TeletypeWritesInTheCellsColourAndWrapsAtTheEdge) {
    // Teletype output carries no attribute of its own. A colour unlike the window's 0x0E shows
    // that the cell's own is kept.
    bios.cells[4][78].attribute = 0x2A;
    set_cursor(4, 78);
    teletype('o');
    EXPECT_EQ(bios.cells[4][78], (sysop_test::Cell{'o', 0x2A}));
    EXPECT_EQ(bios.col, 79);
    // Writing in column 79 wraps at once to column 0 of row 5, without waiting for the next
    // character.
    teletype('k');
    EXPECT_EQ(bios.cells[4][79].ch, 'k');
    EXPECT_EQ(bios.row, 5);
    EXPECT_EQ(bios.col, 0);
    set_cursor(5, 12);
    teletype('\r');
    EXPECT_EQ(bios.col, 0);
    EXPECT_EQ(bios.row, 5);
}

TEST_F(ShellHookTest, BellAndBackspacePassUnchanged) {
    set_cursor(9, 5);
    bios.calls.clear();
    teletype(7);
    teletype(8);
    ASSERT_EQ(bios.calls.size(), 4u);  // each: a cursor read, then the call itself
    EXPECT_EQ(bios.calls[1].ah(), 0x0E);
    EXPECT_EQ(bios.calls[1].al(), 7);
    EXPECT_EQ(bios.calls[3].al(), 8);
    EXPECT_EQ(bios.beeps, 1);
    EXPECT_EQ(bios.col, 4);
    EXPECT_EQ(bios.cells[9][4].ch, 'J');  // BS moves, it does not erase
}

TEST_F(ShellHookTest, WhileTheStatusLineIsDrawnEverythingPassesThrough) {
    // The status line lies on rows 23 and 24, outside the window, so its drawing must get past the
    // hook's limits.
    status_drawing = 1;
    set_cursor(24, 3);
    EXPECT_EQ(bios.row, 24);
    video(0x06, 0, 0x0700, 0, 0x184F);
    EXPECT_EQ(bios.calls.back().dx(), 0x184F);
    EXPECT_EQ(bios.calls.back().bh(), 0x07);
    EXPECT_EQ(scrolls(), 1);
    // The flag is global and would otherwise switch the hook's rules off for later tests.
    status_drawing = 0;
}

// A BIOS call made while the hook's own scroll runs goes straight through:
// here the scroll itself asks for row 24, which must neither be moved nor
// start a second scroll.
TEST_F(ShellHookTest, ItsOwnScrollPassesTheHookUnchanged) {
    // The nested call is function 02h, not 06h, so this callback does not start itself again.
    bios.during = [](FakeVideo&, pc::Registers& r) {
        if (r.ah() == 0x06) set_cursor(24, 1);
    };
    set_cursor(23, 0);
    bios.during = nullptr;
    std::vector<int> f = bios.functions();
    // In order: the hook's scroll, the placement nested in it, then the hook's own placement on
    // row 22, which decides where the cursor ends.
    EXPECT_EQ(f, (std::vector<int>{0x06, 0x02, 0x02}));
    EXPECT_EQ(bios.calls[1].dh(), 24);  // the nested placement, as it came
    EXPECT_EQ(bios.row, 22);
}

TEST_F(ShellHookTest, RemoveRestoresTheVectorAndTheStartUpColour) {
    EXPECT_FALSE(pc::dos_get_vector(0x10) == bios.vector());
    shell_hook_install();  // a second install must not chain the hook to itself
    shell_hook_remove();
    EXPECT_TRUE(pc::dos_get_vector(0x10) == bios.vector());
    // The colour goes out as a DOS string, which ends at "$". 37;40 is colour 7 on 0.
    EXPECT_EQ(doubles.dos_strings.back(), "\x1b[37;40m$");
    bios.calls.clear();
    video(0x06, 0, 0x0700, 0, 0x184F);
    EXPECT_EQ(bios.calls.at(0).dx(), 0x184F);  // the BIOS's own again
    shell_hook_install();                      // for TearDown
}

TEST(ShellColour, SequencesAndWindowAttribute) {
    sysop_test::Bound pc;
    FakeVideo bios;
    bios.install();
    struct Case {
        uint8_t fg, bg;
        const char* sequence;
        // Background in the high four bits, foreground in the low: 10 on 3 gives 0x3A. The
        // sequences number colours differently, with red and blue exchanged, so 1 on 4 becomes
        // 34;41, and foregrounds from 8 up add the "1;".
        uint8_t attribute;
    } cases[] = {
        {14, 0, "\x1b[1;33;40m$", 0x0E}, {7, 0, "\x1b[37;40m$", 0x07}, {1, 4, "\x1b[34;41m$", 0x41},
        {15, 7, "\x1b[1;37;47m$", 0x7F}, {0, 0, "\x1b[30;40m$", 0x00}, {10, 3, "\x1b[1;32;46m$", 0x3A},
    };
    shell_hook_install();
    for (const Case& c : cases) {
        doubles.dos_strings.clear();
        shell_color_set(c.fg, c.bg);
        EXPECT_EQ(doubles.dos_strings, (std::vector<std::string>{c.sequence}));
        bios.calls.clear();
        // The attribute is not read directly; it shows in BH when the hook rewrites a clear.
        video(0x06, 0, 0x0700, 0, 0x184F);
        EXPECT_EQ(bios.calls.at(0).bh(), c.attribute) << c.sequence;
    }
    shell_hook_remove();
}

TEST(ShellScreen, ClearIsRows0To22AndTheCursorHome) {
    sysop_test::Bound pc;
    FakeVideo bios;
    bios.install();
    bios.fill_row(23, 'S', 0x70);
    bios.row = 12;
    bios.col = 40;
    // No hook is installed here, so the limit at row 22 comes from the function itself.
    shell_window_clear();
    ASSERT_EQ(bios.calls.size(), 2u);
    EXPECT_EQ(bios.calls[0].ah(), 0x06);
    EXPECT_EQ(bios.calls[0].al(), 0);
    EXPECT_EQ(bios.calls[0].bh(), 0x07);
    EXPECT_EQ(bios.calls[0].dx(), 0x164F);
    EXPECT_EQ(bios.text(23), std::string(80, 'S'));
    EXPECT_EQ(bios.row, 0);
    EXPECT_EQ(bios.col, 0);
}

TEST(ConsoleColour, LearntFromWhatTheConsoleWritesAndPutBackAfterTheShell) {
    sysop_test::Bound pc;
    FakeVideo bios;
    sysop_test::FakeDos dos;
    bios.install();
    dos.install();
    dos.console_attribute = 0x1E;
    // The cell starts in 07, so finding 0x1E there shows that the console wrote to it, while the
    // 'Q' and the cursor must come back unchanged.
    bios.cells[3][10] = {'Q', 0x07};
    bios.row = 3;
    bios.col = 10;
    console_color_detect();
    EXPECT_EQ(bios.cells[3][10], (sysop_test::Cell{'Q', 0x1E}));
    EXPECT_EQ(bios.row, 3);
    EXPECT_EQ(bios.col, 10);
    shell_hook_install();
    shell_hook_remove();
    // 0x1E is colour 14 on 1, hence 1;33 and 44: removal puts back the detected colour, not a
    // fixed one.
    EXPECT_EQ(doubles.dos_strings.back(), "\x1b[1;33;44m$");

    dos.console_attribute = 0x07;  // back to the load-time colour for other tests
    console_color_detect();
}

// Stands for the break handler that was there before the door's. It counts its calls and sets
// carry, so a break that got through to it would show in both.
struct BreakCounter {
    static int calls;
    static void handler(pc::Registers& r, void*) {
        ++calls;
        r.carry = true;
    }
};
int BreakCounter::calls = 0;

TEST(BreakKeys, CtrlCAndCtrlBreakDoNothingUntilRestored) {
    sysop_test::Bound pc;
    pc::Vector bios_break{&BreakCounter::handler, nullptr};
    pc::dos_set_vector(0x1B, bios_break);
    BreakCounter::calls = 0;
    break_keys_disable();
    for (uint8_t vector : {0x1B, 0x23}) {
        pc::Registers r;
        // Set beforehand, so that a clear flag afterwards proves that the new handler cleared it.
        r.carry = true;
        pc::int86(vector, r);
        EXPECT_FALSE(r.carry) << int(vector);
    }
    EXPECT_EQ(BreakCounter::calls, 0);
    EXPECT_TRUE(pc::dos_get_vector(0x1B) == pc::dos_get_vector(0x23));

    break_key_restore();
    EXPECT_TRUE(pc::dos_get_vector(0x1B) == bios_break);
    EXPECT_FALSE(pc::dos_get_vector(0x23) == bios_break);  // 23h is not the door's to restore
}

}  // namespace

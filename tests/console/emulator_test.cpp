// The local ANSI interpreter: bytes in, cells and cursor out, on a snow-free
// adapter (direct stores, memory-copy scroll) and on a CGA (retrace waits
// on the modelled status port, BIOS scroll); both must leave the same screen.
#include <string>
#include <vector>

#include "screen_fixture.h"

namespace {

using console_test::Screen;

std::string rep(char c, int n) { return std::string(size_t(n), c); }
// Row 0 is all A, row 22 all W and the status rows 23 and 24 all X and Y, so a probe can tell from
// the letter which row a line came from after a scroll.
std::string row_of(int row) { return rep(char('A' + row), 80); }
// Defined ahead of k_cases, whose initialiser copies it; globals in one source file are
// initialised from top to bottom.
const std::string k_blank = rep(' ', 80);

// A run of cells expected from row, col onwards. The default of -1 lies outside the byte range 0
// to 255, so even attribute 0x00 can be asked for.
struct Probe {
    int row, col;
    std::string text;
    int attribute = -1;  // checked for every cell of text when set
};

// One row of the table: where the cursor starts, what is fed, and where it must end. An empty
// results skips the check of the answers, while an empty probes list checks the cursor alone.
struct Case {
    const char* name;
    int row, col;  // local cursor before
    std::string bytes;
    int end_row, end_col;
    std::vector<Probe> probes;
    std::string results = "";  // local_putc's answer per byte, when given
};

// Cursor positions count from 0 but H counts from 1, so 5;10H ends at 4, 9. 300C from column 0
// ends at 44, which is 300 - 256. A TAB at column 75 writes 80 - 75 = 5 spaces and wraps. In
// results, the bytes of a sequence, FF and TAB answer 1; glyphs, CR, LF, BS and NUL answer 0. The
// byte that breaks off a sequence answers 1 as well and is not shown, so ESC [ 5 CR X gives 11110.
const std::vector<Case> k_cases = {
    {"2J clears the window and keeps the status rows", 5, 5, "\x1b[2J", 0, 0,
     {{0, 0, k_blank, 7}, {22, 0, k_blank, 7}, {23, 0, row_of(23)}, {24, 0, row_of(24)}}, "1111"},
    {"J and 0J clear as 2J does", 9, 9, "\x1b[0J", 0, 0, {{10, 0, k_blank}, {23, 0, row_of(23)}}},
    {"FF clears the window", 9, 9, "\f", 0, 0, {{3, 0, k_blank}, {24, 0, row_of(24)}}, "1"},
    {"H with row and column", 0, 0, "\x1b[5;10H", 4, 9, {}, "1111111"},
    {"H alone homes", 7, 7, "\x1b[H", 0, 0, {}},
    {"0;0H homes", 7, 7, "\x1b[0;0H", 0, 0, {}},
    {"H with the row only", 7, 7, "\x1b[5H", 4, 0, {}},
    {"f is H", 7, 7, "\x1b[3;4f", 2, 3, {}},
    {"glyph at 79 of row 22 scrolls the window", 22, 79, "Z", 22, 0,
     {{0, 0, row_of(1)}, {21, 0, rep('W', 79) + "Z"}, {22, 0, k_blank, 7}, {23, 0, row_of(23)}}, "0"},
    {"glyph at 79 higher up wraps without scrolling", 3, 79, "Z", 4, 0, {{3, 79, "Z"}, {0, 0, row_of(0)}}},
    {"5C at column 77 goes to column 1 of the next row", 3, 77, "\x1b[5C", 4, 1, {{3, 0, row_of(3)}}},
    {"C past the edge of row 22 scrolls", 22, 77, "\x1b[5C", 22, 0, {{21, 0, row_of(22)}, {22, 0, k_blank}}},
    {"C by one", 3, 10, "\x1b[C", 3, 11, {}},
    {"300C moves by 44", 3, 0, "\x1b[300C", 3, 44, {}},
    {"30A stops at row 0", 5, 7, "\x1b[30A", 0, 7, {}},
    {"A counts 0 as 1", 5, 7, "\x1b[0A", 4, 7, {}},
    {"30B stops at row 22", 5, 7, "\x1b[30B", 22, 7, {}},
    {"B from a status row goes up to 22", 24, 7, "\x1b[B", 22, 7, {}},
    {"30D stops at column 0", 5, 20, "\x1b[30D", 5, 0, {}},
    {"2D", 5, 20, "\x1b[2D", 5, 18, {}},
    {"ESC and a non-[ character are both swallowed", 2, 0, "\x1bQok", 2, 2, {{2, 0, "okC"}}, "1100"},
    {"ESC ESC [2J shows [2J", 2, 0, "\x1b\x1b[2J", 2, 3, {{2, 0, "[2JC"}, {5, 0, row_of(5)}}, "11000"},
    {"CR inside a sequence ends it unacted", 3, 10, "\x1b[5\rX", 3, 11, {{3, 10, "X"}}, "11110"},
    {"LF inside a sequence ends it unacted", 3, 10, "\x1b[\nY", 3, 11, {{3, 10, "Y"}, {4, 10, "E"}}, "1110"},
    {"a byte above 127 inside a sequence ends it", 3, 10, "\x1b[5\xC4X", 3, 11, {{3, 10, "X"}}, "11110"},
    {"the tenth ; ends the sequence and the rest is text", 1, 0, "\x1b[;;;;;;;;;;5H", 1, 2, {{1, 0, "5HB"}},
     "11111111111100"},
    {"nine ; still make a sequence", 6, 6, "\x1b[;;;;;;;;;5H", 0, 0, {{6, 6, "G"}}},
    {"TAB at 75 writes five spaces and wraps", 3, 75, "\t", 4, 0, {{3, 74, "D     "}, {4, 0, "E"}}, "1"},
    {"TAB on a tab stop writes eight", 3, 8, "\t", 3, 16, {{3, 7, "D" + rep(' ', 8) + "D"}}},
    {"TAB to the next stop", 3, 3, "\t", 3, 8, {{3, 2, "D" + rep(' ', 5) + "D"}}},
    {"BS at column 0 does nothing", 3, 0, "\b", 3, 0, {{3, 0, "D"}}, "0"},
    {"BS erases to its left", 3, 5, "\b", 3, 4, {{3, 3, "D D"}}, "0"},
    {"LF keeps the column above the bottom", 3, 5, "\n", 4, 5, {{3, 0, row_of(3)}}, "0"},
    {"LF on row 22 scrolls and returns to column 0", 22, 5, "\n", 22, 0, {{21, 0, row_of(22)}, {22, 0, k_blank}}},
    {"CR", 3, 5, "\r", 3, 0, {}, "0"},
    {"NUL is ignored", 3, 5, std::string("\0", 1), 3, 5, {{3, 5, "D"}}, "0"},
    {"K erases to the end of the row", 3, 70, "\x1b[K", 3, 70, {{3, 69, "D" + rep(' ', 10)}, {4, 0, row_of(4)}}},
    {"s and u", 3, 4, "\x1b[s\x1b[10;10H\x1b[u", 3, 4, {}},
    {"n and unknown finals do nothing", 3, 4, "\x1b[6n\x1b[5z", 3, 4, {{3, 4, "D"}}},
    {"a row past 24 writes nothing", 0, 0, "\x1b[40;1HQ", 39, 1, {{23, 0, row_of(23)}, {24, 0, row_of(24)}}},
    {"a column past 79 writes nothing and wraps", 0, 0, "\x1b[5;100HQ", 5, 0, {{4, 0, row_of(4)}, {5, 0, row_of(5)}}},
    {"text below the window scrolls at the next line feed", 0, 0, "\x1b[40;1H\n", 22, 0, {{21, 0, row_of(22)}}},
    {"SGR with colours on", 3, 0, "\x1b[0;1;33;44mX", 3, 1, {{3, 0, "X", 0x1E}}, "1111111111110"},
};

// Runs the whole table on one kind of adapter. Each case gets its own Screen, and the cursor and
// colours are set after it is built, so no case depends on the one before.
void run_table(const pc::BiosOptions& options) {
    for (const Case& c : k_cases) {
        SCOPED_TRACE(c.name);
        Screen s(options);
        s.fill_rows();
        local_console.colours_on = 1;
        local_console.local_cursor = {uint8_t(c.row), uint8_t(c.col)};
        // The screen takes 80 * 25 cells of 2 bytes, so offset 4000 is the first one past it. The
        // words from there up to 0x8000 are copied before the feed and compared afterwards,
        // whatever they held. A store for row 39, as in the 40;1H case, would land at 39 * 160 =
        // 6240 and be caught here.
        std::vector<uint16_t> past_the_screen;
        for (uint16_t off = 4000; off < 0x8000; off += 2)
            past_the_screen.push_back(s.machine.read16(local_console.video_segment, off));
        std::string results = s.feed(c.bytes);
        EXPECT_EQ(local_console.local_cursor.row, c.end_row);
        EXPECT_EQ(local_console.local_cursor.col, c.end_col);
        // Each case must finish or break off its sequence; one left open would swallow the text
        // that follows.
        EXPECT_EQ(local_console.in_escape, 0);
        if (!c.results.empty()) {
            EXPECT_EQ(results, c.results);
        }
        for (const Probe& p : c.probes) {
            EXPECT_EQ(s.text(p.row, p.col, int(p.text.size())), p.text) << "row " << p.row << " col " << p.col;
            if (p.attribute >= 0) {
                for (int i = 0; i < int(p.text.size()); ++i) EXPECT_EQ(s.attribute(p.row, p.col + i), p.attribute);
            }
        }
        // Nothing lands in the memory after the screen (page 1 and on).
        for (uint16_t off = 4000; off < 0x8000; off += 2)
            ASSERT_EQ(s.machine.read16(local_console.video_segment, off), past_the_screen[(off - 4000) / 2])
                << "offset " << off;
    }
}

// Building a Screen settles local_console.snow_free. Asserting it first proves that the table
// takes the path meant here; since both paths must leave the same screen, a wrong adapter would
// otherwise go unnoticed.
TEST(LocalEmulator, TableOnSnowFreeAdapter) {
    Screen probe;
    ASSERT_EQ(local_console.snow_free, 1);
    run_table({});
}

TEST(LocalEmulator, TableOnCga) {
    Screen probe(console_test::cga_options());
    ASSERT_EQ(local_console.snow_free, 0);
    run_table(console_test::cga_options());
}

// A sequence with the attribute byte before and after it. Bits 0 to 2 are the foreground, bit 3
// bright, bits 4 to 6 the background and bit 7 blink.
struct SgrCase {
    const char* sequence;
    uint8_t before;
    uint8_t after;
};

// ANSI and the adapter number red and blue the other way round: 33 becomes 6 and 44 becomes 1, so
// 0;1;33;44 gives 0x10 + 0x08 + 0x06 = 0x1E. A colour replaces only its own three bits: 36 turns
// 0x9F into 0x9B, keeping blink, background and bright.
TEST(LocalEmulator, ColourSequencesChangeTheAttribute) {
    const SgrCase cases[] = {
        {"\x1b[0;1;33;44m", 0x07, 0x1E}, {"\x1b[m", 0x1E, 0x07},        {"\x1b[1m", 0x01, 0x09},
        {"\x1b[4m", 0x01, 0x09},         {"\x1b[5m", 0x07, 0x87},       {"\x1b[7m", 0x1E, 0x70},
        {"\x1b[8m", 0x1E, 0x00},         {"\x1b[10m", 0x1E, 0x00},      {"\x1b[31;42m", 0x07, 0x24},
        {"\x1b[36m", 0x9F, 0x9B},        {"\x1b[47m", 0x8E, 0xFE},      {"\x1b[1;37m", 0x07, 0x0F},
        {"\x1b[39;49;22m", 0x1E, 0x1E},  {"\x1b[0;0;0;0;0;0;0;0;0;5m", 0x1E, 0x87},
    };
    for (const SgrCase& c : cases) {
        SCOPED_TRACE(c.sequence);
        Screen s;
        local_console.colours_on = 1;
        local_console.local_attribute = c.before;
        s.feed(c.sequence);
        EXPECT_EQ(local_console.local_attribute, c.after);
    }
}

TEST(LocalEmulator, ColourSequenceWithColoursOffShowsNothingAndKeepsTheAttribute) {
    Screen s;
    s.fill_rows();
    local_console.colours_on = 0;
    local_console.local_cursor = {3, 0};
    // All 12 bytes are still taken as a sequence; otherwise the digits would show up as text in
    // row 3.
    EXPECT_EQ(s.feed("\x1b[0;1;33;44m"), rep('1', 12));
    EXPECT_EQ(local_console.local_attribute, 0x07);
    EXPECT_EQ(s.text(3, 0, 80), row_of(3));
    EXPECT_EQ(local_console.local_cursor.col, 0);
}

TEST(LocalEmulator, StatusDrawingStepsBelowTheWindowWithoutScrolling) {
    Screen s;
    s.fill_rows();
    status_drawing = 1;
    // With status_drawing set, a glyph in the last column of row 23 moves on to row 24, where the
    // window's own bottom row would scroll.
    local_console.local_cursor = {23, 79};
    s.feed("Z");
    EXPECT_EQ(local_console.local_cursor.row, 24);
    EXPECT_EQ(local_console.local_cursor.col, 0);
    s.feed("st\n");
    // The Y is the old fill in column 2, so the line feed after "st" wrote nothing there.
    EXPECT_EQ(s.text(24, 0, 3), "stY");
    EXPECT_EQ(s.text(0, 0, 80), row_of(0));  // nothing scrolled
    EXPECT_EQ(s.text(23, 79, 1), "Z");
}

// Two positions are followed: local_cursor, where the next byte goes, and the hardware cursor,
// read back through bios_row and bios_col. They may drift apart until something moves the hardware
// cursor again.
TEST(LocalEmulator, HardwareCursorFollowsShownCharactersOnly) {
    Screen s;
    local_console.local_cursor = {2, 3};
    local_cursor_show();
    s.feed("ab");
    EXPECT_EQ(s.bios_row(), 2);
    EXPECT_EQ(s.bios_col(), 5);
    s.feed("\t");  // TAB leaves the hardware cursor behind
    EXPECT_EQ(s.bios_col(), 5);
    EXPECT_EQ(local_console.local_cursor.col, 8);
    // The saved and restored position is the same, column 8, so only the hardware cursor changes,
    // from 5 to 8.
    s.feed("\x1b[s\x1b[u");  // 'u' moves it
    EXPECT_EQ(s.bios_col(), 8);
    s.feed("\x1b[10;20H");
    EXPECT_EQ(s.bios_row(), 9);
    EXPECT_EQ(s.bios_col(), 19);

    // Once hidden, the hardware cursor stays at 19 while three glyphs take local_cursor from 19 to
    // 22.
    local_cursor_hide();
    s.feed("xyz");
    EXPECT_EQ(s.bios_col(), 19);
    EXPECT_EQ(local_console.local_cursor.col, 22);
}

// The bell answers 0 as a glyph does, so the beep count, the column and the untouched row are what
// tell them apart.
TEST(LocalEmulator, BellBeepsWithoutMovingOrWriting) {
    Screen s;
    s.fill_rows();
    local_console.local_cursor = {4, 4};
    EXPECT_EQ(s.feed("\a"), "0");
    EXPECT_EQ(s.console.beeps, 1);
    EXPECT_EQ(local_console.local_cursor.col, 4);
    EXPECT_EQ(s.text(4, 0, 80), row_of(4));
}

TEST(LocalEmulator, ClearWindowUsesPlainAttributeAndMovesTheHardwareCursor) {
    for (const pc::BiosOptions& options : {pc::BiosOptions{}, console_test::cga_options()}) {
        Screen s(options);
        s.fill_rows();
        // The current attribute differs from 0x07 on purpose, so the check on column 79 shows that
        // clearing does not use it.
        local_console.local_attribute = 0x1E;
        local_console.local_cursor = {12, 40};
        local_cursor_move();
        local_console.cursor_shown = 0;  // moved even so
        local_clear_window();
        for (int r = 0; r <= 22; ++r) {
            EXPECT_EQ(s.text(r, 0, 80), k_blank);
            EXPECT_EQ(s.attribute(r, 79), 0x07);
        }
        EXPECT_EQ(s.text(23, 0, 80), row_of(23));
        EXPECT_EQ(s.bios_row(), 0);
        EXPECT_EQ(s.bios_col(), 0);
    }
}

TEST(LocalPuts, ForcesColourForItsStringAndRestoresTheRoute) {
    Screen s;
    door_info.ansi = 0;
    // Sets the route from door_info.ansi, here with colours off, which is the state local_puts has
    // to bring back.
    local_set_route();
    ASSERT_EQ(local_console.colours_on, 0);
    local_console.local_cursor = {23, 0};
    status_drawing = 1;
    local_puts("\x1b[0;1;31mNode 1");
    EXPECT_EQ(s.text(23, 0, 6), "Node 1");
    // Bright red is 0x08 + 0x04 = 0x0C. With colours left off the sequence would have kept the
    // attribute as it was.
    EXPECT_EQ(s.attribute(23, 0), 0x0C);
    EXPECT_EQ(door_info.ansi, 0);
    EXPECT_EQ(local_console.colours_on, 0);
    EXPECT_EQ(route_mode, 2);
}

}  // namespace

namespace {

// A byte put as a glyph is a character whatever it is: a caller's Esc in
// chat starts no sequence, and the bytes after it are text where they fall.
TEST(LocalEmulator, GlyphsAreCharactersNeverSequences) {
    console_test::Screen s;
    local_console.local_cursor = {3, 5};
    // Control bytes go in as glyphs and the rest through local_putc. Had the Esc opened a
    // sequence, [25;1H would have moved the cursor; instead all ten bytes take a cell each, from
    // column 5 to 15. The cast to void gives both branches the same type.
    for (uint8_t c : std::string("\x1b[25;1H\a\r\n"))
        (c == 0x1B || c < 0x20) ? local_put_glyph(c) : (void)local_putc(c);
    EXPECT_EQ(s.text(3, 5, 10), std::string("\x1b[25;1H\a\r\n"));
    EXPECT_EQ(local_console.local_cursor.row, 3);
    EXPECT_EQ(local_console.local_cursor.col, 15);
    EXPECT_EQ(local_console.in_escape, 0);
}

}  // namespace

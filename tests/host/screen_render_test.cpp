/*
 * Checks how a frame of DOS text cells becomes terminal output, and that the CP437 glyph table
 * converts both ways. Small tests compare the renderer's bytes with exact escape strings. The
 * larger ones feed those bytes to a model terminal and read back its glyphs, colours and cursor. A
 * diff is only right on a terminal that already shows the frame it starts from, so the random test
 * carries one model and the last drawn frame from round to round.
 */
#include "host/terminal/screen_render.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "host/terminal/cp437.h"
#include "host/screen_model.h"

namespace {

using host::ScreenFrame;

// Cells are pairs of bytes, character then attribute, hence the step of two. The cursor place
// stays at the frame's default, which the expected strings below show as the top left corner.
ScreenFrame blank_frame(uint8_t attribute = 0x07) {
    ScreenFrame f;
    for (size_t i = 0; i < f.cells.size(); i += 2) {
        f.cells[i] = ' ';
        f.cells[i + 1] = attribute;
    }
    f.cursor_visible = true;
    return f;
}

void put(ScreenFrame& f, int row, int col, uint8_t ch, uint8_t attribute) {
    // Row 4, column 10 is cell 330, so its character is byte 660 and its attribute byte 661.
    size_t i = size_t(row * 80 + col) * 2;
    f.cells[i] = ch;
    f.cells[i + 1] = attribute;
}

// A null before asks for a full draw. The string starts empty, so the result holds this one call's
// bytes and can be compared whole.
std::string render(const ScreenFrame* before, const ScreenFrame& after) {
    std::string out;
    host::render_screen(before, after, out);
    return out;
}

size_t count(const std::string& haystack, const std::string& needle) {
    size_t n = 0;
    for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
    return n;
}

// The model terminal shows exactly the frame: glyphs, colours, cursor.
void expect_shows(const test::ScreenModel& model, const ScreenFrame& f, const char* what) {
    // Wrong cells are all counted but only the first three are described, so a badly drawn frame
    // does not print two thousand failures.
    int wrong = 0;
    for (int r = 0; r < 25; ++r) {
        for (int c = 0; c < 80; ++c) {
            size_t i = size_t(r * 80 + c) * 2;
            if (model.at(r, c).ch != host::cp437_code_point(f.cells[i]) ||
                model.pc_attribute(r, c) != f.cells[i + 1]) {
                if (++wrong <= 3) {
                    ADD_FAILURE() << what << ": cell " << r << "," << c << " shows U+" << std::hex
                                  << uint32_t(model.at(r, c).ch) << " attr "
                                  << int(model.pc_attribute(r, c)) << ", wanted char "
                                  << int(f.cells[i]) << " attr " << int(f.cells[i + 1]);
                }
            }
        }
    }
    EXPECT_EQ(wrong, 0) << what;
    EXPECT_EQ(model.bad_utf8, 0) << what;
    // A cursor outside the 80 by 25 cells counts as hidden, whatever its flag says. Its place is
    // compared only when it shows.
    bool shown = f.cursor_visible && f.cursor_row >= 0 && f.cursor_row < 25 && f.cursor_col >= 0 &&
                 f.cursor_col < 80;
    EXPECT_EQ(model.cursor_visible, shown) << what;
    if (shown) {
        EXPECT_EQ(model.row, f.cursor_row) << what;
        EXPECT_EQ(model.col, f.cursor_col) << what;
    }
}

TEST(ScreenRender, NoChangeWritesNothing) {
    ScreenFrame f = blank_frame();
    put(f, 3, 4, 'A', 0x1E);
    f.cursor_row = 7, f.cursor_col = 9;
    EXPECT_EQ(render(&f, f), "");
    f.cursor_visible = false;
    EXPECT_EQ(render(&f, f), "");
}

TEST(ScreenRender, OneChangedCellIsOnePositionedWrite) {
    ScreenFrame before = blank_frame();
    ScreenFrame after = before;
    put(after, 4, 10, 'X', 0x1E);
    // Terminal positions count from 1, so row 4, column 10 is 5;11. Attribute 1Eh is foreground 14
    // (93) on background 1 (44). Writing X moved the terminal's cursor, so it must be put back at
    // 1;1 although the frame's cursor never changed.
    EXPECT_EQ(render(&before, after), "\x1b[5;11H\x1b[0;93;44mX\x1b[1;1H");
}

TEST(ScreenRender, RunOfChangedCellsNeedsOneCursorMove) {
    ScreenFrame before = blank_frame();
    ScreenFrame after = before;
    for (int c = 20; c < 30; ++c) put(after, 12, c, uint8_t('a' + c - 20), 0x07);
    put(after, 12, 40, 'z', 0x07);  // a gap: a second move
    std::string out = render(&before, after);
    // The z has the colours already set, so the second run needs a move but no new colour
    // sequence.
    EXPECT_EQ(out, "\x1b[13;21H\x1b[0;37;40mabcdefghij\x1b[13;41Hz\x1b[1;1H");
}

TEST(ScreenRender, AttributesAsSgr) {
    // The low four bits are the foreground, the next three the background and the top bit blink.
    // 8Ch gives foreground 12 (91), background 0 (40) and blink (5). Each sequence starts with 0,
    // so nothing of the previous colours stays on.
    struct {
        uint8_t attribute;
        const char* sgr;
    } cases[] = {
        {0x07, "\x1b[0;37;40m"},    // light grey on black, the DOS default
        {0x0F, "\x1b[0;97;40m"},    // white: bright foreground
        {0x01, "\x1b[0;34;40m"},    // PC blue is ANSI 4
        {0x04, "\x1b[0;31;40m"},    // PC red is ANSI 1
        {0x06, "\x1b[0;33;40m"},    // brown
        {0x03, "\x1b[0;36;40m"},    // cyan
        {0x1E, "\x1b[0;93;44m"},    // yellow on blue
        {0x70, "\x1b[0;30;47m"},    // black on grey, the status line
        {0x8C, "\x1b[0;5;91;40m"},  // blinking light red
        {0xCF, "\x1b[0;5;97;41m"},  // blinking white on red
    };
    for (const auto& c : cases) {
        EXPECT_EQ(host::attribute_sgr(c.attribute), c.sgr) << int(c.attribute);
        test::ScreenModel model;
        ScreenFrame f = blank_frame(c.attribute);
        // The same attribute goes through a full draw and is read back from the last cell, the one
        // drawn at the screen's very corner.
        model.feed(render(nullptr, f));
        EXPECT_EQ(model.pc_attribute(24, 79), c.attribute);
    }
}

TEST(ScreenRender, CursorVisibilityAndPlace) {
    ScreenFrame shown = blank_frame();
    shown.cursor_row = 5, shown.cursor_col = 6;
    ScreenFrame hidden = shown;
    hidden.cursor_visible = false;
    ScreenFrame off_screen = shown;  // a program hides it below row 25
    off_screen.cursor_row = 25;
    ScreenFrame moved = shown;
    moved.cursor_col = 7;

    EXPECT_EQ(render(&shown, hidden), "\x1b[?25l");
    EXPECT_EQ(render(&shown, off_screen), "\x1b[?25l");
    // The cursor is placed before it is shown, so it never appears at its old place. Between two
    // hidden states, as in the last check, nothing is sent.
    EXPECT_EQ(render(&hidden, shown), "\x1b[6;7H\x1b[?25h");
    EXPECT_EQ(render(&shown, moved), "\x1b[6;8H");
    EXPECT_EQ(render(&hidden, off_screen), "");
}

// Diffs applied one after another to a terminal keep it equal to video
// memory, whatever changes: random cells, the last column, the last cell.
TEST(ScreenRender, SuccessiveDiffsKeepTheTerminalEqualToVideoMemory) {
    // The fixed seed gives the same frames on each run, so a failure can be repeated.
    std::mt19937 rng(42);
    test::ScreenModel model;  // autowrap left on: the renderer must not rely on it
    ScreenFrame shown;
    for (size_t i = 0; i < shown.cells.size(); ++i) shown.cells[i] = uint8_t(rng());
    shown.cursor_visible = true;
    model.feed(render(nullptr, shown));
    expect_shows(model, shown, "full draw");

    for (int round = 0; round < 200; ++round) {
        ScreenFrame next = shown;
        // From 0 to 39 cells; a round with 0 tests a change of the cursor alone.
        int changes = int(rng() % 40);
        for (int k = 0; k < changes; ++k) {
            int row = int(rng() % 25);
            // One time in four the column is forced to 79, where a terminal may hold back a
            // pending wrap that would misplace the next character.
            int col = rng() % 4 == 0 ? 79 : int(rng() % 80);
            put(next, row, col, uint8_t(rng()), uint8_t(rng()));
        }
        // Row 25 can come up too, which is off the screen and must hide the cursor.
        next.cursor_row = int(rng() % 26);
        next.cursor_col = int(rng() % 80);
        next.cursor_visible = rng() % 5 != 0;
        model.feed(render(&shown, next));
        expect_shows(model, next, "diff");
        // After a mismatch the model no longer shows the frame the next diff starts from, so later
        // rounds would only repeat the failure.
        if (HasFailure()) return;
        shown = next;
    }
}

TEST(ScreenRender, FullDrawPaintsEveryCell) {
    ScreenFrame f;  // all zero: black on black blanks
    std::string out = render(nullptr, f);
    // Character 00h is drawn as a space, and 80 times 25 cells make 2000 of them; the escape
    // sequences hold no spaces of their own.
    EXPECT_EQ(count(out, " "), 2000u);
    EXPECT_EQ(count(out, "\x1b[?25l"), 1u);
}

TEST(Cp437, EveryGlyphIsOneValidUtf8CodePoint) {
    for (int c = 0; c < 256; ++c) {
        std::string_view u = host::cp437_utf8(uint8_t(c));
        ASSERT_FALSE(u.empty()) << c;
        // Decode by hand and compare with the code point.
        uint8_t lead = uint8_t(u[0]);
        // A continuation byte or a four-byte lead gives length 0, which the size check then
        // refuses because the glyph is not empty.
        size_t length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : 0;
        ASSERT_EQ(u.size(), length) << c;
        // The mask keeps the lead byte's payload: 1Fh for two bytes, 0Fh for three. For E2 98 BA
        // that is 2, then 98h, then 263Ah.
        char32_t cp = length == 1 ? lead : lead & (0x7F >> length);
        for (size_t i = 1; i < length; ++i) {
            ASSERT_EQ(uint8_t(u[i]) & 0xC0, 0x80) << c;
            cp = cp << 6 | (uint8_t(u[i]) & 0x3F);
        }
        EXPECT_EQ(cp, host::cp437_code_point(uint8_t(c))) << c;
        EXPECT_FALSE(length == 2 && cp < 0x80) << "overlong " << c;
        EXPECT_FALSE(length == 3 && cp < 0x800) << "overlong " << c;
        // Nothing the terminal would take as a control.
        EXPECT_TRUE(cp >= 0x20 && cp != 0x7F && !(cp >= 0x80 && cp < 0xA0)) << c;
    }
}

TEST(Cp437, PicturesAndKnownGlyphs) {
    struct {
        uint8_t c;
        const char* utf8;
    } cases[] = {
        {0x01, "☺"}, {0x02, "☻"}, {0x03, "♥"}, {0x04, "♦"}, {0x05, "♣"}, {0x06, "♠"},
        {0x07, "•"}, {0x08, "◘"}, {0x09, "○"}, {0x0A, "◙"}, {0x0B, "♂"}, {0x0C, "♀"},
        {0x0D, "♪"}, {0x0E, "♫"}, {0x0F, "☼"}, {0x10, "►"}, {0x11, "◄"}, {0x12, "↕"},
        {0x13, "‼"}, {0x14, "¶"}, {0x15, "§"}, {0x16, "▬"}, {0x17, "↨"}, {0x18, "↑"},
        {0x19, "↓"}, {0x1A, "→"}, {0x1B, "←"}, {0x1C, "∟"}, {0x1D, "↔"}, {0x1E, "▲"},
        {0x1F, "▼"}, {0x7F, "⌂"}, {'A', "A"}, {0x80, "Ç"}, {0x9E, "₧"}, {0xB0, "░"},
        {0xB3, "│"}, {0xC9, "╔"}, {0xDB, "█"}, {0xE1, "ß"}, {0xE3, "π"}, {0xFB, "√"},
        {0xFE, "■"}, {0xFF, "\u00a0"},
    };
    for (const auto& c : cases) EXPECT_EQ(host::cp437_utf8(c.c), c.utf8) << int(c.c);
    EXPECT_EQ(host::cp437_code_point(0x00), U' ');
}

// The way back, for keys typed on a UTF-8 terminal: every glyph but the
// blank 00h finds its own byte again.
TEST(Cp437, CodePointsMapBack) {
    // Starts at 1 because 00h and 20h share the space, and a space can lead back to only one of
    // them.
    for (int c = 1; c < 256; ++c) {
        uint8_t back = 0;
        ASSERT_TRUE(host::cp437_from_code_point(host::cp437_code_point(uint8_t(c)), back)) << c;
        EXPECT_EQ(back, c);
    }
    uint8_t unused;
    // The euro sign is not in the code page. A new line is a control, not the glyph that byte 0Ah
    // draws, so it is refused as well.
    EXPECT_FALSE(host::cp437_from_code_point(U'€', unused));
    EXPECT_FALSE(host::cp437_from_code_point(U'\n', unused));
}

}  // namespace

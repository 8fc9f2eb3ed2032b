/*
 * Compares two screen frames cell by cell and appends the escape sequences that bring a terminal
 * from the first to the second. It hides the cursor if the new frame has none, writes the changed
 * cells row by row, then places and shows the cursor. On the way it tracks where the terminal's
 * cursor stands and which attribute is set, so a run of neighbouring changes in one colour needs
 * one CUP and one SGR.
 */
#include "host/screen_render.h"

#include <algorithm>
#include <cstring>

#include "host/cp437.h"

namespace host {
namespace {

// The PC numbers its colours blue=1, red=4; ANSI numbers them red=1, blue=4.
constexpr int k_pc_to_ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Digits come out lowest first, so they are buffered and appended backwards; the do loop lets 0
// give "0". n must not be negative.
void append_number(std::string& out, int n) {
    char digits[12];
    int length = 0;
    do {
        digits[length++] = char('0' + n % 10);
        n /= 10;
    } while (n > 0);
    while (length > 0) out += digits[--length];
}

void append_cup(std::string& out, int row, int col) {
    out += "\x1b[";
    append_number(out, row + 1);
    out += ';';
    append_number(out, col + 1);
    out += 'H';
}

bool shows_cursor(const ScreenFrame& frame) {
    return frame.cursor_visible && frame.cursor_row >= 0 && frame.cursor_row < k_screen_rows &&
           frame.cursor_col >= 0 && frame.cursor_col < k_screen_columns;
}

}  // namespace

void ScreenFrame::assign(std::span<const uint8_t> video, int row, int col, bool visible) {
    size_t n = std::min(video.size(), cells.size());
    std::memcpy(cells.data(), video.data(), n);
    std::fill(cells.begin() + n, cells.end(), 0);
    cursor_row = row;
    cursor_col = col;
    cursor_visible = visible;
}

// Example: 0x1E has the bright bit and colour 6, which maps to 3 + 90 = 93; background 1 maps to 4
// + 40 = 44, giving ESC[0;93;44m. The leading 0 clears a blink left by an earlier attribute.
std::string attribute_sgr(uint8_t attribute) {
    std::string out = "\x1b[0;";
    if (attribute & k_attr_blink) out += "5;";
    int foreground = k_pc_to_ansi[attribute & 0x07] + ((attribute & k_attr_bright) ? 90 : 30);
    append_number(out, foreground);
    out += ';';
    append_number(out, 40 + k_pc_to_ansi[(attribute & k_attr_background) >> 4]);
    out += 'm';
    return out;
}

void render_screen(const ScreenFrame* before, const ScreenFrame& after, std::string& out) {
    bool had_cursor = before != nullptr && shows_cursor(*before);
    bool wants_cursor = shows_cursor(after);
    if (!wants_cursor && (before == nullptr || had_cursor)) out += "\x1b[?25l";

    bool drew = false;
    int current_attribute = -1;      // unknown until the first SGR
    int at_row = -1, at_col = -1;    // where the terminal's cursor is, when known
    for (int row = 0; row < k_screen_rows; ++row) {
        for (int col = 0; col < k_screen_columns; ++col) {
            size_t i = size_t(row * k_screen_columns + col) * 2;
            uint8_t ch = after.cells[i];
            uint8_t attribute = after.cells[i + 1];
            if (before != nullptr && before->cells[i] == ch && before->cells[i + 1] == attribute) {
                continue;
            }
            if (row != at_row || col != at_col) append_cup(out, row, col);
            if (attribute != current_attribute) {
                out += attribute_sgr(attribute);
                current_attribute = attribute;
            }
            out += cp437_utf8(ch);
            drew = true;
            at_row = row;
            // In the last column the cursor stays put (autowrap is off), so
            // the next cell always needs a CUP.
            at_col = col + 1 < k_screen_columns ? col + 1 : -1;
        }
    }

    if (!wants_cursor) return;
    bool moved = before == nullptr || !had_cursor || before->cursor_row != after.cursor_row ||
                 before->cursor_col != after.cursor_col;
    // Drawing leaves the terminal's cursor after the last cell written, so it is put back even
    // when the frame's own cursor did not move.
    if (drew || moved) append_cup(out, after.cursor_row, after.cursor_col);
    if (!had_cursor) out += "\x1b[?25h";
}

}  // namespace host

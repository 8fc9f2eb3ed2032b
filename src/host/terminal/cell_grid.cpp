#include "host/terminal/cell_grid.h"

#include <algorithm>

#include "host/terminal/cp437.h"

namespace host {
namespace {

// The PC numbers its colours blue=1, red=4; ANSI numbers them red=1, blue=4.
constexpr uint8_t k_pc_to_ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
constexpr int k_video_columns = 80;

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

bool shows_cursor(const CellGrid& grid) {
    return grid.cursor_visible && grid.cursor_row >= 0 && grid.cursor_row < grid.rows &&
           grid.cursor_col >= 0 && grid.cursor_col < grid.columns;
}

// Whether every terminal moves its cursor by exactly one column for the
// code point: ASCII, Latin and the PC's own pictures. After anything else
// the next cell is placed with a CUP, so a character the terminal draws
// wider or narrower than thought never shifts the cells after it.
bool one_column(char32_t ch) {
    if (ch < 0x300) return true;
    uint8_t pc = 0;
    return cp437_from_code_point(ch, pc);
}

}  // namespace

void CellGrid::resize(int new_columns, int new_rows) {
    columns = std::clamp(new_columns, 1, k_grid_max_columns);
    rows = std::clamp(new_rows, 1, k_grid_max_rows);
    cells.assign(size_t(columns) * size_t(rows), Cell{});
    cursor_row = std::min(cursor_row, rows - 1);
    cursor_col = std::min(cursor_col, columns - 1);
}

Cell pc_cell(uint8_t character, uint8_t attribute) {
    Cell cell;
    cell.ch = cp437_code_point(character);
    cell.fg = uint8_t(k_pc_to_ansi[attribute & 0x07] + ((attribute & 0x08) ? 8 : 0));
    cell.bg = k_pc_to_ansi[(attribute & 0x70) >> 4];
    cell.flags = (attribute & 0x80) ? k_cell_blink : 0;
    return cell;
}

void put_video_rows(CellGrid& grid, std::span<const uint8_t> video, int first_row, int count, int to_row) {
    int columns = std::min(grid.columns, k_video_columns);
    for (int r = 0; r < count; ++r) {
        int row = to_row + r;
        if (row < 0 || row >= grid.rows) continue;
        size_t base = size_t(first_row + r) * k_video_columns * 2;
        for (int col = 0; col < columns; ++col) {
            size_t i = base + size_t(col) * 2;
            grid.at(row, col) = i + 1 < video.size() ? pc_cell(video[i], video[i + 1]) : pc_cell(0, 0);
        }
    }
}

char32_t shown_code_point(char32_t ch) {
    if (ch < 0x20 || ch == 0x7F) return cp437_code_point(uint8_t(ch));
    if ((ch >= 0x80 && ch < 0xA0) || (ch >= 0xD800 && ch < 0xE000) || ch > 0x10FFFF) return 0xFFFD;
    return ch;
}

void append_utf8(std::string& out, char32_t ch) {
    if (ch < 0x80) {
        out += char(ch);
    } else if (ch < 0x800) {
        out += char(0xC0 | (ch >> 6));
        out += char(0x80 | (ch & 0x3F));
    } else if (ch < 0x10000) {
        out += char(0xE0 | (ch >> 12));
        out += char(0x80 | ((ch >> 6) & 0x3F));
        out += char(0x80 | (ch & 0x3F));
    } else {
        out += char(0xF0 | (ch >> 18));
        out += char(0x80 | ((ch >> 12) & 0x3F));
        out += char(0x80 | ((ch >> 6) & 0x3F));
        out += char(0x80 | (ch & 0x3F));
    }
}

std::string cell_sgr(const Cell& cell) {
    std::string out = "\x1b[0;";
    if (cell.flags & k_cell_bold) out += "1;";
    if (cell.flags & k_cell_underline) out += "4;";
    if (cell.flags & k_cell_blink) out += "5;";
    if (cell.flags & k_cell_reverse) out += "7;";
    if (cell.fg < 8) {
        append_number(out, 30 + cell.fg);
    } else if (cell.fg < 16) {
        append_number(out, 90 + cell.fg - 8);
    } else {
        out += "38;5;";
        append_number(out, cell.fg);
    }
    out += ';';
    if (cell.bg < 8) {
        append_number(out, 40 + cell.bg);
    } else if (cell.bg < 16) {
        append_number(out, 100 + cell.bg - 8);
    } else {
        out += "48;5;";
        append_number(out, cell.bg);
    }
    out += 'm';
    return out;
}

void render_grid(const CellGrid* before, const CellGrid& after, std::string& out) {
    if (before != nullptr && !before->same_size(after)) before = nullptr;
    bool had_cursor = before != nullptr && shows_cursor(*before);
    bool wants_cursor = shows_cursor(after);
    if (!wants_cursor && (before == nullptr || had_cursor)) out += "\x1b[?25l";

    bool drew = false;
    bool selected = false;  // whether the terminal's colours are known
    Cell current;
    int at_row = -1, at_col = -1;   // where the terminal's cursor is, when known
    for (int row = 0; row < after.rows; ++row) {
        for (int col = 0; col < after.columns; ++col) {
            const Cell& cell = after.at(row, col);
            bool right_half = col > 0 && (after.at(row, col - 1).flags & k_cell_wide) != 0;
            bool changed = before == nullptr || !(before->at(row, col) == cell);
            // A wide character is drawn again whole when either half changed.
            if (!changed && (cell.flags & k_cell_wide) && col + 1 < after.columns)
                changed = !(before->at(row, col + 1) == after.at(row, col + 1));
            if (!changed) continue;
            // A right half whose left half is unchanged is unchanged too
            // (the left half's look above covers both).
            if (right_half) continue;
            bool wide = (cell.flags & k_cell_wide) != 0 && col + 1 < after.columns;
            if (row != at_row || col != at_col) append_cup(out, row, col);
            Cell colours = cell;
            colours.ch = U' ';
            colours.flags &= uint8_t(~k_cell_wide);
            if (!selected || !(colours == current)) {
                out += cell_sgr(colours);
                current = colours;
                selected = true;
            }
            char32_t shown = shown_code_point(cell.ch);
            append_utf8(out, shown);
            drew = true;
            at_row = row;
            // In the last column the cursor stays put (autowrap is off), so
            // the next cell always needs a CUP; so after a wide character
            // or one whose width is not sure.
            at_col = col + 1 < after.columns && !wide && one_column(shown) ? col + 1 : -1;
            if (wide) ++col;  // its right half is drawn with it
        }
    }

    if (!wants_cursor) return;
    bool moved = before == nullptr || !had_cursor || before->cursor_row != after.cursor_row ||
                 before->cursor_col != after.cursor_col;
    if (drew || moved) append_cup(out, after.cursor_row, after.cursor_col);
    if (!had_cursor) out += "\x1b[?25h";
}

}  // namespace host

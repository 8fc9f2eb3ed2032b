#include "host/watch/shell_screen.h"

#include <algorithm>

#include <vterm.h>

namespace host {
namespace {

// Answers the program asks for are small; a flood of queries is not kept.
constexpr size_t k_replies_max = 4096;

// The nearest of the 256-colour palette for a colour given as RGB.
uint8_t palette_index(const VTermColor& c) {
    auto level = [](uint8_t v) { return v < 48 ? 0 : v < 115 ? 1 : (v - 35) / 40; };
    return uint8_t(16 + 36 * level(c.rgb.red) + 6 * level(c.rgb.green) + level(c.rgb.blue));
}

uint8_t colour(const VTermColor& c, uint8_t fallback) {
    if (VTERM_COLOR_IS_DEFAULT_FG(&c) || VTERM_COLOR_IS_DEFAULT_BG(&c)) return fallback;
    if (VTERM_COLOR_IS_INDEXED(&c)) return c.indexed.idx;
    return palette_index(c);
}

VTermScreenCallbacks g_callbacks = {};

}  // namespace

ShellScreen::ShellScreen(int columns, int rows)
    : columns_(std::clamp(columns, 1, k_grid_max_columns)), rows_(std::clamp(rows, 1, k_grid_max_rows)) {
    vt_ = vterm_new(rows_, columns_);
    vterm_set_utf8(vt_, 1);
    vterm_output_set_callback(vt_, &ShellScreen::on_output, this);
    screen_ = vterm_obtain_screen(vt_);
    g_callbacks.settermprop = [](VTermProp prop, VTermValue* value, void* self) {
        return ShellScreen::on_property(int(prop), value, self);
    };
    vterm_screen_set_callbacks(screen_, &g_callbacks, this);
    vterm_screen_enable_altscreen(screen_, 1);
    vterm_screen_reset(screen_, 1);
}

ShellScreen::~ShellScreen() { vterm_free(vt_); }

void ShellScreen::on_output(const char* bytes, size_t n, void* self) {
    auto* screen = static_cast<ShellScreen*>(self);
    if (screen->replies_.size() + n <= k_replies_max) screen->replies_.append(bytes, n);
}

int ShellScreen::on_property(int property, const void* value, void* self) {
    if (property == VTERM_PROP_CURSORVISIBLE)
        static_cast<ShellScreen*>(self)->cursor_visible_ = static_cast<const VTermValue*>(value)->boolean != 0;
    return 1;
}

void ShellScreen::write(const char* bytes, size_t n) {
    vterm_input_write(vt_, bytes, n);
    vterm_screen_flush_damage(screen_);
}

void ShellScreen::resize(int columns, int rows) {
    columns = std::clamp(columns, 1, k_grid_max_columns);
    rows = std::clamp(rows, 1, k_grid_max_rows);
    if (columns == columns_ && rows == rows_) return;
    columns_ = columns;
    rows_ = rows;
    vterm_set_size(vt_, rows_, columns_);
}

void ShellScreen::draw(CellGrid& grid, int rows) const {
    rows = std::min({rows, rows_, grid.rows});
    int columns = std::min(columns_, grid.columns);
    VTermScreenCell v;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            Cell& cell = grid.at(r, c);
            cell = Cell{};
            if (!vterm_screen_get_cell(screen_, VTermPos{r, c}, &v)) continue;
            uint32_t ch = v.chars[0];
            // The right half of a wide character, an empty cell: blank.
            cell.ch = ch == 0 || ch > 0x10FFFF || v.width == 0 ? U' ' : char32_t(ch);
            cell.fg = colour(v.fg, 7);
            cell.bg = colour(v.bg, 0);
            if (v.attrs.bold) cell.flags |= k_cell_bold;
            if (v.attrs.underline) cell.flags |= k_cell_underline;
            if (v.attrs.blink) cell.flags |= k_cell_blink;
            if (v.attrs.reverse) cell.flags |= k_cell_reverse;
            if (v.width == 2 && c + 1 < columns) cell.flags |= k_cell_wide;
        }
    }
    VTermPos cursor;
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &cursor);
    grid.cursor_row = cursor.row;
    grid.cursor_col = cursor.col;
    grid.cursor_visible = cursor_visible_ && cursor.row >= 0 && cursor.row < rows && cursor.col >= 0 &&
                          cursor.col < columns;
}

std::string ShellScreen::take_replies() {
    std::string out;
    out.swap(replies_);
    return out;
}

}  // namespace host

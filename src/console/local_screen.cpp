// The local ANSI interpreter: the door's own output, with its colour and
// cursor sequences, written straight into text video memory. Rows 0-22
// scroll; rows 23 and 24 belong to the status line.
#include <cstdint>

#include "console/local.h"
#include "door/door.h"
#include "pc/pc.h"

LocalConsole local_console{};

namespace {

constexpr int k_columns = 80;
constexpr int k_screen_rows = 25;
constexpr int k_window_bottom = 22;
constexpr uint16_t k_row_bytes = 160;
constexpr uint8_t k_plain_attribute = 0x07;
constexpr uint16_t k_blank_cell = 0x0720;
constexpr int k_max_params = 10;

constexpr uint8_t k_nul = 0;
constexpr uint8_t k_bel = 7;
constexpr uint8_t k_bs = 8;
constexpr uint8_t k_tab = 9;
constexpr uint8_t k_lf = 10;
constexpr uint8_t k_ff = 12;
constexpr uint8_t k_cr = 13;
constexpr uint8_t k_esc = 27;

// CRT status register: bit 0 set while the beam is in a retrace, bit 3
// while that retrace is the vertical one. Writing outside a retrace snows
// on a CGA.
constexpr uint8_t k_status_retrace = 0x01;
constexpr uint8_t k_status_vertical_retrace = 0x08;
constexpr uint16_t k_status_port_offset = 6;

constexpr uint8_t k_int_video = 0x10;
constexpr uint8_t k_video_scroll_up = 0x06;
constexpr uint8_t k_video_teletype = 0x0E;

// ANSI colour number to attribute bits.
constexpr uint8_t k_foreground_map[8] = {0, 4, 2, 6, 1, 5, 3, 7};
constexpr uint8_t k_background_map[8] = {0x00, 0x40, 0x20, 0x60, 0x10, 0x50, 0x30, 0x70};

LocalConsole& lc = local_console;

void wait_for_blanking_and_store(uint16_t offset, uint16_t cell) {
    uint16_t status_port = uint16_t(lc.crtc_port + k_status_port_offset);
    uint8_t status;
    // Not in the middle of a horizontal retrace: either drawing (both bits
    // clear) or in the long vertical retrace (both set).
    do {
        status = pc::inp(status_port);
    } while (((status & k_status_retrace) != 0) != ((status & k_status_vertical_retrace) != 0));
    if (status & k_status_vertical_retrace) {
        pc::pokew(lc.video_segment, offset, cell);
        return;
    }
    // A horizontal retrace is short: no interrupt may come between its
    // start and the store.
    pc::disable();
    while ((pc::inp(status_port) & k_status_retrace) == 0) {
    }
    pc::pokew(lc.video_segment, offset, cell);
    pc::enable();
}

// Cells off the 80x25 screen (a cursor sequence may name any row and
// column) are not written.
void write_cell(int row, int col, uint8_t ch, uint8_t attribute) {
    if (row >= k_screen_rows || col >= k_columns) return;
    uint16_t offset = uint16_t(row * k_row_bytes + col * 2);
    uint16_t cell = uint16_t(ch | (attribute << 8));
    if (lc.snow_free)
        pc::pokew(lc.video_segment, offset, cell);
    else
        wait_for_blanking_and_store(offset, cell);
}

void scroll_window() {
    if (!lc.snow_free) {
        pc::Registers r;
        r.ah() = k_video_scroll_up;
        r.al() = 1;
        r.bh() = k_plain_attribute;
        r.ch() = 0;
        r.cl() = 0;
        r.dh() = k_window_bottom;
        r.dl() = k_columns - 1;
        pc::int86(k_int_video, r);
        return;
    }
    for (uint16_t off = 0; off < k_window_bottom * k_row_bytes; off += 2)
        pc::pokew(lc.video_segment, off, pc::peekw(lc.video_segment, uint16_t(off + k_row_bytes)));
    for (uint16_t off = 0; off < k_row_bytes; off += 2)
        pc::pokew(lc.video_segment, uint16_t(k_window_bottom * k_row_bytes + off), k_blank_cell);
}

// After a line feed or a wrap: below the window the text scrolls, unless
// the status line is stepping down to its second row.
void row_rule() {
    if (lc.local_cursor.row > k_window_bottom && !status_drawing) {
        scroll_window();
        lc.local_cursor.row = k_window_bottom;
        lc.local_cursor.col = 0;
    }
}

// A character's cell at the cursor, which moves on: a column placed beyond
// the edge by a cursor sequence wraps as the edge itself does.
void put_cell(uint8_t c) {
    CursorPos& cur = lc.local_cursor;
    write_cell(cur.row, cur.col, c, lc.local_attribute);
    ++cur.col;
    if (cur.col >= k_columns) {
        cur.col = 0;
        ++cur.row;
        row_rule();
    }
}

void screen_char(uint8_t c) {
    CursorPos& cur = lc.local_cursor;
    switch (c) {
    case k_nul:
        return;
    case k_bel: {
        pc::Registers r;
        r.ah() = k_video_teletype;
        r.al() = k_bel;
        pc::int86(k_int_video, r);
        return;
    }
    case k_lf:
        ++cur.row;
        row_rule();
        return;
    case k_cr:
        cur.col = 0;
        return;
    case k_bs:
        if (cur.col == 0) return;
        --cur.col;
        write_cell(cur.row, cur.col, ' ', lc.local_attribute);
        return;
    default:
        put_cell(c);
        return;
    }
}

void move_shown_cursor() {
    if (lc.cursor_shown) local_cursor_move();
}

// ---- escape sequence actions -------------------------------------------------

// How far a cursor movement goes: 0 counts as 1.
int count() { return lc.params[0] == 0 ? 1 : lc.params[0]; }

// Each action returns whether the sequence goes on.
using Action = bool (*)(uint8_t c);

bool ignore(uint8_t) { return false; }

bool digit(uint8_t c) {
    uint8_t& p = lc.params[lc.param_index];
    p = uint8_t(p * 10 + (c - '0'));  // parameters count modulo 256
    return true;
}

bool next_param(uint8_t) {
    if (++lc.param_index >= k_max_params) return false;
    lc.params[lc.param_index] = 0;
    return true;
}

bool cursor_up(uint8_t) {
    int row = lc.local_cursor.row - count();
    lc.local_cursor.row = uint8_t(row < 0 ? 0 : row);
    move_shown_cursor();
    return false;
}

bool cursor_down(uint8_t) {
    int row = lc.local_cursor.row + count();
    lc.local_cursor.row = uint8_t(row > k_window_bottom ? k_window_bottom : row);
    move_shown_cursor();
    return false;
}

bool cursor_right(uint8_t) {
    int n = count();
    if (lc.local_cursor.col + n < k_columns) {
        lc.local_cursor.col = uint8_t(lc.local_cursor.col + n);
    } else {
        lc.local_cursor.col = 1;
        ++lc.local_cursor.row;
        if (lc.local_cursor.row > k_window_bottom) {
            scroll_window();
            lc.local_cursor.row = k_window_bottom;
            lc.local_cursor.col = 0;
        }
    }
    move_shown_cursor();
    return false;
}

bool cursor_left(uint8_t) {
    int col = lc.local_cursor.col - count();
    lc.local_cursor.col = uint8_t(col < 0 ? 0 : col);
    move_shown_cursor();
    return false;
}

bool cursor_position(uint8_t) {
    lc.local_cursor.row = uint8_t((lc.params[0] == 0 ? 1 : lc.params[0]) - 1);
    lc.local_cursor.col = uint8_t((lc.params[1] == 0 ? 1 : lc.params[1]) - 1);
    move_shown_cursor();
    return false;
}

bool erase_display(uint8_t) {
    local_clear_window();
    return false;
}

bool erase_line(uint8_t) {
    local_cursor_move();
    for (int col = lc.local_cursor.col; col < k_columns; ++col)
        write_cell(lc.local_cursor.row, col, ' ', lc.local_attribute);
    return false;
}

bool save_cursor(uint8_t) {
    lc.saved_cursor = lc.local_cursor;
    return false;
}

bool restore_cursor(uint8_t) {
    lc.local_cursor = lc.saved_cursor;
    move_shown_cursor();
    return false;
}

bool select_graphic_rendition(uint8_t) {
    if (!lc.colours_on) return false;
    uint8_t& a = lc.local_attribute;
    for (int i = 0; i <= lc.param_index && i < k_max_params; ++i) {
        uint8_t p = lc.params[i];
        if (p == 0) {
            a = k_plain_attribute;
        } else if (p >= 1 && p <= 4) {
            a |= 0x08;  // bright foreground
        } else if (p == 5) {
            a |= 0x80;  // blink
        } else if (p == 7) {
            a = 0x70;  // black on light grey
        } else if (p == 6 || (p >= 8 && p <= 10)) {
            a = 0x00;
        } else if (p >= 30 && p <= 37) {
            a = uint8_t((a & 0xF8) | k_foreground_map[p - 30]);
        } else if (p >= 40 && p <= 47) {
            a = uint8_t((a & 0x8F) | k_background_map[p - 40]);
        }
    }
    return false;
}

struct ActionTable {
    Action at[128];
    constexpr ActionTable() : at{} {
        for (Action& a : at) a = &ignore;
        for (int c = '0'; c <= '9'; ++c) at[c] = &digit;
        at[int(';')] = &next_param;
        at[int('A')] = &cursor_up;
        at[int('B')] = &cursor_down;
        at[int('C')] = &cursor_right;
        at[int('D')] = &cursor_left;
        at[int('H')] = &cursor_position;
        at[int('f')] = &cursor_position;
        at[int('J')] = &erase_display;
        at[int('K')] = &erase_line;
        at[int('s')] = &save_cursor;
        at[int('u')] = &restore_cursor;
        at[int('m')] = &select_graphic_rendition;
    }
};
constexpr ActionTable k_actions;

void escape_char(uint8_t c) {
    if (!lc.in_csi) {
        if (c == '[') {
            lc.in_csi = 1;
        } else {
            lc.in_escape = 0;
            move_shown_cursor();
        }
        return;
    }
    if (c >= 128) {
        lc.in_escape = 0;
        return;
    }
    if (!k_actions.at[c](c)) lc.in_escape = 0;
}

}  // namespace

int local_putc(uint8_t c) {
    if (lc.in_escape) {
        escape_char(c);
        return 1;
    }
    switch (c) {
    case k_esc:
        lc.in_escape = 1;
        lc.in_csi = 0;
        lc.param_index = 0;
        lc.params[0] = 0;
        lc.params[1] = 0;
        return 1;
    case k_tab:
        for (int n = 8 - lc.local_cursor.col % 8; n > 0; --n) screen_char(' ');
        return 1;
    case k_ff:
        local_clear_window();
        return 1;
    default:
        screen_char(c);
        move_shown_cursor();
        return 0;
    }
}

void local_put_glyph(uint8_t c) {
    put_cell(c);
    move_shown_cursor();
}

void local_puts(const char* s) {
    int16_t ansi = door_info.ansi;
    door_info.ansi = 1;
    local_set_route();
    for (; *s != '\0'; ++s) local_putc(uint8_t(*s));
    door_info.ansi = ansi;
    local_set_route();
}

void local_clear_window() {
    if (!lc.snow_free) {
        pc::Registers r;
        r.ah() = k_video_scroll_up;
        r.al() = 0;  // clear
        r.bh() = k_plain_attribute;
        r.ch() = 0;
        r.cl() = 0;
        r.dh() = k_window_bottom;
        r.dl() = k_columns - 1;
        pc::int86(k_int_video, r);
    } else {
        for (uint16_t off = 0; off < (k_window_bottom + 1) * k_row_bytes; off += 2)
            pc::pokew(lc.video_segment, off, k_blank_cell);
    }
    lc.local_cursor = {0, 0};
    local_cursor_move();
}

// INT 10h: the video services of a colour (or monochrome) text adapter in
// mode 3, drawing into text memory as the adapter's ROM does.
#include <algorithm>

#include "pc/bios_data.h"
#include "pc/services.h"

namespace pc {

namespace {

constexpr uint8_t k_set_cursor_shape = 0x01;
constexpr uint8_t k_set_cursor_position = 0x02;
constexpr uint8_t k_get_cursor_position = 0x03;
constexpr uint8_t k_scroll_up = 0x06;
constexpr uint8_t k_read_cell = 0x08;
constexpr uint8_t k_write_cell = 0x09;
constexpr uint8_t k_write_char = 0x0A;
constexpr uint8_t k_teletype = 0x0E;
constexpr uint8_t k_display_combination = 0x1A;
constexpr uint8_t k_shadow_buffer = 0xFE;

constexpr uint8_t k_bel = 7;
constexpr uint8_t k_bs = 8;
constexpr uint8_t k_lf = 10;
constexpr uint8_t k_cr = 13;

constexpr int k_rows = bios::k_text_rows;
constexpr int k_cols = bios::k_text_columns;
// 25 rows of 80 make 2000 cells. Cells are numbered row by row from 0, so 2000 is the first number
// off the page and the limit write_cells stops at.
constexpr int k_cells_per_page = k_rows * k_cols;

}  // namespace

// Port 3B4h selects the monochrome segment and mode 7; any other port gives colour memory and mode
// 3. The choice is made once, and all later drawing goes through segment_.
VideoBios::VideoBios(Machine& machine, const BiosOptions& options)
    : machine_(machine),
      options_(options),
      segment_(options.crtc_port == 0x3B4 ? bios::k_mono_text_segment : bios::k_color_text_segment) {
    using namespace bios;
    machine_.write8(k_data_segment, k_video_mode, options.crtc_port == 0x3B4 ? 7 : 3);
    machine_.write16(k_data_segment, k_screen_columns, k_cols);
    machine_.write16(k_data_segment, k_crtc_port, options.crtc_port);
    machine_.write8(k_data_segment, k_active_page, 0);
    for (int page = 0; page < k_pages; ++page) set_cursor(page, 0, 0);
    // The power-on underline: lines 6-7 of an 8-line colour cell, 12-13 of
    // a 14-line monochrome one.
    bool mono = options.crtc_port == 0x3B4;
    machine_.write8(k_data_segment, k_cursor_shape, mono ? 13 : 7);
    machine_.write8(k_data_segment, uint16_t(k_cursor_shape + 1), mono ? 12 : 6);
    // A mode set leaves blanks in light grey on every page: the shown one
    // now, the others when first used.
    blank_page(0);
    // One bit for each page still to be blanked. Bit 0 stays clear because page 0 has just been
    // done; cell_offset clears the others as pages come into use.
    pages_to_blank_ = uint8_t(((1u << k_pages) - 1) & ~1u);
}

// The word 0720h is stored low byte first: the space (20h) at the even offset, its attribute (07h)
// at the odd one.
void VideoBios::blank_page(int page) {
    for (uint32_t off = 0; off < k_page_bytes; off += 2)
        machine_.write16(segment_, uint16_t(page * k_page_bytes + off), 0x0720);
}

// The cast is unchecked, so self must point to a VideoBios.
void VideoBios::handler(Registers& regs, void* self) { static_cast<VideoBios*>(self)->call(regs); }

// The position lives in the BIOS data area, not in this object, so a direct write there moves the
// cursor too. Column comes first in memory: page 1 has its column at 52h and its row at 53h.
VideoBios::Position VideoBios::cursor(int page) const {
    uint16_t at = uint16_t(bios::k_cursor_pos_page0 + 2 * page);
    return {machine_.read8(bios::k_data_segment, uint16_t(at + 1)), machine_.read8(bios::k_data_segment, at)};
}

// No range check is made here: a row or column up to 255 is kept as given, and teletype and the
// cell read test it before they touch text memory.
void VideoBios::set_cursor(int page, int row, int col) {
    uint16_t at = uint16_t(bios::k_cursor_pos_page0 + 2 * page);
    machine_.write8(bios::k_data_segment, at, uint8_t(col));
    machine_.write8(bios::k_data_segment, uint16_t(at + 1), uint8_t(row));
}

// Not a pure calculation: the first call for a page blanks it, so the caller reads or writes
// prepared memory. Row 2, column 5 gives (2 * 80 + 5) * 2 = 330 bytes past the start of the page.
uint16_t VideoBios::cell_offset(int page, int row, int col) {
    if (pages_to_blank_ & (1u << page)) {
        pages_to_blank_ = uint8_t(pages_to_blank_ & ~(1u << page));
        blank_page(page);
    }
    return uint16_t(page * k_page_bytes + (row * k_cols + col) * 2);
}

// Control codes are stored as characters and the cursor stays put, which is why DosConsole::glyph
// moves it afterwards. Without with_attribute the old colours remain.
void VideoBios::write_cells(int page, uint8_t ch, uint8_t attribute, uint16_t count, bool with_attribute) {
    Position at = cursor(page);
    // The ROM writes on from the cursor; it stops here at the end of the
    // page so that a cursor placed off the screen draws nothing.
    int first = at.row * k_cols + at.col;
    // At row 24, column 78 the first cell is 1998; a count of 5 would end at 2003, is cut to 2000,
    // and two cells are written. A count of 0 writes none.
    int last = std::min(first + int(count), k_cells_per_page);
    for (int cell = first; cell < last; ++cell) {
        uint16_t off = uint16_t(page * k_page_bytes + cell * 2);
        machine_.write8(segment_, off, ch);
        if (with_attribute) machine_.write8(segment_, uint16_t(off + 1), attribute);
    }
}

// The window's edges are inclusive and may come straight from registers, so the far ones are cut
// to the screen and an inverted window does nothing.
void VideoBios::scroll_up(int page, int lines, uint8_t blank_attribute, int top, int left, int bottom,
                          int right) {
    bottom = std::min(bottom, k_rows - 1);
    right = std::min(right, k_cols - 1);
    if (top > bottom || left > right) return;
    int height = bottom - top + 1;
    if (lines == 0 || lines > height) lines = height;  // 0 (or too many) clears the window
    // Rows go from top to bottom so that each source row is read before it is overwritten. With
    // lines = 1 on the full screen, row 0 takes row 1 and so on, and row 24, having no source, is
    // filled with blanks.
    for (int row = top; row <= bottom; ++row) {
        for (int col = left; col <= right; ++col) {
            uint16_t cell = 0x0020 | uint16_t(blank_attribute << 8);
            if (row + lines <= bottom) cell = machine_.read16(segment_, cell_offset(page, row + lines, col));
            machine_.write16(segment_, cell_offset(page, row, col), cell);
        }
    }
}

// Writes to the active page and changes only the character byte, so the cell keeps its colour.
void VideoBios::teletype(uint8_t ch) {
    int page = machine_.read8(bios::k_data_segment, bios::k_active_page) % k_pages;
    Position at = cursor(page);
    switch (ch) {
    case k_bel:
        if (Console* console = machine_.console()) console->beep();
        // Leaves before set_cursor, since a bell does not move the cursor.
        return;
    case k_bs:
        // Backspace only moves left: it erases nothing and stops at column 0.
        if (at.col > 0) --at.col;
        break;
    case k_cr:
        at.col = 0;
        break;
    case k_lf:
        ++at.row;
        break;
    default:
        if (at.row < k_rows && at.col < k_cols) machine_.write8(segment_, cell_offset(page, at.row, at.col), ch);
        // The wrap happens at once: a character in column 79 leaves the cursor at column 0 of the
        // next row.
        if (++at.col >= k_cols) {
            at.col = 0;
            ++at.row;
        }
        break;
    }
    // A character at row 24, column 79 arrives here as row 25, column 0: the page moves up one
    // line and the cursor ends at row 24, column 0.
    if (at.row >= k_rows) {
        // The new bottom line takes the attribute found at the cursor.
        int col = std::min(at.col, k_cols - 1);
        // Read before the scroll, which replaces the bottom row with blanks in this very
        // attribute.
        uint8_t attribute = machine_.read8(segment_, uint16_t(cell_offset(page, k_rows - 1, col) + 1));
        scroll_up(page, 1, attribute, 0, 0, k_rows - 1, k_cols - 1);
        at.row = k_rows - 1;
    }
    set_cursor(page, at.row, at.col);
}

void VideoBios::call(Registers& r) {
    // The remainder keeps any BH within the pages that exist.
    int page = r.bh() % k_pages;
    switch (r.ah()) {
    case k_set_cursor_shape:
        machine_.write8(bios::k_data_segment, bios::k_cursor_shape, r.cl());
        machine_.write8(bios::k_data_segment, uint16_t(bios::k_cursor_shape + 1), r.ch());
        break;
    case k_set_cursor_position:
        set_cursor(page, r.dh(), r.dl());
        break;
    case k_get_cursor_position: {
        Position at = cursor(page);
        r.dh() = uint8_t(at.row);
        r.dl() = uint8_t(at.col);
        r.cl() = machine_.read8(bios::k_data_segment, bios::k_cursor_shape);
        r.ch() = machine_.read8(bios::k_data_segment, uint16_t(bios::k_cursor_shape + 1));
        break;
    }
    case k_scroll_up:
        // BH carries the blank attribute in this call, so the page comes from the BIOS data area
        // instead.
        scroll_up(machine_.read8(bios::k_data_segment, bios::k_active_page) % k_pages, r.al(), r.bh(), r.ch(),
                  r.cl(), r.dh(), r.dl());
        break;
    case k_read_cell: {
        Position at = cursor(page);
        // A cursor off the screen reads as a light grey space; otherwise AH gets the attribute and
        // AL the character.
        uint16_t cell = 0x0720;
        if (at.row < k_rows && at.col < k_cols) cell = machine_.read16(segment_, cell_offset(page, at.row, at.col));
        r.ax() = cell;
        break;
    }
    case k_write_cell:
        write_cells(page, r.al(), r.bl(), r.cx(), true);
        break;
    case k_write_char:
        write_cells(page, r.al(), 0, r.cx(), false);
        break;
    case k_teletype:
        teletype(r.al());
        break;
    case k_display_combination:
        // A BIOS without the function leaves AL as it was.
        if (options_.display_combination && r.al() == 0x00) {
            r.al() = 0x1A;
            r.bl() = options_.display_code;
            r.bh() = 0;  // no alternate display
        }
        break;
    // With a multitasker only ES is replaced; DI is left as it was.
    case k_shadow_buffer:
        // Without a multitasker ES:DI come back unchanged.
        if (options_.shadow_buffer) r.es = options_.shadow_segment;
        break;
    default:
        break;  // unknown functions leave the registers alone
    }
}

}  // namespace pc

// A screen of any size as cells: what a terminal is to show, whoever made
// it (the PC's video memory, the shell's terminal emulator, a door across
// the watch socket). Each cell is a Unicode code point with colours as
// palette indexes (0-7 the ANSI colours black, red, green, yellow, blue,
// magenta, cyan, white; 8-15 their bright forms; up to 255 the terminal's
// extended palette) and a few flags. The renderer turns the difference of
// two grids into the bytes that repaint a terminal, and nothing else: a
// control code point in a cell is drawn as a picture, never sent as itself,
// so whatever filled the grid, the terminal only ever gets the renderer's
// own sequences.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace host {

// No grid is larger: a peer's size beyond these is refused.
inline constexpr int k_grid_max_columns = 1000;
inline constexpr int k_grid_max_rows = 500;

enum CellFlags : uint8_t {
    k_cell_bold = 0x01,
    k_cell_blink = 0x02,
    k_cell_underline = 0x04,
    k_cell_reverse = 0x08,
    // The left half of a character two columns wide; the cell after it is
    // its right half and draws nothing of its own.
    k_cell_wide = 0x10,
    k_cell_flags_all = 0x1F,
};

struct Cell {
    char32_t ch = U' ';
    uint8_t fg = 7;
    uint8_t bg = 0;
    uint8_t flags = 0;
    bool operator==(const Cell&) const = default;
};

struct CellGrid {
    int columns = 0;
    int rows = 0;
    std::vector<Cell> cells;  // row by row
    int cursor_row = 0;
    int cursor_col = 0;
    bool cursor_visible = false;

    // Blank cells of this size (clamped to 1..the maxima).
    void resize(int new_columns, int new_rows);
    Cell& at(int row, int col) { return cells[size_t(row) * size_t(columns) + size_t(col)]; }
    const Cell& at(int row, int col) const { return cells[size_t(row) * size_t(columns) + size_t(col)]; }
    bool same_size(const CellGrid& other) const { return columns == other.columns && rows == other.rows; }
};

// A PC attribute byte (foreground in bits 0-3, background in bits 4-6,
// blink in bit 7) as a cell's colours and flags.
Cell pc_cell(uint8_t character, uint8_t attribute);
// Rows first_row.. of 80-column PC video memory (character, attribute
// pairs) into the grid's rows from to_row on, as many as both have.
void put_video_rows(CellGrid& grid, std::span<const uint8_t> video, int first_row, int count, int to_row);

// The code point as the terminal is sent it: printable ones as they are,
// the C0 controls and DEL as the PC's pictures for them, anything else a
// terminal would act on or cannot show (C1 controls, surrogates, beyond
// Unicode) as U+FFFD.
char32_t shown_code_point(char32_t ch);
void append_utf8(std::string& out, char32_t ch);

// The SGR sequence that selects a cell's colours and flags, from a reset.
std::string cell_sgr(const Cell& cell);

// Appends to out what turns a terminal showing `before` into one showing
// `after`, for a terminal whose autowrap is off and that is at least as big
// as `after`. With before == nullptr (or of another size) the terminal's
// contents are unknown and every cell is drawn. The terminal's colours are
// never assumed: the first cell drawn carries a full SGR. No change
// appends nothing.
void render_grid(const CellGrid* before, const CellGrid& after, std::string& out);

}  // namespace host

// Turns what a terminal shows into what video memory holds: a pure function
// from two 80x25 grids of PC cells (character byte, attribute byte) and their
// cursors to the bytes that repaint only the cells that differ. The
// attribute is the PC's: foreground in bits 0-3 (bit 3 bright), background in
// bits 4-6, blink in bit 7. The output is ANSI (CUP, SGR, DECTCEM) with the
// characters as UTF-8, for a terminal whose autowrap is off.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace host {

constexpr int k_screen_columns = 80;
constexpr int k_screen_rows = 25;
constexpr size_t k_screen_bytes = size_t(k_screen_columns) * k_screen_rows * 2;

// Attribute bits as the CGA's attribute controller reads them.
constexpr uint8_t k_attr_foreground = 0x0F;  // low three bits colour, bit 3 intensity
constexpr uint8_t k_attr_bright = 0x08;      // intensity: light grey becomes white
constexpr uint8_t k_attr_background = 0x70;  // three bits, no intensity while blink is on
constexpr uint8_t k_attr_blink = 0x80;       // the character blinks (the BIOS default mode)

struct ScreenFrame {
    std::array<uint8_t, k_screen_bytes> cells{};
    int cursor_row = 0;     // 0-based; off the screen means hidden, as on a PC
    int cursor_col = 0;
    bool cursor_visible = false;

    // Copies video memory in; a short span leaves the rest blank.
    void assign(std::span<const uint8_t> video, int row, int col, bool visible);
};

// The SGR sequence that selects an attribute, from a reset state.
std::string attribute_sgr(uint8_t attribute);

// Appends to out what turns a terminal showing `before` into one showing
// `after`. With before == nullptr the terminal's contents are unknown and
// every cell is drawn. The terminal's current colours are never assumed, so
// the first cell drawn always carries a full SGR. No change appends nothing.
void render_screen(const ScreenFrame* before, const ScreenFrame& after, std::string& out);

}  // namespace host

// The local ANSI interpreter's checking side, shared by the robustness test
// and the fuzz target: a virtual PC whose video memory holds a guard
// pattern around the screen and rows with their own letters on it, and the
// properties every byte given to local_putc must keep.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "console/local.h"
#include "door/door.h"
#include "pc/machine.h"
#include "pc/services.h"
#include "property.h"
#include "support/fake_host.h"

namespace robustness::screen {

constexpr int k_columns = 80;
constexpr int k_rows = 25;
constexpr int k_window_bottom = 22;
constexpr uint32_t k_row_bytes = 160;
constexpr uint32_t k_screen_bytes = 25 * k_row_bytes;
constexpr uint32_t k_status_offset = 23 * k_row_bytes;
// Video memory as far as any adapter could place the screen: B000:0000 to
// the end of segment B800h's 32 KB, filled with a guard pattern.
constexpr uint32_t k_video_first = 0xB0000;
constexpr uint32_t k_video_end = 0xC0000;

constexpr uint8_t k_esc = 27, k_tab = 9, k_ff = 12;

inline uint8_t guard_byte(uint32_t linear) { return uint8_t(0xA5 ^ (linear * 7)); }

// A machine with its BIOS and a local console detected on it, the door's
// records as at program load, bound for the program's calls until it goes.
struct GuardedScreen {
    fake::Clock clock;
    fake::System system;
    fake::Console console;
    pc::Machine machine{clock, system, &console};
    std::unique_ptr<pc::Services> services;
    uint32_t screen_first = 0;

    explicit GuardedScreen(const pc::BiosOptions& options) {
        pc::bind(&machine);
        services = pc::install_services(machine, options);
        std::memset(&local_console, 0, sizeof local_console);
        door_info = DoorInfo{};
        status_drawing = 0;
        route_mode = 0;
        local_video_detect();
        screen_first = pc::Machine::linear(local_console.video_segment, 0);
        for (uint32_t at = k_video_first; at < k_video_end; ++at) machine.memory()[at] = guard_byte(at);
        for (uint32_t at = 0; at < k_screen_bytes; at += 2) {
            machine.memory()[screen_first + at] = uint8_t('A' + at / k_row_bytes);
            machine.memory()[screen_first + at + 1] = 0x07;
        }
    }
    ~GuardedScreen() { pc::bind(nullptr); }
    GuardedScreen(const GuardedScreen&) = delete;
    GuardedScreen& operator=(const GuardedScreen&) = delete;

    const uint8_t* cell(int row, int col) { return machine.memory() + screen_first + uint32_t(row) * k_row_bytes + uint32_t(col) * 2; }
    const uint8_t* status_rows() { return machine.memory() + screen_first + k_status_offset; }
};

inline bool is_glyph(uint8_t c) { return c != 0 && c != 7 && c != 8 && c != 9 && c != 10 && c != 12 && c != 13 && c != k_esc; }

inline bool ends_a_cursor_placement(bool in_csi, uint8_t c) { return in_csi && (c == 'H' || c == 'f' || c == 'u'); }

// The interpreter's state just before one byte, taken to check what the
// byte did.
struct ByteStep {
    size_t index;
    uint8_t c;
    CursorPos before;
    bool in_escape;
    bool in_csi;
    uint8_t status_before[2 * k_row_bytes];

    ByteStep(size_t index_, uint8_t c_, const uint8_t* status_rows)
        : index(index_), c(c_), before(local_console.local_cursor), in_escape(local_console.in_escape != 0),
          in_csi(in_escape && local_console.in_csi != 0) {
        std::memcpy(status_before, status_rows, sizeof status_before);
    }

    // Spelled out only when a check fails.
    std::string where() const {
        const CursorPos after = local_console.local_cursor;
        return "byte " + std::to_string(index) + " (" + std::to_string(c) + ") from row " + std::to_string(before.row) +
               " col " + std::to_string(before.col) + " to row " + std::to_string(after.row) + " col " +
               std::to_string(after.col);
    }
};

// After local_putc gave result for the byte: the answer says exactly
// whether the byte was absorbed; the status rows changed only under a
// cursor standing on one of them, and then only on its own row; the cursor
// left the window only by a cursor placement; a glyph never left the
// cursor in the column beyond the edge; CR went to column 0; the parameter
// index stays inside its table.
inline void check_step(const ByteStep& step, int result, const uint8_t* status_rows) {
    const CursorPos after = local_console.local_cursor;
    const bool absorbed = step.in_escape || step.c == k_esc || step.c == k_tab || step.c == k_ff;
    PROPERTY_CHECK(result == (absorbed ? 1 : 0), step.where());

    if (std::memcmp(step.status_before, status_rows, sizeof step.status_before) != 0) {
        for (uint32_t at = 0; at < sizeof step.status_before; ++at) {
            if (step.status_before[at] == status_rows[at]) continue;
            PROPERTY_CHECK(23 + int(at / k_row_bytes) == step.before.row,
                           step.where() + ": status cell " + std::to_string(at / 2) + " changed");
        }
    }
    if (!ends_a_cursor_placement(step.in_csi, step.c) && step.before.row <= k_window_bottom) {
        PROPERTY_CHECK(after.row <= k_window_bottom, step.where() + ": into the status rows");
    }
    if (!step.in_escape && is_glyph(step.c)) PROPERTY_CHECK(after.col < k_columns, step.where());
    if (!step.in_escape && step.c == '\r') PROPERTY_CHECK(after.col == 0, step.where());
    if (local_console.in_escape != 0 && local_console.in_csi != 0) {
        PROPERTY_CHECK(local_console.param_index < 10, step.where());
    }
}

}  // namespace robustness::screen

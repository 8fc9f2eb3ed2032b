// The local ANSI interpreter, any bytes at all, on a snow-free adapter from
// the top left corner with colours on, and on a CGA from a cursor, colour
// switch and attribute chosen from the input. After every byte: the answer
// says exactly whether the byte was absorbed; a glyph lands in the cell
// under the cursor in the current attribute (or, after the scroll it
// caused, one row up) and never leaves the column beyond the edge; the
// status rows change only under a cursor standing on them; the cursor
// leaves the screen, or the window for the status rows, only by a cursor
// placement; a shown character leaves the hardware cursor on the
// interpreter's; the parameter index stays inside its table. After the
// input: nothing was written outside the 80x25 cells but the BIOS data
// area (video memory beyond the screen holds a guard pattern).
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "console/local.h"
#include "door/door.h"
#include "fuzz_check.h"
#include "pc/machine.h"
#include "pc/services.h"
#include "screen_checks.h"

namespace {

using namespace robustness::screen;

// The BIOS data area (the interpreter moves the hardware cursor there),
// and its cursor of page 0: column, then row.
constexpr uint32_t k_bios_data_first = 0x400;
constexpr uint32_t k_bios_data_end = 0x500;
constexpr uint32_t k_bios_cursor = 0x450;

// One machine per adapter for the whole run, put back to the same memory
// before each input.
struct Screen : GuardedScreen {
    std::vector<uint8_t> snapshot;

    explicit Screen(const pc::BiosOptions& options) : GuardedScreen(options) {
        snapshot.assign(machine.memory(), machine.memory() + pc::Machine::k_memory_size);
        pc::bind(nullptr);
    }

    void begin() {
        pc::bind(&machine);
        std::memcpy(machine.memory(), snapshot.data(), snapshot.size());
        std::memset(&local_console, 0, sizeof local_console);
        door_info = DoorInfo{};
        status_drawing = 0;
        route_mode = 0;
        local_video_detect();
    }

    // The first address outside the screen and the BIOS data area that
    // changed, or 0.
    uint32_t guard_broken() {
        const uint8_t* m = machine.memory();
        const uint8_t* was = snapshot.data();
        const uint32_t screen_end = screen_first + k_screen_bytes;
        const uint32_t kept[][2] = {{0, k_bios_data_first},
                                    {k_bios_data_end, screen_first},
                                    {screen_end, pc::Machine::k_memory_size}};
        for (const auto& range : kept) {
            if (std::memcmp(m + range[0], was + range[0], range[1] - range[0]) == 0) continue;
            for (uint32_t at = range[0]; at < range[1]; ++at) {
                if (m[at] != was[at]) return at;
            }
        }
        return 0;
    }
};

bool on_screen(CursorPos p) { return p.row < k_rows && p.col < k_columns; }

void run(Screen& s, const uint8_t* data, size_t size, bool chosen_start) {
    s.begin();
    local_console.colours_on = 1;
    local_console.cursor_shown = 1;
    local_console.local_attribute = 0x07;
    if (chosen_start) {
        fuzz::Choices choose(data, size);
        local_console.colours_on = uint8_t(choose.below(2));
        local_console.cursor_shown = uint8_t(choose.below(2));
        local_console.local_attribute = uint8_t(choose.below(256));
        local_console.local_cursor = {uint8_t(choose.below(k_window_bottom + 1)), uint8_t(choose.below(k_columns))};
    }

    for (size_t i = 0; i < size; ++i) {
        const uint8_t c = data[i];
        const uint8_t attribute = local_console.local_attribute;
        const ByteStep step(i, c, s.status_rows());

        const int result = local_putc(c);

        check_step(step, result, s.status_rows());
        // Beyond what the seeded test checks: the cursor never leaves the
        // screen, the glyph is in its cell, the hardware cursor follows.
        const CursorPos before = step.before;
        const CursorPos after = local_console.local_cursor;
        if (!ends_a_cursor_placement(step.in_csi, c)) {
            FUZZ_CHECK(!on_screen(before) || on_screen(after), step.where() + ": off the screen without a placement");
        }
        if (!step.in_escape && is_glyph(c) && on_screen(before)) {
            const bool scrolled = before.row == k_window_bottom && before.col == k_columns - 1;
            const uint8_t* cell = s.cell(scrolled ? before.row - 1 : before.row, before.col);
            FUZZ_CHECK(cell[0] == c && cell[1] == attribute, step.where() + ": the cell holds " + std::to_string(cell[0]) +
                                                                 " in " + std::to_string(cell[1]));
        }
        if (result == 0 && local_console.cursor_shown) {
            const uint8_t* bios = s.machine.memory() + k_bios_cursor;
            FUZZ_CHECK(bios[0] == after.col && bios[1] == after.row, step.where() + ": hardware cursor elsewhere");
        }
    }
    const uint32_t broken = s.guard_broken();
    FUZZ_CHECK(broken == 0, "written outside the screen at " + std::to_string(broken));
    pc::bind(nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Screen* snow_free = new Screen({});
    static Screen* cga = [] {
        pc::BiosOptions options;
        options.display_code = 2;  // retrace waits and the BIOS scroll
        return new Screen(options);
    }();
    run(*snow_free, data, size, false);
    run(*cga, data, size, true);
    return 0;
}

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
#include <memory>
#include <string>
#include <vector>

#include "console/local.h"
#include "door/door.h"
#include "fuzz_check.h"
#include "pc/machine.h"
#include "pc/services.h"
#include "support/fake_host.h"

namespace {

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
// The BIOS data area (the interpreter moves the hardware cursor there),
// and its cursor of page 0: column, then row.
constexpr uint32_t k_bios_data_first = 0x400;
constexpr uint32_t k_bios_data_end = 0x500;
constexpr uint32_t k_bios_cursor = 0x450;

constexpr uint8_t k_esc = 27, k_tab = 9, k_ff = 12;

uint8_t guard_byte(uint32_t linear) { return uint8_t(0xA5 ^ (linear * 7)); }

// One machine per adapter for the whole run, put back to the same memory
// (guard pattern around the screen, rows with their own letters on it)
// before each input.
struct Screen {
    fake::Clock clock;
    fake::System system;
    fake::Console console;
    pc::Machine machine{clock, system, &console};
    std::unique_ptr<pc::Services> services;
    uint32_t screen_first = 0;
    std::vector<uint8_t> snapshot;

    explicit Screen(const pc::BiosOptions& options) {
        pc::bind(&machine);
        services = pc::install_services(machine, options);
        std::memset(&local_console, 0, sizeof local_console);
        local_video_detect();
        screen_first = pc::Machine::linear(local_console.video_segment, 0);
        for (uint32_t at = k_video_first; at < k_video_end; ++at) machine.memory()[at] = guard_byte(at);
        for (uint32_t at = 0; at < k_screen_bytes; at += 2) {
            machine.memory()[screen_first + at] = uint8_t('A' + at / k_row_bytes);
            machine.memory()[screen_first + at + 1] = 0x07;
        }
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

    const uint8_t* cell(int row, int col) { return machine.memory() + screen_first + uint32_t(row) * k_row_bytes + uint32_t(col) * 2; }
    const uint8_t* status_rows() { return machine.memory() + screen_first + k_status_offset; }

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

bool is_glyph(uint8_t c) { return c != 0 && c != 7 && c != 8 && c != 9 && c != 10 && c != 12 && c != 13 && c != k_esc; }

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
        const CursorPos before = local_console.local_cursor;
        const uint8_t attribute = local_console.local_attribute;
        const bool in_escape = local_console.in_escape != 0;
        const bool in_csi = in_escape && local_console.in_csi != 0;
        uint8_t status_before[2 * k_row_bytes];
        std::memcpy(status_before, s.status_rows(), sizeof status_before);

        const int result = local_putc(c);

        const CursorPos after = local_console.local_cursor;
        // Spelled out only when a check fails.
        auto where = [&] {
            return "byte " + std::to_string(i) + " (" + std::to_string(c) + ") from row " + std::to_string(before.row) +
                   " col " + std::to_string(before.col) + " to row " + std::to_string(after.row) + " col " +
                   std::to_string(after.col);
        };
        const bool absorbed = in_escape || c == k_esc || c == k_tab || c == k_ff;
        FUZZ_CHECK(result == (absorbed ? 1 : 0), where());

        if (std::memcmp(status_before, s.status_rows(), sizeof status_before) != 0) {
            for (uint32_t at = 0; at < sizeof status_before; ++at) {
                if (status_before[at] == s.status_rows()[at]) continue;
                FUZZ_CHECK(23 + int(at / k_row_bytes) == before.row, where() + ": status cell " + std::to_string(at / 2));
            }
        }
        const bool placement = in_csi && (c == 'H' || c == 'f' || c == 'u');
        if (!placement) {
            FUZZ_CHECK(!on_screen(before) || on_screen(after), where() + ": off the screen without a placement");
            if (before.row <= k_window_bottom) FUZZ_CHECK(after.row <= k_window_bottom, where() + ": into the status rows");
        }
        if (!in_escape && is_glyph(c)) {
            FUZZ_CHECK(after.col < k_columns, where());
            if (on_screen(before)) {
                const bool scrolled = before.row == k_window_bottom && before.col == k_columns - 1;
                const uint8_t* cell = s.cell(scrolled ? before.row - 1 : before.row, before.col);
                FUZZ_CHECK(cell[0] == c && cell[1] == attribute, where() + ": the cell holds " + std::to_string(cell[0]) +
                                                                     " in " + std::to_string(cell[1]));
            }
        }
        if (!in_escape && c == '\r') FUZZ_CHECK(after.col == 0, where());
        if (result == 0 && local_console.cursor_shown) {
            const uint8_t* bios = s.machine.memory() + k_bios_cursor;
            FUZZ_CHECK(bios[0] == after.col && bios[1] == after.row, where() + ": hardware cursor elsewhere");
        }
        if (local_console.in_escape != 0 && local_console.in_csi != 0) {
            FUZZ_CHECK(local_console.param_index < 10, where());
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

// The local ANSI interpreter fed seeded byte streams made mostly of the
// pieces of its own sequences (ESC, '[', digits, ';', final letters) and of
// the controls it acts on, on a snow-free adapter and on a CGA. After every
// byte: the answer says exactly whether the byte was absorbed, the status
// rows change only under a cursor that a sequence put there, the cursor
// leaves the window only by a cursor sequence, a glyph never leaves the
// column beyond the edge, and the parameter index stays inside its table.
// After every stream: nothing was written outside the 80x25 cells.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "console/local.h"
#include "door/door.h"
#include "fuzz.h"
#include "pc/machine.h"
#include "pc/services.h"
#include "support/fake_host.h"

namespace {

using robustness::Fuzz;

constexpr int k_columns = 80;
constexpr int k_window_bottom = 22;
constexpr uint32_t k_row_bytes = 160;
constexpr uint32_t k_screen_bytes = 25 * k_row_bytes;
constexpr uint32_t k_status_offset = 23 * k_row_bytes;
// Video memory as far as any adapter could place the screen: B000:0000 to
// the end of segment B800h's 32 KB.
constexpr uint32_t k_video_first = 0xB0000;
constexpr uint32_t k_video_end = 0xC0000;

constexpr uint8_t k_esc = 27, k_tab = 9, k_ff = 12;

uint8_t guard_byte(uint32_t linear) { return uint8_t(0xA5 ^ (linear * 7)); }

struct Screen {
    fake::Clock clock;
    fake::System system;
    fake::Console console;
    pc::Machine machine{clock, system, &console};
    std::unique_ptr<pc::Services> services;
    uint32_t screen_first = 0;

    explicit Screen(const pc::BiosOptions& options) {
        pc::bind(&machine);
        services = pc::install_services(machine, options);
        std::memset(&local_console, 0, sizeof local_console);
        door_info = DoorInfo{};
        status_drawing = 0;
        route_mode = 0;
        local_video_detect();
        screen_first = pc::Machine::linear(local_console.video_segment, 0);
        // Guard pattern around the screen, rows with their own letters on it.
        for (uint32_t at = k_video_first; at < k_video_end; ++at) machine.memory()[at] = guard_byte(at);
        for (uint32_t at = 0; at < k_screen_bytes; at += 2) {
            machine.memory()[screen_first + at] = uint8_t('A' + at / k_row_bytes);
            machine.memory()[screen_first + at + 1] = 0x07;
        }
    }
    ~Screen() { pc::bind(nullptr); }

    const uint8_t* status_rows() { return machine.memory() + screen_first + k_status_offset; }

    // The first address outside the screen whose guard changed, or 0.
    uint32_t guard_broken() {
        for (uint32_t at = k_video_first; at < k_video_end; ++at) {
            if (at >= screen_first && at < screen_first + k_screen_bytes) continue;
            if (machine.memory()[at] != guard_byte(at)) return at;
        }
        return 0;
    }
};

// Mostly the interpreter's own vocabulary, with some of everything else.
uint8_t next_byte(Fuzz& f) {
    uint32_t kind = f.below(100);
    if (kind < 12) return k_esc;
    if (kind < 22) return '[';
    if (kind < 42) return uint8_t(f.pick("0123456789"));
    if (kind < 50) return ';';
    if (kind < 62) return uint8_t(f.pick("ABCDHfJKsumnz"));
    if (kind < 77) return uint8_t(f.pick("\r\n\b\t\f"));
    if (kind < 90) return uint8_t(f.between(' ', '~'));
    return f.byte();
}

bool ends_a_cursor_placement(bool in_csi, uint8_t c) { return in_csi && (c == 'H' || c == 'f' || c == 'u'); }

bool is_glyph(uint8_t c) { return c != 0 && c != 7 && c != 8 && c != 9 && c != 10 && c != 12 && c != 13 && c != k_esc; }

void run_streams(const pc::BiosOptions& options, uint32_t first_seed, int streams, int length) {
    for (int n = 0; n < streams; ++n) {
        const uint32_t seed = first_seed + uint32_t(n);
        SCOPED_TRACE("seed " + std::to_string(seed));
        Fuzz f(seed);
        Screen s(options);
        local_console.colours_on = uint8_t(f.below(2));
        local_console.cursor_shown = uint8_t(f.below(2));
        local_console.local_attribute = f.byte();
        local_console.local_cursor = {uint8_t(f.between(0, k_window_bottom)), uint8_t(f.between(0, k_columns - 1))};

        for (int i = 0; i < length; ++i) {
            const uint8_t c = next_byte(f);
            const CursorPos before = local_console.local_cursor;
            const bool in_escape = local_console.in_escape != 0;
            const bool in_csi = in_escape && local_console.in_csi != 0;
            uint8_t status_before[2 * k_row_bytes];
            std::memcpy(status_before, s.status_rows(), sizeof status_before);

            const int result = local_putc(c);

            const CursorPos after = local_console.local_cursor;
            // Spelled out only when a check fails.
            auto where = [&] {
                return "byte " + std::to_string(i) + " (" + std::to_string(c) + ") from row " +
                       std::to_string(before.row) + " col " + std::to_string(before.col);
            };
            const bool absorbed = in_escape || c == k_esc || c == k_tab || c == k_ff;
            ASSERT_EQ(result, absorbed ? 1 : 0) << where();

            // The status rows: only a cursor standing on one of them writes
            // there, and then only on its own row.
            if (std::memcmp(status_before, s.status_rows(), sizeof status_before) != 0) {
                for (uint32_t at = 0; at < sizeof status_before; ++at) {
                    if (status_before[at] == s.status_rows()[at]) continue;
                    const int row = 23 + int(at / k_row_bytes);
                    ASSERT_EQ(row, before.row) << where() << ": status cell " << at / 2 << " changed";
                }
            }
            if (!ends_a_cursor_placement(in_csi, c) && before.row <= k_window_bottom) {
                ASSERT_LE(after.row, k_window_bottom) << where();
            }
            if (!in_escape && is_glyph(c)) {
                ASSERT_LT(after.col, k_columns) << where();
            }
            if (!in_escape && c == '\r') {
                ASSERT_EQ(after.col, 0) << where();
            }
            if (local_console.in_escape != 0 && local_console.in_csi != 0) {
                ASSERT_LT(local_console.param_index, 10) << where();
            }
        }
        EXPECT_EQ(s.guard_broken(), 0u);
    }
}

TEST(ScreenRobustness, SequenceSoupOnASnowFreeAdapter) { run_streams({}, 1000, 50, 2500); }

TEST(ScreenRobustness, SequenceSoupOnACga) {
    pc::BiosOptions cga;
    cga.display_code = 2;  // retrace waits and the BIOS scroll
    run_streams(cga, 2000, 15, 1500);
}

// Cursor placements to every row and column a parameter can name, then text,
// erases, tabs and line feeds there: the cells off the screen stay unwritten.
TEST(ScreenRobustness, PlacementsOffTheScreenWriteNothingThere) {
    for (uint32_t seed = 3000; seed < 3015; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Fuzz f(seed);
        Screen s({});
        for (int i = 0; i < 200; ++i) {
            std::string bytes = "\x1b[" + std::to_string(f.between(0, 300)) + ";" + std::to_string(f.between(0, 300)) +
                                (f.chance(50) ? "H" : "f");
            const char* after[] = {"XYZ", "\x1b[K", "\t\t", "\b\bQ", "\x1b[s\x1b[5C\x1b[u!", "\n", "\x1b[9B#", "\x1b[3A@"};
            bytes += after[f.below(8)];
            for (unsigned char c : bytes) local_putc(c);
        }
        EXPECT_EQ(s.guard_broken(), 0u);
        EXPECT_EQ(local_console.in_escape, 0);
    }
}

}  // namespace

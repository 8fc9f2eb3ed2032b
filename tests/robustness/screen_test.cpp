// The local ANSI interpreter fed seeded byte streams made mostly of the
// pieces of its own sequences (ESC, '[', digits, ';', final letters) and of
// the controls it acts on, on a snow-free adapter and on a CGA. After every
// byte: the answer says exactly whether the byte was absorbed, the status
// rows change only under a cursor that a sequence put there, the cursor
// leaves the window only by a cursor sequence, a glyph never leaves the
// column beyond the edge, and the parameter index stays inside its table.
// After every stream: nothing was written outside the 80x25 cells.
#include <gtest/gtest.h>

#include <string>

#include "console/local.h"
#include "fuzz.h"
#include "screen_checks.h"

namespace {

using namespace robustness::screen;
using robustness::Fuzz;

struct Screen : GuardedScreen {
    explicit Screen(const pc::BiosOptions& options) : GuardedScreen(options) {}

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
            const ByteStep step(size_t(i), c, s.status_rows());
            const int result = local_putc(c);
            check_step(step, result, s.status_rows());
            if (::testing::Test::HasFailure()) return;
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

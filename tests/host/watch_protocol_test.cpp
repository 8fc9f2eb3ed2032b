// The watch socket's messages: a screen goes across whole, then as the rows
// that changed; a reader takes messages cut anywhere and never holds more
// than one; random bytes are refused or taken, never read out of range.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "host/watch/watch_protocol.h"

namespace {

using host::CellGrid;

CellGrid sample(int columns, int rows, int seed) {
    CellGrid g;
    g.resize(columns, rows);
    std::mt19937 random(seed);
    for (host::Cell& c : g.cells) {
        c.ch = char32_t(0x20 + random() % 0x3000);
        c.fg = uint8_t(random());
        c.bg = uint8_t(random());
        c.flags = uint8_t(random() % (host::k_cell_flags_all + 1));
    }
    g.cursor_row = rows - 1;
    g.cursor_col = 3;
    g.cursor_visible = true;
    return g;
}

TEST(WatchProtocol, ScreensGoAcrossWholeThenAsTheirChangedRows) {
    CellGrid first = sample(100, 30, 1);
    CellGrid next = first;
    next.at(7, 50).ch = U'!';
    next.cursor_col = 9;
    std::string bytes;
    host::watch_screen_message(nullptr, first, bytes);
    size_t whole = bytes.size();
    host::watch_screen_message(&first, next, bytes);
    EXPECT_LT(bytes.size() - whole, whole / 20) << "one row, not the screen";
    host::watch_screen_message(&next, next, bytes);
    // Cut after every byte: the same two screens come out.
    host::WatchReader reader{std::string{host::k_watch_screen, host::k_watch_line}};
    CellGrid seen;
    int screens = 0;
    for (char b : bytes) {
        reader.feed(&b, 1);
        char type = 0;
        std::string payload, why;
        while (reader.next(type, payload)) {
            ASSERT_EQ(type, host::k_watch_screen);
            ASSERT_TRUE(host::watch_apply_screen(payload, seen, why)) << why;
            ++screens;
            EXPECT_EQ(seen.cells, screens == 1 ? first.cells : next.cells);
        }
        ASSERT_FALSE(reader.failed());
        ASSERT_LE(reader.room(), host::watch_payload_max(host::k_watch_screen) + host::k_watch_header_bytes);
    }
    EXPECT_EQ(screens, 2);
    EXPECT_EQ(seen.cursor_col, 9);
}

TEST(WatchProtocol, RandomBytesAreRefusedOrTakenWithinTheirBounds) {
    std::mt19937 random(7);
    for (int round = 0; round < 2000; ++round) {
        std::string payload(size_t(random() % 64), '\0');
        for (char& b : payload) b = char(random());
        // A plausible head now and then, so the rows are looked at too.
        if (payload.size() >= 9 && round % 2 == 0) {
            payload[0] = char(1 + random() % 4), payload[1] = 0;
            payload[2] = char(1 + random() % 4), payload[3] = 0;
        }
        CellGrid grid;
        std::string why;
        if (host::watch_apply_screen(payload, grid, why)) {
            ASSERT_GE(grid.columns, 1);
            ASSERT_LE(grid.columns, host::k_grid_max_columns);
            ASSERT_EQ(grid.cells.size(), size_t(grid.columns) * size_t(grid.rows));
            for (const host::Cell& c : grid.cells) ASSERT_LE(uint32_t(c.ch), 0x10FFFFu);
        } else {
            EXPECT_FALSE(why.empty());
        }
        host::WatchReader reader{std::string{host::k_watch_screen, host::k_watch_line}};
        reader.feed(payload.data(), payload.size());
        char type = 0;
        std::string out;
        while (reader.next(type, out)) ASSERT_LE(out.size(), host::watch_payload_max(type));
    }
}

}  // namespace

// The watcher against a program at its connection that is no door:
// whatever it sends reaches the watcher's terminal only as cells drawn by
// the renderer, and what no door sends ends the watch with the terminal
// given back as it was.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "commands/watch_relay.h"
#include "host/drawing_check.h"
#include "host/watch/watch_protocol.h"
#include "watcher_process.h"

namespace {

using watch_test::WatcherProcess;

// A program at the far end of the watcher's connection that is no door:
// whatever it sends, the watcher's own code (the part that runs once a node
// has answered ATTACHED) draws only cells. The connection is a socketpair,
// so no finding of nodes stands in between.
class FakeDoor {
public:
    FakeDoor() {
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends_) != 0) ADD_FAILURE() << "socketpair";
    }
    ~FakeDoor() {
        for (int fd : ends_)
            if (fd >= 0) ::close(fd);
    }
    // The watcher's options: its relay on the other end, as node 1.
    WatcherProcess::Options watcher(const std::string& with_answer = "") {
        WatcherProcess::Options o;
        int watcher_end = ends_[1];
        o.instead = [watcher_end, with_answer] { return commands::relay_watch(watcher_end, 0, "node 1", with_answer); };
        return o;
    }
    // Once the watcher runs, its end is its own.
    void started() {
        ::close(ends_[1]);
        ends_[1] = -1;
    }
    void send(const std::string& bytes) {
        ASSERT_EQ(::send(ends_[0], bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
    }
    // Whether the watcher has said it drew a screen, within a generous
    // limit (the watcher reads nothing from here meanwhile).
    bool told_drawn(WatcherProcess& w) {
        host::WatchReader reader{std::string{host::k_watch_keys, host::k_watch_size, host::k_watch_drawn}};
        bool drawn = false;
        w.wait_until([&] {
            char buffer[4096];
            ssize_t n;
            while ((n = ::recv(ends_[0], buffer, sizeof buffer, MSG_DONTWAIT)) > 0) reader.feed(buffer, size_t(n));
            char type = 0;
            std::string payload;
            while (reader.next(type, payload)) drawn = drawn || type == host::k_watch_drawn;
            return drawn;
        }, 10000);
        return drawn;
    }

private:
    int ends_[2] = {-1, -1};
};

// The watcher's own bytes between its entering the screen and its putting
// it back: the drawing.
std::string drawing_of(const std::string& bytes) {
    size_t start = bytes.find("\x1b[2J");
    size_t end = bytes.rfind("\x1b[0m\x1b[r\x1b[?7h");
    if (start == std::string::npos || end == std::string::npos || end < start) return "\x01 no screen";
    return bytes.substr(start + 4, end - start - 4);
}

TEST(WatchRelay, WhatAProgramAtTheSocketSendsIsDrawnOnlyAsCells) {
    FakeDoor door;
    WatcherProcess w(door.watcher());
    door.started();

    // Cells holding what would be controls if they were sent as bytes.
    host::CellGrid grid;
    grid.resize(80, 25);
    const char32_t hostile[] = {0x1B, U'[', U'2', U'J', 0x9B, U'H', 0x07, 0x7F, 0xD800, 0x110000 - 1, 0x0D, 0x0A};
    for (size_t i = 0; i < std::size(hostile); ++i) grid.at(0, int(i)).ch = hostile[i];
    for (int c = 0; c < 6; ++c) grid.at(24, c).ch = U"STATUS"[c];
    grid.at(24, 6).ch = 0x1B;
    std::string messages;
    host::watch_screen_message(nullptr, grid, messages);
    door.send(messages);
    ASSERT_TRUE(w.wait_until([&] { return w.screen().row_ascii(24).rfind("STATUS", 0) == 0; })) << w.bytes();
    test::ScreenModel screen = w.screen();
    EXPECT_EQ(screen.at(0, 0).ch, U'\u2190') << "Esc as the PC's picture of it";
    EXPECT_EQ(screen.at(0, 4).ch, U'\ufffd') << "a C1 control is no character";
    EXPECT_EQ(screen.at(24, 6).ch, U'\u2190');

    // The bell, when the door rings it (a caller paging the sysop).
    std::string bell;
    host::watch_message(host::k_watch_bell, "", bell);
    door.send(bell);
    EXPECT_TRUE(w.wait_until([&] { return w.screen().bells == 1; }));

    std::string last;
    host::watch_message(host::k_watch_line, "DETACHED the sysop detached", last);
    door.send(last);
    EXPECT_EQ(w.wait_exit(), 0);
    EXPECT_NE(w.bytes().find("Roamnik: detached from node 1 (the sysop detached)"), std::string::npos);
    std::string why;
    std::string drawing = drawing_of(w.bytes());
    std::erase(drawing, '\a');  // the bell it was sent
    EXPECT_TRUE(test::only_drawing(drawing, why)) << why;
    EXPECT_FALSE(w.screen().alt_screen);
    EXPECT_TRUE(watch_test::same_modes(w.modes(), w.modes_at_start()));
}

// A screen that came in one read with the door's answer is drawn and
// acknowledged at once: the door sends nothing more until it hears, so a
// watcher that waited first would wait for good (a loaded machine's door
// answered and sent its screen before the watcher looked).
TEST(WatchRelay, AScreenThatCameWithTheAnswerIsAcknowledged) {
    host::CellGrid grid;
    grid.resize(80, 25);
    for (int c = 0; c < 5; ++c) grid.at(0, c).ch = U"FIRST"[c];
    std::string screen;
    host::watch_screen_message(nullptr, grid, screen);
    FakeDoor door;
    WatcherProcess w(door.watcher(screen));
    door.started();
    ASSERT_TRUE(w.wait_until([&] { return w.screen().row_ascii(0).rfind("FIRST", 0) == 0; })) << w.bytes();
    EXPECT_TRUE(door.told_drawn(w)) << "the watcher never said it drew the screen";
    std::string last;
    host::watch_message(host::k_watch_line, "DETACHED the sysop detached", last);
    door.send(last);
    EXPECT_EQ(w.wait_exit(), 0);
}

// A screen no door sends ends the watch: the terminal goes back as it was.
TEST(WatchRelay, WhatNoDoorSendsEndsTheWatchAndTheTerminalGoesBack) {
    auto head = [](char type, uint32_t length) {
        std::string s(1, type);
        for (int i = 0; i < 4; ++i) s += char((length >> (8 * i)) & 0xFF);
        return s;
    };
    auto screen = [&](int columns, int rows, int cursor_row, int cursor_col, int shown, const std::string& body) {
        std::string p;
        for (int v : {columns, rows, cursor_row, cursor_col}) p += char(v & 0xFF), p += char(v >> 8);
        p += char(shown);
        return head(host::k_watch_screen, uint32_t(p.size() + body.size())) + p + body;
    };
    auto row = [](int index, int columns, uint32_t ch, uint8_t flags) {
        std::string r;
        r += char(index & 0xFF), r += char(index >> 8);
        for (int c = 0; c < columns; ++c) {
            for (int i = 0; i < 4; ++i) r += char((ch >> (8 * i)) & 0xFF);
            r += char(7), r += char(0), r += char(flags);
        }
        return r;
    };
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"no rows", screen(80, 0, 0, 0, 0, "")},
        {"too wide", screen(2000, 25, 0, 0, 0, "")},
        {"a row off the screen", screen(80, 25, 0, 0, 0, row(25, 80, 'x', 0))},
        {"a cursor off the screen", screen(80, 25, 30, 0, 1, "")},
        {"a row cut short", screen(80, 25, 0, 0, 0, row(0, 80, 'x', 0).substr(0, 100))},
        {"a code point beyond Unicode", screen(80, 25, 0, 0, 0, row(0, 80, 0x7FFFFFFF, 0))},
        {"flags no cell has", screen(80, 25, 0, 0, 0, row(0, 80, 'x', 0x80))},
        {"a message of no known kind", head('Q', 1) + "q"},
        {"a screen too long", head(host::k_watch_screen, 0xFFFFFFFF)},
        {"keys, which only a watcher sends", head(host::k_watch_keys, 1) + "k"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDoor door;
        WatcherProcess w(door.watcher());
        door.started();
        door.send(c.bytes);
        EXPECT_EQ(w.wait_exit(), 1);
        EXPECT_NE(w.bytes().find("Roamnik: node 1 sent what no door sends"), std::string::npos) << w.bytes();
        EXPECT_FALSE(w.screen().alt_screen);
        EXPECT_TRUE(watch_test::same_modes(w.modes(), w.modes_at_start()));
    }
}

}  // namespace

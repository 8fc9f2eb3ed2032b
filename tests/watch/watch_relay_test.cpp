// `roamnik --watch` against a program of its own user at a node's socket,
// one that is no door: it never gets the watcher's terminal, and whatever it
// sends reaches that terminal only as cells drawn by the renderer.
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/drawing_check.h"
#include "host/watch/watch_protocol.h"
#include "watcher_process.h"

namespace {

using watch_test::WatcherProcess;

// A listener on node 1's socket in a run folder of this user's.
class FakeDoor {
public:
    FakeDoor() {
        folder_ = scratch_.path() + "/run";
        ::mkdir(folder_.c_str(), 0700);
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::string path = folder_ + "/node1.sock";
        std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 4) != 0)
            ADD_FAILURE() << "cannot listen on " << path;
    }
    ~FakeDoor() {
        if (fd_ >= 0) ::close(fd_);
        ::close(listener_);
    }
    const std::string& folder() const { return folder_; }

    // The watcher's connection and its request; false when none came, or
    // when anything but bytes came with it.
    bool take_request(WatcherProcess& w, std::string& request) {
        if (!w.wait_until([&] {
                pollfd p{listener_, POLLIN, 0};
                return ::poll(&p, 1, 0) > 0;
            }, 10000))
            return false;
        fd_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        char buffer[256] = {};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)] = {};
        iovec io{buffer, sizeof buffer - 1};
        msghdr m{};
        m.msg_iov = &io;
        m.msg_iovlen = 1;
        m.msg_control = control;
        m.msg_controllen = sizeof control;
        ssize_t n = ::recvmsg(fd_, &m, MSG_CMSG_CLOEXEC);
        descriptors_came_ = CMSG_FIRSTHDR(&m) != nullptr || (m.msg_flags & MSG_CTRUNC) != 0;
        request.assign(buffer, n > 0 ? size_t(n) : 0);
        return n > 0;
    }
    bool descriptors_came() const { return descriptors_came_; }
    void send(const std::string& bytes) { ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size())); }

private:
    watch_test::Scratch scratch_;
    std::string folder_;
    int listener_ = -1;
    int fd_ = -1;
    bool descriptors_came_ = false;
};

// The watcher's own bytes between its entering the screen and its putting
// it back: the drawing.
std::string drawing_of(const std::string& bytes) {
    size_t start = bytes.find("\x1b[2J");
    size_t end = bytes.rfind("\x1b[0m\x1b[r\x1b[?7h");
    if (start == std::string::npos || end == std::string::npos || end < start) return "\x01 no screen";
    return bytes.substr(start + 4, end - start - 4);
}

TEST(WatchRelay, AProgramAtTheSocketGetsNoTerminalAndDrawsOnlyCells) {
    FakeDoor door;
    WatcherProcess::Options o;
    o.watch_dir = door.folder();
    WatcherProcess w(o);
    std::string request;
    ASSERT_TRUE(door.take_request(w, request));
    EXPECT_FALSE(door.descriptors_came()) << "a descriptor crossed the socket";
    EXPECT_EQ(request, "WATCH 2 ATTACH 80 25\n");

    // Cells holding what would be controls if they were sent as bytes.
    host::CellGrid grid;
    grid.resize(80, 25);
    const char32_t hostile[] = {0x1B, U'[', U'2', U'J', 0x9B, U'H', 0x07, 0x7F, 0xD800, 0x110000 - 1, 0x0D, 0x0A};
    for (size_t i = 0; i < std::size(hostile); ++i) grid.at(0, int(i)).ch = hostile[i];
    for (int c = 0; c < 6; ++c) grid.at(24, c).ch = U"STATUS"[c];
    grid.at(24, 6).ch = 0x1B;
    std::string messages = "ATTACHED 1\n";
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
        WatcherProcess::Options o;
        o.watch_dir = door.folder();
        WatcherProcess w(o);
        std::string request;
        ASSERT_TRUE(door.take_request(w, request));
        door.send("ATTACHED 1\n" + c.bytes);
        EXPECT_EQ(w.wait_exit(), 1);
        EXPECT_NE(w.bytes().find("Roamnik: node 1 sent what no door sends"), std::string::npos) << w.bytes();
        EXPECT_FALSE(w.screen().alt_screen);
        EXPECT_TRUE(watch_test::same_modes(w.modes(), w.modes_at_start()));
    }
}

}  // namespace

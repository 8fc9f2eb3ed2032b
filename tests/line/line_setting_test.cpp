/*
 * Checks how the text of a line setting becomes a kind with its fields, and that unusable text
 * ends in a message. Tables of good and malformed text drive the parser, and the malformed ones
 * also go through open_line, which has to refuse them as well. The last test uses open_line alone,
 * on targets that cannot be opened, and expects a null line with a reason.
 */
#include "host/line/line.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

using Kind = host::LineSetting::Kind;

// One text and what parsing must leave in each field. Fields a form does not use are expected at
// -1, 0 or empty: "fd:17" gives fd 17 and leaves address, port and path blank.
struct GoodSetting {
    const char* text;
    Kind kind;
    int fd;
    const char* address;
    uint16_t port;
    const char* path;
};

TEST(LineSetting, AcceptsEveryForm) {
    const GoodSetting cases[] = {
        {"", Kind::stdio, -1, "", 0, ""},
        {"stdio", Kind::stdio, -1, "", 0, ""},
        {"fd:0", Kind::fd, 0, "", 0, ""},
        {"fd:17", Kind::fd, 17, "", 0, ""},
        {"fd:5,telnet", Kind::fd_telnet, 5, "", 0, ""},
        {"telnet:2323", Kind::telnet_listen, -1, "127.0.0.1", 2323, ""},
        {"telnet:0", Kind::telnet_listen, -1, "127.0.0.1", 0, ""},
        {"telnet:0.0.0.0:23", Kind::telnet_listen, -1, "0.0.0.0", 23, ""},
        {"telnet:[::1]:65535", Kind::telnet_listen, -1, "::1", 65535, ""},
        {"/dev/ttyS0", Kind::device, -1, "", 0, "/dev/ttyS0"},
        {"/dev/pts/3", Kind::device, -1, "", 0, "/dev/pts/3"},
    };
    for (const GoodSetting& c : cases) {
        SCOPED_TRACE(c.text);
        host::LineSetting setting;
        std::string error;
        ASSERT_TRUE(host::parse_line_setting(c.text, setting, error)) << error;
        EXPECT_EQ(setting.kind, c.kind);
        EXPECT_EQ(setting.fd, c.fd);
        EXPECT_EQ(setting.address, c.address);
        EXPECT_EQ(setting.port, c.port);
        EXPECT_EQ(setting.path, c.path);
    }
}

TEST(LineSetting, RejectsMalformedText) {
    const char* cases[] = {
        "STDIO",          "stdio ",      "fd:",          "fd:x",          "fd:-1",
        "fd:+3",          "fd:3 ",       "fd:3,",        "fd:3,raw",      "fd:3,telnet,x",
        "fd:99999999999", "telnet:",     "telnet:65536", "telnet:-1",     "telnet:abc",
        "telnet:1.2.3.4:", "telnet::23", "tcp:23",       "ttyS0",         "COM1",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        host::LineSetting setting;
        std::string error;
        EXPECT_FALSE(host::parse_line_setting(text, setting, error));
        EXPECT_FALSE(error.empty());
        // Emptied so that the next message can only come from open_line, not from the parser call
        // above.
        error.clear();
        EXPECT_EQ(host::open_line(text, error), nullptr);
        EXPECT_FALSE(error.empty());
    }
}

// A line that cannot be had is an error, never a line without a device.
TEST(LineSetting, OpenReportsWhatCannotBeHad) {
    // dup() followed by close() yields a number known to be free. The kernel hands out the lowest
    // free number, so a descriptor left open by a failed open_line could take it and upset the
    // last check.
    int closed = ::dup(0);
    ASSERT_GE(closed, 0);
    ::close(closed);
    const std::string cases[] = {
        "fd:" + std::to_string(closed),
        "fd:" + std::to_string(closed) + ",telnet",
        "/dev/roamnik-no-such-device",
        "/dev/null",                // there, but no serial device
        "telnet:not-an-address:23",  // names are not looked up
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text);
        std::string error;
        EXPECT_EQ(host::open_line(text, error), nullptr);
        EXPECT_FALSE(error.empty());
    }
    std::string error;
    EXPECT_EQ(host::open_line("fd:" + std::to_string(closed), error), nullptr);
    EXPECT_NE(error.find("no device"), std::string::npos) << error;
}

}  // namespace

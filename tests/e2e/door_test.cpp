// The built door end to end: a caller on a socketpair, a sysop console on a
// pty, the BBS folder on disk.
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>

#include <fstream>

#include "door_process.h"
#include "host/screen_model.h"

namespace {

using e2e::DoorProcess;

// Runs the built door as a separate process and judges it from outside, by the bytes the caller or
// console received, its exit status, its peak memory and the files in its folder. A Bbs writes the
// configuration and drop file, so it has to exist before the DoorProcess that is started in that
// folder; the start-up test fills its own folders so that it can leave either file out. From there
// a test waits for a prompt before it answers, then collects the exit status: 0 after a finished
// game, 157 for a lost caller, 1 for a failed start.
struct Bbs {
    std::string dir;
    explicit Bbs(const std::string& name, const e2e::DropFile& drop = {},
                 const std::string& interface = "Standard") {
        dir = e2e::make_folder(name);
        e2e::write_file(dir + "/ROAMNIK.CNF", e2e::config_text(dir, interface));
        e2e::write_file(dir + "/DOOR.SYS", drop.text());
    }
};

TEST(DoorEndToEnd, AnsiCallerPlaysAWholeGameToTheFarewell) {
    Bbs bbs("ansi_game");
    DoorProcess door(bbs.dir, {});
    e2e::play_to_the_end(door);
    EXPECT_TRUE(door.wait_caller("Returning to Test BBS.\r\n"));
    EXPECT_EQ(door.wait_exit(), 0);
    const std::string& got = door.caller_bytes();
    // Searching backwards from position 0 can match only at position 0, so this is a prefix test:
    // any byte sent before the clear makes it fail.
    EXPECT_EQ(got.rfind("\x1b[2J", 0), 0u) << "the caller's screen is cleared first";
    EXPECT_NE(got.find("Welcome To Roamnik!"), std::string::npos);
    EXPECT_NE(got.find("\x1b[0;1;37mWelcome To Roamnik!"), std::string::npos);
}

TEST(DoorEndToEnd, PlainCallerGetsAFormFeedAndNeverAnEscape) {
    e2e::DropFile drop;
    drop.graphics = "NG";
    Bbs bbs("plain_game", drop);
    DoorProcess door(bbs.dir, {});
    e2e::play_to_the_end(door);
    EXPECT_TRUE(door.wait_caller("Returning to Test BBS."));
    EXPECT_EQ(door.wait_exit(), 0);
    const std::string& got = door.caller_bytes();
    // Stops the test when nothing arrived, because an empty string would also pass the check for
    // no escape.
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0], '\x0c');
    EXPECT_EQ(got.find('\x1b'), std::string::npos);
}

TEST(DoorEndToEnd, HangUpAtAPromptEndsAsLostCarrier) {
    Bbs bbs("hangup_prompt");
    DoorProcess door(bbs.dir, {});
    ASSERT_TRUE(door.wait_caller("instructions?"));
    door.hang_up_caller();
    EXPECT_EQ(door.wait_exit(5000), 157);
    // Bbs writes no scoreboard, so content here could come only from the door.
    EXPECT_TRUE(e2e::read_file(bbs.dir + "/ROAMNIK.DAT").empty()) << "the scoreboard is untouched";
}

TEST(DoorEndToEnd, HangUpSignalEndsAsLostCarrierWithNothingMoreSent) {
    Bbs bbs("sighup");
    DoorProcess door(bbs.dir, {});
    ASSERT_TRUE(door.wait_caller("= No : "));
    // The count is taken once "= No : " has arrived, because prompt bytes still on their way would
    // look like output sent after the signal.
    size_t before = door.caller_bytes().size();
    door.signal(SIGHUP);
    EXPECT_EQ(door.wait_exit(5000), 157);
    EXPECT_EQ(door.caller_bytes().size(), before);
}

TEST(DoorEndToEnd, TerminateSignalEndsAsLostCarrier) {
    Bbs bbs("sigterm");
    DoorProcess door(bbs.dir, {});
    ASSERT_TRUE(door.wait_caller("instructions?"));
    door.signal(SIGTERM);
    EXPECT_EQ(door.wait_exit(5000), 157);
}

// Reads the kernel's high-water mark of resident memory, which never falls, so memory taken and
// given back between two readings still counts. "VmHWM:    5120 kB" gives 5120: six characters are
// skipped, and stol passes over the blanks and stops at the unit. The result is -1 when the file
// or the line is missing, so read it while the process is alive.
long peak_resident_kb(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

TEST(DoorEndToEnd, AFloodOfLineNoiseIsIgnoredInBoundedMemory) {
    Bbs bbs("flood");
    DoorProcess door(bbs.dir, {});
    ASSERT_TRUE(door.wait_caller("= No : "));
    // Measured after the first prompt, so that start-up memory is not counted as growth.
    long before = peak_resident_kb(door.pid());
    // A megabyte of what a noisy line or a hostile caller sends: NULs,
    // escapes, telnet's 0xFF and the upper half, none of which a field takes.
    std::string noise;
    // The fixed seed makes each run send the same bytes; the unsigned arithmetic wraps at 32 bits
    // by definition.
    uint32_t x = 12345;
    while (noise.size() < (1u << 20)) {
        x = x * 1103515245u + 12345u;
        uint8_t b = uint8_t(x >> 24);
        // Bytes below 0x80 are folded into NUL or escape and the rest pass unchanged: 0x41 is odd
        // and becomes 0x00, 0x42 becomes 0x1B, 0xC3 stays. No letter or Enter can come out, so the
        // noise cannot answer the prompt.
        noise += char(b < 0x80 ? (b & 1 ? 0x00 : 0x1B) : b);
    }
    // The megabyte goes out in 64 pieces of 16384 bytes, each of which must be taken before the
    // next is sent.
    for (size_t off = 0; off < noise.size(); off += 16384) {
        door.send_caller(noise.substr(off, 16384));
        ASSERT_TRUE(door.wait_caller_taken(10000)) << "the door keeps reading";
    }
    // What is still in the ring is noise too; give the door a moment to
    // chew through it, so the answer below does not land in an overrun.
    door.wait_until([] { return false; }, 200);
    // The wait below searches only from this point, so earlier output cannot pass for the answer.
    size_t mark = door.caller_bytes().size();
    door.send_caller("\rN\r");
    ASSERT_TRUE(door.wait_caller("scoreboard? ", 10000, mark)) << "the door still answers";
    // Has to come before the hang-up, since an ended process no longer reports this figure.
    long after = peak_resident_kb(door.pid());
    ASSERT_GT(before, 0);
    // A door that kept what it was sent would grow by the megabyte (more
    // under the sanitizers, whose allocator keeps freed memory a while).
    EXPECT_LT(after - before, E2E_SANITIZED ? 4096 : 512)
        << "peak resident grew from " << before << " kB to " << after << " kB";
    door.hang_up_caller();
    EXPECT_EQ(door.wait_exit(5000), 157);
}

TEST(DoorEndToEnd, StartUpFailuresPrintTheirMessageAndExitOne) {
    struct Case {
        const char* name;
        std::string config;  // empty: no configuration file
        bool drop_file;
        const char* message;
    } cases[] = {
        {"no_config", "", true, "\n\nCould Not Read ROAMNIK.CNF\n"},
        {"bad_interface", "DIR\r\nTest BBS\r\n4\r\n3F8\r\nX\r\n0\r\n0\r\n0\r\n", true,
         "\n\nLine 5 of Configuration File is Invalid - Need COM Interface\n"
         "\n    Standard, DigiBoard, or INT14/EBIOS\n\n"},
        {"no_drop_file", "DIR\r\nTest BBS\r\n4\r\n3F8\r\nS\r\n0\r\n0\r\n0\r\n", false,
         "\n\nCould Not Read DOOR.SYS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string dir = e2e::make_folder(c.name);
        if (!c.config.empty()) {
            std::string text = c.config;
            text.replace(text.find("DIR"), 3, dir);
            e2e::write_file(dir + "/ROAMNIK.CNF", text);
        }
        if (c.drop_file) e2e::write_file(dir + "/DOOR.SYS", e2e::DropFile{}.text());
        DoorProcess door(dir, {});
        EXPECT_EQ(door.wait_exit(), 1);
        EXPECT_NE(door.caller_bytes().find(c.message), std::string::npos) << door.caller_bytes();
    }
}

TEST(DoorEndToEnd, LocalGameAtATerminalIsPlayedToTheEndAndTheTerminalRestored) {
    e2e::DropFile drop;
    drop.com_port = "COM0:";
    Bbs bbs("local_game", drop);
    DoorProcess::Options o;
    o.caller = false;
    o.console_on_stdio = true;
    DoorProcess door(bbs.dir, o);
    ASSERT_TRUE(door.wait_console("instructions?"));
    door.send_console("N\r");
    ASSERT_TRUE(door.wait_console("scoreboard?"));
    door.send_console("N\r");
    ASSERT_TRUE(door.wait_console("What Do You Want To Do"));
    ASSERT_TRUE(door.wait_until([&] {
        test::ScreenModel screen;
        // Each poll replays the whole console stream into a new model, because the screen is the
        // sum of everything sent since the start.
        screen.feed(door.console_bytes());
        return screen.row_ascii(23).find("(Local)") != std::string::npos;
    }));
    {
        test::ScreenModel screen;
        screen.feed(door.console_bytes());
        EXPECT_EQ(screen.row_ascii(23).substr(0, 11), " 1 (Local) ") << "status line page 0";
        EXPECT_NE(screen.row_ascii(24).find("[End]=Keys"), std::string::npos);
    }
    int turns = 0;
    e2e::play_at_the_console(door, &turns);
    // Forty thugs to pass, or a hundred strength lost five at most a blow.
    EXPECT_GE(turns, 20);
    EXPECT_EQ(door.wait_exit(), 0);
    // The last frame before the terminal is handed back: blank, cursor home.
    const std::string& bytes = door.console_bytes();
    // Only the bytes before the last switch back from the alternate screen are replayed, as what
    // follows belongs to the normal screen.
    size_t leave = bytes.rfind("\x1b[?1049l");
    ASSERT_NE(leave, std::string::npos) << "the alternate screen is left";
    test::ScreenModel last;
    last.feed(std::string_view(bytes).substr(0, leave));
    for (int r = 0; r < 25; ++r) EXPECT_EQ(last.row_ascii(r), std::string(80, ' ')) << "row " << r;
    EXPECT_EQ(last.row, 0);
    EXPECT_EQ(last.col, 0);
    // The test's own descriptor still reaches the pty after the door has exited, so the modes it
    // left behind can be read.
    termios after{};
    ASSERT_EQ(tcgetattr(door.console_fd(), &after), 0);
    EXPECT_TRUE(after.c_lflag & ECHO) << "echo is back on";
    EXPECT_TRUE(after.c_lflag & ICANON) << "canonical input is back";
}

}  // namespace

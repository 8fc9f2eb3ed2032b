// The built door on each drop file besides DOOR.SYS: DOOR32.SYS handing over
// the caller's socket (with and without telnet), a serial line, or a local
// call, CHAIN.TXT
// and DORINFO1.DEF, each a whole game; a DOOR32.SYS handle that is no line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <string>

#include "door_process.h"

namespace {

using e2e::DoorProcess;

// Plays the door from drop files written out as text and checks both what the player was sent and
// the first line of ROAMNIK.LOG, which names the caller, the drop file and the line in use.
// node_folder must run before the DoorProcess is started in its folder, and the log is read after
// the door has exited. The DoorProcess options have to supply what the DOOR32.SYS handle names:
// the caller's socket on descriptor 3, a pty on 0, or no caller at all for a local call. Usable
// lines end with exit 0, unusable handles with exit 1 and a reason on standard error.
constexpr const char* k_farewell = "Returning to Test BBS.\r\n";
// In telnet's terms IAC (255), WILL (251) and ECHO (1).
constexpr const char* k_will_echo = "\xff\xfb\x01";  // the door's first telnet offer

// Only the first two lines vary: the kind (0 local, 1 serial, 2 socket) and the handle. The handle
// is text, so that a test can also pass something that is not a number, such as "COM1".
std::string door32(const std::string& kind, const std::string& handle) {
    return kind + "\r\n" + handle + "\r\n38400\r\nTest BBS 1.0\r\n1\r\nJOHN Q PUBLIC\r\nJohnny\r\n100\r\n60\r\nANSI\r\n1\r\n";
}

// A node's folder holding only the given drop file, and its configuration.
std::string node_folder(const std::string& name, const std::string& file, const std::string& text) {
    std::string dir = e2e::make_folder(name);
    e2e::write_file(dir + "/ROAMNIK.CNF", e2e::config_text(dir));
    e2e::write_file(dir + "/" + file, text);
    return dir;
}

// Keeps a match in a later log line from counting. Without a newline find gives npos and the whole
// text is returned, so an empty log yields an empty string and the caller's search fails in the
// ordinary way.
std::string start_line(const std::string& dir) {
    std::string log = e2e::read_file(dir + "/ROAMNIK.LOG");
    return log.substr(0, log.find('\n'));
}

TEST(DropFiles, Door32SocketWithTelnetWhenNothingElseIsSet) {
    // The file name is in lower case on disk, while the log line expected below has it in
    // capitals.
    std::string dir = node_folder("door32_telnet", "door32.sys", door32("2", "3"));
    DoorProcess::Options o;
    o.line = "";  // ROAMNIK_LINE unset: the socket on door32.sys line 2
    DoorProcess door(dir, o);
    e2e::play_to_the_end(door);
    EXPECT_TRUE(door.wait_caller(k_farewell));
    EXPECT_EQ(door.wait_exit(), 0);
    EXPECT_NE(door.caller_bytes().find(k_will_echo), std::string::npos) << "the socket carries telnet";
    EXPECT_NE(start_line(dir).find("start \"JOHN Q PUBLIC\" from DOOR32.SYS line fd:3,telnet"), std::string::npos)
        << start_line(dir);
}

TEST(DropFiles, Door32SocketWithoutTelnetAsRoamnikLineSays) {
    std::string dir = node_folder("door32_plain", "DOOR32.SYS", door32("2", "3"));
    DoorProcess::Options o;
    o.line = "fd:3";
    DoorProcess door(dir, o);
    e2e::play_to_the_end(door);
    EXPECT_TRUE(door.wait_caller(k_farewell));
    EXPECT_EQ(door.wait_exit(), 0);
    // Each telnet command starts with 0xFF, so the absence of this one byte rules out any
    // negotiation.
    EXPECT_EQ(door.caller_bytes().find('\xff'), std::string::npos) << "no telnet on a clean socket";
    EXPECT_NE(start_line(dir).find("from DOOR32.SYS line fd:3"), std::string::npos) << start_line(dir);
}

// Line kind 1: the handle is a serial line (here the pty a stdio door is
// given), opened as a device line in raw mode.
TEST(DropFiles, Door32SerialHandleIsADeviceLine) {
    std::string dir = node_folder("door32_serial", "DOOR32.SYS", door32("1", "0"));
    DoorProcess::Options o;
    o.caller_on_pty = true;
    DoorProcess door(dir, o);
    e2e::play_to_the_end(door);
    EXPECT_TRUE(door.wait_caller(k_farewell));
    EXPECT_EQ(door.wait_exit(), 0);
    EXPECT_NE(start_line(dir).find("from DOOR32.SYS line fd:0 (serial)"), std::string::npos) << start_line(dir);
}

TEST(DropFiles, Door32LocalCallPlayedAtTheSysopsTerminal) {
    std::string dir = node_folder("door32_local", "DOOR32.SYS", door32("0", "0"));
    DoorProcess::Options o;
    // With no caller attached, the prompts are awaited and answered on the console, which is the
    // door's own standard input and output.
    o.caller = false;
    o.console_on_stdio = true;
    DoorProcess door(dir, o);
    ASSERT_TRUE(door.wait_console("instructions?"));
    door.send_console("N\r");
    ASSERT_TRUE(door.wait_console("scoreboard?"));
    door.send_console("N\r");
    int turns = 0;
    e2e::play_at_the_console(door, &turns);
    EXPECT_GT(turns, 0);
    EXPECT_EQ(door.wait_exit(), 0);
    EXPECT_NE(start_line(dir).find("from DOOR32.SYS line local"), std::string::npos) << start_line(dir);
}

TEST(DropFiles, ChainTxtAndDorinfoGames) {
    struct Case {
        const char* file;
        std::string text;
    } cases[] = {
        // WWIV 5's own, LF ended, a plain caller.
        {"chain.txt",
         "1\nJOHNNY\nJOHN Q PUBLIC\n\n35\nM\n      0.00\n12/01/26\n80\n24\n100\n0\n0\n0\n1\n    3600.00\n"
         "/bbs/gfiles/\n/bbs/data/\n261201.log\n38400\n1\nTest BBS\nSam Sysop\n64000\n0\n0\n0\n0\n0\n8N1\n38400\n"},
        {"DORINFO1.DEF",
         "Test BBS\r\nSam\r\nSysop\r\nCOM1\r\n38400 BAUD,N,8,1\r\n0\r\nJOHN\r\nQ PUBLIC\r\nSpringfield, IL\r\n1\r\n"
         "100\r\n60\r\n-1\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::string dir = node_folder(std::string("game_") + c.file, c.file, c.text);
        DoorProcess door(dir, {});
        e2e::play_to_the_end(door);
        EXPECT_TRUE(door.wait_caller(k_farewell));
        EXPECT_EQ(door.wait_exit(), 0);
        // Tells the two cases apart by the first letter of the file name: DORINFO1.DEF is the
        // colour call, chain.txt the plain one.
        const bool ansi = c.file[0] == 'D';
        // Comparing for equality fails both ways, on an escape sent to the plain caller and on
        // none sent to the colour caller.
        EXPECT_EQ(door.caller_bytes().find('\x1b') != std::string::npos, ansi) << "colour as the file says";
        // Both files grant an hour, as 3600.00 seconds in chain.txt and as 60 minutes in
        // DORINFO1.DEF; the margin leaves room for the time the game takes.
        EXPECT_GT(e2e::prompt_minutes(e2e::plain(door.caller_bytes())), 55) << "minutes from the file";
        std::string upper = c.file;
        // The cast matters because toupper is undefined for negative values, which a plain char
        // can hold.
        for (char& ch : upper) ch = char(std::toupper(static_cast<unsigned char>(ch)));
        // DORINFO1.DEF has the name on two lines, "JOHN" and "Q PUBLIC", which must come out
        // joined by a space; in chain.txt it is the third line, not the "JOHNNY" above it.
        EXPECT_NE(start_line(dir).find("start \"JOHN Q PUBLIC\" from " + upper), std::string::npos) << start_line(dir);
    }
}

TEST(DropFiles, ADoor32HandleThatIsNoLineIsAnExitOneWithItsReason) {
    std::string regular = e2e::make_folder("door32_regular") + "/not-a-socket";
    e2e::write_file(regular, "x");
    struct Case {
        const char* name;
        std::string file;
        bool open_regular_on_5;
        const char* reason;
    } cases[] = {
        {"not open", door32("2", "900"), false, "descriptor 900 is not open"},
        {"a regular file", door32("2", "5"), true, "descriptor 5 is not a socket or a terminal"},
        {"a socket as a serial line", door32("1", "3"), false, "descriptor 3 is not a serial line"},
        {"no number", door32("2", "COM1"), false, "line 2 holds no descriptor number"},
    };
    int n = 0;
    // Descriptor 900 is never opened, 5 is provided by the hook below, and 3 is the caller's
    // socket, wrong here only because kind 1 asks for a serial line.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string dir = node_folder("door32_bad" + std::to_string(n++), "DOOR32.SYS", c.file);
        DoorProcess::Options o;
        // ROAMNIK_LINE stays unset, so that the handle in the drop file decides the line.
        o.line = "";
        o.capture_stderr = true;
        // The hook holds only this pointer, which stays valid because the string outlives every
        // door in the loop.
        const char* path = regular.c_str();
        if (c.open_regular_on_5) {
            o.before_exec = [path] {
                int fd = ::open(path, O_RDONLY);
                // When open already returned 5 there is nothing to move: dup2 onto itself does
                // nothing, and the close after it would shut the descriptor the case needs.
                if (fd >= 0 && fd != 5) {
                    ::dup2(fd, 5);
                    ::close(fd);
                }
            };
        }
        DoorProcess door(dir, o);
        EXPECT_EQ(door.wait_exit(), 1);
        EXPECT_NE(door.stderr_bytes().find(c.reason), std::string::npos) << door.stderr_bytes();
        // Besides the reason, the message must point at the drop file line that gave the kind.
        EXPECT_NE(door.stderr_bytes().find("DOOR32.SYS line 1 kind"), std::string::npos) << door.stderr_bytes();
    }
}

}  // namespace

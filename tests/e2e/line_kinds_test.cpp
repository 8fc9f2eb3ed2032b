// The built door over each kind of caller's line (an inherited socket with
// and without telnet, a telnet caller dialling in on loopback, a stdio pty as
// a BBS hands a native door) and over each serial interface (the UART, the
// multiport adapter's channel, the INT 14h driver).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "door_process.h"
#include "host/screen_model.h"

namespace {

using e2e::DoorProcess;
using namespace std::string_literals;

// Telnet as the caller's client speaks it.
constexpr char k_iac = '\xff';   // interpret as command
constexpr char k_dont = '\xfe';
constexpr char k_do = '\xfd';
constexpr char k_wont = '\xfc';
constexpr char k_will = '\xfb';
constexpr char k_sb = '\xfa';    // subnegotiation begins
constexpr char k_se = '\xf0';    // subnegotiation ends
constexpr char k_nop = '\xf1';
constexpr char k_binary = 0;
constexpr char k_echo = 1;
constexpr char k_sga = 3;        // suppress go-ahead
constexpr char k_status = 5;
constexpr char k_terminal_type = 24;
constexpr char k_window_size = 31;
constexpr char k_terminal_type_is = 0;

constexpr const char* k_prompt = "What Do You Want To Do : ";
constexpr const char* k_farewell = "Returning to Test BBS.\r\n";
constexpr const char* k_cannot_open = "Cannot Open Communications Port!";

std::string cmd(char verb, char option) { return std::string{k_iac, verb, option}; }

// What a telnet client makes of the door's bytes: the data with doubled IACs
// made single, the commands in order, and any IAC that was neither a
// command nor doubled (a data byte 0xFF the door forgot to escape).
struct TelnetView {
    std::string data;
    std::vector<std::string> commands;  // IAC verb option, three bytes each
    int stray_iacs = 0;
};

TelnetView telnet_view(const std::string& raw) {
    TelnetView v;
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != k_iac) {
            v.data += raw[i];
            continue;
        }
        if (i + 1 >= raw.size()) break;  // the rest is still on its way
        char verb = raw[i + 1];
        if (verb == k_iac) {
            v.data += k_iac;
            ++i;
        } else if (verb == k_will || verb == k_wont || verb == k_do || verb == k_dont) {
            if (i + 2 >= raw.size()) break;
            v.commands.push_back(raw.substr(i, 3));
            i += 2;
        } else {
            ++v.stray_iacs;
        }
    }
    return v;
}

int count_of(const std::vector<std::string>& commands, const std::string& c) {
    return int(std::count(commands.begin(), commands.end(), c));
}

size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// What the caller's screen shows of bytes: escape sequences, CR, LF and
// NUL left out.
std::string visible(const std::string& bytes) {
    std::string out;
    for (size_t i = 0; i < bytes.size(); ++i) {
        char c = bytes[i];
        if (c == '\x1b') {
            if (i + 1 < bytes.size() && bytes[i + 1] == '[') {
                i += 2;
                while (i < bytes.size() && !(bytes[i] >= 0x40 && bytes[i] <= 0x7E)) ++i;
            }
            continue;
        }
        if (c != '\r' && c != '\n' && c != '\0') out += c;
    }
    return out;
}

// What the caller saw between the end of one prompt and the next text: the
// echo of the answer and nothing else.
std::string echo_after(const std::string& text, const std::string& prompt, const std::string& next) {
    size_t from = text.find(prompt);
    if (from == std::string::npos) return "<no prompt>";
    from += prompt.size();
    size_t to = text.find(next, from);
    if (to == std::string::npos) return "<no next text>";
    return visible(text.substr(from, to - from));
}

// Whether text was on the console's screen at some moment: the bytes are
// replayed and the screen looked at before every escape sequence, so a
// frame that a later one wiped is still seen.
bool ever_on_screen(const std::string& bytes, const std::string& text) {
    test::ScreenModel screen;
    size_t at = 0;
    while (at < bytes.size()) {
        size_t next = bytes.find('\x1b', at + 1);
        if (next == std::string::npos) next = bytes.size();
        screen.feed(std::string_view(bytes).substr(at, next - at));
        at = next;
        for (int r = 0; r < screen.rows; ++r)
            if (screen.row_ascii(r).find(text) != std::string::npos) return true;
    }
    return false;
}

// Nothing of the door is left: its pid is gone and no process remains in
// the process group it led.
void expect_nothing_left(const DoorProcess& door) {
    errno = 0;
    EXPECT_EQ(kill(door.pid(), 0), -1);
    EXPECT_EQ(errno, ESRCH) << "the door's pid is gone";
    errno = 0;
    EXPECT_EQ(kill(-door.pid(), 0), -1);
    EXPECT_EQ(errno, ESRCH) << "nothing is left in the door's process group";
}

struct Bbs {
    std::string dir;
    explicit Bbs(const std::string& name, const std::string& interface = "Standard",
                 const std::string& lines_6_to_8 = "0\r\n0\r\n0\r\n") {
        dir = e2e::make_folder(name);
        e2e::write_file(dir + "/ROAMNIK.CNF", e2e::config_text(dir, interface, lines_6_to_8));
        e2e::write_file(dir + "/DOOR.SYS", e2e::DropFile{}.text());
    }
    bool scoreboard_exists() const { return std::filesystem::exists(dir + "/ROAMNIK.DAT"); }
};

// A scoreboard whose one record carries a name with the byte 0xFF, which
// the PC character set shows as a blank.
std::string board_with_name(const std::string& name, uint32_t points) {
    std::string board(450, '\0');
    board.replace(0, 8, "11/30/26");
    board.replace(9, name.size(), name);
    for (int i = 0; i < 4; ++i) board[size_t(41 + i)] = char(points >> (8 * i));
    return board;
}

// ---- fd:N,telnet ------------------------------------------------------------

TEST(TelnetCaller, NegotiatesStripsCommandsAndDoublesTheByteFF) {
    Bbs bbs("telnet_fd");
    e2e::write_file(bbs.dir + "/ROAMNIK.DAT", board_with_name("J\xffRGEN NIELSEN", 4321));
    DoorProcess::Options o;
    o.line = "fd:3,telnet";
    DoorProcess door(bbs.dir, o);
    ASSERT_TRUE(door.wait_caller("= No : "));

    // The door's offers come first, before any text.
    const std::string offers = cmd(k_will, k_echo) + cmd(k_will, k_sga) + cmd(k_will, k_binary) +
                               cmd(k_do, k_binary) + cmd(k_do, k_sga);
    EXPECT_EQ(door.caller_bytes().substr(0, offers.size()), offers);

    // Accept all but the door's binary output; offer a terminal type and a
    // window size and ask for status, none of which the door takes.
    door.send_caller(cmd(k_do, k_echo) + cmd(k_do, k_sga) + cmd(k_dont, k_binary) +
                     cmd(k_will, k_binary) + cmd(k_will, k_sga) + cmd(k_will, k_terminal_type) +
                     cmd(k_will, k_window_size) + cmd(k_do, k_status));
    ASSERT_TRUE(door.wait_until([&] {
        TelnetView v = telnet_view(door.caller_bytes());
        return count_of(v.commands, cmd(k_dont, k_terminal_type)) > 0 &&
               count_of(v.commands, cmd(k_dont, k_window_size)) > 0 &&
               count_of(v.commands, cmd(k_wont, k_status)) > 0;
    }));

    // "n" at the first question, then a subnegotiation in four reads (its
    // IAC and SE apart), a NOP and a doubled IAC; the door takes the 0xFF as
    // a key it does not echo. Each part waits until the door has read the
    // one before.
    door.send_caller("n" + std::string{k_iac, k_sb, k_terminal_type, k_terminal_type_is} + "A");
    ASSERT_TRUE(door.wait_caller_taken());
    door.send_caller("NS");
    ASSERT_TRUE(door.wait_caller_taken());
    door.send_caller(std::string("I") + k_iac);
    ASSERT_TRUE(door.wait_caller_taken());
    door.send_caller(std::string{k_se, k_iac, k_nop, k_iac, k_iac, '\r', '\0'});
    ASSERT_TRUE(door.wait_caller("scoreboard? "));
    door.send_caller(std::string("y\r\n"));
    ASSERT_TRUE(door.wait_caller("To Continue"));
    door.send_caller(" ");
    size_t mark = door.caller_bytes().size();
    ASSERT_TRUE(door.wait_caller(k_prompt, 5000, mark));
    door.send_caller("q\r\0"s);
    ASSERT_TRUE(door.wait_caller("= No : ", 5000, mark));
    door.send_caller("N\r\n");
    mark = door.caller_bytes().size();
    ASSERT_TRUE(door.wait_caller("scoreboard? ", 5000, mark));
    door.send_caller("N\r\0"s);
    EXPECT_TRUE(door.wait_caller(k_farewell, 5000, mark));
    EXPECT_EQ(door.wait_exit(), 0);

    const std::string& raw = door.caller_bytes();
    TelnetView v = telnet_view(raw);
    EXPECT_EQ(v.stray_iacs, 0) << "every data byte 0xFF is doubled";
    EXPECT_NE(raw.find("J\xff\xffRGEN NIELSEN"), std::string::npos);
    EXPECT_NE(v.data.find("J\xffRGEN NIELSEN"), std::string::npos) << "the name as the board holds it";

    // The offers once each, a refusal for each option the door does not
    // take, and no answer to an answer.
    for (const std::string& offer : {cmd(k_will, k_echo), cmd(k_will, k_sga), cmd(k_will, k_binary),
                                     cmd(k_do, k_binary), cmd(k_do, k_sga), cmd(k_dont, k_terminal_type),
                                     cmd(k_dont, k_window_size), cmd(k_wont, k_status)})
        EXPECT_EQ(count_of(v.commands, offer), 1) << "IAC " << int(uint8_t(offer[1])) << " "
                                                  << int(uint8_t(offer[2]));
    EXPECT_EQ(v.commands.size(), 8u);

    // The door echoed the one key typed and nothing of the commands; it
    // acted on each Enter once, whether CR NUL or CR LF.
    EXPECT_EQ(echo_after(v.data, "= No : ", "Do you wish to see the scoreboard?"), "N");
    EXPECT_EQ(v.data.find("You are a roamnik"), std::string::npos) << "the answer was No";
    EXPECT_EQ(count_of(v.data, "Do you wish to see the scoreboard?"), 2u);
    EXPECT_EQ(count_of(v.data, k_prompt), 1u);
    EXPECT_EQ(count_of(v.data, "play again"), 1u);
    EXPECT_EQ(count_of(v.data, "not a valid command"), 0u);
}

TEST(TelnetCaller, AWholeGameWithEnterAsCrNulAndCrLfInTurn) {
    Bbs bbs("telnet_fd_game");
    DoorProcess::Options o;
    o.line = "fd:3,telnet";
    DoorProcess door(bbs.dir, o);
    int commands = 0;
    e2e::play_to_the_end(door, false, {"\r\0"s, "\r\n"}, &commands);
    EXPECT_TRUE(door.wait_caller(k_farewell));
    EXPECT_EQ(door.wait_exit(), 0);
    TelnetView v = telnet_view(door.caller_bytes());
    EXPECT_EQ(v.stray_iacs, 0);
    // One prompt for each command: no Enter counted twice, none lost.
    ASSERT_GT(commands, 0);
    EXPECT_EQ(count_of(v.data, k_prompt), size_t(commands));
    EXPECT_EQ(count_of(v.data, "not a valid command"), 0u);
}

// ---- telnet:ADDR:PORT ---------------------------------------------------------

// A port that was free a moment ago.
int free_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = -1;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}

// Dials the door until it answers; -1 when the door ends first (it could
// not listen) or never answers.
int dial(DoorProcess& door, int port) {
    int fd = -1;
    bool dialled = door.wait_until(
        [&] {
            if (!door.running()) return true;
            fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(uint16_t(port));
            if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return true;
            close(fd);
            fd = -1;
            return false;
        },
        10000);
    if (!dialled && fd >= 0) close(fd);
    return dialled ? fd : -1;
}

// A door listening on telnet:127.0.0.1:PORT with a caller dialled in; null
// when no door answered on two ports (a port free when picked may be taken
// before the door listens: that door cannot listen and ends).
std::unique_ptr<DoorProcess> dialled_in_door(const std::string& dir, DoorProcess::Options o) {
    o.caller = false;
    for (int attempt = 0; attempt < 2; ++attempt) {
        int port = free_port();
        if (port <= 0) break;
        DoorProcess::Options with_port = o;
        with_port.env.push_back("ROAMNIK_LINE=telnet:127.0.0.1:" + std::to_string(port));
        auto door = std::make_unique<DoorProcess>(dir, with_port);
        int fd = dial(*door, port);
        if (fd >= 0) {
            door->adopt_caller(fd);
            return door;
        }
        EXPECT_EQ(door->wait_exit(), 1) << "a door that cannot listen gives up";
    }
    return nullptr;
}

TEST(TelnetListener, ACallerDialsInAndPlaysAWholeGame) {
    Bbs bbs("telnet_listen");
    std::unique_ptr<DoorProcess> door = dialled_in_door(bbs.dir, {});
    ASSERT_TRUE(door) << "no door answered on two ports";
    ASSERT_TRUE(door->wait_caller("= No : "));
    TelnetView first = telnet_view(door->caller_bytes());
    EXPECT_EQ(count_of(first.commands, cmd(k_will, k_echo)), 1);
    EXPECT_EQ(count_of(first.commands, cmd(k_will, k_sga)), 1);
    EXPECT_EQ(count_of(first.commands, cmd(k_will, k_binary)), 1);
    EXPECT_EQ(count_of(first.commands, cmd(k_do, k_binary)), 1);
    door->send_caller(cmd(k_do, k_echo) + cmd(k_do, k_sga) + cmd(k_do, k_binary) + cmd(k_will, k_binary) +
                      cmd(k_wont, k_sga) + cmd(k_will, k_window_size));
    ASSERT_TRUE(door->wait_until(
        [&] { return count_of(telnet_view(door->caller_bytes()).commands, cmd(k_dont, k_window_size)) > 0; }));

    int commands = 0;
    e2e::play_to_the_end(*door, false, {"\r\n", "\r\0"s}, &commands);
    EXPECT_TRUE(door->wait_caller(k_farewell));
    EXPECT_EQ(door->wait_exit(), 0);
    TelnetView v = telnet_view(door->caller_bytes());
    EXPECT_EQ(v.stray_iacs, 0);
    EXPECT_EQ(v.commands.size(), 6u) << "the five offers and one refusal, nothing answered twice";
    EXPECT_EQ(count_of(v.data, k_prompt), size_t(commands));
    EXPECT_EQ(count_of(v.data, "not a valid command"), 0u);
}

// ---- stdio on a pty ---------------------------------------------------------

TEST(StdioCaller, PtyGoesRawForTheGameAndComesBackAsItWas) {
    Bbs bbs("stdio_pty");
    DoorProcess::Options o;
    o.caller_on_pty = true;
    DoorProcess door(bbs.dir, o);
    const termios& before = door.caller_modes_at_start();
    ASSERT_TRUE(before.c_lflag & ECHO) << "the pty starts cooked, as a BBS hands it over";
    ASSERT_TRUE(door.wait_caller("= No : "));

    termios during{};
    ASSERT_EQ(tcgetattr(door.caller_fd(), &during), 0);
    EXPECT_FALSE(during.c_lflag & ECHO) << "the tty does not echo";
    EXPECT_FALSE(during.c_lflag & ICANON) << "each key reaches the door at once";
    EXPECT_FALSE(during.c_lflag & ISIG) << "Ctrl-C is a key, not a signal";
    EXPECT_FALSE(during.c_oflag & OPOST) << "the door's CR LF go out as they are";
    EXPECT_FALSE(during.c_iflag & ICRNL) << "Enter stays CR";
    EXPECT_EQ(during.c_cflag & CSIZE, tcflag_t(CS8));

    e2e::play_to_the_end(door);
    EXPECT_TRUE(door.wait_caller(k_farewell));
    EXPECT_EQ(door.wait_exit(), 0);
    // The keys were echoed once, by the door.
    const std::string& got = door.caller_bytes();
    EXPECT_EQ(echo_after(got, "= No : ", "Do you wish to see the scoreboard?"), "N");
    EXPECT_EQ(echo_after(got.substr(got.rfind("scoreboard? ")), "scoreboard? ", "The people of New York"), "N");

    termios after{};
    ASSERT_EQ(tcgetattr(door.caller_fd(), &after), 0);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_TRUE(std::equal(std::begin(after.c_cc), std::end(after.c_cc), std::begin(before.c_cc)))
        << "the control characters are back";
}

// ---- a hang-up while the door writes ------------------------------------------

TEST(CallerHangsUp, WhileTheDoorAnswersACommandOnEachLineKind) {
    enum class Kind { socket, socket_telnet, telnet_listener, stdio_pty };
    struct Case {
        const char* name;
        Kind kind;
    } cases[] = {{"fd", Kind::socket},
                 {"fd_telnet", Kind::socket_telnet},
                 {"telnet_listener", Kind::telnet_listener},
                 {"stdio_pty", Kind::stdio_pty}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bbs bbs(std::string("hangup_") + c.name);
        DoorProcess::Options o;
        o.own_process_group = true;
        o.caller_on_pty = c.kind == Kind::stdio_pty;
        if (c.kind == Kind::socket_telnet) o.line = "fd:3,telnet";
        std::unique_ptr<DoorProcess> door = c.kind == Kind::telnet_listener
                                                ? dialled_in_door(bbs.dir, o)
                                                : std::make_unique<DoorProcess>(bbs.dir, o);
        ASSERT_TRUE(door);
        ASSERT_TRUE(door->wait_caller("= No : "));
        door->send_caller("n\r");
        ASSERT_TRUE(door->wait_caller("scoreboard? "));
        size_t mark = door->caller_bytes().size();
        door->send_caller("N\r");
        ASSERT_TRUE(door->wait_caller(k_prompt, 5000, mark));
        mark = door->caller_bytes().size();
        door->send_caller("S\r");
        // The shotgun's answer has begun: hang up on the rest of it.
        ASSERT_TRUE(door->wait_until([&] { return door->caller_bytes().size() > mark; }));
        door->hang_up_caller();
        EXPECT_EQ(door->wait_exit(5000), 157);
        EXPECT_FALSE(bbs.scoreboard_exists()) << "no game finished, so no scoreboard";
        expect_nothing_left(*door);
    }
}

// A telnet caller pastes while the sysop is in the shell (the line held,
// nobody reading it), then closes: a peer that has closed is gone, whatever
// it sent, and the door ends as on a lost carrier within about a second
// (it used to run on, the paste unread, for as long as the shell did).
TEST(CallerHangsUp, BehindAPasteTheShellHeldBack) {
    Bbs bbs("hangup_held_paste");
    DoorProcess::Options o;
    o.console = true;
    o.env = {"PS1=shell$ "};
    std::unique_ptr<DoorProcess> door = dialled_in_door(bbs.dir, o);
    ASSERT_TRUE(door) << "no door answered on two ports";
    ASSERT_TRUE(door->wait_caller("= No : "));
    door->send_caller("n\r");
    ASSERT_TRUE(door->wait_caller("scoreboard? "));
    size_t mark = door->caller_bytes().size();
    door->send_caller("N\r");
    ASSERT_TRUE(door->wait_caller(k_prompt, 5000, mark));
    door->send_console("\x1b[15~");  // F5: the shell
    ASSERT_TRUE(door->wait_console("shell$ "));
    std::string paste;
    while (paste.size() < 65536) paste += "k\r";
    size_t sent = 0;
    ASSERT_TRUE(door->wait_until([&] {
        ssize_t n = door->send_caller(paste.substr(sent));
        if (n > 0) sent += size_t(n);
        return sent == paste.size();
    })) << sent << " of " << paste.size() << " bytes taken";
    door->hang_up_caller();
    EXPECT_EQ(door->wait_exit(10000), 157);
    std::string log = e2e::read_file(bbs.dir + "/ROAMNIK.LOG");
    EXPECT_NE(log.find(" end carrier lost exit 157"), std::string::npos) << log;
}

// ---- the multiport adapter and the INT 14h driver ----------------------------

struct Interface {
    const char* name;
    const char* line_5;
    const char* lines_6_to_8;
};

void PrintTo(const Interface& i, std::ostream* os) { *os << i.name; }

class OtherInterface : public testing::TestWithParam<Interface> {};

TEST_P(OtherInterface, AWholeGameToTheFarewell) {
    Bbs bbs(std::string("game_") + GetParam().name, GetParam().line_5, GetParam().lines_6_to_8);
    DoorProcess door(bbs.dir, {});
    e2e::play_to_the_end(door);
    EXPECT_TRUE(door.wait_caller(k_farewell));
    EXPECT_EQ(door.wait_exit(), 0);
    EXPECT_EQ(door.caller_bytes().rfind("\x1b[2J", 0), 0u) << "the caller's screen is cleared first";
}

TEST_P(OtherInterface, AHangUpAtAPromptIsALostCarrier) {
    Bbs bbs(std::string("hangup_") + GetParam().name, GetParam().line_5, GetParam().lines_6_to_8);
    DoorProcess::Options o;
    o.own_process_group = true;
    DoorProcess door(bbs.dir, o);
    ASSERT_TRUE(door.wait_caller("= No : "));
    door.send_caller("n\r");
    ASSERT_TRUE(door.wait_caller("scoreboard? "));
    size_t before = door.caller_bytes().size();
    door.hang_up_caller();
    EXPECT_EQ(door.wait_exit(5000), 157);
    EXPECT_EQ(door.caller_bytes().size(), before);
    EXPECT_FALSE(bbs.scoreboard_exists());
    expect_nothing_left(door);
}

INSTANTIATE_TEST_SUITE_P(Interfaces, OtherInterface,
                         testing::Values(Interface{"digiboard", "D", "D000\r\n108\r\n3\r\n"},
                                         Interface{"int14", "I", "0\r\n0\r\n0\r\n"}),
                         [](const testing::TestParamInfo<Interface>& i) { return std::string(i.param.name); });

// ---- a port that cannot be opened --------------------------------------------

TEST(PortCannotBeOpened, TheLocalScreenSaysSoAndTheDoorEndsWithOne) {
    struct Case {
        const char* name;
        const char* line_5;
        const char* lines_6_to_8;
        std::string line;
    } cases[] = {
        {"digiboard_channel_0", "D", "D000\r\n108\r\n0\r\n", "fd:3"},
        {"digiboard_channel_9", "D", "D000\r\n108\r\n9\r\n", "fd:3"},
        {"standard_no_line", "S", "0\r\n0\r\n0\r\n", "fd:77"},
        {"telnet_port_taken", "S", "0\r\n0\r\n0\r\n", ""},
    };
    // A port someone else listens on, for the door that wants it too.
    int taken = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(taken, 1), 0);
    ASSERT_EQ(getsockname(taken, reinterpret_cast<sockaddr*>(&a), &len), 0);
    cases[3].line = "telnet:127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bbs bbs(c.name, c.line_5, c.lines_6_to_8);
        DoorProcess::Options o;
        o.console = true;
        o.line = c.line;
        DoorProcess door(bbs.dir, o);
        EXPECT_EQ(door.wait_exit(), 1);
        EXPECT_TRUE(ever_on_screen(door.console_bytes(), k_cannot_open));
        EXPECT_TRUE(ever_on_screen(door.console_bytes(), "Returning to Test BBS."));
        EXPECT_EQ(door.caller_bytes(), "") << "nothing reaches a caller on a port not opened";
        EXPECT_FALSE(bbs.scoreboard_exists());
    }
    close(taken);
}

}  // namespace

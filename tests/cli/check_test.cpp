// The sysop's options through the built door: --check on good and broken
// node set-ups (what it says, its exit code, and that the caller's line is
// never touched), and --scores, --help and --version.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/program_run.h"
#include "e2e/door_process.h"

#ifndef ROAMNIK_BINARY
#error "ROAMNIK_BINARY must name the door binary"
#endif

namespace {

using cli_test::RunOptions;
using cli_test::RunResult;
using cli_test::ScratchDir;

// A BBS node laid out as the README's door script leaves it: the drop file
// in the node's own folder, the configuration and the scoreboard in the
// game's folder.
struct Node {
    ScratchDir root;
    std::string game() const { return root.str() + "/game"; }
    std::string drop() const { return root.str() + "/drop/node1"; }
    explicit Node(const std::string& drop_name = "DOOR.SYS", const std::string& drop_text = e2e::DropFile{}.text()) {
        root.write("drop/node1/" + drop_name, drop_text);
        // Line 1 as ENiGMA's {dropFileDir} gives it, with a trailing slash.
        root.write("game/node1.cnf", e2e::config_text(drop() + "/"));
    }
    // The configuration's lines 3 to 8 in place of Standard's.
    void lines_3_to_8(const std::string& lines) const {
        root.write("game/node1.cnf", drop() + "\r\nTest BBS\r\n" + lines);
    }
};

// The door run in folder with the caller's socketpair on fd 3; a
// ROAMNIK_LINE in env takes the place of fd:3 (with stdio, standard input is
// a terminal, as a BBS starts the door).
RunResult in_folder(const std::string& folder, const std::vector<std::string>& env,
                    const std::vector<std::string>& args) {
    RunOptions o;
    o.folder = folder;
    o.env = {"PATH=/usr/bin:/bin"};
    bool line_given = false;
    for (const std::string& e : env) {
        line_given |= e.rfind("ROAMNIK_LINE=", 0) == 0;
        o.stdin_terminal |= e == "ROAMNIK_LINE=stdio";
    }
    if (!line_given) o.env.push_back("ROAMNIK_LINE=fd:3");
    o.env.insert(o.env.end(), env.begin(), env.end());
    o.caller_on_fd3 = true;
    return cli_test::run_program(ROAMNIK_BINARY, args, o);
}

RunResult check(const Node& node, const std::vector<std::string>& env = {},
                const std::vector<std::string>& args = {"--check", "node1.cnf"}) {
    return in_folder(node.game(), env, args);
}

// The value shown after a label ("Port:" and so on), up to the line end.
std::string shown(const std::string& out, const std::string& label) {
    const std::string text = "\n" + out;
    size_t at = text.find("\n" + label);
    if (at == std::string::npos) return "<no " + label + ">";
    size_t start = text.find_first_not_of(' ', at + 1 + label.size());
    return text.substr(start, text.find('\n', start) - start);
}

std::string drop_with(const std::string& com_port, const std::string& line_end = "\r\n") {
    e2e::DropFile d;
    d.com_port = com_port;
    std::string text = d.text();
    if (line_end != "\r\n") {
        std::string lf;
        for (char c : text)
            if (c != '\r') lf += c;
        text = lf;
    }
    return text;
}

const std::string k_door32 = "2\r\n3\r\n38400\r\nTest BBS\r\n1\r\nJOHN Q PUBLIC\r\nJohnny\r\n100\r\n60\r\n1\r\n1\r\n";
const std::string k_chain =
    "1\nJOHNNY\nJOHN Q PUBLIC\n\n35\nM\n0.00\n12/01/26\n80\n24\n100\n0\n0\n1\n1\n3600.00\n/g/\n/d/\nx.log\n"
    "38400\n1\nTest BBS\nSam Sysop\n";
const std::string k_dorinfo =
    "Test BBS\r\nSam\r\nSysop\r\nCOM1\r\n38400 BAUD,N,8,1\r\n0\r\nJOHN\r\nQ PUBLIC\r\nSpringfield\r\n1\r\n100\r\n60\r\n";

TEST(Check, AGoodNodeSaysWhatTheDoorWouldDo) {
    Node node;
    RunResult r = check(node);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(shown(r.out, "Configuration:"), node.game() + "/node1.cnf");
    EXPECT_EQ(shown(r.out, "Drop file:"), node.drop() + "/DOOR.SYS (DOOR.SYS)");
    EXPECT_EQ(shown(r.out, "Taken:").rfind("lines 1 port, ", 0), 0u);
    EXPECT_EQ(shown(r.out, "Caller:"), "JOHN Q PUBLIC (called John), node 1");
    EXPECT_EQ(shown(r.out, "Minutes:"), "60 left");
    EXPECT_EQ(shown(r.out, "ANSI:").rfind("yes", 0), 0u);
    EXPECT_EQ(shown(r.out, "Port:"), "COM1, base 3F8h, IRQ 4");
    EXPECT_EQ(shown(r.out, "Interface:").rfind("Standard", 0), 0u);
    EXPECT_NE(shown(r.out, "Line:").find("fd 3"), std::string::npos);
    EXPECT_NE(shown(r.out, "Line:").find("ROAMNIK_LINE=fd:3"), std::string::npos);
    EXPECT_EQ(shown(r.out, "Scoreboard:"), node.game() + "/ROAMNIK.DAT (not there yet: the first score makes it)");
    EXPECT_EQ(shown(r.out, "Call log:"), node.game() + "/ROAMNIK.LOG");
    EXPECT_NE(r.out.find("\nReady"), std::string::npos);
    EXPECT_EQ(r.caller, "") << "nothing goes to the caller";
    EXPECT_EQ(r.err, "");
}

TEST(Check, TheFormsOfEachBbsAndInterface) {
    struct Case {
        const char* name;
        std::string drop_name;
        std::string drop_text;
        std::string config_lines_3_to_8;  // empty: Standard, as the door script writes
        std::vector<std::string> env;
        std::string label;
        std::string expected;
    };
    const Case cases[] = {
        {"lower-case door.sys, LF, COM2 without a colon", "door.sys", drop_with("COM2", "\n"), "", {}, "Port:",
         "COM2, base 2F8h, IRQ 3"},
        {"COM3 where lines 3 and 4 say", "DOOR.SYS", drop_with("COM3:"), "5\r\n3E8\r\nStandard\r\n0\r\n0\r\n0\r\n", {},
         "Port:", "COM3, base 3E8h, IRQ 5"},
        // A BBS that writes its socket's number as the port (Maximus NG).
        {"COM12 on standard I/O", "DOOR.SYS", drop_with("COM12:"), "", {"ROAMNIK_LINE=stdio"}, "Port:",
         "COM1, base 3F8h, IRQ 4 (COM12 driven as COM1: the line is no serial device)"},
        // (With no terminal here to play it on, the sysop's screen is none.)
        {"a local call", "DOOR.SYS", drop_with("COM0:"), "", {"ROAMNIK_CONSOLE=none"}, "Port:",
         "none: a local call (COM0:), played on the sysop's terminal"},
        {"a DigiBoard channel", "DOOR.SYS", drop_with("COM1:"), "4\r\n3F8\r\nDigiBoard\r\nD000\r\n108\r\n3\r\n", {},
         "Channel:", "3 of 8"},
        {"the DigiBoard's window", "DOOR.SYS", drop_with("COM1:"), "4\r\n3F8\r\nDigiBoard\r\nD000\r\n108\r\n3\r\n", {},
         "Interface:", "DigiBoard, memory segment D000h, I/O port 108h"},
        {"an INT 14h port", "DOOR.SYS", drop_with("COM1:"), "4\r\n3F8\r\nINT14/EBIOS\r\n0\r\n0\r\n2\r\n", {},
         "Channel:", "INT 14h port 2"},
        {"no call log", "DOOR.SYS", drop_with("COM1:"), "", {"ROAMNIK_LOG=none"}, "Call log:",
         "none (ROAMNIK_LOG=none)"},
        {"a call log elsewhere", "DOOR.SYS", drop_with("COM1:"), "", {"ROAMNIK_LOG=/var/log/roamnik.log"},
         "Call log:", "/var/log/roamnik.log"},
        {"a socket carrying telnet", "DOOR.SYS", drop_with("COM1:"), "", {"ROAMNIK_LINE=fd:3,telnet"}, "Line:",
         "fd 3 carrying the telnet protocol; ROAMNIK_LINE=fd:3,telnet"},
        // ROAMNIK_LINE empty, as unset: the socket door32.sys names.
        {"DOOR32.SYS with its socket", "door32.sys", k_door32, "", {"ROAMNIK_LINE="}, "Line:",
         "fd 3 carrying the telnet protocol; DOOR32.SYS line 1 kind 2, line 2 descriptor 3 (telnet)"},
        {"DOOR32.SYS whose socket carries no telnet", "door32.sys", k_door32, "", {"ROAMNIK_LINE=fd:3"}, "Line:",
         "fd 3: an inherited socket or terminal, bytes as they are; ROAMNIK_LINE=fd:3"},
        {"DOOR32.SYS takes no sysop's name", "DOOR32.SYS", k_door32, "", {}, "Sysop:", "Sysop (the file gives no name)"},
        {"CHAIN.TXT's sysop", "chain.txt", k_chain, "", {}, "Sysop:", "Sam"},
        {"CHAIN.TXT's layout", "chain.txt", k_chain, "", {}, "Taken:",
         "lines 3 caller (else 2), 10 page length, 14 ANSI, 15 local, 16 seconds left, 20 rate, 21 port, 23 sysop "
         "(one log file, as WWIV 5 writes); no node"},
        {"DORINFO1.DEF's node from its name", "DORINFO2.DEF", k_dorinfo, "", {}, "Caller:",
         "JOHN Q PUBLIC (called John), node 2"},
        // The door would wait for a caller here; the check must not.
        {"a telnet listener is not opened", "DOOR.SYS", drop_with("COM1:"), "", {"ROAMNIK_LINE=telnet:127.0.0.1:0"},
         "Line:", "wait for one telnet caller on 127.0.0.1 port 0; ROAMNIK_LINE=telnet:127.0.0.1:0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Node node(c.drop_name, c.drop_text);
        if (!c.config_lines_3_to_8.empty()) node.lines_3_to_8(c.config_lines_3_to_8);
        RunResult r = check(node, c.env);
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        EXPECT_EQ(shown(r.out, c.label), c.expected) << r.out;
        EXPECT_EQ(r.caller, "");
    }
}

TEST(Check, ABrokenNodeSaysWhyAndFails) {
    struct Case {
        const char* name;
        std::string config;      // empty: no configuration file at all
        std::string drop_name;   // empty: no drop file
        std::string drop_text;
        std::vector<std::string> env;
        std::string out_has;     // the reason, on standard output
        std::string err_has;     // and on standard error
    };
    const std::string ok_drop = e2e::DropFile{}.text();
    auto config = [](const std::string& folder, const std::string& rest = "4\r\n3F8\r\nStandard\r\n0\r\n0\r\n0\r\n") {
        return folder + "\r\nTest BBS\r\n" + rest;
    };
    const std::string drop_dir = "DROP";  // replaced by the node's drop folder
    const Case cases[] = {
        {"no configuration file", "", "DOOR.SYS", ok_drop, {}, "Could Not Read node1.cnf", "node1.cnf"},
        {"no interface on line 5", config(drop_dir, "4\r\n3F8\r\nModem\r\n0\r\n0\r\n0\r\n"), "DOOR.SYS", ok_drop, {},
         "Line 5 of Configuration File is Invalid", "node1.cnf line 5: \"Modem\""},
        {"a configuration cut short", config(drop_dir, "4\r\n3F8\r\nStandard\r\n0\r\n"), "DOOR.SYS", ok_drop, {},
         "Line 7 of Configuration File is Invalid", "node1.cnf line 7"},
        {"no DOOR.SYS in the folder line 1 names", config(drop_dir), "", "", {}, "Could Not Read DOOR.SYS",
         "DOOR.SYS"},
        {"a DOOR32.SYS of no line kind", config(drop_dir), "DOOR32.SYS", "7\r\n3\r\n", {},
         "Could Not Read DOOR32.SYS", "line 1: \"7\": no such line kind"},
        {"a DOOR32.SYS socket that is not open", config(drop_dir), "door32.sys", "2\r\n900\r\n", {"ROAMNIK_LINE="},
         "descriptor 900 is not open", "DOOR32.SYS line 1 kind 2, line 2 descriptor 900"},
        {"two nodes' DORINFOn.DEF", config(drop_dir), "DORINFO2.DEF", k_dorinfo, {}, "Could Not Read DORINFO2.DEF",
         "name this node's on configuration line 1"},
        {"a line setting the door cannot read", config(drop_dir), "DOOR.SYS", ok_drop, {"ROAMNIK_LINE=fd:three"},
         "ROAMNIK_LINE", "fd:three"},
        {"a COM port past COM4 on a serial device", config(drop_dir), "DOOR.SYS", drop_with("COM5:"),
         {"ROAMNIK_LINE=/dev/ttyS9"}, "COM5", "COM1 to COM4"},
        {"COM3 with no usable IRQ", config(drop_dir, "9\r\n3E8\r\nStandard\r\n0\r\n0\r\n0\r\n"), "DOOR.SYS",
         drop_with("COM3:"), {}, "no IRQ for COM3", "node1.cnf line 3"},
        {"COM3 on the machine's own devices", config(drop_dir, "5\r\n3D8\r\nStandard\r\n0\r\n0\r\n0\r\n"),
         "DOOR.SYS", drop_with("COM3:"), {}, "machine's own devices", "node1.cnf line 4"},
        {"a DigiBoard channel the card does not have", config(drop_dir, "4\r\n3F8\r\nDigiBoard\r\nD000\r\n108\r\n9\r\n"),
         "DOOR.SYS", ok_drop, {}, "no such multiport channel", "node1.cnf line 8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir root;
        const std::string drop = root.str() + "/drop/node1";
        root.write("game/.keep", "");
        root.write("drop/node1/.keep", "");
        if (!c.drop_name.empty()) root.write("drop/node1/" + c.drop_name, c.drop_text);
        if (c.drop_name == "DORINFO2.DEF") root.write("drop/node1/DORINFO3.DEF", c.drop_text);
        if (!c.config.empty()) {
            std::string text = c.config;
            text.replace(text.find(drop_dir), drop_dir.size(), drop);
            root.write("game/node1.cnf", text);
        }
        RunResult r = in_folder(root.str() + "/game", c.env, {"--check", "node1.cnf"});
        EXPECT_EQ(r.exit_code, 1) << r.out;
        EXPECT_NE(r.out.find(c.out_has), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("Not ready: "), std::string::npos) << r.out;
        EXPECT_NE(r.err.find(c.err_has), std::string::npos) << "the reason is on standard error too: " << r.err;
        EXPECT_EQ(r.out.find("Ready: "), std::string::npos);
        EXPECT_EQ(r.caller, "") << "nothing goes to the caller";
    }
}

TEST(Check, TheDefaultConfigurationInAnyLetterCase) {
    Node node;
    node.root.write("game/roamnik.cnf", e2e::config_text(node.drop()));
    RunResult r = check(node, {}, {"--check"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(shown(r.out, "Configuration:"), node.game() + "/roamnik.cnf");
}

// A folder with a space in its name, in double quotes on line 1.
TEST(Check, AQuotedDropFolder) {
    ScratchDir root;
    const std::string drop = root.str() + "/my bbs/node 1";
    root.write("my bbs/node 1/DOOR.SYS", e2e::DropFile{}.text());
    root.write("game/node1.cnf", e2e::config_text("\"" + drop + "\""));
    RunResult r = in_folder(root.str() + "/game", {}, {"--check", "node1.cnf"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(shown(r.out, "Drop file:"), drop + "/DOOR.SYS (DOOR.SYS)");
}

// --check said Ready where the door exits 1 or hangs: a descriptor that is
// not open, a device that is missing or no terminal, a telnet port that
// cannot be bound, a sysop's terminal that cannot be had, a local call with
// no terminal, a FIFO as the log, a drop file of 100 MB with no line end.
// Each set-up here goes through --check and through the door itself: the
// check says Ready exactly when the door starts (its first question shows).
TEST(Check, SaysReadyExactlyWhenTheDoorStarts) {
    struct Setup {
        const char* name;
        bool starts;
        std::string com_port;             // DOOR.SYS line 1
        std::string line;                 // ROAMNIK_LINE; "@" stands for the folder, "#" for a port
        std::vector<std::string> env;     // "@" stands for the folder
        bool console = false;             // a pty named by ROAMNIK_CONSOLE
        bool at_terminal = false;         // the door's standard input and output a terminal
        std::function<void(const std::string&)> prepare = nullptr;
        std::string interface = "Standard";  // configuration line 5, with lines 6 to 8
        std::string lines_6_to_8 = "0\r\n0\r\n0\r\n";
        std::string rate = "38400";          // DOOR.SYS line 2 (line 5 says N)
        // Run in the door's process before it starts (given the folder):
        // what its descriptors are.
        void (*in_child)(const char* dir) = nullptr;
    };
    const std::string digi_lines = "D000\r\n108\r\n1\r\n";
    // A port something listens on already, and one that was free a moment ago.
    int busy = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t at_size = sizeof at;
    ASSERT_EQ(bind(busy, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(listen(busy, 1), 0);
    ASSERT_EQ(getsockname(busy, reinterpret_cast<sockaddr*>(&at), &at_size), 0);
    const std::string busy_port = std::to_string(ntohs(at.sin_port));
    int spare = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    at.sin_port = 0;
    ASSERT_EQ(bind(spare, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(getsockname(spare, reinterpret_cast<sockaddr*>(&at), &at_size), 0);
    const uint16_t free_port = ntohs(at.sin_port);
    close(spare);

    const Setup setups[] = {
        {"a remote call on a socket", true, "COM1:", "fd:3", {}},
        {"a descriptor that is not open", false, "COM1:", "fd:9", {}},
        {"a device that is not there", false, "COM1:", "/dev/roamnik-no-such-device", {}},
        {"/dev/null as the line", false, "COM1:", "/dev/null", {}},
        {"a plain file as the line", false, "COM1:", "@/DOOR.SYS", {}},
        {"a telnet port in use", false, "COM1:", "telnet:127.0.0.1:" + busy_port, {}},
        {"a telnet address not this machine's", false, "COM1:", "telnet:192.0.2.1:2323", {}},
        {"a telnet port that is free", true, "COM1:", "telnet:127.0.0.1:" + std::to_string(free_port), {}},
        {"a sysop's terminal that is not there", false, "COM1:", "fd:3", {"ROAMNIK_CONSOLE=/dev/roamnik-no-such-tty"}},
        {"a sysop's terminal that is a plain file", false, "COM1:", "fd:3", {"ROAMNIK_CONSOLE=@/DOOR.SYS"}},
        {"a sysop's terminal", true, "COM1:", "fd:3", {}, true},
        {"a local call with no terminal", false, "COM0:", "fd:3", {}},
        {"a local call at a terminal", true, "COM0:", "", {}, false, true},
        {"a FIFO as the call log", true, "COM1:", "fd:3", {},  false, false,
         [](const std::string& dir) { ASSERT_EQ(mkfifo((dir + "/ROAMNIK.LOG").c_str(), 0600), 0); }},
        {"a DOOR.SYS of 100 MB with no line end", false, "COM1:", "fd:3", {}, false, false,
         [](const std::string& dir) {
             std::ofstream drop(dir + "/DOOR.SYS", std::ios::binary | std::ios::trunc);
             const std::string block(1 << 20, 'A');
             for (int i = 0; i < 100; ++i) drop << block;
         }},
        // Rates the multiport adapter or the INT 14h driver cannot be set
        // to: the door could not open its port. 115200 reads as 49664.
        {.name = "DigiBoard at 38400", .starts = true, .com_port = "COM1:", .line = "fd:3",
         .interface = "DigiBoard", .lines_6_to_8 = digi_lines},
        {.name = "DigiBoard at 14400", .starts = false, .com_port = "COM1:", .line = "fd:3",
         .interface = "DigiBoard", .lines_6_to_8 = digi_lines, .rate = "14400"},
        {.name = "DigiBoard at 1", .starts = false, .com_port = "COM1:", .line = "fd:3", .interface = "DigiBoard",
         .lines_6_to_8 = digi_lines, .rate = "1"},
        {.name = "DigiBoard at 115200", .starts = false, .com_port = "COM1:", .line = "fd:3",
         .interface = "DigiBoard", .lines_6_to_8 = digi_lines, .rate = "115200"},
        {.name = "INT 14h at 38400", .starts = true, .com_port = "COM1:", .line = "fd:3", .interface = "INT14/EBIOS"},
        {.name = "INT 14h at 28800", .starts = false, .com_port = "COM1:", .line = "fd:3",
         .interface = "INT14/EBIOS", .rate = "28800"},
        {.name = "INT 14h at 115200", .starts = false, .com_port = "COM1:", .line = "fd:3",
         .interface = "INT14/EBIOS", .rate = "115200"},
        // Descriptors that cannot carry a caller: the door saw a caller
        // who hung up at once and blamed the caller.
        {.name = "fd:3 a folder", .starts = false, .com_port = "COM1:", .line = "fd:3",
         .in_child = [](const char* dir) { dup2(open(dir, O_RDONLY | O_DIRECTORY), 3); }},
        {.name = "fd:3 /dev/null", .starts = false, .com_port = "COM1:", .line = "fd:3",
         .in_child = [](const char*) { dup2(open("/dev/null", O_RDWR), 3); }},
        {.name = "fd:3 a listening socket", .starts = false, .com_port = "COM1:", .line = "fd:3",
         .in_child = [](const char*) {
             int s = socket(AF_INET, SOCK_STREAM, 0);
             sockaddr_in a{};
             a.sin_family = AF_INET;
             a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
             bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
             listen(s, 1);
             dup2(s, 3);
         }},
        {.name = "fd:3 a pipe's writing end", .starts = false, .com_port = "COM1:", .line = "fd:3",
         .in_child = [](const char*) {
             int p[2];
             if (pipe(p) == 0) dup2(p[1], 3);
         }},
        {.name = "fd:3 a regular file", .starts = false, .com_port = "COM1:", .line = "fd:3",
         .in_child = [](const char*) { dup2(open("DOOR.SYS", O_RDWR), 3); }},
        {.name = "stdin /dev/null", .starts = false, .com_port = "COM1:", .line = "stdio"},
        {.name = "stdin a folder", .starts = false, .com_port = "COM1:", .line = "stdio",
         .in_child = [](const char* dir) { dup2(open(dir, O_RDONLY | O_DIRECTORY), 0); }},
        // Started without descriptor 0 (or 0 and 1): the door's own pipe
        // took its number and played the caller.
        {.name = "stdio with descriptor 0 closed", .starts = false, .com_port = "COM1:", .line = "stdio",
         .in_child = [](const char*) { close(0); }},
        {.name = "stdio with descriptors 0 and 1 closed", .starts = false, .com_port = "COM1:", .line = "stdio",
         .in_child = [](const char*) {
             close(0);
             close(1);
         }},
        {.name = "fd:3 with descriptor 0 closed", .starts = true, .com_port = "COM1:", .line = "fd:3",
         .in_child = [](const char*) { close(0); }},
    };
    for (const Setup& s : setups) {
        SCOPED_TRACE(s.name);
        const std::string dir = e2e::make_folder("check_agrees");
        auto with_folder = [&](std::string text) {
            if (size_t at_sign = text.find('@'); at_sign != std::string::npos) text.replace(at_sign, 1, dir);
            return text;
        };
        e2e::DropFile drop;
        drop.com_port = s.com_port;
        drop.rate = s.rate;
        e2e::write_file(dir + "/DOOR.SYS", drop.text());
        e2e::write_file(dir + "/ROAMNIK.CNF", e2e::config_text(dir, s.interface, s.lines_6_to_8));
        if (s.prepare) s.prepare(dir);
        const bool telnet = s.line.rfind("telnet:", 0) == 0;
        const bool stdio = s.line == "stdio";
        e2e::DoorProcess::Options o;
        o.capture_stderr = true;
        o.console = s.console;
        o.console_on_stdio = s.at_terminal;
        o.caller = !telnet && !s.at_terminal && !stdio;
        o.line = with_folder(s.line);
        if (!o.caller && !s.line.empty()) o.env.push_back("ROAMNIK_LINE=" + o.line);
        for (const std::string& e : s.env) o.env.push_back(with_folder(e));
        // Only what the set-up gives: nothing the test runner left open at 9.
        const char* folder = dir.c_str();
        auto in_child = s.in_child;
        o.before_exec = [folder, in_child] {
            close(9);
            if (in_child != nullptr) in_child(folder);
        };

        e2e::DoorProcess::Options check_options = o;
        check_options.args = {"--check"};
        e2e::DoorProcess check(dir, check_options);
        int check_code = check.wait_exit(20000);
        std::string said = check.caller_bytes() + check.console_bytes() + check.stderr_bytes();

        e2e::DoorProcess door(dir, o);
        auto started = [&] {
            return door.caller_bytes().find("instructions?") != std::string::npos ||
                   door.console_bytes().find("instructions?") != std::string::npos;
        };
        if (telnet) {
            // The door waits for a caller to dial in: one does, if it listens.
            door.wait_until([&] {
                if (!door.running()) return true;
                int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_in to{};
                to.sin_family = AF_INET;
                to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                to.sin_port = htons(free_port);
                if (s.starts && connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
                    door.adopt_caller(fd);
                    return true;
                }
                close(fd);
                return !s.starts;
            });
        }
        door.wait_until([&] { return started() || !door.running(); }, 20000);
        const bool door_started = started();
        EXPECT_EQ(door_started, s.starts) << door.stderr_bytes();
        EXPECT_EQ(check_code, door_started ? 0 : 1) << said;
        if (door_started) {
            door.signal(SIGTERM);
            EXPECT_EQ(door.wait_exit(), 157);
        } else {
            EXPECT_EQ(door.wait_exit(), 1) << "a door that did not start ended with 1";
            EXPECT_NE(check.stderr_bytes().find("oamnik: "), std::string::npos) << "the reason: " << said;
            // Both give the same reason: the door's own words are in the check's.
            const std::string& err = door.stderr_bytes();
            size_t at = err.rfind("Roamnik: ");
            if (at == std::string::npos) {
                ADD_FAILURE() << "the door gave no reason: " << err;
                continue;
            }
            std::string reason = err.substr(at + 9, err.find('\n', at) - at - 9);
            EXPECT_NE(said.find(reason), std::string::npos) << "the door: " << reason << "\nthe check: " << said;
        }
    }
    close(busy);
}

// ---- the other options ------------------------------------------------------

RunResult run_door(const std::vector<std::string>& args, const std::string& folder = "/") {
    return in_folder(folder, {}, args);
}

TEST(Options, HelpAndVersion) {
    RunResult help = run_door({"--help"});
    EXPECT_EQ(help.exit_code, 0);
    for (const char* option : {"--check [CONFIG]", "--scores [--format text|ansi|json] [FILE]", "--watch [NODE]",
                               "--version"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    EXPECT_EQ(help.err, "");

    RunResult version = run_door({"--version"});
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.out, "roamnik " ROAMNIK_EXPECTED_VERSION
                           "\nCopyright (c) 2026 The Roamnik Developers\n"
                           "MIT License: free to use, copy, change and pass on, with no warranty;\n"
                           "the LICENSE file, or share/doc/roamnik/copyright where installed.\n");

    RunResult wrong = run_door({"--version", "now"});
    EXPECT_EQ(wrong.exit_code, 1);
    EXPECT_EQ(wrong.out, "");
    EXPECT_NE(wrong.err.find("--help"), std::string::npos) << wrong.err;
    for (const RunResult* r : {&help, &version, &wrong}) EXPECT_EQ(r->caller, "");
}

TEST(Options, ScoresFromTheGamesFolder) {
    ScratchDir dir;
    std::string board(450, '\0');
    board.replace(0, 8, "12/24/26");
    board.replace(9, 4, "ANNE");
    board[41] = char(0x39);
    board[42] = char(0x30);  // 0x3039 = 12345
    dir.write("roamnik.dat", board);
    RunResult r = run_door({"--scores", "--format", "json"}, dir.str());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "[\n  {\"name\": \"ANNE\", \"date\": \"12/24/26\", \"points\": 12345}\n]\n");

    RunResult missing = run_door({"--scores", "nowhere.dat"}, dir.str());
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_EQ(missing.out, "");
    EXPECT_NE(missing.err.find("nowhere.dat"), std::string::npos) << missing.err;
}

// Whatever fails, the sysop's message begins with the door's name, the same
// way every time.
TEST(Options, EveryFailureSaysRoamnikFirst) {
    Node no_drop_file;
    std::filesystem::remove(no_drop_file.drop() + "/DOOR.SYS");
    Node no_such_port("DOOR.SYS", drop_with("COM5:"));
    ScratchDir empty;
    const struct {
        const char* name;
        RunResult run;
    } runs[] = {
        {"a bad option", run_door({"--version", "now"})},
        {"no scoreboard", run_door({"--scores", "nowhere.dat"}, empty.str())},
        {"--check without DOOR.SYS", check(no_drop_file)},
        {"--check of a port the door has not", check(no_such_port, {"ROAMNIK_LINE=/dev/ttyS9"})},
        {"the door without its configuration", run_door({"none.cnf"}, empty.str())},
    };
    for (const auto& r : runs) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.run.exit_code, 1);
        EXPECT_EQ(r.run.err.rfind("Roamnik: ", 0), 0u) << r.run.err;
    }
}

// A board another program held locked kept --scores waiting (a job that
// prints the board for a web page, say) for as long as it was held. Now it
// says it waits, and waits at most as long as a game would.
TEST(Options, ScoresWaitALimitedTimeForALockedBoard) {
    struct Case {
        const char* name;
        int held_s;  // how long a child process holds the lock; 0: past the limit
        int exit_code;
        std::string err_has;
    } cases[] = {
        {"released after a second", 1, 0, ""},
        {"held past the limit", 0, 1, "cannot read the scoreboard roamnik.dat: another program held it locked for 10 seconds"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        std::string board(450, '\0');
        board.replace(9, 4, "ANNE");
        board[41] = 7;
        std::string path = dir.write("roamnik.dat", board).string();
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        pid_t holder = fork();
        ASSERT_GE(holder, 0);
        if (holder == 0) {
            int fd = open(path.c_str(), O_RDONLY);
            char go = flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
            if (write(ready[1], &go, 1) != 1) _exit(1);
            sleep(c.held_s > 0 ? unsigned(c.held_s) : 60u);
            _exit(0);
        }
        close(ready[1]);
        char go = 0;
        ASSERT_EQ(read(ready[0], &go, 1), 1);
        close(ready[0]);
        ASSERT_EQ(go, 'y');
        RunResult r = run_door({"--scores"}, dir.str());
        kill(holder, SIGKILL);
        waitpid(holder, nullptr, 0);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        EXPECT_NE(r.err.find("Roamnik: the scoreboard roamnik.dat is locked by another program; waiting up to 10 seconds\n"),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("ANNE") != std::string::npos, c.exit_code == 0) << r.out;
    }
}

// A BBS's command line that is not an option still runs the door: here one
// that cannot find its configuration, with the door's own message.
TEST(Options, AnythingElseIsTheConfigurationPath) {
    ScratchDir dir;
    RunResult r = run_door({"--frobnicate"}, dir.str());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.out.find("Could Not Read --frobnicate"), std::string::npos) << r.out << r.err;
}

}  // namespace

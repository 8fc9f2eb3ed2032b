// The door started on odd drop files (DOOR.SYS, DOOR32.SYS, CHAIN.TXT,
// DORINFO1.DEF) and configuration files: every field with
// values a BBS or a hand-edited file can hold, odd line ends, files cut
// after every line and in the middle of each. Whatever the files hold, the
// door either refuses them (exit 1, one line on standard error) or shows its
// first prompt, then plays and ends with 0; never a death by signal, never
// a silent wait, nothing left running, the terminals as they were.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "sweep/sweep_support.h"

namespace {

using namespace sweep;
using namespace std::string_literals;

const std::vector<std::string> k_config_names = {"ROAMNIK.CNF", "line", "configuration"};
const std::vector<std::string> k_drop_names = {"DOOR.SYS"};
const std::vector<std::string> k_port_names = {"COM", "port"};

bool is_dos_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The COM port number line 1 gives, read as the door reads it: the first word
// of the file (DOS text: Ctrl-Z ends it), digits after its three letters.
int port_number(const std::string& drop) {
    std::string text = drop.substr(0, drop.find('\x1a'));
    size_t i = 0;
    while (i < text.size() && is_dos_space(text[i])) ++i;
    std::string word;
    while (i < text.size() && !is_dos_space(text[i])) word += text[i++];
    word = word.substr(0, word.find('\0'));
    int n = 0;
    for (size_t k = 3; k < 6 && k < word.size() && std::isdigit(static_cast<unsigned char>(word[k])); ++k)
        n = n * 10 + (word[k] - '0');
    return n;
}

bool shown(const e2e::DoorProcess& door, const std::string& text) {
    return door.caller_bytes().find(text) != std::string::npos || door.console_bytes().find(text) != std::string::npos;
}

// A name's escape sequence (a terminal title, say) must not reach a screen.
std::string no_operating_command(const e2e::DoorProcess& door, const Player&) {
    if (door.caller_bytes().find("\x1b]") != std::string::npos) return "an ESC ] from the files reached the caller";
    if (door.console_bytes().find("\x1b]") != std::string::npos) return "an ESC ] from the files reached the console";
    return "";
}

// A DOOR.SYS of these bytes beside a sound configuration. The line kind
// turns with rotation; a local call (COM0:, or a line 1 with no port number)
// gets a console to play on.
StartupCase drop_case(const std::string& name, const std::string& bytes, int rotation) {
    StartupCase c;
    c.name = "DOOR.SYS " + name;
    int port = port_number(bytes);
    const Line remote[] = {Line::socket, Line::socket_console, Line::stdio_pty, Line::stdio_pty_console};
    c.line = port == 0 ? (rotation % 2 ? Line::local : Line::socket_console) : remote[rotation % 4];
    // COM1 to COM4 are wired (COM3 and COM4 at the configured 3F8h, IRQ 4);
    // another port cannot be opened.
    c.must_start = port <= 4;
    c.refusal_names = k_port_names;
    c.setup = [bytes](const std::string& dir) {
        write_bytes(dir + "/ROAMNIK.CNF", join_lines(config_lines(dir)));
        write_bytes(dir + "/DOOR.SYS", bytes);
    };
    c.check = no_operating_command;
    // The call is ended at the first prompt, unless the case says to play.
    c.play = false;
    return c;
}

struct Odd {
    const char* name;
    std::string text;
};

const std::vector<Odd>& odd_values() {
    static const std::vector<Odd> odd = {
        {"empty", ""},
        {"0", "0"},
        {"-1", "-1"},
        {"65535", "65535"},
        {"99999", "99999"},
        {"a huge number", "1844674407370955161618446744073709551616"},
        {"300 characters", std::string(300, 'W')},
        {"controls and escapes", "\x1b]0;owned\x07\x1b[2J\x1b[31m\b\x7f\x01\xff\x9b" "1m"},
        {"a NUL", "AB\0CD"s},
    };
    return odd;
}

void sweep_lines(int first, int last) {
    std::vector<StartupCase> cases;
    int rotation = 0;
    for (int line = first; line <= last; ++line) {
        for (const Odd& v : odd_values()) {
            std::vector<std::string> lines = drop_lines();
            lines[size_t(line - 1)] = v.text;
            cases.push_back(drop_case("line " + std::to_string(line) + " " + v.name, join_lines(lines), rotation++));
            // The port, the name, the minutes, the graphics and the page
            // length are used all through a call: those calls are played.
            cases.back().play = line == 1 || line == 10 || line == 19 || line == 20 || line == 21;
        }
    }
    run_startup_cases("DOOR.SYS lines " + std::to_string(first) + "-" + std::to_string(last), std::move(cases));
}

TEST(DropFileSweep, OddValuesInLines1To13) { sweep_lines(1, 13); }
TEST(DropFileSweep, OddValuesInLines14To26) { sweep_lines(14, 26); }
TEST(DropFileSweep, OddValuesInLines27To39) { sweep_lines(27, 39); }
TEST(DropFileSweep, OddValuesInLines40To52) { sweep_lines(40, 52); }

// The command prompt was reached, and showed these minutes left.
std::function<std::string(const e2e::DoorProcess&, const Player&)> plays_with(const std::string& minutes_text) {
    return [minutes_text](const e2e::DoorProcess& door, const Player& p) -> std::string {
        if (std::string o = no_operating_command(door, p); !o.empty()) return o;
        if (shown(door, "Time Has Expired")) return "the time ran out at once";
        if (p.commands() == 0) return "the command prompt never came";
        if (!minutes_text.empty() && !shown(door, minutes_text)) return "the prompt did not show \"" + minutes_text + "\"";
        return "";
    };
}

std::string expires(const e2e::DoorProcess& door, const Player&) {
    if (!shown(door, "Your Time Has Expired!")) return "no \"Your Time Has Expired!\"";
    if (shown(door, "What Do You Want To Do")) return "the command prompt came after the time ran out";
    return "";
}

TEST(DropFileSweep, PortsMinutesPageLengthsAndLineEnds) {
    std::vector<StartupCase> cases;
    int rotation = 0;
    auto with = [&](const std::string& name, std::vector<std::string> lines) {
        cases.push_back(drop_case(name, join_lines(lines), rotation++));
        return &cases.back();
    };
    // Line 1: the port, or the local console.
    for (const char* port : {"COM0:", "COM1:", "COM2:", "COM3:", "COM4:", "COM9:", "COM99:", "COM999:", "COM1",
                             "com2:", "COM", "XYZZY", "COM-1:", "COM1:garbage"}) {
        for (int twice = 0; twice < 2; ++twice) with("line 1 " + std::string(port), drop_lines(port));
    }
    // Line 19: minutes left. Up to 65535 minutes is time left, not none.
    with("minutes 0", drop_lines("COM1:", "JOHN Q PUBLIC", "GR", 0))->check = expires;
    with("minutes -1", drop_lines("COM1:", "JOHN Q PUBLIC", "GR", -1))->check = expires;
    with("minutes 1", drop_lines("COM1:", "JOHN Q PUBLIC", "GR", 1))->check = plays_with("1 mins");
    with("minutes 32767", drop_lines("COM1:", "JOHN Q PUBLIC", "GR", 32767))->check = plays_with("32767 mins");
    with("minutes 32768", drop_lines("COM1:", "JOHN Q PUBLIC", "GR", 32768))->check = plays_with("");
    with("minutes 65535", drop_lines("COM1:", "JOHN Q PUBLIC", "GR", 65535))->check = plays_with("");
    with("local minutes 0", drop_lines("COM0:", "JOHN Q PUBLIC", "GR", 0));
    with("local minutes 65535", drop_lines("COM0:", "JOHN Q PUBLIC", "GR", 65535));
    // Line 21: page length, alone and with no time left.
    for (int page : {0, 1, 2}) {
        for (int minutes : {0, 1, 60}) {
            for (const char* port : {"COM1:", "COM0:"})
                with("page length " + std::to_string(page) + " minutes " + std::to_string(minutes) + " " + port,
                     drop_lines(port, "JOHN Q PUBLIC", "GR", minutes, page));
        }
    }
    // Line 20: graphics.
    for (const char* g : {"gr", "NG", "7E", "GRGR"}) with("graphics " + std::string(g), drop_lines("COM1:", "JOHN Q PUBLIC", g));
    // Line ends: LF alone is a line end too; CR alone is not.
    cases.push_back(drop_case("LF line ends", join_lines(drop_lines(), "\n"), rotation++));
    cases.back().check = [](const e2e::DoorProcess& door, const Player& p) -> std::string {
        if (std::string s = plays_with("60 mins")(door, p); !s.empty()) return s;
        if (!shown(door, "valid command John.")) return "the first name is not John";
        return "";
    };
    cases.push_back(drop_case("CR line ends", join_lines(drop_lines(), "\r"), rotation++));
    cases.push_back(drop_case("LF CR line ends", join_lines(drop_lines(), "\n\r"), rotation++));
    {
        std::string mixed;
        std::vector<std::string> lines = drop_lines();
        const char* ends[] = {"\r\n", "\n", "\r", "\r\r\n"};
        for (size_t i = 0; i < lines.size(); ++i) mixed += lines[i] + ends[i % 4];
        cases.push_back(drop_case("mixed line ends", mixed, rotation++));
    }
    {
        std::string text = join_lines(drop_lines());
        cases.push_back(drop_case("no line end at the end", text.substr(0, text.size() - 2), rotation++));
    }
    // Ctrl-Z ends a DOS text file; NUL bytes are bytes.
    for (int after : {1, 9, 10, 18, 19, 22, 35, 41, 51}) {
        std::vector<std::string> lines = drop_lines();
        lines[size_t(after - 1)] += "\x1a";
        cases.push_back(drop_case("Ctrl-Z after line " + std::to_string(after), join_lines(lines), rotation++));
    }
    {
        std::vector<std::string> lines = drop_lines();
        lines[9] = "JOHN\x1aQ PUBLIC";
        cases.push_back(drop_case("Ctrl-Z inside the name", join_lines(lines), rotation++));
        lines = drop_lines();
        lines[9] = "JOHN\0Q PUBLIC"s;
        lines[18] = "6\0" "0"s;
        cases.push_back(drop_case("NULs in the name and minutes", join_lines(lines), rotation++));
        cases.push_back(drop_case("a file of NULs", std::string(4096, '\0'), rotation++));
        cases.push_back(drop_case("a file of 64 kB of one line", "COM1: " + std::string(65536, '7'), rotation++));
        cases.push_back(drop_case("an empty file", "", rotation++));
    }
    for (StartupCase& c : cases) c.play = true;
    run_startup_cases("DOOR.SYS ports, minutes, page lengths, line ends", std::move(cases));
}

TEST(DropFileSweep, CutAfterEveryLineAndInTheMiddleOfEach) {
    std::vector<StartupCase> cases;
    std::vector<std::string> lines = drop_lines();
    std::string text;
    int rotation = 0;
    cases.push_back(drop_case("cut to nothing", "", rotation++));
    for (size_t n = 0; n < lines.size(); ++n) {
        const std::string& l = lines[n];
        cases.push_back(drop_case("cut in line " + std::to_string(n + 1), text + l.substr(0, l.size() / 2), rotation++));
        cases.push_back(drop_case("cut after line " + std::to_string(n + 1) + " without its end", text + l, rotation++));
        text += l + "\r\n";
        cases.push_back(drop_case("cut after line " + std::to_string(n + 1), text, rotation++));
    }
    run_startup_cases("DOOR.SYS cut", std::move(cases));
}

// ---- the other drop files --------------------------------------------------------

// A sound sample of each, and how a value on each line decides the call:
// local, remote, or a file the door must refuse.
enum class Outcome { remote, local, refused, bad_port };

struct OtherFile {
    const char* name;
    std::vector<std::string> lines;
    // What a value on a line makes of the call; remote for lines that
    // decide nothing of it.
    std::function<Outcome(int line, const std::string& value)> outcome;
};

const std::vector<OtherFile>& other_files() {
    static const std::vector<OtherFile> files = {
        {"DOOR32.SYS",
         {"2", "3", "38400", "Test BBS", "1", "JOHN Q PUBLIC", "Johnny", "100", "60", "ANSI", "1"},
         [](int line, const std::string& v) {
             if (line != 1) return Outcome::remote;
             if (v == "0") return Outcome::local;
             return v == "1" || v == "2" ? Outcome::remote : Outcome::refused;
         }},
        {"CHAIN.TXT",
         {"1", "JOHNNY", "JOHN Q PUBLIC", "", "35", "M", "0.00", "12/01/26", "80", "24", "100", "0", "0", "1", "1",
          "3600.00", "/g/", "/d/", "x.log", "38400", "2", "Test BBS", "Sam Sysop", "64000", "0", "0", "0", "0", "0",
          "8N1", "38400"},
         [](int line, const std::string& v) {
             const bool whole = !v.empty() && v.find_first_not_of("0123456789") == std::string::npos;
             if (line == 15) return v == "0" ? Outcome::local : Outcome::remote;
             if (line != 21 || !whole) return Outcome::remote;
             // Held to 32 bits: a huge port is no port the door has.
             if (v.size() > 9) return Outcome::bad_port;
             const long port = std::stol(v);
             return port == 0 ? Outcome::local : port > 4 ? Outcome::bad_port : Outcome::remote;
         }},
        {"DORINFO1.DEF",
         {"Test BBS", "Sam", "Sysop", "COM2", "38400 BAUD,N,8,1", "0", "JOHN", "Q PUBLIC", "Springfield", "1", "100",
          "60", "-1"},
         [](int line, const std::string& v) {
             if (line != 4) return Outcome::remote;
             int port = port_number(v);
             return port == 0 ? Outcome::local : port > 4 ? Outcome::bad_port : Outcome::remote;
         }},
    };
    return files;
}

StartupCase other_case(const OtherFile& file, const std::string& name, const std::string& bytes, Outcome outcome,
                       int rotation) {
    StartupCase c;
    c.name = std::string(file.name) + " " + name;
    const Line remote[] = {Line::socket, Line::socket_console, Line::stdio_pty, Line::stdio_pty_console};
    c.line = outcome == Outcome::local ? (rotation % 2 ? Line::local : Line::socket_console) : remote[rotation % 4];
    c.must_start = outcome == Outcome::remote || outcome == Outcome::local;
    c.must_refuse = outcome == Outcome::refused;
    c.refusal_names = outcome == Outcome::bad_port ? k_port_names : std::vector<std::string>{file.name};
    std::string file_name = file.name;
    if (rotation % 3 == 1) for (char& ch : file_name) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    c.setup = [bytes, file_name](const std::string& dir) {
        write_bytes(dir + "/ROAMNIK.CNF", join_lines(config_lines(dir)));
        write_bytes(dir + "/" + file_name, bytes);
    };
    // A DOOR32.SYS hands over descriptor 3, which a stdio caller's door
    // has not: its BBS would say so.
    if (file.name == std::string("DOOR32.SYS") && (c.line == Line::stdio_pty || c.line == Line::stdio_pty_console))
        c.env = {"ROAMNIK_LINE=stdio"};
    c.check = no_operating_command;
    // A local call has no caller to hang up: it is played.
    c.play = outcome == Outcome::local;
    return c;
}

// Odd values on every line, in both line ends, and the file cut after every
// line and in the middle of each. The minutes, the name and the colour are
// played.
void sweep_other(const OtherFile& file) {
    std::vector<StartupCase> cases;
    int rotation = 0;
    for (size_t line = 1; line <= file.lines.size(); ++line) {
        for (const Odd& v : odd_values()) {
            std::vector<std::string> lines = file.lines;
            lines[line - 1] = v.text;
            // A line's text ends at a NUL, as the door reads it.
            std::string seen = v.text.substr(0, v.text.find('\0'));
            cases.push_back(other_case(file, "line " + std::to_string(line) + " " + v.name,
                                       join_lines(lines, rotation % 2 ? "\n" : "\r\n"), file.outcome(int(line), seen),
                                       rotation));
            ++rotation;
            if (v.name == std::string("controls and escapes") || v.name == std::string("99999")) cases.back().play = true;
        }
    }
    std::string text;
    auto outcome_of = [&](const std::string& cut) {
        // The lines the cut file holds decide the call, as whole lines do.
        Outcome o = Outcome::remote;
        size_t at = 0;
        for (int line = 1; at < cut.size() || (line == 1 && cut.empty()); ++line) {
            size_t end = cut.find("\r\n", at);
            std::string value = cut.substr(at, end == std::string::npos ? std::string::npos : end - at);
            if (Outcome here = file.outcome(line, value); here != Outcome::remote) o = here;
            if (end == std::string::npos) break;
            at = end + 2;
        }
        if (cut.empty() && file.name == std::string("DOOR32.SYS")) o = Outcome::refused;
        return o;
    };
    for (size_t n = 0; n < file.lines.size(); ++n) {
        const std::string& l = file.lines[n];
        std::string half = text + l.substr(0, l.size() / 2);
        cases.push_back(other_case(file, "cut in line " + std::to_string(n + 1), half, outcome_of(half), rotation++));
        text += l + "\r\n";
        cases.push_back(other_case(file, "cut after line " + std::to_string(n + 1), text, outcome_of(text), rotation++));
    }
    run_startup_cases(std::string(file.name) + " lines and cuts", std::move(cases));
}

TEST(OtherDropFileSweep, Door32) { sweep_other(other_files()[0]); }
TEST(OtherDropFileSweep, ChainTxt) { sweep_other(other_files()[1]); }
TEST(OtherDropFileSweep, Dorinfo) { sweep_other(other_files()[2]); }

// ---- the configuration file ----------------------------------------------------

// A configuration of these bytes (DIR standing for the run's folder) beside
// the sample DOOR.SYS on port.
StartupCase config_case(const std::string& name, const std::string& bytes, int rotation, bool must_start,
                        std::vector<std::string> names, const std::string& port = "COM1:") {
    StartupCase c;
    c.name = "configuration " + name;
    const Line kinds[] = {Line::socket, Line::stdio_pty, Line::socket_console, Line::stdio_pty_console};
    c.line = port == "COM0:" ? Line::local : kinds[rotation % 4];
    c.must_start = must_start;
    c.refusal_names = std::move(names);
    c.play = false;
    c.setup = [bytes, port](const std::string& dir) {
        std::string text = bytes;
        for (size_t at = text.find("DIR"); at != std::string::npos; at = text.find("DIR", at + dir.size()))
            text.replace(at, 3, dir);
        write_bytes(dir + "/ROAMNIK.CNF", text);
        write_bytes(dir + "/DOOR.SYS", join_lines(drop_lines(port)));
    };
    return c;
}

std::string config_of(const std::vector<std::string>& lines, const std::string& end = "\r\n") {
    return join_lines(lines, end);
}

TEST(ConfigSweep, FoldersNamesAndInterfaces) {
    std::vector<StartupCase> cases;
    int rotation = 0;
    // Line 1: DOOR.SYS folders of 99, 100 and 200 characters, one with a
    // blank in it, DOS forms, none at all.
    for (size_t length : {99, 100, 200}) {
        StartupCase c = config_case("a folder of " + std::to_string(length) + " characters", "", rotation++, true, k_drop_names);
        c.setup = [length](const std::string& dir) {
            std::string node = dir + "/" + std::string(length - dir.size() - 1, 'n');
            std::filesystem::create_directories(node);
            write_bytes(dir + "/ROAMNIK.CNF", config_of(config_lines(node)));
            write_bytes(node + "/DOOR.SYS", join_lines(drop_lines()));
        };
        cases.push_back(c);
        c.name += ", backslashes and a trailing one";
        c.line = Line::stdio_pty;
        c.setup = [length](const std::string& dir) {
            std::string node = dir + "/" + std::string(length - dir.size() - 2, 'n');
            std::filesystem::create_directories(node);
            std::string dos = node + "\\";
            for (char& ch : dos)
                if (ch == '/') ch = '\\';
            write_bytes(dir + "/ROAMNIK.CNF", config_of(config_lines(dos)));
            write_bytes(node + "/DOOR.SYS", join_lines(drop_lines()));
        };
        cases.push_back(c);
    }
    {
        StartupCase c = config_case("a folder with a blank in its name", "", rotation++, false, k_drop_names);
        c.setup = [](const std::string& dir) {
            std::string node = dir + "/node one";
            std::filesystem::create_directories(node);
            write_bytes(dir + "/ROAMNIK.CNF", config_of(config_lines(node)));
            write_bytes(node + "/DOOR.SYS", join_lines(drop_lines()));
        };
        cases.push_back(c);
    }
    {
        // In double quotes a folder may hold blanks.
        StartupCase c = config_case("a quoted folder with blanks in its name", "", rotation++, true, {});
        c.setup = [](const std::string& dir) {
            std::string node = dir + "/node  one two";
            std::filesystem::create_directories(node);
            write_bytes(dir + "/ROAMNIK.CNF", config_of(config_lines("\"" + node + "\"")));
            write_bytes(node + "/DOOR.SYS", join_lines(drop_lines()));
        };
        cases.push_back(c);
        c.name = "configuration a quoted folder without its closing quote";
        c.must_start = false;
        c.setup = [](const std::string& dir) {
            std::string node = dir + "/node one";
            std::filesystem::create_directories(node);
            write_bytes(dir + "/ROAMNIK.CNF", config_of(config_lines("\"" + node)));
            write_bytes(node + "/DOOR.SYS", join_lines(drop_lines()));
        };
        cases.push_back(c);
    }
    for (const char* folder : {"C:\\BBS\\NODE1", "/no/such/folder", "", "   ", "DIR/DOOR.SYS", "\"\"", "\""})
        cases.push_back(config_case("line 1 \"" + std::string(folder) + "\"",
                                    config_of(config_lines(folder)), rotation++, false, {}));
    cases.push_back(config_case("line 1 of 300 characters", config_of(config_lines(std::string(300, 'd'))), rotation++,
                                false, {}));
    // Line 2: the BBS's name.
    for (const Odd& v : odd_values()) {
        std::vector<std::string> l = config_lines("DIR");
        l[1] = v.text;
        cases.push_back(config_case("line 2 " + std::string(v.name), config_of(l), rotation++, false, k_config_names));
        cases.back().play = true;  // the name is in the farewell
    }
    // Line 5: the interface; Standard and INT14 work on the sample's lines.
    struct Interface {
        const char* text;
        bool works;
    } interfaces[] = {{"Standard", true}, {"s", true},     {"STANDARD JUNK", true}, {"INT14/EBIOS", true},
                      {"i", true},        {"DigiBoard", false}, {"d", false},        {"X", false},
                      {"", false},        {"1", false},    {"\x1b[2J", false},       {" S", false}};
    for (const Interface& i : interfaces) {
        cases.push_back(config_case("interface \"" + printable(i.text) + "\"", config_of(config_lines("DIR", i.text)),
                                    rotation++, i.works, i.works ? std::vector<std::string>{} : k_config_names));
        cases.back().play = true;
    }
    // The whole file: line ends, blank lines in every place, Ctrl-Z, NULs,
    // lines after the eighth.
    std::vector<std::string> sound = config_lines("DIR");
    cases.push_back(config_case("LF line ends", config_of(sound, "\n"), rotation++, true, {}));
    cases.push_back(config_case("CR line ends", config_of(sound, "\r"), rotation++, false, k_config_names));
    cases.push_back(config_case("lines after the eighth", config_of(sound) + "more\r\n\x1b[2J\r\n", rotation++, true, {}));
    for (size_t at = 0; at <= sound.size(); ++at) {
        std::vector<std::string> l = sound;
        l.insert(l.begin() + long(at), "");
        cases.push_back(config_case("a blank line before line " + std::to_string(at + 1), config_of(l), rotation++,
                                    false, {}));
    }
    for (size_t at = 1; at <= sound.size(); ++at) {
        std::vector<std::string> l = sound;
        l[at - 1] += "\x1a";
        // Ctrl-Z ends the file before the line's end, and every line needs
        // its end, the eighth too.
        cases.push_back(config_case("Ctrl-Z after line " + std::to_string(at), config_of(l), rotation++, false,
                                    k_config_names));
        l = sound;
        l[at - 1].insert(l[at - 1].size() / 2, 1, '\0');
        cases.push_back(config_case("a NUL in line " + std::to_string(at), config_of(l), rotation++, false, {}));
    }
    cases.push_back(config_case("a file of NULs", std::string(4096, '\0'), rotation++, false, k_config_names));
    cases.push_back(config_case("an empty file", "", rotation++, false, k_config_names));
    // The local console, with its own configuration quirks.
    cases.push_back(config_case("local call", config_of(sound), rotation++, true, {}, "COM0:"));
    cases.push_back(config_case("local call with interface X", config_of(config_lines("DIR", "X")), rotation++, false,
                                k_config_names, "COM0:"));
    {
        // The configuration named on the command line: long and missing.
        StartupCase c = config_case("named on the command line, 60 characters", "", rotation++, false, {});
        c.setup = [](const std::string& dir) {
            std::string name = std::string(56, 'c') + ".CNF";
            write_bytes(dir + "/" + name, config_of(config_lines(dir)));
            write_bytes(dir + "/DOOR.SYS", join_lines(drop_lines()));
        };
        c.args = {std::string(56, 'c') + ".CNF"};
        cases.push_back(c);
        StartupCase missing = config_case("named on the command line, missing", "", rotation++, false, {"NOSUCH.CNF"});
        missing.setup = [](const std::string& dir) { write_bytes(dir + "/DOOR.SYS", join_lines(drop_lines())); };
        missing.args = {"NOSUCH.CNF"};
        cases.push_back(missing);
        StartupCase none = config_case("missing", "", rotation++, false, {"ROAMNIK.CNF"});
        none.setup = missing.setup;
        cases.push_back(none);
    }
    run_startup_cases("configuration folders, names, interfaces, whole file", std::move(cases));
}

TEST(ConfigSweep, PortSettings) {
    std::vector<StartupCase> cases;
    int rotation = 0;
    // COM3 takes its IRQ and base from lines 3 and 4.
    for (const char* irq : {"0", "2", "3", "4", "7", "16", "255", "-1", "x"}) {
        for (const char* base : {"0", "20", "21", "2F8", "3F8", "FFFF", "zz"}) {
            bool sound = (std::string(irq) == "3" || std::string(irq) == "4") &&
                         (std::string(base) == "2F8" || std::string(base) == "3F8");
            cases.push_back(config_case("COM3 IRQ " + std::string(irq) + " base " + base,
                                        config_of(config_lines("DIR", "Standard", irq, base)), rotation++, sound, {},
                                        "COM3:"));
        }
    }
    for (const char* port : {"COM1:", "COM2:", "COM4:"})
        cases.push_back(config_case(std::string(port) + " IRQ 255 base FFFF",
                                    config_of(config_lines("DIR", "Standard", "255", "FFFF")), rotation++,
                                    std::string(port) != "COM4:", {}, port));
    // The multiport adapter: window segment, I/O port, channel.
    for (const char* segment : {"0", "FFFF", "D000", "C000", "B800", "A000"}) {
        for (const char* channel : {"0", "1", "3", "8", "9", "255", "-1"}) {
            bool sound = std::string(segment) == "D000" && (std::string(channel) == "1" || std::string(channel) == "3");
            cases.push_back(config_case("multiport " + std::string(segment) + " 108 channel " + channel,
                                        config_of(config_lines("DIR", "DigiBoard", "4", "3F8", segment, "108", channel)),
                                        rotation++, sound, {}));
        }
    }
    for (const char* io : {"0", "20", "FFFF", "3F8"})
        cases.push_back(config_case("multiport D000 I/O " + std::string(io) + " channel 3",
                                    config_of(config_lines("DIR", "DigiBoard", "4", "3F8", "D000", io, "3")), rotation++,
                                    false, {}));
    // The INT 14h driver: the port number passed as it is.
    for (const char* channel : {"0", "1", "3", "9", "255", "-1", "65535"})
        cases.push_back(config_case("INT14 port " + std::string(channel),
                                    config_of(config_lines("DIR", "INT14/EBIOS", "4", "3F8", "0", "0", channel)),
                                    rotation++, std::string(channel) == "0", {}));
    run_startup_cases("configuration port settings", std::move(cases));
}

TEST(ConfigSweep, CutAfterEveryLineAndInTheMiddleOfEach) {
    std::vector<StartupCase> cases;
    int rotation = 0;
    // The sound file for the run's folder, cut after `lines` whole lines and
    // then `chars` characters of the next.
    auto cut = [&](const std::string& name, size_t lines, size_t chars, bool must_start,
                   std::vector<std::string> names) {
        StartupCase c = config_case(name, "", rotation++, must_start, std::move(names));
        c.setup = [lines, chars](const std::string& dir) {
            std::vector<std::string> l = config_lines(dir);
            std::string text;
            for (size_t i = 0; i < lines; ++i) text += l[i] + "\r\n";
            if (lines < l.size()) text += l[lines].substr(0, chars);
            write_bytes(dir + "/ROAMNIK.CNF", text);
            write_bytes(dir + "/DOOR.SYS", join_lines(drop_lines()));
        };
        cases.push_back(c);
    };
    const std::vector<std::string> lines = config_lines("DIR");
    cut("cut to nothing", 0, 0, false, k_config_names);
    for (size_t n = 0; n < lines.size(); ++n) {
        bool last = n + 1 == lines.size();
        std::string line = std::to_string(n + 1);
        // Half of line 1 is another folder, one without DOOR.SYS.
        cut("cut in line " + line, n, n == 0 ? 9 : lines[n].size() / 2, false,
            n == 0 ? std::vector<std::string>{} : k_config_names);
        cut("cut after line " + line + " without its end", n, std::string::npos, false, k_config_names);
        cut("cut after line " + line, n + 1, 0, last, last ? std::vector<std::string>{} : k_config_names);
    }
    run_startup_cases("configuration cut", std::move(cases));
}

}  // namespace

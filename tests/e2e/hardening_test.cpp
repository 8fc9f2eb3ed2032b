// The door against what a real board and a hostile caller produce: drop
// files cut short or holding odd values, long folders, signals at any
// moment, FIFOs and devices in place of files, a file-size limit, a sysop's
// terminal that goes away. Whatever happens the door ends the way it says
// (0, 1 with its reason on standard error, or 157), never by a signal.
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "door_process.h"

namespace {

using e2e::DoorProcess;

constexpr const char* k_expired = "Your Time Has Expired!";
constexpr const char* k_farewell = "Returning to Test BBS.";
constexpr const char* k_prompt = "What Do You Want To Do : ";
constexpr const char* k_f10 = "\x1b[21~";

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

std::vector<std::string> drop_lines(const e2e::DropFile& drop) {
    std::vector<std::string> lines;
    std::string text = drop.text();
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find("\r\n", at);
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

std::string join(const std::vector<std::string>& lines, size_t count, const std::string& eol) {
    std::string s;
    for (size_t i = 0; i < count && i < lines.size(); ++i) s += lines[i] + eol;
    return s;
}

struct Node {
    std::string dir;
    explicit Node(const std::string& name, const std::string& drop_text, const std::string& interface = "Standard",
                  const std::string& lines_6_to_8 = "0\r\n0\r\n0\r\n") {
        dir = e2e::make_folder(name);
        e2e::write_file(dir + "/ROAMNIK.CNF", e2e::config_text(dir, interface, lines_6_to_8));
        e2e::write_file(dir + "/DOOR.SYS", drop_text);
    }
    std::string err() const { return dir + "/stderr.txt"; }
};

termios fresh_pty_modes() {
    int master = -1, slave = -1;
    termios t{};
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) == 0) {
        tcgetattr(slave, &t);
        close(master);
        close(slave);
    }
    return t;
}

void expect_same_modes(const termios& after, const termios& before) {
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
}

// ---- the exit runs once ------------------------------------------------------

// "Your Time Has Expired!" leads to the exit, whose farewell runs the page
// check, which ran the time check, which exited again: megabytes of the
// message, then SIGSEGV. Page length 0 is a common "no pauses" setting.
TEST(ExitRunsOnce, TimeUpWithPageLengthsZeroAndOneRemoteAndLocal) {
    for (int page_length : {0, 1}) {
        for (bool local : {false, true}) {
            SCOPED_TRACE(std::string(local ? "local" : "remote") + ", page length " + std::to_string(page_length));
            e2e::DropFile drop;
            drop.minutes = 0;
            drop.page_length = page_length;
            if (local) drop.com_port = "COM0:";
            Node node("time_up_" + std::to_string(page_length) + (local ? "_local" : "_remote"), drop.text());
            DoorProcess::Options o;
            o.caller = !local;
            o.console_on_stdio = local;
            DoorProcess door(node.dir, o);
            EXPECT_EQ(door.wait_exit(10000), 0);
            EXPECT_FALSE(door.signalled());
            if (!local) {
                EXPECT_EQ(count(door.caller_bytes(), k_expired), 1u);
                EXPECT_EQ(count(door.caller_bytes(), k_farewell), 1u);
            }
        }
    }
}

// The same exit from drop files cut after every line, with CR-only line
// ends (one long line), and with a Ctrl-Z before line 21. Those that still
// hold the minutes reach the first question; the rest are out of time.
TEST(ExitRunsOnce, DropFilesCutAfterEveryLine) {
    e2e::DropFile drop;
    drop.page_length = 0;
    const std::vector<std::string> lines = drop_lines(drop);
    struct Run {
        std::string name;
        std::string text;
        bool has_minutes;
    };
    std::vector<Run> runs;
    for (size_t n = 0; n <= lines.size(); ++n) {
        runs.push_back({"cut after " + std::to_string(n), join(lines, n, "\r\n"), n >= 19});
        runs.push_back({"cr only, cut after " + std::to_string(n), join(lines, n, "\r"), false});
    }
    std::string ctrl_z = join(lines, 20, "\r\n") + "\x1a" + join(std::vector<std::string>(lines.begin() + 20, lines.end()), 32, "\r\n");
    runs.push_back({"ctrl-z before line 21", ctrl_z, true});

    // Remote doors pause two seconds on their farewell: run them in batches.
    constexpr size_t k_batch = 24;
    for (size_t first = 0; first < runs.size(); first += k_batch) {
        std::vector<std::unique_ptr<DoorProcess>> doors;
        size_t last = std::min(runs.size(), first + k_batch);
        for (size_t i = first; i < last; ++i) {
            Node node("cut_" + std::to_string(i), runs[i].text);
            doors.push_back(std::make_unique<DoorProcess>(node.dir, DoorProcess::Options{}));
        }
        for (size_t i = first; i < last; ++i) {
            SCOPED_TRACE(runs[i].name);
            DoorProcess& door = *doors[i - first];
            if (runs[i].has_minutes) {
                ASSERT_TRUE(door.wait_caller("instructions?", 10000)) << "a silent wait";
                door.hang_up_caller();
                EXPECT_EQ(door.wait_exit(10000), 157);
            } else {
                EXPECT_EQ(door.wait_exit(15000), 0);
                EXPECT_EQ(count(door.caller_bytes(), k_expired), 1u);
            }
            EXPECT_FALSE(door.signalled());
        }
    }
}

// ---- long folders ------------------------------------------------------------

// A 100-character ".../node12" was cut to ".../node1", and the door played
// with node 1's caller. Node 1's caller here has no time left.
TEST(LongFolder, ANodeFolderOfAHundredCharactersIsNotAnotherNodes) {
    std::string base = e2e::make_folder("long_folder");
    std::string padding(100 - base.size() - std::string("/node12").size() - 1, 'p');
    std::string node12 = base + "/" + padding + "/node12";
    std::string node1 = base + "/" + padding + "/node1";
    ASSERT_EQ(node12.size(), 100u);
    std::filesystem::create_directories(node12);
    std::filesystem::create_directories(node1);
    e2e::DropFile good, other;
    other.minutes = 0;
    e2e::write_file(node12 + "/DOOR.SYS", good.text());
    e2e::write_file(node1 + "/DOOR.SYS", other.text());
    e2e::write_file(base + "/ROAMNIK.CNF", e2e::config_text(node12));
    DoorProcess door(base, {});
    ASSERT_TRUE(door.wait_caller("instructions?", 10000)) << door.caller_bytes();
    EXPECT_EQ(door.caller_bytes().find(k_expired), std::string::npos);
    door.hang_up_caller();
    EXPECT_EQ(door.wait_exit(), 157);
}

TEST(LongFolder, AFolderLongerThanAnyPathIsRefusedWithItsLine) {
    std::string dir = e2e::make_folder("too_long_folder");
    e2e::write_file(dir + "/ROAMNIK.CNF", e2e::config_text("/" + std::string(5000, 'x')));
    DoorProcess::Options o;
    o.stderr_path = dir + "/stderr.txt";
    DoorProcess door(dir, o);
    EXPECT_EQ(door.wait_exit(), 1);
    std::string err = e2e::read_file(o.stderr_path);
    EXPECT_NE(err.find("ROAMNIK.CNF line 1"), std::string::npos) << err;
    EXPECT_NE(err.find("longer than 4095 characters"), std::string::npos) << err;
}

// ---- signals ---------------------------------------------------------------------

// A local call (COM0:, the door on the sysop's terminal) heard neither: a
// closed terminal left the door running raw until the four-minute limit.
TEST(Signals, TermHupAndAClosedTerminalEndALocalCallRestored) {
    const termios reference = fresh_pty_modes();
    for (int way : {SIGTERM, SIGHUP, 0}) {
        SCOPED_TRACE(way == 0 ? "terminal closed" : strsignal(way));
        e2e::DropFile drop;
        drop.com_port = "COM0:";
        Node node("local_signal_" + std::to_string(way), drop.text());
        DoorProcess::Options o;
        o.caller = false;
        o.console_on_stdio = true;
        DoorProcess door(node.dir, o);
        ASSERT_TRUE(door.wait_console("instructions?", 10000));
        if (way == 0) {
            door.close_console();
        } else {
            door.signal(way);
        }
        EXPECT_EQ(door.wait_exit(3000), 157);
        EXPECT_FALSE(door.signalled());
        if (way != 0) {
            termios after{};
            ASSERT_EQ(tcgetattr(door.console_fd(), &after), 0);
            expect_same_modes(after, reference);
        }
    }
}

// SIGUSR1, SIGALRM and SIGXFSZ killed the door and left a stdio pty raw.
TEST(Signals, StraySignalsNeitherEndTheDoorNorLeaveThePtyRaw) {
    e2e::DropFile drop;
    Node node("stray_signals", drop.text());
    DoorProcess::Options o;
    o.caller_on_pty = true;
    DoorProcess door(node.dir, o);
    const termios before = door.caller_modes_at_start();
    ASSERT_TRUE(door.wait_caller("= No : "));
    for (int s : {SIGUSR1, SIGUSR2, SIGALRM, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGRTMIN + 3}) {
        door.signal(s);
    }
    e2e::play_to_the_end(door);
    EXPECT_TRUE(door.wait_caller(k_farewell));
    EXPECT_EQ(door.wait_exit(), 0);
    EXPECT_FALSE(door.signalled());
    termios after{};
    ASSERT_EQ(tcgetattr(door.caller_fd(), &after), 0);
    expect_same_modes(after, before);
}

// A door that waits on the scoreboard's lock (another node holds it) is
// inside no call of its machine; SIGTERM still ends it within a second.
TEST(Signals, TermEndsADoorThatWaitsOnTheBoardsLock) {
    e2e::DropFile drop;
    Node node("stuck_on_lock", drop.text());
    std::string board = node.dir + "/ROAMNIK.DAT";
    e2e::write_file(board, std::string(450, '\0'));
    int held = open(board.c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    DoorProcess door(node.dir, {});
    ASSERT_TRUE(door.wait_caller("instructions?"));
    door.send_caller("n\r");
    ASSERT_TRUE(door.wait_caller("scoreboard? "));
    door.send_caller("y\r");
    // The door now waits on the lock (its echo still in its output batch).
    usleep(500'000);
    EXPECT_TRUE(door.running());
    door.signal(SIGTERM);
    EXPECT_EQ(door.wait_exit(3000), 157);
    EXPECT_FALSE(door.signalled());
    close(held);
}

// ---- files that are not files ---------------------------------------------------

// A FIFO span a core or blocked for good; /dev/zero never ended.
TEST(Files, AFifoOrADeviceInPlaceOfAFileIsRefusedWithItsReason) {
    struct Case {
        const char* name;
        const char* file;
        bool fifo;
    } cases[] = {{"configuration FIFO", "ROAMNIK.CNF", true},
                 {"configuration /dev/zero", "ROAMNIK.CNF", false},
                 {"drop file FIFO", "DOOR.SYS", true},
                 {"drop file /dev/zero", "DOOR.SYS", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        e2e::DropFile drop;
        Node node(std::string("not_a_file_") + (c.fifo ? "fifo_" : "zero_") + c.file, drop.text());
        std::string path = node.dir + "/" + c.file;
        std::filesystem::remove(path);
        if (c.fifo) {
            ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        } else {
            ASSERT_EQ(symlink("/dev/zero", path.c_str()), 0);
        }
        DoorProcess::Options o;
        o.stderr_path = node.err();
        DoorProcess door(node.dir, o);
        EXPECT_EQ(door.wait_exit(5000), 1);
        std::string err = e2e::read_file(node.err());
        EXPECT_EQ(count(err, "\n"), 1u) << err;
        EXPECT_NE(err.find("not a regular file"), std::string::npos) << err;
    }
}

TEST(Files, AFifoScoreboardIsNotWaitedOn) {
    e2e::DropFile drop;
    Node node("fifo_board", drop.text());
    ASSERT_EQ(mkfifo((node.dir + "/ROAMNIK.DAT").c_str(), 0600), 0);
    DoorProcess door(node.dir, {});
    ASSERT_TRUE(door.wait_caller("instructions?"));
    door.send_caller("n\r");
    ASSERT_TRUE(door.wait_caller("scoreboard? "));
    door.send_caller("y\r");
    EXPECT_TRUE(door.wait_caller("No Roamnik has made it to Times Square yet!"));
    EXPECT_TRUE(door.wait_caller(k_prompt));
    door.hang_up_caller();
    EXPECT_EQ(door.wait_exit(), 157);
}

// Under a file-size limit, writing the board killed the door with SIGXFSZ
// and left it cut: 0, 100 or 449 bytes, or a 200-byte board grown to 300.
TEST(Files, AFileSizeLimitNeverKillsTheDoorOrCutsTheBoard) {
    std::string valid(450, '\0');
    std::string record = std::string("01/01/26\0", 9) + "OLD CALLER" + std::string(22, '\0');
    record += std::string("\x01\x00\x00\x00", 4);
    valid.replace(0, 45, record);
    struct Case {
        const char* name;
        long limit;
        bool board_before;
        std::string before;
    } cases[] = {{"no board, limit 100", 100, false, ""},
                 {"no board, limit 449", 449, false, ""},
                 {"a short board, limit 300", 300, true, std::string(200, '\0')},
                 {"a whole board, limit 100", 100, true, valid}};
    std::vector<std::unique_ptr<DoorProcess>> doors;
    std::vector<std::string> dirs;
    for (const Case& c : cases) {
        e2e::DropFile drop;
        Node node(std::string("fsize_") + std::to_string(&c - cases), drop.text());
        if (c.board_before) e2e::write_file(node.dir + "/ROAMNIK.DAT", c.before);
        DoorProcess::Options o;
        o.file_size_limit = c.limit;
        o.stderr_path = node.err();
        dirs.push_back(node.dir);
        doors.push_back(std::make_unique<DoorProcess>(node.dir, o));
    }
    for (size_t i = 0; i < doors.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        e2e::play_to_the_end(*doors[i]);
        EXPECT_EQ(doors[i]->wait_exit(), 0);
        EXPECT_FALSE(doors[i]->signalled());
        std::string board = dirs[i] + "/ROAMNIK.DAT";
        if (c.board_before) {
            EXPECT_EQ(e2e::read_file(board), c.before) << "the old board, whole";
        } else {
            EXPECT_FALSE(std::filesystem::exists(board));
        }
        std::string err = e2e::read_file(dirs[i] + "/stderr.txt");
        EXPECT_NE(err.find("Roamnik: "), std::string::npos) << "the failed write is reported";
        // Nothing half-written is left beside the board either.
        for (const auto& entry : std::filesystem::directory_iterator(dirs[i]))
            EXPECT_EQ(entry.path().filename().string().rfind("ROAMNIK.DAT.", 0), std::string::npos) << entry.path();
    }
}

// ---- a sysop's terminal that goes away --------------------------------------------

// The door stayed in chat for good: the watchdogs off, Esc unable to come.
TEST(SysopTerminal, ClosedDuringChatEndsTheChatAsEscWould) {
    e2e::DropFile drop;
    Node node("console_gone_in_chat", drop.text());
    DoorProcess::Options o;
    o.console = true;
    o.console_is_controlling = false;
    DoorProcess door(node.dir, o);
    ASSERT_TRUE(door.wait_caller("instructions?"));
    door.send_caller("n\r");
    ASSERT_TRUE(door.wait_caller("scoreboard? "));
    door.send_caller("n\r");
    ASSERT_TRUE(door.wait_caller(k_prompt));
    size_t mark = door.caller_bytes().size();
    door.send_console(k_f10);
    ASSERT_TRUE(door.wait_caller("Hi, This Is Jane", 5000, mark));
    mark = door.caller_bytes().size();
    door.close_console();
    // Chat ends with Enter for the prompt, which shows the status again.
    EXPECT_TRUE(door.wait_caller(k_prompt, 5000, mark)) << door.caller_bytes().substr(mark);
    EXPECT_FALSE(door.exited());
    door.hang_up_caller();
    EXPECT_EQ(door.wait_exit(), 157);
}

// ---- unlimited time --------------------------------------------------------------

// 32768 to 65535 minutes (65535 for a sysop on some boards) became negative:
// "Your Time Has Expired!" at once.
TEST(Minutes, UnlimitedTimeIsTheMostTheDoorCounts) {
    for (int minutes : {32768, 65535}) {
        SCOPED_TRACE(minutes);
        e2e::DropFile drop;
        drop.minutes = minutes;
        Node node("minutes_" + std::to_string(minutes), drop.text());
        DoorProcess door(node.dir, {});
        ASSERT_TRUE(door.wait_caller("instructions?"));
        door.send_caller("n\r");
        ASSERT_TRUE(door.wait_caller("scoreboard? "));
        door.send_caller("n\r");
        ASSERT_TRUE(door.wait_caller("32767 mins"));
        EXPECT_EQ(door.caller_bytes().find(k_expired), std::string::npos);
        door.hang_up_caller();
        EXPECT_EQ(door.wait_exit(), 157);
    }
}

// ---- failures that said nothing ----------------------------------------------------

// With no sysop's console, a port that could not open ended with 1 and no
// text anywhere; settings that could never work left the caller in silence
// until the four-minute limit. Now each exit 1 says why, in one line naming
// the file, the line and the value.
TEST(Failures, EveryExitOneSaysWhyInOneLine) {
    struct Case {
        const char* name;
        std::string com_port;
        std::string config_lines;  // lines 2 to 8
        std::string line_setting;
        std::vector<std::string> expected;  // in the one line
    } cases[] = {
        // (A port past COM4 is driven as COM1 on any line but a serial device.)
        {"COM5 on a serial device", "COM5:", "Test BBS\r\n4\r\n3F8\r\nStandard\r\n0\r\n0\r\n0\r\n", "/dev/ttyS9",
         {"DOOR.SYS line 1", "\"COM5\"", "COM1 to COM4"}},
        {"COM3 on IRQ 9", "COM3:", "Test BBS\r\n9\r\n3E8\r\nStandard\r\n0\r\n0\r\n0\r\n", "fd:3",
         {"ROAMNIK.CNF line 3", "\"9\""}},
        {"COM3 on the interrupt controller", "COM3:", "Test BBS\r\n4\r\n20\r\nStandard\r\n0\r\n0\r\n0\r\n", "fd:3",
         {"ROAMNIK.CNF line 4", "\"20h\""}},
        {"multiport segment 0", "COM1:", "Test BBS\r\n4\r\n3F8\r\nDigiBoard\r\n0\r\n324\r\n1\r\n", "fd:3",
         {"ROAMNIK.CNF line 6", "\"0h\""}},
        {"multiport segment FFFF", "COM1:", "Test BBS\r\n4\r\n3F8\r\nDigiBoard\r\nFFFF\r\n324\r\n1\r\n", "fd:3",
         {"ROAMNIK.CNF line 6", "\"FFFFh\""}},
        {"multiport channel 9", "COM1:", "Test BBS\r\n4\r\n3F8\r\nDigiBoard\r\nD000\r\n324\r\n9\r\n", "fd:3",
         {"ROAMNIK.CNF line 8", "\"9\""}},
        {"a line that cannot be had", "COM1:", "Test BBS\r\n4\r\n3F8\r\nStandard\r\n0\r\n0\r\n0\r\n", "fd:77",
         {"ROAMNIK_LINE=fd:77"}},
        {"interface X", "COM1:", "Test BBS\r\n4\r\n3F8\r\nX\r\n0\r\n0\r\n0\r\n", "fd:3", {"ROAMNIK.CNF line 5", "\"X\""}},
    };
    std::vector<std::unique_ptr<DoorProcess>> doors;
    std::vector<std::string> errs;
    for (const Case& c : cases) {
        e2e::DropFile drop;
        drop.com_port = c.com_port;
        std::string dir = e2e::make_folder("failure_" + std::to_string(&c - cases));
        e2e::write_file(dir + "/ROAMNIK.CNF", dir + "\r\n" + c.config_lines);
        e2e::write_file(dir + "/DOOR.SYS", drop.text());
        DoorProcess::Options o;
        o.line = c.line_setting;
        o.stderr_path = dir + "/stderr.txt";
        errs.push_back(o.stderr_path);
        doors.push_back(std::make_unique<DoorProcess>(dir, o));
    }
    for (size_t i = 0; i < doors.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(doors[i]->wait_exit(10000), 1);
        std::string err = e2e::read_file(errs[i]);
        EXPECT_EQ(count(err, "\n"), 1u) << err;
        EXPECT_EQ(err.rfind("Roamnik: ", 0), 0u) << err;
        for (const std::string& part : cases[i].expected) EXPECT_NE(err.find(part), std::string::npos) << err;
    }
}

}  // namespace

namespace {

// Out of descriptors, the configuration could not be read ("Too many open
// files" on standard error), yet the log's end line and the last message
// blamed the port ("Cannot Open Communications Port!").
TEST(Failures, OutOfDescriptorsTheFirstReasonIsTheOneGiven) {
    // UBSan's checks of a virtual call read memory through a descriptor of
    // their own, and with none left report every such call as a fault.
    if (E2E_SANITIZED) GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own";
    for (rlim_t limit : {rlim_t(5), rlim_t(8)}) {
        SCOPED_TRACE("RLIMIT_NOFILE " + std::to_string(limit));
        e2e::DropFile drop;
        Node node("out_of_descriptors_" + std::to_string(limit), drop.text());
        DoorProcess::Options o;
        o.capture_stderr = true;
        o.before_exec = [limit] {
            // Only the door's own descriptors: 0 to 2 and the caller's 3.
            for (int fd = 4; fd < 64; ++fd) close(fd);
            rlimit r{limit, limit};
            setrlimit(RLIMIT_NOFILE, &r);
        };
        DoorProcess door(node.dir, o);
        EXPECT_EQ(door.wait_exit(), 1);
        std::string err = door.stderr_bytes();
        ASSERT_FALSE(err.empty());
        std::string last = err.substr(err.rfind('\n', err.size() - 2) + 1);
        EXPECT_NE(last.find("Too many open files"), std::string::npos) << err;
        EXPECT_EQ(err.find("Communications Port"), std::string::npos) << err;
        std::string log = e2e::read_file(node.dir + "/ROAMNIK.LOG");
        if (!log.empty()) {
            std::string reason = last.substr(std::string("Roamnik: ").size());
            reason.pop_back();
            EXPECT_NE(log.find("end error: " + reason + " exit 1"), std::string::npos) << log << err;
        }
    }
}

}  // namespace

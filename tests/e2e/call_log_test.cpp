// The call log beside the scoreboard: one start line and one end line a
// call, saying how the call ended, with the exit code and the scores; a
// regular file or nothing, never waited on, its lines always text.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "door_process.h"

namespace {

using e2e::DoorProcess;

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

const std::string k_stamp = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)";

struct Call {
    std::string name;
    std::function<void(e2e::DropFile&, std::string& config_lines)> setup;
    std::function<void(DoorProcess&)> play;
    int exit_code;
    std::string end;  // the end line's words after "end "
};

// Answers the two opening questions and quits the game.
void quick_quit(DoorProcess& door) {
    ASSERT_TRUE(door.wait_caller("instructions?"));
    door.send_caller("n\r");
    ASSERT_TRUE(door.wait_caller("scoreboard? "));
    door.send_caller("n\r");
    ASSERT_TRUE(door.wait_caller("What Do You Want To Do : "));
    door.send_caller("q\r");
    ASSERT_TRUE(door.wait_caller("play again"));
    door.send_caller("n\r");
    ASSERT_TRUE(door.wait_caller("scoreboard? ", 5000, door.caller_bytes().size() - 40));
    door.send_caller("n\r");
}

TEST(CallLog, EachCallLeavesAStartAndAnEndLineThatSayHowItEnded) {
    const std::string good_config = "Test BBS\r\n4\r\n3F8\r\nStandard\r\n0\r\n0\r\n0\r\n";
    std::vector<Call> calls = {
        {"quit", {}, quick_quit, 0, "quit exit 0"},
        {"time up", [](e2e::DropFile& d, std::string&) { d.minutes = 0; }, {}, 0, "time up exit 0"},
        {"hang-up",
         {},
         [](DoorProcess& door) {
             ASSERT_TRUE(door.wait_caller("instructions?"));
             door.hang_up_caller();
         },
         157, "carrier lost exit 157"},
        {"SIGTERM",
         {},
         [](DoorProcess& door) {
             ASSERT_TRUE(door.wait_caller("instructions?"));
             door.signal(SIGTERM);
         },
         157, "signal SIGTERM exit 157"},
        {"a game to its end", {}, [](DoorProcess& door) { e2e::play_to_the_end(door); }, 0, "(won|died) exit 0"},
        {"configuration error",
         [](e2e::DropFile&, std::string& config) { config = "Test BBS\r\n4\r\n3F8\r\nX\r\n0\r\n0\r\n0\r\n"; }, {}, 1,
         "error: ROAMNIK.CNF line 5: \"X\": .* exit 1"},
    };
    std::string dir = e2e::make_folder("call_log");
    for (const Call& call : calls) {
        SCOPED_TRACE(call.name);
        std::string node = dir + "/node";
        std::filesystem::create_directories(node);
        e2e::DropFile drop;
        std::string config = good_config;
        if (call.setup) call.setup(drop, config);
        e2e::write_file(node + "/DOOR.SYS", drop.text());
        e2e::write_file(dir + "/ROAMNIK.CNF", node + "\r\n" + config);
        std::string before = e2e::read_file(dir + "/ROAMNIK.LOG");
        DoorProcess door(dir, {});
        if (call.play) call.play(door);
        EXPECT_EQ(door.wait_exit(), call.exit_code);
        std::vector<std::string> lines = lines_of(e2e::read_file(dir + "/ROAMNIK.LOG").substr(before.size()));
        bool starts = call.exit_code != 1;
        ASSERT_EQ(lines.size(), starts ? 2u : 1u);
        if (starts) {
            EXPECT_TRUE(std::regex_match(lines[0], std::regex(k_stamp + " node 1 start \"JOHN Q PUBLIC\" from DOOR.SYS line fd:3")))
                << lines[0];
        }
        std::string end = lines.back();
        EXPECT_TRUE(std::regex_match(end, std::regex(k_stamp + " node (1|-) end " + call.end + "( scores [0-9, ]+)?")))
            << end;
    }
    EXPECT_EQ(e2e::read_file(dir + "/ROAMNIK.LOG").find("swordfish"), std::string::npos) << "the password";
}

// A BBS sends its door SIGHUP as the caller drops, then closes the line (a
// pty the door has as its controlling terminal, or the caller's socket): a
// carrier lost. A signal while the line stays up is someone's kill and is
// named. A hang-up in the farewell keeps the ending that had begun.
TEST(CallLog, AHangUpIsACarrierLostAndAKillIsNamed) {
    struct Hangup {
        const char* name;
        bool pty;
        int minutes;
        const char* wait_for;
        int sig;           // sent first, 0 for none
        bool close_line;   // then, a moment later, the line closed
        const char* end;
    } cases[] = {
        {"pty: SIGHUP, then the line closed", true, 60, "instructions?", SIGHUP, true, "carrier lost exit 157"},
        {"pty: the line closed (the kernel's SIGHUP)", true, 60, "instructions?", 0, true, "carrier lost exit 157"},
        {"pty: SIGHUP with the line up", true, 60, "instructions?", SIGHUP, false, "signal SIGHUP exit 157"},
        {"pty: SIGTERM with the line up", true, 60, "instructions?", SIGTERM, false, "signal SIGTERM exit 157"},
        {"socket: SIGHUP, then the line closed", false, 60, "instructions?", SIGHUP, true, "carrier lost exit 157"},
        {"pty: time up, SIGHUP and the line closed in the farewell", true, 0, "Returning to Test BBS.", SIGHUP,
         true, "time up, then carrier lost exit 157"},
        {"socket: time up, SIGTERM in the farewell", false, 0, "Returning to Test BBS.", SIGTERM, false,
         "time up, then signal SIGTERM exit 157"},
    };
    std::string dir = e2e::make_folder("call_log_hangup");
    std::string node = dir + "/node";
    std::filesystem::create_directories(node);
    e2e::write_file(dir + "/ROAMNIK.CNF", e2e::config_text(node));
    for (const Hangup& c : cases) {
        SCOPED_TRACE(c.name);
        e2e::DropFile drop;
        drop.minutes = c.minutes;
        e2e::write_file(node + "/DOOR.SYS", drop.text());
        std::string before = e2e::read_file(dir + "/ROAMNIK.LOG");
        DoorProcess::Options o;
        o.caller_on_pty = c.pty;
        DoorProcess door(dir, o);
        ASSERT_TRUE(door.wait_caller(c.wait_for));
        if (c.sig != 0) door.signal(c.sig);
        if (c.close_line) {
            if (c.sig != 0) door.wait_until([] { return false; }, 100);
            door.hang_up_caller();
        }
        EXPECT_EQ(door.wait_exit(), 157);
        std::vector<std::string> lines = lines_of(e2e::read_file(dir + "/ROAMNIK.LOG").substr(before.size()));
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_TRUE(std::regex_match(lines[1], std::regex(k_stamp + " node 1 end " + c.end))) << lines[1];
    }
}

TEST(CallLog, ALogThatCannotBeWrittenNeverStopsAGame) {
    e2e::DropFile drop;
    std::string dir = e2e::make_folder("log_unwritable");
    e2e::write_file(dir + "/ROAMNIK.CNF", e2e::config_text(dir));
    e2e::write_file(dir + "/DOOR.SYS", drop.text());
    for (const char* setting : {"/no/such/folder/ROAMNIK.LOG", "none"}) {
        SCOPED_TRACE(setting);
        DoorProcess::Options o;
        o.env = {std::string("ROAMNIK_LOG=") + setting};
        o.stderr_path = dir + "/stderr.txt";
        DoorProcess door(dir, o);
        e2e::play_to_the_end(door);
        EXPECT_EQ(door.wait_exit(), 0);
        std::string err = e2e::read_file(o.stderr_path);
        bool none = std::string(setting) == "none";
        EXPECT_EQ(err.find("cannot write the call log") != std::string::npos, !none) << err;
        EXPECT_LE(std::count(err.begin(), err.end(), '\n'), none ? 0 : 1) << "said once";
        EXPECT_FALSE(std::filesystem::exists(dir + "/ROAMNIK.LOG"));
    }
}

}  // namespace

namespace {

size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// A FIFO with no reader held the door in open() before its banner, and for
// good on the exit path of a missing DOOR.SYS; a FIFO whose pipe was full
// held it in write(). /dev/full failed every write without a word. Each is
// now refused in one line and the call goes on without a log.
TEST(CallLog, OnlyARegularFileIsALogAndNothingWaitsOnIt) {
    struct Case {
        const char* name;
        std::string log;       // relative to the folder, or a device
        bool fifo;             // make a FIFO there
        bool fill;             // hold it open with its pipe full
        bool drop_file;        // DOOR.SYS is there
        std::string kind;      // what the message calls it
    } cases[] = {
        {"a FIFO with no reader", "ROAMNIK.LOG", true, false, true, "a FIFO"},
        {"a FIFO with no reader and no DOOR.SYS", "ROAMNIK.LOG", true, false, false, "a FIFO"},
        {"a FIFO whose pipe is full", "full.fifo", true, true, true, "a FIFO"},
        {"/dev/full", "/dev/full", false, false, true, "a character device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string dir = e2e::make_folder("log_not_a_file");
        e2e::write_file(dir + "/ROAMNIK.CNF", e2e::config_text(dir));
        if (c.drop_file) e2e::write_file(dir + "/DOOR.SYS", e2e::DropFile{}.text());
        std::string path = c.log[0] == '/' ? c.log : dir + "/" + c.log;
        int held = -1;
        size_t filled = 0;
        if (c.fifo) {
            ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        }
        if (c.fill) {
            held = open(path.c_str(), O_RDWR | O_NONBLOCK);
            ASSERT_GE(held, 0);
            std::string block(4096, 'x');
            for (ssize_t n; (n = write(held, block.data(), block.size())) > 0;) filled += size_t(n);
        }
        DoorProcess::Options o;
        if (c.log != "ROAMNIK.LOG") o.env = {"ROAMNIK_LOG=" + path};
        o.capture_stderr = true;
        DoorProcess door(dir, o);
        if (c.drop_file) quick_quit(door);
        EXPECT_EQ(door.wait_exit(), c.drop_file ? 0 : 1);
        const std::string& err = door.stderr_bytes();
        EXPECT_EQ(count_of(err, "cannot write the call log"), 1u) << err;
        EXPECT_NE(err.find("it is " + c.kind + ", not a regular file"), std::string::npos) << err;
        EXPECT_EQ(count_of(err, "\n"), c.drop_file ? 1u : 2u) << err;
        if (held >= 0) {
            // Only the filler is in the pipe: the door wrote nothing there.
            std::string back(filled + 1, '\0');
            EXPECT_EQ(read(held, back.data(), back.size()), ssize_t(filled));
            close(held);
        }
    }
}

// A log the file-size limit keeps from growing failed every write in silence.
TEST(CallLog, AWriteThatFailsIsReportedOnce) {
    std::string dir = e2e::make_folder("log_write_fails");
    e2e::write_file(dir + "/ROAMNIK.CNF", e2e::config_text(dir));
    e2e::write_file(dir + "/DOOR.SYS", e2e::DropFile{}.text());
    const std::string before(4096, '#');
    e2e::write_file(dir + "/ROAMNIK.LOG", before);
    DoorProcess::Options o;
    o.file_size_limit = long(before.size());
    o.capture_stderr = true;
    DoorProcess door(dir, o);
    quick_quit(door);
    EXPECT_EQ(door.wait_exit(), 0);
    const std::string& err = door.stderr_bytes();
    EXPECT_EQ(count_of(err, "\n"), 1u) << err;
    EXPECT_NE(err.find("cannot write the call log ROAMNIK.LOG: File too large; the door plays on without it"),
              std::string::npos)
        << err;
    EXPECT_EQ(e2e::read_file(dir + "/ROAMNIK.LOG"), before);
}

// Configuration line 1 with ESC and BEL reached the log and the sysop's
// terminal raw; a line feed in the configuration's path split the end line,
// so that a forged end line of another node landed in the log.
TEST(CallLog, TextsFromOutsideStayOneLineOfText) {
    struct Case {
        const char* name;
        std::string line_1;  // appended to the folder
        std::vector<std::string> args;
    } cases[] = {
        {"ESC and BEL on configuration line 1", "/\x1b[2J\x07nowhere", {}},
        {"a line feed in the configuration's path", "",
         {"nowhere\n2026-12-24 00:00:00 node 9 end quit exit 0 scores 999999"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string dir = e2e::make_folder("log_forged");
        e2e::write_file(dir + "/ROAMNIK.CNF", e2e::config_text(dir + c.line_1));
        e2e::write_file(dir + "/DOOR.SYS", e2e::DropFile{}.text());
        DoorProcess::Options o;
        o.args = c.args;
        o.capture_stderr = true;
        DoorProcess door(dir, o);
        EXPECT_EQ(door.wait_exit(), 1);
        const std::string log = e2e::read_file(dir + "/ROAMNIK.LOG");
        for (const std::string* text : {&log, &door.stderr_bytes()}) {
            SCOPED_TRACE(*text);
            ASSERT_EQ(count_of(*text, "\n"), 1u) << "one event, one line";
            ASSERT_EQ(text->back(), '\n');
            EXPECT_TRUE(std::none_of(text->begin(), text->end() - 1,
                                     [](char ch) { return (unsigned char)ch < 0x20 || ch == 0x7F; }));
            EXPECT_NE(text->find(c.args.empty() ? "\\x1b[2J\\x07nowhere" : "nowhere\\x0a2026"), std::string::npos);
        }
        EXPECT_TRUE(std::regex_match(log, std::regex(k_stamp + " node - end error: .* exit 1\n"))) << log;
    }
}

}  // namespace

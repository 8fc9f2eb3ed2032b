// The call log beside the scoreboard: one start line and one end line a
// call, saying how the call ended, with the exit code and the scores.
#include <gtest/gtest.h>
#include <signal.h>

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

TEST(CallLog, EachCallLeavesAStartAndAnEndLineThatSayHowItEnded) {
    const std::string good_config = "Test BBS\r\n4\r\n3F8\r\nStandard\r\n0\r\n0\r\n0\r\n";
    std::vector<Call> calls = {
        {"quit", {},
         [](DoorProcess& door) {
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
         },
         0, "quit exit 0"},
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
            EXPECT_TRUE(std::regex_match(lines[0], std::regex(k_stamp + " node 1 start \"JOHN Q PUBLIC\" line fd:3")))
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

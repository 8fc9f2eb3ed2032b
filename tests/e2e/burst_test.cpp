// A caller who pastes a long block: 64 KB in one write to the line, far more
// than the door's receive buffers hold. Every key must reach the game, in
// the order sent, on each interface: the door stops taking bytes from the
// line while its buffer is full, and they wait in the socket meanwhile.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <string>
#include <vector>

#include "door_process.h"

namespace {

using e2e::DoorProcess;

constexpr size_t k_burst_bytes = 64 * 1024;
const char* const k_prompt = "What Do You Want To Do : ";

struct Interface {
    const char* name;
    const char* line_5;
    const char* lines_6_to_8;
};

void PrintTo(const Interface& i, std::ostream* os) { *os << i.name; }

// Keys that are no command: the game echoes each, and for the last one of
// a line says "<key> is not a valid command" and shows the status again.
// Lower case would be taken as upper case, so only these.
const std::string k_not_commands = "ACEFGIJLMNOTUVWXYZ0123456789#%&+=?@";

struct Command {
    std::string keys;  // what the caller types, Enter included
    std::string echo;  // what the door echoes before the Enter
    char last;         // the key that stays in the field
};

// Commands of varied length that together fill exactly k_burst_bytes: each
// types keys and rubs all but the last out again with Backspace, so that
// every byte sent has its own trace in the echo. Every other one ends in
// CR LF, as a pasted block from a plain client would.
std::vector<Command> burst_commands() {
    std::vector<Command> commands;
    size_t total = 0;
    uint32_t seed = 12345;
    auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7FFF;
    };
    while (total < k_burst_bytes) {
        size_t left = k_burst_bytes - total;
        std::string enter = commands.size() % 2 == 0 ? "\r" : "\r\n";
        // Two bytes a rubbed-out key, then the last key and the Enter.
        size_t rubbed = next() % 40;
        if (2 * rubbed + 1 + enter.size() + 4 > left) {
            // The last one fills the burst up exactly.
            enter = (left - 2) % 2 == 0 ? "\r" : "\r\n";
            rubbed = (left - 1 - enter.size()) / 2;
        }
        Command c;
        for (size_t i = 0; i < rubbed; ++i) {
            char k = k_not_commands[next() % k_not_commands.size()];
            c.keys += k;
            c.keys += '\b';
            c.echo += k;
            c.echo += "\b \b";
        }
        c.last = k_not_commands[next() % k_not_commands.size()];
        c.keys += c.last;
        c.keys += enter;
        c.echo += c.last;
        total += c.keys.size();
        commands.push_back(c);
    }
    return commands;
}

size_t count_answers(const std::string& bytes, size_t from) {
    size_t n = 0;
    for (size_t at = bytes.find(" is not a valid command", from); at != std::string::npos;
         at = bytes.find(" is not a valid command", at + 1))
        ++n;
    return n;
}

class Burst : public testing::TestWithParam<Interface> {};

TEST_P(Burst, SixtyFourKilobytesInOneWriteAllRunInOrder) {
    const Interface& in = GetParam();
    std::string dir = e2e::make_folder(std::string("burst_") + in.name);
    e2e::write_file(dir + "/ROAMNIK.CNF", e2e::config_text(dir, in.line_5, in.lines_6_to_8));
    e2e::write_file(dir + "/DOOR.SYS", e2e::DropFile{}.text());
    DoorProcess door(dir, {});
    ASSERT_TRUE(door.wait_caller("= No : "));
    door.send_caller("n\r");
    ASSERT_TRUE(door.wait_caller("scoreboard? "));
    size_t mark = door.caller_bytes().size();
    door.send_caller("n\r");
    ASSERT_TRUE(door.wait_caller(k_prompt, 5000, mark));
    ASSERT_TRUE(door.wait_caller_taken());

    std::vector<Command> commands = burst_commands();
    std::string burst;
    for (const Command& c : commands) burst += c.keys;
    ASSERT_EQ(burst.size(), k_burst_bytes);
    mark = door.caller_bytes().size();
    ASSERT_EQ(door.send_caller(burst), ssize_t(k_burst_bytes)) << "the whole burst in one write";

    // Each command's answer, one after another; the last is followed by
    // the prompt again. Only a door that goes on answering gets this far.
    const std::string last_answer = std::string(1, commands.back().last) + " is not a valid command";
    ASSERT_TRUE(door.wait_until(
        [&] {
            const std::string& s = door.caller_bytes();
            size_t at = s.rfind(last_answer);
            return count_answers(s, mark) >= commands.size() && at != std::string::npos &&
                   s.find(k_prompt, at) != std::string::npos;
        },
        90000))
        << count_answers(door.caller_bytes(), mark) << " of " << commands.size() << " commands answered";

    std::string seen = e2e::plain(door.caller_bytes().substr(mark));
    size_t at = 0;
    for (size_t i = 0; i < commands.size(); ++i) {
        const Command& c = commands[i];
        size_t echo = seen.find(c.echo, at);
        ASSERT_EQ(echo, at) << "command " << i << " of " << commands.size()
                            << ": its keys are echoed right after the prompt";
        at = echo + c.echo.size();
        std::string answer = std::string(1, c.last) + " is not a valid command";
        ASSERT_EQ(seen.compare(at, 4 + answer.size(), "\r\n\r\n" + answer), 0)
            << "command " << i << " runs with the key last typed: " << testing::PrintToString(seen.substr(at, 80));
        size_t prompt = seen.find(k_prompt, at);
        ASSERT_NE(prompt, std::string::npos) << "command " << i;
        at = prompt + std::string(k_prompt).size();
    }
    EXPECT_EQ(at, seen.size()) << "nothing more than the commands sent";

    // Still at the prompt and playing: quit the game and leave.
    door.send_caller("q\r");
    ASSERT_TRUE(door.wait_caller("= No : ", 10000, mark));
    door.send_caller("n\r");
    ASSERT_TRUE(door.wait_caller("scoreboard? ", 10000, mark));
    door.send_caller("n\r");
    EXPECT_EQ(door.wait_exit(), 0);
}

INSTANTIATE_TEST_SUITE_P(Interfaces, Burst,
                         testing::Values(Interface{"standard", "S", "0\r\n0\r\n0\r\n"},
                                         Interface{"digiboard", "D", "D000\r\n108\r\n3\r\n"},
                                         Interface{"int14", "I", "0\r\n0\r\n0\r\n"}),
                         [](const testing::TestParamInfo<Interface>& i) { return std::string(i.param.name); });

}  // namespace

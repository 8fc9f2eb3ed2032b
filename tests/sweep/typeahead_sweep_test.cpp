// A caller who types ahead: a seeded batch of commands in one write, the
// last of them Help with one more key behind it, on every interface and at
// page lengths 0, 1 and 24, with the sysop pressing status-line keys while
// the answers are printed in half the runs. Every command is answered once,
// in order; the key prompt after Help drops only what was typed before it,
// and nothing typed earlier ever runs again after it.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "sweep_support.h"

namespace sweep {
namespace {

const char* const k_prompt = "What Do You Want To Do : ";
const char* const k_press_key = "To Continue";
const char* const k_answer = " is not a valid command";
// Keys that are no command (lower case would be taken as upper case).
const std::string k_not_commands = "ACEFGIJLMNOTUVWXYZ0123456789";

struct Interface {
    const char* name;
    const char* line_5;
    const char* lines_6_to_8;
};

size_t count_of(const std::string& text, const std::string& what, size_t from = 0) {
    size_t n = 0;
    for (size_t at = text.find(what, from); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

struct TypeAheadRun {
    Interface in;
    int page_length;
    bool sysop_keys;
    uint64_t seed;
    int number;
};

// Empty when the run went as it should; otherwise what went wrong.
std::string play(const TypeAheadRun& r) {
    std::mt19937_64 rng(run_seed(r.seed, r.number));
    std::string dir = new_folder("t");
    write_bytes(dir + "/ROAMNIK.CNF", e2e::config_text(dir, r.in.line_5, r.in.lines_6_to_8));
    e2e::DropFile drop;
    drop.page_length = r.page_length;
    drop.graphics = r.number % 2 == 0 ? "GR" : "NG";
    write_bytes(dir + "/DOOR.SYS", drop.text());
    DoorProcess::Options o;
    o.console = r.sysop_keys;
    DoorProcess door(dir, o);
    if (!door.wait_caller("= No : ", 10000)) return "no first question";
    door.send_caller("n\r");
    if (!door.wait_caller("scoreboard? ", 10000)) return "no scoreboard question";
    size_t mark = door.caller_bytes().size();
    door.send_caller("n\r");
    if (!door.wait_caller(k_prompt, 10000, mark) || !door.wait_caller_taken()) return "no command prompt";

    // The batch: commands of one key each, then Help with a second Enter
    // behind it (CR LF, or CR twice).
    size_t commands = 3 + rng() % 38;
    std::string batch, keys;
    for (size_t i = 0; i < commands; ++i) {
        char k = k_not_commands[rng() % k_not_commands.size()];
        keys += k;
        batch += k;
        batch += rng() % 2 == 0 ? "\r" : "\r\n";
    }
    batch += rng() % 2 == 0 ? "H\r\n" : "H\r\r";
    mark = door.caller_bytes().size();
    door.send_caller(batch);
    if (r.sysop_keys) {
        for (int i = 0; i < 6; ++i) door.send_console(i % 2 == 0 ? "\x1b[F" : "\x1b[H");
    }
    if (!door.wait_caller(k_press_key, 20000, mark))
        return std::to_string(count_of(door.caller_bytes(), k_answer, mark)) + " of " + std::to_string(commands) +
               " commands answered, and no key prompt after Help";
    std::string seen = e2e::plain(door.caller_bytes().substr(mark));
    size_t at = 0;
    for (size_t i = 0; i < commands; ++i) {
        std::string answer = std::string(1, keys[i]) + k_answer;
        size_t found = seen.find(answer, at);
        if (found == std::string::npos)
            return "command " + std::to_string(i) + " of " + std::to_string(commands) + " (" + keys[i] +
                   ") not answered in order";
        at = found + answer.size();
    }
    if (count_of(seen, k_answer) != commands) return "more answers than commands";

    // Past the key prompt: the game waits for the next command, and nothing
    // typed before the prompt comes back.
    // Ctrl-K ends the key prompt, and changes nothing at a command prompt
    // (should a second Enter still on its way have ended the key prompt).
    size_t after_key = door.caller_bytes().size();
    door.send_caller("\x0b");
    if (!door.wait_caller(k_prompt, 10000, after_key)) return "no command prompt after the key prompt";
    door.send_caller("q\r");
    if (!door.wait_caller("= No : ", 10000, after_key)) return "no play-again question after q";
    const std::string& all = door.caller_bytes();
    if (count_of(all, k_answer, after_key) != 0 || count_of(all, k_press_key, after_key) != 0)
        return "input typed before the key prompt ran again: " + printable(e2e::plain(all.substr(after_key)));
    size_t end_mark = all.size();
    door.send_caller("n\r");
    if (!door.wait_caller("scoreboard? ", 10000, end_mark)) return "no last scoreboard question";
    door.send_caller("n\r");
    int code = door.wait_exit(10000);
    if (code != k_exit_normal) return "ended " + describe_exit(code);
    return leftover_problem(door);
}

TEST(TypeAheadSweep, EveryCommandIsAnsweredOnceOnEveryInterfaceAndPageLength) {
    const Interface interfaces[] = {
        {"Standard", "S", "0\r\n0\r\n0\r\n"},
        {"DigiBoard", "D", "D000\r\n108\r\n3\r\n"},
        {"INT14", "I", "0\r\n0\r\n0\r\n"},
    };
    uint64_t seed = sweep_seed();
    int number = 0;
    std::vector<std::string> failures;
    for (const Interface& in : interfaces) {
        for (int page_length : {0, 1, 24}) {
            for (bool sysop_keys : {false, true}) {
                TypeAheadRun r{in, page_length, sysop_keys, seed, number++};
                std::string problem = play(r);
                if (!problem.empty())
                    failures.push_back(std::string(in.name) + ", page length " + std::to_string(page_length) +
                                       (sysop_keys ? ", sysop keys" : "") + ", " + seed_note(seed, r.number) +
                                       ": " + problem);
            }
        }
    }
    for (const std::string& f : failures) ADD_FAILURE() << f;
}

}  // namespace
}  // namespace sweep

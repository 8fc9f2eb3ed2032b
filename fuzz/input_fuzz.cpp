// Line input on any key stream, into a field of the size the first byte
// gives (1 to 90), to an ANSI caller when its top bit is set. The edit never
// touches a byte outside its field, returns on the first Enter having taken
// exactly the keys up to it, and leaves what a line editor of the field's
// size would: the typed text as backspace left it, trimmed, NULs behind it,
// with the echo to match.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "door/door.h"
#include "support/door_doubles.h"
#include "fuzz_check.h"
#include "key_script.h"

namespace {

using support::rec;

constexpr size_t k_guard = 24;
constexpr char k_guard_byte = '\x5A';

support::BoundMachine& machine() {
    static support::BoundMachine* pc = new support::BoundMachine;
    return *pc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    machine();
    support::reset_remote();
    const bool ansi = (data[0] & 0x80) != 0;
    door_info.ansi = ansi ? 1 : 0;
    route_mode = ansi ? 1 : 2;
    const int16_t len = int16_t(1 + (data[0] & 0x7F) % 90);
    const size_t field = size_t(len - 1);

    std::vector<char> memory(k_guard + size_t(len) + k_guard, k_guard_byte);
    char* buffer = memory.data() + k_guard;
    door_clear_field(buffer, len);

    std::string typed, echo = ansi ? k_bright_white : "";
    size_t left = 0;  // keys after the first Enter
    bool entered = false;
    for (const fuzz::ScriptKey& k : fuzz::read_script(data + 1, size - 1, false)) {
        rec.keys.push_back(k.key);
        if (entered) {
            ++left;
        } else if (k.key == 13) {
            entered = true;
        } else if (k.key >= 32 && k.key <= 126 && typed.size() < field) {
            typed += char(k.key);
            echo += char(k.key);
        } else if (k.key == 8 && !typed.empty()) {
            typed.pop_back();
            echo += "\b \b";
        }
        // A status line change (-2) is the sysop's: the caller gets nothing.
    }
    rec.keys.push_back(13);
    if (entered) ++left;

    try {
        door_input(buffer);
    } catch (const support::ScriptExhausted&) {
        FUZZ_CHECK(false, "asked for a key after the Enter");
    }

    FUZZ_CHECK(rec.keys.size() == left, std::to_string(rec.keys.size()) + " keys left, not " + std::to_string(left));
    for (size_t i = 0; i < k_guard; ++i) {
        FUZZ_CHECK(memory[i] == k_guard_byte, "written before the field");
        FUZZ_CHECK(memory[k_guard + size_t(len) + i] == k_guard_byte, "written past the field");
    }
    const std::string result = typed.substr(0, typed.find_last_not_of(' ') + 1);  // npos + 1 is 0
    FUZZ_CHECK(std::string(buffer) == result, "field " + fuzz::shown(buffer) + ", typed " + fuzz::shown(result));
    for (size_t i = result.size(); i < size_t(len); ++i) FUZZ_CHECK(buffer[i] == '\0', "no NUL at " + std::to_string(i));
    FUZZ_CHECK(rec.caller == echo + "\r\n", "echo " + fuzz::shown(rec.caller) + "\n  wanted " + fuzz::shown(echo));
    return 0;
}

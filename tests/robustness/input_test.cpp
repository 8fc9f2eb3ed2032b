// Line input on seeded key streams (printable keys, backspaces, empty polls,
// status redraws, Esc, controls, extended and negative codes) that end in
// one Enter, for fields of every size, to a plain and to an ANSI caller.
// The edit never touches a byte outside its field, returns on that Enter
// having taken every key, and leaves what a line editor of the field's size
// would: the typed text as backspace left it, trimmed, with the echo to
// match.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "door/door.h"
#include "support/door_doubles.h"
#include "fuzz.h"

namespace {

using robustness::Fuzz;
using support::rec;

constexpr size_t k_guard = 24;
constexpr char k_guard_byte = '\x5A';

KeyCode some_key(Fuzz& f) {
    uint32_t kind = f.below(100);
    if (kind < 45) return KeyCode(f.between(' ', '~'));
    if (kind < 55) return ' ';
    if (kind < 70) return 8;
    if (kind < 75) return 0;
    if (kind < 80) return -2;
    if (kind < 85) return KeyCode(f.pick(std::string("\x1b\t\x7f\x18\x0b\n", 6)));
    if (kind < 92) return KeyCode(f.between(0x100, 0x7FFF));  // extended keys
    return KeyCode(int16_t(uint16_t(f.byte() | f.byte() << 8)));
}

TEST(InputRobustness, EditsStayInsideTheFieldAndEndOnTheEnter) {
    support::BoundMachine pc;
    for (uint32_t seed = 1; seed <= 400; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Fuzz f(seed);
        support::reset_remote();
        const bool ansi = f.chance(50);
        door_info.ansi = ansi ? 1 : 0;
        route_mode = ansi ? 1 : 2;
        const int16_t len = int16_t(f.between(1, 90));
        const size_t field = size_t(len - 1);

        std::vector<char> memory(k_guard + size_t(len) + k_guard, k_guard_byte);
        char* buffer = memory.data() + k_guard;
        door_clear_field(buffer, len);

        std::string typed, echo = ansi ? k_bright_white : "";
        for (int n = f.between(0, 200); n > 0; --n) {
            KeyCode key = some_key(f);
            if (key == 13) key = 'x';
            rec.keys.push_back(key);
            if (key >= 32 && key <= 126 && typed.size() < field) {
                typed += char(key);
                echo += char(key);
            } else if (key == 8 && !typed.empty()) {
                typed.pop_back();
                echo += "\b \b";
            }
            // A status line change (-2) is the sysop's: the caller gets nothing.
        }
        rec.keys.push_back(13);

        ASSERT_NO_THROW(door_input(buffer));

        EXPECT_TRUE(rec.keys.empty());
        for (size_t i = 0; i < k_guard; ++i) {
            ASSERT_EQ(memory[i], k_guard_byte) << "written before the field";
            ASSERT_EQ(memory[k_guard + size_t(len) + i], k_guard_byte) << "written past the field";
        }
        const std::string result = typed.substr(0, typed.find_last_not_of(' ') + 1);  // npos + 1 is 0
        EXPECT_EQ(std::string(buffer), result);
        for (size_t i = result.size(); i < size_t(len); ++i) EXPECT_EQ(buffer[i], '\0') << "at " << i;
        EXPECT_EQ(rec.caller, echo + "\r\n");
    }
}

}  // namespace

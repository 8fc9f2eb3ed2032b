// Key streams for the line-input and chat targets, written as text: each
// byte is the key of that code, except 0xFF, whose next two bytes give any
// 16-bit key code (low byte first: extended keys, -2 for a status redraw,
// negative codes), and, for chat, 0xFE, which hands the keyboard to the
// other side.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sysop/sysop.h"

namespace fuzz {

constexpr uint8_t k_script_wide = 0xFF;
constexpr uint8_t k_script_other_side = 0xFE;

struct ScriptKey {
    bool other_side;  // a side switch, not a key
    KeyCode key;
};

inline std::vector<ScriptKey> read_script(const uint8_t* data, size_t size, bool sides) {
    std::vector<ScriptKey> keys;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == k_script_wide) {
            const uint8_t low = i + 1 < size ? data[i + 1] : 0;
            const uint8_t high = i + 2 < size ? data[i + 2] : 0;
            keys.push_back({false, KeyCode(int16_t(uint16_t(low | high << 8)))});
            i += 2;
        } else if (sides && data[i] == k_script_other_side) {
            keys.push_back({true, 0});
        } else {
            keys.push_back({false, KeyCode(data[i])});
        }
    }
    return keys;
}

}  // namespace fuzz

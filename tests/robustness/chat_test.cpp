// Chat's line on seeded key streams from either side. After every key the
// line state stays in its ranges (chat_column 0..80, chat_word_len 0..90,
// the word ending inside its buffer). For streams of text keys (letters,
// spaces, backspace, Enter) the caller's screen, followed byte by byte,
// never reaches column 80, so the terminal never wraps on its own, and chat
// never counts fewer characters on the line than the screen shows.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "door/door.h"
#include "door_doubles.h"
#include "fuzz.h"
#include "sysop/sysop.h"

namespace {

using robustness::Fuzz;
using robustness::rec;

// As a chat starts.
void start_chat() {
    chat_active = 1;
    chat_wrap_column = 76;
    chat_column = 0;
    chat_word_len = 0;
    std::memset(chat_word, 0, sizeof chat_word);
}

KeyCode text_key(Fuzz& f) {
    uint32_t kind = f.below(100);
    if (kind < 60) return KeyCode(f.pick("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.,!?"));
    if (kind < 80) return ' ';
    if (kind < 92) return f.chance(50) ? 8 : 127;
    if (kind < 95) return 13;
    return KeyCode(f.pick("-'()"));
}

KeyCode any_key(Fuzz& f) {
    if (f.chance(60)) return text_key(f);
    if (f.chance(30)) return KeyCode(f.pick(std::string("\x1b\x0b\x18\t\n\x07\0", 7)));
    if (f.chance(30)) return f.chance(50) ? KeyCode(-2) : KeyCode(359);
    return KeyCode(int16_t(uint16_t(f.byte() | f.byte() << 8)));
}

void expect_state_in_range(const std::string& where) {
    ASSERT_GE(chat_column, 0) << where;
    ASSERT_LE(chat_column, 80) << where;
    ASSERT_GE(chat_word_len, 0) << where;
    ASSERT_LE(chat_word_len, 90) << where;
    ASSERT_LT(strnlen(chat_word, sizeof chat_word), sizeof chat_word) << where;
}

TEST(ChatRobustness, AnyKeysKeepTheLineStateInRange) {
    robustness::DoorMachine pc;
    for (uint32_t seed = 1; seed <= 200; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Fuzz f(seed);
        robustness::reset_door();
        start_chat();
        for (int i = 0; i < 1500; ++i) {
            const KeyCode key = any_key(f);
            chat_put_char(key);
            expect_state_in_range("key " + std::to_string(i) + " (" + std::to_string(key) + ")");
            if (::testing::Test::HasFatalFailure()) return;
        }
    }
}

TEST(ChatRobustness, TextNeverRunsOffTheCallersLine) {
    robustness::DoorMachine pc;
    for (uint32_t seed = 1000; seed < 1200; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Fuzz f(seed);
        robustness::reset_door();
        start_chat();
        int column = 0;  // where the caller's cursor stands
        size_t seen = 0;
        for (int i = 0; i < 1500; ++i) {
            const KeyCode key = text_key(f);
            chat_put_char(key);
            const std::string where = "key " + std::to_string(i) + " (" + std::to_string(key) + ")";
            expect_state_in_range(where);
            for (; seen < rec.caller.size(); ++seen) {
                const char c = rec.caller[seen];
                if (c == '\r') {
                    column = 0;
                } else if (c == '\b') {
                    column = column > 0 ? column - 1 : 0;
                } else if (c != '\n') {
                    ++column;
                    ASSERT_LT(column, 80) << where << ": the caller's terminal wraps by itself";
                }
            }
            ASSERT_LE(column, chat_column) << where;
        }
    }
}

}  // namespace

// Chat's line on seeded key streams from either side. After every key the
// line state stays in its ranges (chat_column 0..80, chat_word_len 0..90,
// the word ending inside its buffer). For streams of text keys (letters,
// spaces, backspace, Enter) the caller's screen, followed byte by byte,
// never reaches column 80, so the terminal never wraps on its own, and chat
// never counts fewer characters on the line than the screen shows.
#include <gtest/gtest.h>

#include <string>

#include "chat_checks.h"
#include "door/door.h"
#include "support/door_doubles.h"
#include "fuzz.h"
#include "sysop/sysop.h"

namespace {

using namespace robustness::chat;
using robustness::Fuzz;
using support::rec;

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

TEST(ChatRobustness, AnyKeysKeepTheLineStateInRange) {
    support::BoundMachine pc;
    for (uint32_t seed = 1; seed <= 200; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Fuzz f(seed);
        support::reset_remote();
        start_chat();
        for (size_t i = 0; i < 1500; ++i) {
            const KeyCode key = any_key(f);
            chat_put_char(key);
            check_state(key_name(i, key));
            if (::testing::Test::HasFailure()) return;
        }
    }
}

TEST(ChatRobustness, TextNeverRunsOffTheCallersLine) {
    support::BoundMachine pc;
    for (uint32_t seed = 1000; seed < 1200; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Fuzz f(seed);
        support::reset_remote();
        start_chat();
        CallerColumn caller;
        for (size_t i = 0; i < 1500; ++i) {
            const KeyCode key = text_key(f);
            chat_put_char(key);
            const auto where = key_name(i, key);
            check_state(where);
            caller.follow(rec.caller, where);
            EXPECT_LE(caller.column(), chat_column) << where();
            if (::testing::Test::HasFailure()) return;
        }
    }
}

}  // namespace

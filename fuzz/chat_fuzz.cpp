// Chat on any key stream, three ways. Every key through chat_put_char: the
// line state stays in its ranges after each (chat_column 0..80,
// chat_word_len 0..90, the word ending inside its buffer). The text keys of
// the stream (printable, space, backspace, delete, Enter) alone: the
// caller's screen, followed byte by byte, never reaches column 80, and chat
// counts the characters the line shows, or one more after a wrap. The
// whole of sysop_chat, the stream's keys coming from the sysop and the
// caller by turns (0xFE hands over): the chat ends at the first caller's
// Ctrl-X, caller's Esc that ends a burst, or sysop's Esc or Ctrl-X that no
// caller bytes follow, having taken no key after it; what it shows is the
// greeting and then what chat_put_char shows for the keys it passed on.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "chat_checks.h"
#include "door/door.h"
#include "support/door_doubles.h"
#include "fuzz_check.h"
#include "key_script.h"
#include "sysop/sysop.h"

namespace {

using namespace robustness::chat;
using support::rec;

constexpr KeyCode k_ctrl_k = 11, k_enter = 13, k_ctrl_x = 24, k_esc = 27;

support::BoundMachine& machine() {
    static support::BoundMachine* pc = new support::BoundMachine;
    return *pc;
}

void every_key(const std::vector<KeyCode>& keys) {
    support::reset_remote();
    start_chat();
    for (size_t i = 0; i < keys.size(); ++i) {
        chat_put_char(keys[i]);
        check_state(key_name(i, keys[i]));
    }
}

bool text_key(KeyCode k) { return (k >= 32 && k <= 126) || k == 8 || k == 127 || k == k_enter; }

void text_keys(const std::vector<KeyCode>& keys) {
    support::reset_remote();
    start_chat();
    CallerColumn caller;
    for (size_t i = 0; i < keys.size(); ++i) {
        if (!text_key(keys[i])) continue;
        chat_put_char(keys[i]);
        const auto where = key_name(i, keys[i]);
        check_state(where);
        caller.follow(rec.caller, where);
        // After a wrap chat counts one more than the new line shows, so the
        // next wrap comes a character early; never less, never more.
        const int column = caller.column();
        FUZZ_CHECK(column <= chat_column && chat_column <= column + 1,
                   where() + ": the screen shows " + std::to_string(column) + ", chat counts " + std::to_string(chat_column));
    }
}

// The chat's colours, taken out of both texts compared for an ANSI caller:
// they come at the start of each side's turn, which chat_put_char alone
// never sends.
std::string without_colours(std::string s) {
    for (const char* colour : {k_bright_green, k_bright_white, k_bright_yellow}) {
        const size_t n = std::strlen(colour);
        for (size_t at; (at = s.find(colour)) != std::string::npos;) s.erase(at, n);
    }
    return s;
}

void whole_chat(const std::vector<fuzz::ScriptKey>& script, bool local, bool ansi) {
    std::vector<support::Recorder::Arrival> arrivals;
    bool sysop = true;
    for (const fuzz::ScriptKey& k : script) {
        if (k.other_side) {
            sysop = !sysop || local;  // at the local console there is no caller
        } else {
            arrivals.push_back({sysop, sysop ? k.key : KeyCode(uint8_t(k.key))});
        }
    }
    arrivals.push_back({true, k_ctrl_x});

    // Where the chat must end, and what it passes on before.
    size_t end = 0;
    std::vector<KeyCode> shown;
    for (;; ++end) {
        const auto& a = arrivals[end];
        const bool turn_ends = end + 1 == arrivals.size() || arrivals[end + 1].sysop;
        if (a.sysop && (a.key == k_esc || a.key == k_ctrl_x) && turn_ends) break;
        if (!a.sysop && a.key == k_ctrl_x) break;
        if (!a.sysop && a.key == k_esc && turn_ends) {
            shown.push_back(a.key);
            break;
        }
        const bool swallowed = a.key == 0 || (a.sysop && (a.key == k_esc || a.key == k_ctrl_x || a.key == k_ctrl_k)) ||
                               (!a.sysop && a.key == k_ctrl_x);
        if (!swallowed) shown.push_back(a.key);
    }

    // What chat_put_char shows for those keys on its own.
    support::reset_remote();
    door_info.local_mode = local ? 1 : 0;
    door_info.ansi = ansi ? 1 : 0;
    route_mode = local ? 0 : ansi ? 1 : 2;
    start_chat();
    for (KeyCode k : shown) chat_put_char(k);
    const std::string alone = rec.screen;

    support::reset_remote();
    door_info.local_mode = local ? 1 : 0;
    door_info.ansi = ansi ? 1 : 0;
    route_mode = local ? 0 : ansi ? 1 : 2;
    std::snprintf(door_info.sysop_name, sizeof door_info.sysop_name, "%s", "Sam");
    rec.arrivals.assign(arrivals.begin(), arrivals.end());
    try {
        sysop_chat();
    } catch (const support::ScriptExhausted&) {
        FUZZ_CHECK(false, "chat asked for a key that was not there");
    }
    FUZZ_CHECK(chat_active == 0, "chat still marked active");
    FUZZ_CHECK(rec.arrivals.size() == arrivals.size() - end - 1,
               "chat ended with " + std::to_string(rec.arrivals.size()) + " keys left, not " +
                   std::to_string(arrivals.size() - end - 1));
    check_state([] { return std::string("after the chat"); });
    const std::string greeting = "\r\n\r\nHi, This Is Sam\r\n\r\n";
    if (!ansi) {
        FUZZ_CHECK(rec.screen == greeting + alone,
                   "shown " + fuzz::shown(rec.screen, 400) + "\n  wanted " + fuzz::shown(greeting + alone, 400));
        return;
    }
    // The colours can be told from what was typed only when nothing typed
    // holds an Esc.
    for (KeyCode k : shown) {
        if (uint8_t(k) == k_esc) return;
    }
    FUZZ_CHECK(without_colours(rec.screen) == greeting + without_colours(alone),
               "shown " + fuzz::shown(rec.screen, 400) + "\n  wanted " + fuzz::shown(greeting + alone, 400));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    machine();
    const std::vector<fuzz::ScriptKey> script = fuzz::read_script(data, size, true);
    std::vector<KeyCode> keys;
    for (const fuzz::ScriptKey& k : script) {
        if (!k.other_side) keys.push_back(k.key);
    }
    every_key(keys);
    text_keys(keys);
    fuzz::Choices choose(data, size);
    whole_chat(script, choose.chance(20), choose.chance(50));
    return 0;
}

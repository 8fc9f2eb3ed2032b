// The doubles declared in door_doubles.h; door_exit is in exit_double.cpp.
#include "support/door_doubles.h"

#include <cstdio>
#include <cstring>

#include "comm/com.h"
#include "console/local.h"
#include "door/door.h"

uint8_t desqview = 0;
int16_t line_count = 0;

namespace support {

Recorder rec;

namespace {

// Just enough of the local interpreter to say what it absorbs: ESC and the
// rest of its sequence, TAB and form feed.
enum class Escape { none, started, csi };
// Kept between local_putc calls, because a sequence arrives one byte a call; reset clears it so a
// sequence one test left unfinished can't swallow the next test's first bytes.
Escape escape = Escape::none;

}  // namespace

void reset(const std::filesystem::path& root) {
    door_config = DoorConfig{};
    door_info = DoorInfo{};
    door_info.bbs_color = 14;
    std::memset(work_buffer, 0, sizeof work_buffer);
    route_mode = 0;
    desqview = 0;
    line_count = 0;
    escape = Escape::none;
    rec = Recorder{};
    rec.root = root;
}

void reset_remote(const std::filesystem::path& root) {
    reset(root);
    set_caller(false, false);
}

void set_caller(bool local, bool ansi) {
    door_info.local_mode = local ? 1 : 0;
    door_info.ansi = ansi ? 1 : 0;
    // 0 is a local caller, whatever ansi says; 1 a remote one with ANSI, 2 a remote one without.
    // door_init works it out by the same rule.
    route_mode = local ? 0 : (ansi ? 1 : 2);
}

void type(const std::string& text) {
    // Through uint8_t first, so a character such as 0xE9 becomes key 0xE9 and not a negative code
    // where char is signed.
    for (char c : text) rec.keys.emplace_back(KeyCode(uint8_t(c)));
}

void press(KeyCode code, std::function<void()> on_take) { rec.keys.emplace_back(code, std::move(on_take)); }

std::string take_caller() {
    std::string s = std::move(rec.caller);
    rec.caller.clear();
    return s;
}

namespace {

// Looks at the front alone: a caller's key behind a sysop's stays unseen until the sysop's is
// taken. False for both sides when nothing is queued.
bool next_is(bool sysop) { return !rec.arrivals.empty() && rec.arrivals.front().sysop == sysop; }

KeyCode take_arrival() {
    KeyCode key = rec.arrivals.front().key;
    rec.arrivals.pop_front();
    return key;
}

}  // namespace

}  // namespace support

using support::rec;

// Returns 1 for a byte absorbed, 0 for one shown. ESC [ 1 ; 3 1 m A adds eight bytes to screen but
// only A to shown.
int local_putc(uint8_t c) {
    using support::Escape;
    using support::escape;
    rec.screen += char(c);
    if (escape == Escape::started) {
        escape = c == '[' ? Escape::csi : Escape::none;
        return 1;
    }
    if (escape == Escape::csi) {
        // Digits and semicolons lie below 0x40, so they keep the sequence open; the first byte
        // from 0x40 to 0x7E, such as m, ends it and is absorbed too.
        if (c >= 0x40 && c <= 0x7E) escape = Escape::none;
        return 1;
    }
    if (c == 0x1B) {
        escape = Escape::started;
        return 1;
    }
    if (c == '\t' || c == 0x0C) return 1;
    rec.shown += char(c);
    return 0;
}

void local_puts(const char* s) { rec.local_puts.emplace_back(s); }
void local_cursor_show() { ++rec.cursor_shows; }
int local_key_waiting() { return support::next_is(true) ? 1 : 0; }

void com_putc(uint8_t c) {
    rec.caller += char(c);
    rec.com_calls.push_back(std::string("putc:") + char(c));
}

void com_puts(const char* text) {
    rec.screen_at_puts.push_back(rec.screen.size());
    rec.caller += text;
    rec.com_calls.push_back(std::string("puts:") + text);
}

void com_purge_input() { ++rec.purges; }
int com_rx_empty() { return support::next_is(false) ? 0 : 1; }
int16_t com_getc() { return support::next_is(false) ? support::take_arrival() : 0; }
void com_check_carrier() { ++rec.carrier_checks; }
void door_delay(uint16_t ticks) { rec.delay_ticks += ticks; }

// With no sysop key in front and the script empty it throws, so a loop waiting for input ends the
// test instead of spinning.
KeyCode door_get_key() {
    if (support::next_is(true)) return support::take_arrival();
    if (rec.keys.empty()) throw support::ScriptExhausted{};
    support::Key key = std::move(rec.keys.front());
    // Off the queue before on_take runs, so the callback may queue more keys or reset the
    // recorder.
    rec.keys.pop_front();
    if (key.on_take) key.on_take();
    return key.code;
}

void door_check_inactivity() { ++rec.inactivity_checks; }
void door_check_time() {}
void door_more_check() { rec.more_checks.push_back(rec.caller.size()); }

pc::File* door_read_config(const char* path) {
    rec.config_paths.emplace_back(path);
    return nullptr;  // read through: nothing left open
}

int door_init() {
    ++rec.inits;
    route_mode = door_info.local_mode ? 0 : (door_info.ansi ? 1 : 2);
    return 0;
}

int door_resolve_path(const char* dos_path, char* out, int size) {
    std::string name(dos_path);
    for (char& c : name)
        if (c == '\\') c = '/';
    // With root /tmp/t, DATA\X.DAT becomes /tmp/t/DATA/X.DAT.
    std::string full = rec.root.empty() ? name : (rec.root / name).string();
    std::snprintf(out, size_t(size), "%s", full.c_str());
    return 0;
}

// The doubles declared in door_doubles.h, linked only into this folder's
// door tests.
#include "door_doubles.h"

#include <cstdio>
#include <cstring>

#include "comm/com.h"
#include "console/local.h"
#include "door/door.h"

// Output bytes append to the shared recorder rec, and key reads pop scripted entries from it.
// Sysop and caller keys share one arrivals queue, so a side sees its key only once that key
// reaches the front. The recorder, door records and escape state outlast a test, so reset_door has
// to run before the next one.
uint8_t desqview = 0;
int16_t line_count = 0;

namespace robustness {

DoorRecorder rec;

namespace {

// Just enough of the local interpreter to say what it absorbs: ESC and the
// rest of its sequence, TAB and form feed.
enum class Escape { none, started, csi };
Escape escape = Escape::none;

}  // namespace

void reset_door(const std::filesystem::path& root) {
    door_config = DoorConfig{};
    door_info = DoorInfo{};
    door_info.bbs_color = 14;
    std::memset(work_buffer, 0, sizeof work_buffer);
    door_info.local_mode = 0;
    door_info.ansi = 0;
    route_mode = 2;
    desqview = 0;
    line_count = 0;
    escape = Escape::none;
    rec = DoorRecorder{};
    rec.root = root;
}

}  // namespace robustness

using robustness::rec;

// A byte shown as a character: the screen records it as it is.
void local_put_glyph(uint8_t c) { rec.screen += char(c); }

int local_putc(uint8_t c) {
    using robustness::Escape;
    using robustness::escape;
    // Recorded before the absorption check, so the screen text keeps escape sequences too.
    rec.screen += char(c);
    if (escape == Escape::started) {
        escape = c == '[' ? Escape::csi : Escape::none;
        return 1;
    }
    // '[' itself lies in 0x40 to 0x7E, hence the separate started state. For ESC [ 3 1 m all five
    // bytes return 1, and m ends the sequence.
    if (escape == Escape::csi) {
        if (c >= 0x40 && c <= 0x7E) escape = Escape::none;
        return 1;
    }
    if (c == 0x1B) {
        escape = Escape::started;
        return 1;
    }
    return c == '\t' || c == 0x0C ? 1 : 0;
}

namespace {

bool next_is(bool sysop) { return !rec.arrivals.empty() && rec.arrivals.front().sysop == sysop; }

// Needs a non-empty queue; callers test next_is first.
KeyCode take_arrival() {
    KeyCode key = rec.arrivals.front().key;
    rec.arrivals.pop_front();
    return key;
}

}  // namespace

void local_puts(const char*) {}
void local_cursor_show() {}
int local_key_waiting() { return next_is(true) ? 1 : 0; }

void com_putc(uint8_t c) { rec.caller += char(c); }
void com_puts(const char* text) { rec.caller += text; }
void com_purge_input() {}
int com_rx_empty() { return next_is(false) ? 0 : 1; }
int16_t com_getc() { return next_is(false) ? take_arrival() : 0; }
void com_check_carrier() {}
void door_delay(uint16_t) {}

KeyCode door_get_key() {
    if (next_is(true)) return take_arrival();
    // Throwing breaks a wait for input that no script entry would end, even while a caller's key
    // heads arrivals.
    if (rec.keys.empty()) throw robustness::ScriptExhausted{};
    KeyCode key = rec.keys.front();
    rec.keys.pop_front();
    return key;
}

void door_check_inactivity() {}
void door_check_time() {}
void door_more_check() {}

int door_resolve_path(const char* dos_path, char* out, int size) {
    std::string name(dos_path);
    for (char& c : name) {
        if (c == '\\') c = '/';
    }
    // With root /tmp/t, A\B becomes /tmp/t/A/B.
    std::string full = rec.root.empty() ? name : (rec.root / name).string();
    std::snprintf(out, size_t(size), "%s", full.c_str());
    return 0;
}

// The doubles declared in doubles.h, linked only into this folder's and the
// game's tests.
#include "door/doubles.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "comm/com.h"
#include "console/local.h"
#include "door/door.h"
#include "pc/pc.h"

uint8_t desqview = 0;

namespace door_test {

Recorder rec;

namespace {

// Just enough of the local interpreter to say what it absorbs: ESC and the
// rest of its sequence, TAB and form feed.
enum class Escape { none, started, csi };
// This state lasts from one local_putc call to the next, so a sequence may arrive byte by byte.
// reset() clears it, otherwise a sequence left unfinished by one test would swallow the first
// characters of the next.
Escape escape = Escape::none;

}  // namespace

void reset(const std::filesystem::path& root) {
    door_config = DoorConfig{};
    door_info = DoorInfo{};
    door_info.bbs_color = 14;
    std::memset(work_buffer, 0, sizeof work_buffer);
    route_mode = 0;
    desqview = 0;
    escape = Escape::none;
    rec = Recorder{};
    rec.root = root;
}

// Call this after reset(), which puts door_info and route_mode back. Local wins over ANSI: (true,
// true) gives route 0, with door_info.ansi still 1.
void set_caller(bool local, bool ansi) {
    door_info.local_mode = local ? 1 : 0;
    door_info.ansi = ansi ? 1 : 0;
    route_mode = local ? 0 : (ansi ? 1 : 2);
}

void type(const std::string& text) {
    // Going through uint8_t keeps a character above 0x7F from becoming a negative code: byte 0xE9
    // queues 233, not -23.
    for (char c : text) rec.keys.push_back({KeyCode(uint8_t(c)), {}});
}

void press(KeyCode code, std::function<void()> on_take) { rec.keys.push_back({code, std::move(on_take)}); }

std::string take_caller() {
    // A moved-from string has unspecified contents, hence the explicit clear.
    std::string s = std::move(rec.caller);
    rec.caller.clear();
    return s;
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "roamnik_door_XXXXXX").string();
    // mkdtemp writes the chosen name over the X's, so it needs the string's own writable buffer.
    char* made = mkdtemp(pattern.data());
    if (made == nullptr) std::abort();
    path_ = made;
}

TempDir::~TempDir() {
    // With an error code, remove_all reports a failed removal there instead of throwing out of the
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void TempDir::write(const std::string& name, const std::string& bytes) const {
    std::ofstream(path_ / name, std::ios::binary) << bytes;
}

std::string TempDir::read(const std::string& name) const {
    std::ifstream in(path_ / name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace door_test

using door_test::rec;


// A byte shown as a character: the screen records it as it is.
void local_put_glyph(uint8_t c) { rec.screen += char(c); }

// Returns 1 for a byte it absorbs and 0 for one it shows. For ESC [ 3 1 m X the first five bytes
// return 1 and only X returns 0 and reaches rec.shown, while rec.screen gets all six.
int local_putc(uint8_t c) {
    using door_test::Escape;
    using door_test::escape;
    rec.screen += char(c);
    if (escape == Escape::started) {
        escape = c == '[' ? Escape::csi : Escape::none;
        return 1;
    }
    if (escape == Escape::csi) {
        // The '[' itself lies in this range, but the started state has already consumed it, so it
        // cannot end the sequence.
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
void com_check_carrier() { ++rec.carrier_checks; }
void door_delay(uint16_t ticks) { rec.delay_ticks += ticks; }
// The scripted keys come one a poll, as if each arrived just then: none is
// ever waiting behind an empty poll.
int com_rx_empty() { return 1; }
int local_key_waiting() { return 0; }

KeyCode door_get_key() {
    if (rec.keys.empty()) throw door_test::ScriptExhausted{};
    // The key leaves the queue before its callback runs, so the callback can queue more keys or
    // inspect what remains.
    door_test::Key key = std::move(rec.keys.front());
    rec.keys.pop_front();
    if (key.on_take) key.on_take();
    return key.code;
}

void door_check_inactivity() { ++rec.inactivity_checks; }
void door_check_time() {}
void door_more_check() { rec.more_checks.push_back(rec.caller.size()); }

std::FILE* door_read_config(const char* path) {
    rec.config_paths.emplace_back(path);
    return std::tmpfile();
}

int door_init() {
    ++rec.inits;
    route_mode = door_info.local_mode ? 0 : (door_info.ansi ? 1 : 2);
    return 0;
}

uint8_t door_exiting = 0;
void door_exit(int16_t code) { pc::dos_exit(code); }

int door_resolve_path(const char* dos_path, char* out, int size) {
    std::string name(dos_path);
    for (char& c : name)
        if (c == '\\') c = '/';
    // "GAME\ROAMNIK.DAT" becomes GAME/ROAMNIK.DAT under the root; with an empty root the name
    // stays relative to the current folder.
    std::string full = rec.root.empty() ? name : (rec.root / name).string();
    std::snprintf(out, size_t(size), "%s", full.c_str());
    return 0;
}

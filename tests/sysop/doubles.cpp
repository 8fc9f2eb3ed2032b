// Doubles of the door output, local console, caller's line and the DOS
// calls that take a pointer, for the sysop console's tests.
#include "doubles.h"

#include <cstring>

#include "comm/com.h"
#include "console/local.h"
#include "door/door.h"
#include "pc/pc.h"
#include "sysop/sysop.h"

// Stands in for the parts of the door that the sysop code calls, and defines the globals they
// share. Output calls append to doubles.screen and mostly log themselves in doubles.calls; input
// calls take from the caller and keyboard queues that a test fills. door_idle moves a test's
// script on by one entry, and door_exit and an exhausted script leave by exception, so code that
// would wait or end the program returns to the test.
DoorConfig door_config{};
DoorInfo door_info{};
char work_buffer[k_work_buffer_size];
LocalConsole local_console{};
uint8_t desqview = 0;

namespace sysop_test {

Doubles doubles;

// Needs a bound machine, since it reads the running time. The start time is set after door_info is
// cleared, so the time check begins with no minutes gone by.
void reset() {
    doubles = Doubles{};
    door_config = DoorConfig{};
    door_info = DoorInfo{};
    door_info.bbs_color = 14;
    door_info.minutes_allowed = 60;
    door_info.start_time = pc::running_time();
    std::strcpy(door_info.sysop_name, "Max");
    local_console = LocalConsole{};
    chat_active = 0;
    clock_shown = 0;
    status_drawing = 0;
    line_count = 0;
    nonstop = 0;
}

void caller_types(const std::string& bytes) { doubles.caller.insert(doubles.caller.end(), bytes.begin(), bytes.end()); }
void sysop_presses(uint16_t keystroke) { doubles.keyboard.push_back(keystroke); }
void sysop_types(const std::string& text) {
    // The cast keeps characters above 127 from being sign-extended into the scan code byte. Typed
    // text therefore has scan code 0.
    for (char c : text) sysop_presses(uint8_t(c));
}

}  // namespace sysop_test

using sysop_test::doubles;

// ---- door output ----------------------------------------------------------

void door_print(const char* text) { doubles.screen += text; }

void door_putc(uint8_t c) {
    doubles.screen += char(c);
    // Only the line feed counts towards the page, so CR LF is one line.
    if (c == '\n') door_more_check();
}

void door_color(const char* sequence) {
    doubles.calls.push_back(std::string("color:") + sequence);
    // The call is logged either way, but the bytes reach the screen only with ANSI on.
    if (door_info.ansi != 0) doubles.screen += sequence;
}

void door_newline(uint8_t n) {
    doubles.calls.push_back("newline:" + std::to_string(n));
    for (unsigned i = 0; i < n; ++i) {
        doubles.screen += "\r\n";
        door_more_check();
    }
}

void door_message(const char* text, uint8_t bell, uint8_t newline) {
    doubles.calls.push_back(std::string("message:") + text + (bell ? "|bell" : "") + (newline ? "|nl" : ""));
    doubles.screen += text;
    if (newline == 1) {
        doubles.screen += "\r\n";
        door_more_check();
    }
    // The bell follows the line break, and local mode has none.
    if (bell == 1 && door_info.local_mode == 0) doubles.screen += '\a';
}

void door_put_shown(uint8_t c) {
    doubles.screen += char(c);
    doubles.calls.push_back("shown:" + std::to_string(c));
}

void door_erase(int16_t n) {
    for (int16_t i = 0; i < n; ++i) doubles.screen += "\b \b";
}

uint8_t door_exiting = 0;
void door_exit(int16_t code) {
    doubles.calls.push_back("exit:" + std::to_string(code));
    // Throwing keeps the promise that door_exit does not return.
    throw sysop_test::DoorExit{code};
}

void door_idle() {
    ++doubles.idle_calls;
    if (doubles.arrivals.empty()) throw sysop_test::Stuck{};
    // The entry is taken off the queue before it runs, so it may queue more input or throw without
    // being delivered twice.
    auto next = std::move(doubles.arrivals.front());
    doubles.arrivals.pop_front();
    next();
}

// The time check as the watchdog does it: nothing during chat; minutes left
// from the drop file, the adjustment and the whole minutes gone by.
void door_check_time() {
    ++doubles.check_time_calls;
    doubles.calls.push_back("check_time");
    if (chat_active) return;
    // Integer division drops the unfinished minute: 220 seconds count as 3.
    int32_t elapsed = (pc::running_time() - door_info.start_time) / 60;
    door_info.minutes_left = int16_t(door_info.minutes_allowed + door_info.time_adjust - elapsed);
    if (door_info.minutes_left <= 0) {
        door_print("\r\n\r\nYour Time Has Expired!\r\n");
        door_exit(0);
    }
}

// ---- local console ------------------------------------------------------------

void local_puts(const char* s) { doubles.local_puts.push_back({s, local_attribute, status_drawing}); }
void local_cursor_hide() { doubles.calls.push_back("cursor_hide"); }
void local_cursor_show() { doubles.calls.push_back("cursor_show"); }

int local_key_waiting() { return doubles.keyboard.empty() ? 0 : doubles.keyboard.front(); }

int local_read_key() {
    if (doubles.keyboard.empty()) return 0;
    uint16_t k = doubles.keyboard.front();
    doubles.keyboard.pop_front();
    // Runs after the key has left the queue, so input it adds comes behind that key.
    if (doubles.on_local_read) doubles.on_local_read();
    // Keys without a character return 256 plus the scan code: Ctrl-F10, 0x6700, gives 0x167 = 359.
    return (k & 0xFF) != 0 ? (k & 0xFF) : 0x100 + (k >> 8);
}

// ---- caller's line ---------------------------------------------------------------

int com_rx_empty() {
    ++doubles.rx_polls;
    // Undelivered bytes make the line look ready, though com_getc then returns -1 for each of them
    // before any real byte.
    return doubles.caller.empty() && doubles.undelivered == 0 ? 1 : 0;
}

int16_t com_getc() {
    if (doubles.undelivered > 0) {
        --doubles.undelivered;
        return -1;
    }
    if (doubles.caller.empty()) return -1;
    uint8_t b = doubles.caller.front();
    doubles.caller.pop_front();
    return b;
}

void com_check_carrier() {
    if (!doubles.carrier) door_exit(-99);
}

int com_peek() {
    // A waiting PC key comes before the caller's bytes. A function key has a low byte of 0, which
    // reads the same as nothing waiting.
    if (!doubles.keyboard.empty()) return doubles.keyboard.front() & 0xFF;
    return doubles.caller.empty() ? 0 : doubles.caller.front();
}

// ---- DOS calls with a far pointer ---------------------------------------------------

namespace pc {

void dos_print_string(const char* text) { doubles.dos_strings.push_back(text); }

int dos_get_current_directory(char* out, int size) {
    // The size must cover the closing zero: "BBS\DOORS" has 9 characters and needs 10. On failure
    // the buffer is left untouched.
    if (doubles.directory_fails || int(doubles.directory.size()) + 1 > size) return 15;
    std::memcpy(out, doubles.directory.c_str(), doubles.directory.size() + 1);
    return 0;
}

int dos_change_directory(const char* path) {
    // Only recorded; the directory reported above stays the same.
    doubles.changed_to.push_back(path);
    return 0;
}

}  // namespace pc

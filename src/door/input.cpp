// Line input and key prompts. Both wait by polling the one key source; an
// empty poll runs the inactivity watchdog and gives the time slice back to
// the multitasker, so a waiting door costs nothing.
#include <cstring>

#include "comm/com.h"
#include "console/local.h"
#include "door/door.h"
#include "pc/pc.h"
#include "sysop/sysop.h"

namespace {

constexpr KeyCode k_key_none = 0;
constexpr KeyCode k_key_undelivered = -1;     // a caller's byte the line could not deliver
constexpr KeyCode k_key_status_redrawn = -2;  // the sysop changed the status line
constexpr KeyCode k_key_backspace = 8;
constexpr KeyCode k_key_enter = 13;
constexpr KeyCode k_key_ctrl_k = 11;  // the caller's stop keys
constexpr KeyCode k_key_ctrl_x = 24;
constexpr KeyCode k_first_printable = 32;
constexpr KeyCode k_last_printable = 126;

constexpr const char* k_press_key_prompt =
    "\x1b[1;33;40mPress [\x1b[31mAny Key\x1b[33m] To Continue\x1b[0m ";
constexpr int16_t k_press_key_visible = 28;
// Cursor 28 columns left, then erase to the end of the line.
constexpr const char* k_press_key_erase = "\x1b[28D\x1b[K";

// DESQview's API on INT 15h.
constexpr uint8_t k_int_multitasker = 0x15;
constexpr uint16_t k_dv_begin_critical = 0x101A;  // switch to DESQview's stack
constexpr uint16_t k_dv_pause = 0x1000;           // give up the rest of the time slice
constexpr uint16_t k_dv_end_critical = 0x1025;    // switch back

bool printable(KeyCode key) { return key >= k_first_printable && key <= k_last_printable; }

// A poll can come back empty with more input behind it (a sysop key that
// was carried out, the LF of a CR LF): then the prompt polls again at once,
// since the pause sleeps until new input or a deadline.
bool key_waiting() {
    return (door_info.local_mode == 0 && com_rx_empty() == 0) || local_key_waiting() != 0;
}

void multitasker_call(uint16_t ax) {
    pc::Registers r;
    r.ax() = ax;
    pc::int86(k_int_multitasker, r);
}

}  // namespace

void door_clear_field(char* buffer, int16_t len) {
    if (len < 1) return;  // no room even for the terminator
    std::memset(buffer, ' ', size_t(len));
    buffer[len - 1] = '\0';
}

void door_input(char* buffer) {
    door_color(k_bright_white);
    local_cursor_show();
    size_t field = std::strlen(buffer);
    size_t pos = 0;
    door_info.last_key_time = pc::running_time();
    while (true) {
        KeyCode key = door_get_key();
        while (key == k_key_none) {
            door_check_inactivity();
            if (!key_waiting()) door_idle();
            key = door_get_key();
        }
        if (key == k_key_enter) break;
        if (key == k_key_status_redrawn) {
            // The status line left the sysop's screen in its own colour; the
            // caller's screen is as it was, so nothing goes to the line.
            if (door_info.ansi != 0) local_puts(k_bright_white);
        } else if (key == k_key_backspace) {
            if (pos > 0) {
                door_erase(1);
                --pos;
                buffer[pos] = ' ';
            }
        } else if (printable(key) && pos < field) {
            buffer[pos] = char(key);
            door_putc(uint8_t(key));
            ++pos;
        }
    }
    door_trim(buffer);
    door_newline(1);
}

void door_press_key() {
    door_print(k_press_key_prompt);
    // Keys typed before the prompt was shown must not answer it.
    com_purge_input();
    door_info.last_key_time = pc::running_time();
    while (true) {
        door_check_inactivity();
        KeyCode key = door_get_key();
        if (printable(key) || key == k_key_enter || key == k_key_ctrl_x || key == k_key_ctrl_k) break;
        // Only an empty poll gives up the time slice, and only with nothing
        // waiting: keys that do not answer (a pasted block of control bytes,
        // say) are read through without a pause for each, and a pause would
        // sleep past input already in the buffer.
        // A byte the driver said was there but could not hand over gives up
        // the slice whatever is said to wait, or the loop would spin on it.
        if (key == k_key_undelivered || (key == k_key_none && !key_waiting())) door_idle();
    }
    if (door_info.ansi != 0)
        door_color(k_press_key_erase);
    else
        door_erase(k_press_key_visible);
    door_color(k_bright_yellow);
}

void door_erase(int16_t n) {
    for (int16_t i = 0; i < n; ++i) door_print("\b \b");
}

char* door_trim(char* text) {
    size_t n = std::strlen(text);
    while (n > 0 && text[n - 1] == ' ') text[--n] = '\0';
    return text;
}

void door_idle() {
    if (desqview == 0) return;
    multitasker_call(k_dv_begin_critical);
    multitasker_call(k_dv_pause);
    multitasker_call(k_dv_end_critical);
}

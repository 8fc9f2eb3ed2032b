// The check run at every line feed sent: sysop function keys act during long
// output, each page of lines restarts the inactivity clock, and a caller
// without a page length gets non-stop output that Ctrl-K or Ctrl-X stops.
// Output is never held here.
#include <cstdint>

#include "comm/com.h"
#include "console/local.h"
#include "door/door.h"
#include "pc/pc.h"
#include "sysop/sysop.h"

int16_t line_count = 0;
uint8_t nonstop = 0;

namespace {

constexpr KeyCode k_ctrl_k = 11;
constexpr KeyCode k_ctrl_x = 24;

// BIOS scan codes of the keys served during output.
constexpr uint8_t k_scan_f1 = 0x3B;
constexpr uint8_t k_scan_f10 = 0x44;
constexpr uint8_t k_scan_home = 0x47;
constexpr uint8_t k_scan_page_up = 0x49;
constexpr uint8_t k_scan_end = 0x4F;
constexpr uint8_t k_scan_page_down = 0x51;

bool served_during_output(int keystroke) {
    uint8_t scan = uint8_t(unsigned(keystroke) >> 8);
    return (scan >= k_scan_f1 && scan <= k_scan_f10) || scan == k_scan_home || scan == k_scan_end ||
           scan == k_scan_page_down || scan == k_scan_page_up;
}

}  // namespace

void door_more_check() {
    ++line_count;
    int waiting = local_key_waiting();
    // The sysop's key is taken from the PC keyboard alone: what the caller
    // typed meanwhile waits for the next prompt.
    // On the way out no sysop key is served: a twit or a chat must not
    // start inside the farewell.
    if (waiting != 0 && served_during_output(waiting) && door_exiting == 0) door_get_local_key();
    if (line_count < door_info.page_length) return;

    line_count = 0;
    if (door_info.page_length == 0) nonstop = 1;
    // Only a stop key is taken; any other key the caller typed ahead stays
    // for the prompt that reads it. The local keyboard's key hides the
    // caller's (com_peek looks there first), so it is taken from there.
    int next = nonstop != 0 && door_exiting == 0 ? com_peek() : 0;
    if (next == k_ctrl_k || next == k_ctrl_x) {
        KeyCode key = local_key_waiting() != 0 ? door_get_local_key() : door_get_key();
        if (key == k_ctrl_k || key == k_ctrl_x) nonstop = 0;
    }
    if (nonstop != 0) {
        door_check_time();
        return;
    }
    door_info.last_key_time = pc::running_time();
}

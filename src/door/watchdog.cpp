// The caller's time limit, the four-minute inactivity limit, and the wait
// measured in BIOS timer ticks. Both limits count on the running clock,
// which setting the system clock does not move. Each check that finds
// nothing due tells the multitasker when it next will be, so that a
// waiting door sleeps until then instead of looking again and again.
#include <cstdint>

#include "door/door.h"
#include "pc/bios_data.h"
#include "pc/pc.h"
#include "sysop/sysop.h"

namespace {

constexpr int16_t k_warn_off = 0;
constexpr int16_t k_warn_armed = 1;
constexpr int16_t k_warn_given = 2;
constexpr int16_t k_warn_minutes = 5;
constexpr int32_t k_inactivity_seconds = 240;
constexpr uint16_t k_inactivity_pause_ticks = 18;  // about a second for the message to be read

constexpr uint8_t k_int_timer = 0x1A;
constexpr uint8_t k_timer_read = 0x00;  // AH=00h: CX:DX ticks since midnight, AL midnight flag
constexpr uint8_t k_int_dos = 0x21;
constexpr uint8_t k_dos_get_time = 0x2C;

// 32-bit signed difference, wrapping as the 16-bit machine's long does.
int32_t seconds_between(int32_t from, int32_t to) { return int32_t(uint32_t(to) - uint32_t(from)); }

// The first second at which minutes_left will be `minutes` fewer than now.
// The count drops by one at each whole minute since the start.
int32_t when_fewer_minutes(int32_t now, int32_t minutes) {
    int32_t gone = seconds_between(door_info.start_time, now);
    if (gone < 0) gone = 0;
    int64_t at = int64_t(door_info.start_time) + (int64_t(gone / 60) + minutes) * 60;
    int64_t latest = int64_t(now) + INT32_MAX / 2;  // "unlimited" callers: far enough
    return int32_t(at < latest ? at : latest);
}

// One read of the tick count. The BIOS clears its midnight flag on this
// read; DOS advances its date only when it sees that flag on its own next
// read, so the flag is put back and DOS is asked for the time at once.
uint16_t read_ticks() {
    pc::Registers r;
    r.ah() = k_timer_read;
    pc::int86(k_int_timer, r);
    if (r.al() != 0) {
        pc::pokeb(pc::bios::k_data_segment, pc::bios::k_midnight_flag, 1);
        pc::Registers t;
        t.ah() = k_dos_get_time;
        pc::int86(k_int_dos, t);
    }
    return r.dx();
}

}  // namespace

void door_check_time() {
    if (chat_active || door_exiting) return;
    if (door_info.local_mode != 1 && door_info.warn_state == k_warn_off) door_info.warn_state = k_warn_armed;
    int32_t now = pc::running_time();
    // Minus the whole minutes gone by; C++ division truncates toward zero.
    int32_t elapsed = seconds_between(now, door_info.start_time) / 60;
    // Summed wide and held to what the field can count: a sysop's five more
    // minutes for a caller of 32767 ("unlimited") must not wrap to a negative
    // count and end the call.
    int32_t left = elapsed + int32_t(door_info.time_adjust) + int32_t(door_info.minutes_allowed);
    if (left > INT16_MAX) left = INT16_MAX;
    if (left < INT16_MIN) left = INT16_MIN;
    door_info.minutes_left = int16_t(left);
    if (door_info.minutes_left <= 0) {
        door_color(k_bright_red);
        door_print("\r\n\r\nYour Time Has Expired!\r\n");
        door_color(k_bright_yellow);
        door_end_reason = "time up";
        door_exit(0);
    }
    if (door_info.minutes_left <= k_warn_minutes && door_info.warn_state == k_warn_armed) {
        door_info.warn_state = k_warn_given;
        door_print("\r\nYou Have Less Than 5 Minutes Left!\r\n\r\n");
    }
    // Due next: the warning, else the end. A count that the sysop's keys
    // change is looked at again on the next poll anyway.
    int32_t to_go = door_info.minutes_left;
    if (door_info.warn_state == k_warn_armed) to_go -= k_warn_minutes;
    pc::set_wake_time(when_fewer_minutes(now, to_go));
}

void door_check_inactivity() {
    if (door_exiting) return;
    int32_t now = pc::running_time();
    // A span that comes out negative counts as no inactivity.
    if (seconds_between(door_info.last_key_time, now) > k_inactivity_seconds) {
        door_color(k_bright_red);
        door_message("\r\n\r\nNo Response In 4 Minutes!", 1, 1);
        door_color(k_bright_yellow);
        door_delay(k_inactivity_pause_ticks);
        door_end_reason = "inactivity";
        door_exit(0);
    }
    pc::set_wake_time(int32_t(uint32_t(door_info.last_key_time) + k_inactivity_seconds + 1));
    door_check_time();
}

void door_delay(uint16_t ticks) {
    // Counts changes of the tick count, so the first may come at once. The
    // BIOS sleeps until the next tick on each read, which keeps this cheap.
    if (ticks == 0) return;
    uint16_t last = read_ticks();
    while (ticks > 0) {
        uint16_t now = read_ticks();
        if (now != last) {
            last = now;
            --ticks;
        }
    }
}

// INT 16h over the BIOS keyboard ring, fed from the sysop's console, and
// INT 1Ah's tick count, worked out from the clock.
#include <algorithm>

#include "pc/bios_data.h"
#include "pc/services.h"

namespace pc {

namespace {

constexpr uint8_t k_read_key = 0x00;
constexpr uint8_t k_key_status = 0x01;
constexpr uint8_t k_shift_flags = 0x02;
constexpr uint8_t k_extended_read_key = 0x10;
constexpr uint8_t k_extended_key_status = 0x11;
constexpr uint16_t k_shift_flags_byte = 0x17;

constexpr uint8_t k_read_ticks = 0x00;

// The 8253 runs at 1193180 Hz and the BIOS counts its 65536-count wraps.
constexpr int64_t k_pit_hz = 1'193'180;
constexpr int64_t k_counts_per_tick = 65'536;
constexpr int64_t k_us_per_second = 1'000'000;
constexpr int64_t k_us_per_day = 86'400 * k_us_per_second;

}  // namespace

// ---- keyboard --------------------------------------------------------------

void KeyboardBios::handler(Registers& regs, void* self) { static_cast<KeyboardBios*>(self)->call(regs); }

uint16_t KeyboardBios::head() const { return machine_.read16(bios::k_data_segment, bios::k_keyboard_head); }
uint16_t KeyboardBios::tail() const { return machine_.read16(bios::k_data_segment, bios::k_keyboard_tail); }

uint16_t KeyboardBios::next(uint16_t slot) {
    slot = uint16_t(slot + 2);
    return slot >= bios::k_keyboard_buffer_end ? bios::k_keyboard_buffer : slot;
}

bool KeyboardBios::empty() const { return head() == tail(); }
bool KeyboardBios::full() const { return next(tail()) == head(); }

void KeyboardBios::push(uint16_t keystroke) {
    uint16_t t = tail();
    machine_.write16(bios::k_data_segment, t, keystroke);
    machine_.write16(bios::k_data_segment, bios::k_keyboard_tail, next(t));
}

uint16_t KeyboardBios::pop() {
    uint16_t h = head();
    uint16_t keystroke = machine_.read16(bios::k_data_segment, h);
    machine_.write16(bios::k_data_segment, bios::k_keyboard_head, next(h));
    return keystroke;
}

void KeyboardBios::poll() {
    Console* console = machine_.console();
    if (console == nullptr) return;
    uint16_t keystroke = 0;
    bool pushed = false;
    while (!full() && console->read_key(keystroke)) {
        push(keystroke);
        pushed = true;
    }
    if (pushed) machine_.note_input();
}

int64_t KeyboardBios::deadline_us() const {
    Console* console = machine_.console();
    return console != nullptr ? console->key_deadline_us() : INT64_MAX;
}

int KeyboardBios::wait_handle() const {
    Console* console = machine_.console();
    return console != nullptr ? console->wait_handle() : -1;
}

void KeyboardBios::call(Registers& r) {
    switch (r.ah()) {
    case k_read_key:
    case k_extended_read_key:
        // The multitasker's pause stands in for HLT: sleep until a key can come.
        while (empty()) machine_.idle();
        r.ax() = pop();
        break;
    case k_key_status:
    case k_extended_key_status:
        poll();
        r.zero = empty();
        if (!r.zero) r.ax() = machine_.read16(bios::k_data_segment, head());
        break;
    case k_shift_flags:
        r.al() = machine_.read8(bios::k_data_segment, k_shift_flags_byte);
        break;
    default:
        break;
    }
}

// ---- timer -------------------------------------------------------------------

TimerBios::TimerBios(Machine& machine) : machine_(machine) { update(); }

void TimerBios::handler(Registers& regs, void* self) { static_cast<TimerBios*>(self)->call(regs); }

void TimerBios::find_midnight(int64_t now_us) {
    int64_t seconds = now_us / k_us_per_second;
    std::tm tm = machine_.clock().local_time(seconds);
    int64_t second_of_day = tm.tm_hour * 3600 + tm.tm_min * 60 + std::min(tm.tm_sec, 59);
    int64_t midnight = now_us - (second_of_day * k_us_per_second + now_us % k_us_per_second);
    int64_t day_key = int64_t(tm.tm_year) * 1000 + tm.tm_yday;
    // Only a later date raises the flag: a clock set back is not a new day.
    if (valid_until_us_ != 0 && day_key > day_key_)
        machine_.write8(bios::k_data_segment, bios::k_midnight_flag, 1);
    day_key_ = day_key;
    midnight_us_ = midnight;
    valid_from_us_ = now_us;
    valid_until_us_ = std::min(midnight + k_us_per_day, now_us + k_refresh_us);
}

int64_t TimerBios::tick_start_us(uint32_t tick) const {
    // The first microsecond at which the count has reached tick.
    int64_t scaled = int64_t(tick) * k_counts_per_tick * k_us_per_second;
    return midnight_us_ + (scaled + k_pit_hz - 1) / k_pit_hz;
}

uint32_t TimerBios::update() {
    int64_t now = machine_.clock().now_us();
    if (now < valid_from_us_ || now >= valid_until_us_) find_midnight(now);
    int64_t ticks = (now - midnight_us_) * k_pit_hz / (k_counts_per_tick * k_us_per_second);
    ticks = std::clamp<int64_t>(ticks, 0, int64_t(bios::k_ticks_per_day) - 1);
    uint32_t count = uint32_t(ticks);
    machine_.write16(bios::k_data_segment, bios::k_timer_ticks, uint16_t(count));
    machine_.write16(bios::k_data_segment, uint16_t(bios::k_timer_ticks + 2), uint16_t(count >> 16));
    return count;
}

void TimerBios::call(Registers& r) {
    if (r.ah() != k_read_ticks) return;
    uint32_t ticks = update();
    // A loop that counts ticks would spin through one tick's worth of
    // reads; sleeping to the next tick makes it cost nothing. The guard
    // only matters for a clock that will not move forward.
    for (int tries = 0; have_read_ && ticks == last_read_ && tries < 4; ++tries) {
        int64_t wake = ticks + 1 >= bios::k_ticks_per_day ? midnight_us_ + k_us_per_day : tick_start_us(ticks + 1);
        machine_.sleep_until(std::max(wake, machine_.clock().now_us() + 1));
        ticks = update();
    }
    have_read_ = true;
    last_read_ = ticks;
    r.cx() = uint16_t(ticks >> 16);
    r.dx() = uint16_t(ticks);
    r.al() = machine_.read8(bios::k_data_segment, bios::k_midnight_flag);
    machine_.write8(bios::k_data_segment, bios::k_midnight_flag, 0);
}

}  // namespace pc

// Putting the BIOS and DOS into a machine, the CRT status register, the
// multitasker's pause (INT 15h) and the break handlers (INT 1Bh, 23h).
#include "pc/services.h"

#include "pc/bios_data.h"

namespace pc {

namespace {

constexpr uint8_t k_int_video = 0x10;
constexpr uint8_t k_int_system = 0x15;
constexpr uint8_t k_int_keyboard = 0x16;
constexpr uint8_t k_int_timer = 0x1A;
constexpr uint8_t k_int_ctrl_break = 0x1B;
constexpr uint8_t k_int_dos = 0x21;
constexpr uint8_t k_int_ctrl_c = 0x23;

constexpr uint16_t k_crt_status_offset = 6;  // from the CRTC index port

// INT 15h as the multitasker extends it.
constexpr uint16_t k_pause = 0x1000;               // give up the time slice
constexpr uint16_t k_begin_critical = 0x101A;      // switch to the multitasker's stack
constexpr uint16_t k_end_critical = 0x1025;        // and back
constexpr uint8_t k_function_not_supported = 0x86;

void system_services(Registers& r, void* context) {
    Machine& machine = *static_cast<Machine*>(context);
    switch (r.ax()) {
    case k_pause:
        machine.idle();
        break;
    case k_begin_critical:
    case k_end_critical:
        break;
    default:
        r.carry = true;
        r.ah() = k_function_not_supported;
        break;
    }
}

// Ctrl-Break and Ctrl-C: DOS's defaults, which here have nothing to stop.
void break_handler(Registers&, void*) {}

}  // namespace

uint8_t CrtStatusPort::read(uint16_t) {
    uint32_t at = phase();
    ++reads_;
    if (at >= k_lines_per_frame * k_line_reads) return k_retrace | k_vertical_retrace;
    return at % k_line_reads < k_display_reads_per_line ? 0 : k_retrace;
}

Services::Services(Machine& machine, const BiosOptions& options)
    : machine_(machine), video_(machine, options), keyboard_(machine), timer_(machine), dos_(machine, timer_) {
    using namespace bios;
    machine_.write16(k_data_segment, k_keyboard_head, k_keyboard_buffer);
    machine_.write16(k_data_segment, k_keyboard_tail, k_keyboard_buffer);
    machine_.write8(k_data_segment, k_midnight_flag, 0);
    crt_status_ports_ = machine_.map_ports(uint16_t(options.crtc_port + k_crt_status_offset), 1, crt_status_);
    machine_.add_device(keyboard_);
    machine_.add_device(timer_);
    take_vector(k_int_video, {&VideoBios::handler, &video_});
    take_vector(k_int_system, {&system_services, &machine_});
    take_vector(k_int_keyboard, {&KeyboardBios::handler, &keyboard_});
    take_vector(k_int_timer, {&TimerBios::handler, &timer_});
    take_vector(k_int_ctrl_break, {&break_handler, nullptr});
    take_vector(k_int_dos, {&DosServices::handler, &dos_});
    take_vector(k_int_ctrl_c, {&break_handler, nullptr});
}

void Services::take_vector(uint8_t number, Vector vector) {
    taken_[taken_count_++] = {number, machine_.vector(number)};
    machine_.set_vector(number, vector);
}

Services::~Services() {
    // Even over a hook a program left behind: nothing may call into the
    // handlers once they are gone.
    for (int i = taken_count_ - 1; i >= 0; --i) machine_.set_vector(taken_[i].number, taken_[i].previous);
    machine_.remove_device(timer_);
    machine_.remove_device(keyboard_);
}

std::unique_ptr<Services> install_services(Machine& machine, const BiosOptions& options) {
    return std::make_unique<Services>(machine, options);
}

}  // namespace pc

/*
 * Answers a program's INT 14h calls from a receive queue that is filled whenever the machine polls
 * its devices. Received bytes go from the line through poll() into the queue, and serve() hands
 * them out; sent bytes skip the queue and go to the line, to leave on flush(). Whatever changes
 * the queue's length must then call follow_receive_level(), which keeps the RTS line in step. The
 * wait handle and deadline tell the machine how long it may sleep without neglecting the line.
 */
#include "pc/int14_driver.h"

namespace pc {

namespace {

// Speeds of the extended initialise's CL codes; 0 where the code is unused.
constexpr std::array<uint32_t, 13> k_speed_of_code = {
    110, 150, 300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 0, 115200,
};

constexpr uint16_t k_absent = 0xFFFF;

}  // namespace

// The old vector is read in the initialiser list, before the body replaces it. The machine and the
// line are held by reference and must outlive the driver.
Int14Driver::Int14Driver(Machine& machine, Line& line, uint16_t port)
    : machine_(machine), line_(line), port_(port), previous_(machine.vector(k_interrupt)) {
    machine_.set_vector(k_interrupt, {&Int14Driver::handler, this});
    machine_.add_device(*this);
}

Int14Driver::~Int14Driver() {
    machine_.remove_device(*this);
    // If someone has hooked the interrupt since, their vector stays; putting the old one back
    // would cut them off.
    if (machine_.vector(k_interrupt) == Vector{&Int14Driver::handler, this})
        machine_.set_vector(k_interrupt, previous_);
}

void Int14Driver::poll() {
    uint8_t chunk[256];
    while (received_.size() < k_receive_capacity) {
        // Reads no more than fits: with 4000 bytes queued, only 96 are asked for and the rest stay
        // in the line.
        size_t room = k_receive_capacity - received_.size();
        size_t n = line_.read(chunk, room < sizeof chunk ? room : sizeof chunk);
        if (n == 0) break;
        received_.insert(received_.end(), chunk, chunk + n);
        machine_.note_input();  // no interrupt tells the program
    }
    follow_receive_level();
}

void Int14Driver::follow_receive_level() {
    // Two marks keep RTS from flapping: it drops at 3584 waiting bytes and rises only below 1024.
    // In between, the last state holds.
    bool held = held_ ? received_.size() >= k_rts_on_level : received_.size() >= k_rts_off_level;
    if (held == held_) return;
    held_ = held;
    // With RTS lowered by the program the line is low already, so only held_ is noted for the next
    // 1Eh or FBh call.
    if (rts_) line_.set_modem_control(dtr_, !held_);
}

void Int14Driver::flush() { line_.flush(); }

int Int14Driver::wait_handle() const {
    // With a full queue poll() reads nothing, so a readable handle would end each sleep at once.
    return received_.size() < k_receive_capacity ? line_.wait_handle() : -1;
}

int64_t Int14Driver::deadline_us() const {
    // Zero is long past, so the machine does not sleep on bytes that the line's handle will not
    // announce.
    if (received_.size() < k_receive_capacity && line_.input_waiting()) return 0;
    if (received_.size() < k_receive_capacity || line_.wait_handle() < 0) return INT64_MAX;
    // Full queue, handle withheld: wake after a short while to look at the line again.
    return machine_.clock().now_us() + Machine::k_held_line_look_us;
}

void Int14Driver::handler(Registers& regs, void* context) {
    static_cast<Int14Driver*>(context)->serve(regs);
}

uint8_t Int14Driver::line_status() const {
    // Both transmit bits are always set, as a sent byte goes to the line at once. With a byte
    // waiting the result is 61h.
    uint8_t status = k_line_thr_empty | k_line_tx_empty;
    if (!received_.empty()) status |= k_line_data_ready;
    return status;
}

uint8_t Int14Driver::modem_status() {
    uint8_t status = 0;
    if (line_.clear_to_send()) status |= k_modem_cts;
    if (line_.carrier()) status |= k_modem_dcd;
    return status;
}

void Int14Driver::serve(Registers& regs) {
    if (regs.dx() != port_) {
        regs.ax() = k_absent;
        return;
    }
    uint8_t function = regs.ah();
    // Counted after the port check, so calls for other ports do not show up in calls().
    ++calls_[function];
    switch (function) {
    case k_fn_identify:
    case k_fn_identify_extended:
        // Any AX but the one passed in, with AH not FFh, says "installed".
        regs.ax() = 0x0000;
        break;
    case k_fn_extended_init:
        // CL 7 gives 9600. Code 11 and those above 12 leave the speed alone, but the status is
        // still returned.
        if (regs.cl() < k_speed_of_code.size() && k_speed_of_code[regs.cl()] != 0) {
            rate_bps_ = k_speed_of_code[regs.cl()];
            line_.set_rate(rate_bps_);
        }
        regs.ah() = line_status();
        regs.al() = modem_status();
        break;
    case k_fn_send:
        if (always_time_out) {
            regs.ah() = uint8_t(line_status() | k_status_timeout);
            break;
        }
        line_.write(&regs.al(), 1);
        regs.ah() = line_status();
        break;
    case k_fn_status:
        regs.ah() = line_status();
        regs.al() = modem_status();
        break;
    case k_fn_peek:
        if (received_.empty()) {
            regs.ah() = 0xFF;
        } else {
            regs.ah() = 0x00;
            regs.al() = received_.front();
        }
        break;
    case k_fn_count:
        regs.ax() = uint16_t(received_.size() > 0xFFFF ? 0xFFFF : received_.size());
        break;
    case k_fn_purge_input:
        received_.clear();
        follow_receive_level();
        regs.ax() = 0x0000;
        break;
    case k_fn_purge_output:
        // Sent bytes are already with the line: nothing is held back here.
        regs.ax() = 0x0000;
        break;
    case k_fn_receive:
        if (received_.empty()) {
            regs.ah() = k_status_timeout;
        } else {
            regs.ah() = 0x00;
            regs.al() = received_.front();
            received_.pop_front();
            follow_receive_level();
        }
        break;
    case k_fn_flow:
        rts_ = (regs.bl() & k_flow_rts) != 0;
        // The line gets RTS up only if the program wants it and the queue is not holding it low.
        line_.set_modem_control(dtr_, rts_ && !held_);
        regs.ax() = 0x0000;
        break;
    case k_fn_modem_control:
        dtr_ = (regs.al() & k_control_dtr) != 0;
        line_.set_modem_control(dtr_, rts_ && !held_);
        regs.ax() = 0x0000;
        break;
    case k_fn_enable:
    case k_fn_reset:
        regs.ax() = 0x0000;
        break;
    default:
        break;
    }
}

}  // namespace pc

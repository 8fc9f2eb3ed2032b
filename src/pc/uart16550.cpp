#include "pc/uart16550.h"

#include <algorithm>

namespace pc {

Uart16550::Uart16550(Machine& machine, Line& line, uint16_t base, int irq)
    : machine_(machine), line_(line), irq_(irq) {
    ports_ = machine_.map_ports(base, 8, *this);
    machine_.add_device(*this);
    // Power-up: the modem lines as they are, no change seen yet.
    msr_ = uint8_t((line_.clear_to_send() ? k_msr_cts : 0) | (line_.carrier() ? k_msr_dcd : 0));
}

Uart16550::~Uart16550() { machine_.remove_device(*this); }

size_t Uart16550::rx_trigger() const {
    if (!fifos_on()) return 1;
    static constexpr size_t k_levels[4] = {1, 4, 8, 14};
    return k_levels[(fcr_ & k_fcr_trigger) >> 6];
}

uint8_t Uart16550::pending_source() const {
    if ((ier_ & k_ier_line_status) && lsr_errors_ != 0) return k_iir_line_status;
    if (ier_ & k_ier_rx_data) {
        if (rx_fifo_.size() >= rx_trigger()) return k_iir_rx_data;
        if (fifos_on() && timeout_pending_ && !rx_fifo_.empty()) return k_iir_timeout;
    }
    if ((ier_ & k_ier_thr_empty) && thr_empty_pending_) return k_iir_thr_empty;
    if ((ier_ & k_ier_modem_status) && (msr_ & 0x0F) != 0) return k_iir_modem_status;
    return k_iir_none;
}

void Uart16550::update_irq() {
    bool asserted = (mcr_ & k_mcr_out2) != 0 && pending_source() != k_iir_none;
    if (asserted && !irq_line_) {
        // Set before the request: the handler may run inside raise_irq and
        // drop the line again.
        irq_line_ = true;
        if (irq_ >= 0 && irq_ < 8) machine_.raise_irq(irq_);
        return;
    }
    irq_line_ = asserted;
}

void Uart16550::sample_modem_lines() {
    bool cts = line_.clear_to_send();
    bool dcd = line_.carrier();
    uint8_t now = uint8_t((cts ? k_msr_cts : 0) | (dcd ? k_msr_dcd : 0));
    uint8_t changed = uint8_t((now ^ msr_) & (k_msr_cts | k_msr_dcd));
    uint8_t deltas = uint8_t(msr_ & 0x0F);
    if (changed & k_msr_cts) deltas |= k_msr_dcts;
    if (changed & k_msr_dcd) deltas |= k_msr_ddcd;
    msr_ = uint8_t(now | deltas);
}

uint8_t Uart16550::read(uint16_t offset) {
    uint8_t value = 0xFF;
    switch (offset) {
    case k_rbr:
        if (lcr_ & k_lcr_dlab) return uint8_t(divisor_);
        if (!rx_fifo_.empty()) {
            rbr_ = rx_fifo_.front();
            rx_fifo_.pop_front();
        }
        // A read restarts the time-out: it fires again only after a quiet spell.
        timeout_pending_ = false;
        value = rbr_;
        break;
    case k_ier:
        return (lcr_ & k_lcr_dlab) ? uint8_t(divisor_ >> 8) : ier_;
    case k_iir: {
        uint8_t source = pending_source();
        // Reading the IIR is what acknowledges a THR-empty interrupt.
        if (source == k_iir_thr_empty) thr_empty_pending_ = false;
        value = uint8_t(source | (fifos_on() ? k_iir_fifos_on : 0));
        break;
    }
    case k_lcr:
        return lcr_;
    case k_mcr:
        return mcr_;
    case k_lsr:
        value = uint8_t((rx_fifo_.empty() ? 0 : k_lsr_dr) | lsr_errors_ | k_lsr_thre | k_lsr_temt);
        lsr_errors_ = 0;
        break;
    case k_msr:
        sample_modem_lines();
        value = msr_;
        msr_ = uint8_t(msr_ & 0xF0);
        break;
    case k_scr:
        return scr_;
    default:
        return 0xFF;
    }
    update_irq();
    return value;
}

void Uart16550::write(uint16_t offset, uint8_t value) {
    switch (offset) {
    case k_rbr:
        if (lcr_ & k_lcr_dlab) {
            divisor_ = uint16_t((divisor_ & 0xFF00) | value);
            return;
        }
        line_.write(&value, 1);
        // The transmitter is infinitely fast: THR is empty again at once.
        thr_empty_pending_ = true;
        break;
    case k_ier:
        if (lcr_ & k_lcr_dlab) {
            divisor_ = uint16_t((divisor_ & 0x00FF) | (value << 8));
            return;
        }
        // Enabling the THR-empty interrupt while THR is empty raises it.
        if (!(ier_ & k_ier_thr_empty) && (value & k_ier_thr_empty)) thr_empty_pending_ = true;
        ier_ = uint8_t(value & 0x0F);
        break;
    case k_iir:
        write_fcr(value);
        break;
    case k_lcr: {
        bool latch_closed = (lcr_ & k_lcr_dlab) && !(value & k_lcr_dlab);
        lcr_ = value;
        // The rate takes effect once both divisor bytes are in, so a serial
        // line never runs at the half-written value.
        if (latch_closed && divisor_ != 0 && divisor_ != applied_divisor_) {
            applied_divisor_ = divisor_;
            line_.set_rate(k_clock_rate / divisor_);
        }
        return;
    }
    case k_mcr:
        write_mcr(value);
        break;
    case k_scr:
        scr_ = value;
        return;
    default:
        return;  // LSR and MSR are read-only
    }
    update_irq();
}

void Uart16550::write_fcr(uint8_t value) {
    bool was_on = fifos_on();
    // The other bits are taken only together with the enable bit.
    fcr_ = (value & k_fcr_enable) ? uint8_t(value & (k_fcr_enable | k_fcr_trigger)) : 0;
    if (was_on != fifos_on() || (fifos_on() && (value & k_fcr_rx_reset))) {
        rx_fifo_.clear();
        timeout_pending_ = false;
    }
}

void Uart16550::write_mcr(uint8_t value) {
    uint8_t old = mcr_;
    mcr_ = uint8_t(value & k_mcr_mask);
    if ((old ^ mcr_) & (k_mcr_dtr | k_mcr_rts))
        line_.set_modem_control((mcr_ & k_mcr_dtr) != 0, (mcr_ & k_mcr_rts) != 0);
}

void Uart16550::poll() {
    sample_modem_lines();
    uint8_t chunk[k_fifo_size];
    size_t taken = 0;
    while (taken < k_max_bytes_per_poll) {
        size_t level = rx_fifo_.size();
        size_t capacity = rx_capacity();
        if (level >= capacity) break;  // full: the rest waits in the line
        if (!line_may_send()) {
            // RTS is low: nothing more arrives, which to the UART is quiet.
            if (!rx_fifo_.empty()) timeout_pending_ = true;
            break;
        }
        size_t trigger = rx_trigger();
        // Fill up to the trigger level, so the interrupt comes where the
        // hardware's would; past it (the handler is held off) up to full.
        size_t want = level < trigger ? trigger - level : capacity - level;
        want = std::min(want, k_max_bytes_per_poll - taken);
        size_t got = line_.read(chunk, want);
        rx_fifo_.push_back(chunk, got);
        taken += got;
        bool quiet = got < want;
        if (quiet && !rx_fifo_.empty()) timeout_pending_ = true;
        // May run the handler, which empties the FIFO and so makes room.
        update_irq();
        if (quiet) break;
    }
    cut_short_ = taken >= k_max_bytes_per_poll;
    update_irq();
}

void Uart16550::flush() { line_.flush(); }

int64_t Uart16550::deadline_us() const {
    if (cut_short_ || (takes_from_line() && line_.input_waiting())) return 0;
    if (!takes_from_line() && line_.wait_handle() >= 0)
        return machine_.clock().now_us() + Machine::k_held_line_look_us;
    return INT64_MAX;
}

bool Uart16550::takes_from_line() const { return line_may_send() && rx_fifo_.size() < rx_capacity(); }

int Uart16550::wait_handle() const { return takes_from_line() ? line_.wait_handle() : -1; }

std::unique_ptr<Uart16550> attach_uart16550(Machine& machine, Line& line, uint16_t base, int irq) {
    return std::make_unique<Uart16550>(machine, line, base, irq);
}

}  // namespace pc

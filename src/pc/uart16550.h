// A 16550 UART on the port bus, fed by a host Line.
//
// Modelled: the divisor latch (DLAB), RBR/THR, IER, IIR with its priorities
// and FIFO bits, FCR (enable, receive trigger 1/4/8/14, FIFO resets), LCR,
// MCR (DTR and RTS go to the line, OUT2 gates the interrupt), LSR (DR, THRE,
// TEMT), MSR (CTS and DCD from the line, with their delta bits), the scratch
// register, a 16-byte receive FIFO and the receive character time-out.
//
// Not modelled: a transmit FIFO and transmit timing (a byte written to THR
// leaves at once, so THRE and TEMT stay set), parity and framing errors,
// break, loopback, DSR and RI. The model takes bytes from the line only while
// the FIFO has room and RTS is high, so the line holds back what does not
// fit, as a modem under hardware flow control holds its bytes while the PC
// lowers RTS, and OE never rises. While it takes nothing, it offers the
// machine no handle to wait on: a line full of bytes it will not take must
// not keep waking the machine. The time-out is the line's quiet: when a poll
// finds no more bytes (or RTS holds them back) while some sit below the
// trigger level, the time-out is pending at once.
//
// The device does not know where it sits: the constructor maps its eight
// registers at the given base and the bus hands it offsets.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "pc/host_link.h"
#include "pc/machine.h"

namespace pc {

class Uart16550 : public PortDevice, public PolledDevice {
public:
    static constexpr uint32_t k_clock_rate = 115200;  // 1.8432 MHz / 16
    static constexpr size_t k_fifo_size = 16;
    // At most this many bytes are taken from the line in one poll, so a
    // flood cannot keep the machine inside poll() for ever.
    static constexpr size_t k_max_bytes_per_poll = 4096;

    // Register offsets.
    static constexpr uint16_t k_rbr = 0;  // read: received byte; write: THR (DLL with DLAB)
    static constexpr uint16_t k_ier = 1;  // interrupt enable (DLM with DLAB)
    static constexpr uint16_t k_iir = 2;  // read: interrupt identification; write: FCR
    static constexpr uint16_t k_lcr = 3;
    static constexpr uint16_t k_mcr = 4;
    static constexpr uint16_t k_lsr = 5;
    static constexpr uint16_t k_msr = 6;
    static constexpr uint16_t k_scr = 7;

    // IER
    static constexpr uint8_t k_ier_rx_data = 0x01;      // received data and character time-out
    static constexpr uint8_t k_ier_thr_empty = 0x02;    // THR became empty
    static constexpr uint8_t k_ier_line_status = 0x04;  // OE, PE, FE, BI
    static constexpr uint8_t k_ier_modem_status = 0x08; // a delta bit of the MSR
    // IIR: bit 0 clear while an interrupt is pending, the source in bits 1-3,
    // bits 6-7 set while the FIFOs are on. Bits 4 and 5 always read 0.
    static constexpr uint8_t k_iir_none = 0x01;
    static constexpr uint8_t k_iir_modem_status = 0x00;
    static constexpr uint8_t k_iir_thr_empty = 0x02;
    static constexpr uint8_t k_iir_rx_data = 0x04;
    static constexpr uint8_t k_iir_line_status = 0x06;
    static constexpr uint8_t k_iir_timeout = 0x0C;
    static constexpr uint8_t k_iir_fifos_on = 0xC0;
    // FCR
    static constexpr uint8_t k_fcr_enable = 0x01;    // FIFOs on; a change of this bit empties them
    static constexpr uint8_t k_fcr_rx_reset = 0x02;  // empty the receive FIFO
    static constexpr uint8_t k_fcr_tx_reset = 0x04;  // empty the transmit FIFO
    static constexpr uint8_t k_fcr_trigger = 0xC0;   // receive trigger: 00 1, 01 4, 10 8, 11 14 bytes
    // LCR
    static constexpr uint8_t k_lcr_dlab = 0x80;  // offsets 0 and 1 reach the divisor latch
    // MCR
    static constexpr uint8_t k_mcr_dtr = 0x01;
    static constexpr uint8_t k_mcr_rts = 0x02;
    static constexpr uint8_t k_mcr_out2 = 0x08;  // on a PC, connects INTR to the 8259
    static constexpr uint8_t k_mcr_mask = 0x1F;  // bits 5-7 read 0
    // LSR
    static constexpr uint8_t k_lsr_dr = 0x01;    // a received byte waits
    static constexpr uint8_t k_lsr_oe = 0x02;    // a byte was lost; cleared by reading the LSR
    static constexpr uint8_t k_lsr_thre = 0x20;  // THR can take a byte
    static constexpr uint8_t k_lsr_temt = 0x40;  // nothing left to shift out
    // MSR
    static constexpr uint8_t k_msr_dcts = 0x01;  // CTS changed since the last MSR read
    static constexpr uint8_t k_msr_ddcd = 0x08;  // DCD changed since the last MSR read
    static constexpr uint8_t k_msr_cts = 0x10;
    static constexpr uint8_t k_msr_dcd = 0x80;

    // Maps the registers at base and joins the machine's polled devices.
    // Must be destroyed before the machine.
    Uart16550(Machine& machine, Line& line, uint16_t base, int irq);
    ~Uart16550() override;
    Uart16550(const Uart16550&) = delete;
    Uart16550& operator=(const Uart16550&) = delete;

    uint8_t read(uint16_t offset) override;
    void write(uint16_t offset, uint8_t value) override;

    void poll() override;
    void flush() override;
    // Due at once after a poll that stopped at its bound: the line has more.
    int64_t deadline_us() const override;
    // Whether the model would take a byte from the line now.
    bool takes_from_line() const;
    // The line's handle while the model would take bytes from it, else -1.
    int wait_handle() const override;

    // Test switch: a modem that sends whatever RTS says (the FIFO's room
    // still holds its bytes back).
    bool line_ignores_rts = false;

    uint16_t divisor() const { return divisor_; }
    size_t rx_level() const { return rx_fifo_.size(); }

private:
    bool fifos_on() const { return (fcr_ & k_fcr_enable) != 0; }
    size_t rx_capacity() const { return fifos_on() ? k_fifo_size : 1; }
    size_t rx_trigger() const;
    // RTS lets the line send (or the line does not care).
    bool line_may_send() const { return line_ignores_rts || (mcr_ & k_mcr_rts) != 0; }
    // The source the IIR reports now, or k_iir_none.
    uint8_t pending_source() const;
    void write_fcr(uint8_t value);
    void write_mcr(uint8_t value);
    void sample_modem_lines();
    // Follows the interrupt output; a rising edge requests the IRQ.
    void update_irq();

    Machine& machine_;
    Line& line_;
    int irq_;
    PortRange ports_;

    // The receive FIFO: k_fifo_size bytes in place, so a byte passing
    // through costs no allocation.
    class Fifo {
    public:
        size_t size() const { return count_; }
        bool empty() const { return count_ == 0; }
        uint8_t front() const { return bytes_[head_]; }
        void pop_front() {
            head_ = (head_ + 1) % k_fifo_size;
            --count_;
        }
        // The caller keeps count within the room left.
        void push_back(const uint8_t* bytes, size_t count) {
            for (size_t i = 0; i < count; ++i) bytes_[(head_ + count_++) % k_fifo_size] = bytes[i];
        }
        void clear() { head_ = count_ = 0; }

    private:
        std::array<uint8_t, k_fifo_size> bytes_{};
        size_t head_ = 0;
        size_t count_ = 0;
    };
    Fifo rx_fifo_;
    uint8_t rbr_ = 0;              // what RBR reads once the FIFO is empty
    bool timeout_pending_ = false;
    bool thr_empty_pending_ = false;
    uint8_t ier_ = 0;
    uint8_t fcr_ = 0;
    uint8_t lcr_ = 0;
    uint8_t mcr_ = 0;
    uint8_t lsr_errors_ = 0;
    uint8_t msr_ = 0;  // line state in bits 4-7, deltas in 0-3
    uint8_t scr_ = 0;
    uint16_t divisor_ = 0;         // 0: never programmed
    uint16_t applied_divisor_ = 0; // what the line was last told
    bool irq_line_ = false;
    bool cut_short_ = false;  // the last poll stopped at k_max_bytes_per_poll
};

// Wires a 16550 at a base and IRQ to a line, as a card's jumpers would.
// Keep the result alive while the machine runs; destroy it first.
std::unique_ptr<Uart16550> attach_uart16550(Machine& machine, Line& line, uint16_t base, int irq);

}  // namespace pc

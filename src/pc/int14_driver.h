// A resident INT 14h serial driver with the extended functions a door uses,
// serving one port number (the value in DX) on a host Line.
//
// Modelled: identification (06h, F4h), the extended initialise 04h with its
// speed codes in CL (the speed goes to the line), send (01h), status (03h:
// AL the modem status with DCD in bit 7, AH the line status), peek (08h),
// count waiting (0Ah), purge input (10h) and output (11h), receive (FCh),
// RTS (1Eh, BL bit 1) and DTR (FBh, AL bit 0), and 09h and 20h, which are
// accepted and change nothing. A bounded receive buffer is filled from the
// line at poll points, never past its capacity: what does not fit waits in
// the line, and while the buffer is full the driver offers the machine no
// handle to wait on. Near full it lowers RTS on the line, as a driver under
// hardware flow control does, and raises it again (if the program wants it
// up) once the program has read the buffer down. A sent byte goes to the
// line at once and leaves with the machine's flush.
//
// Not modelled: the standard functions 00h and 02h, parity and framing,
// software flow control, a transmit buffer (11h has nothing to discard). Calls for
// another port number answer as for an absent port: AX = FFFFh. An unknown
// function leaves the registers as they were.
#pragma once

#include <array>
#include <cstdint>
#include <deque>

#include "pc/host_link.h"
#include "pc/machine.h"

namespace pc {

class Int14Driver : public PolledDevice {
public:
    static constexpr uint8_t k_interrupt = 0x14;
    static constexpr size_t k_receive_capacity = 4096;
    // RTS flow control: low from this many waiting bytes, up again below
    // the low mark.
    static constexpr size_t k_rts_off_level = k_receive_capacity - k_receive_capacity / 8;
    static constexpr size_t k_rts_on_level = k_receive_capacity / 4;

    // Function numbers (AH).
    static constexpr uint8_t k_fn_send = 0x01;
    static constexpr uint8_t k_fn_status = 0x03;
    static constexpr uint8_t k_fn_extended_init = 0x04;
    static constexpr uint8_t k_fn_identify = 0x06;
    static constexpr uint8_t k_fn_peek = 0x08;
    static constexpr uint8_t k_fn_enable = 0x09;
    static constexpr uint8_t k_fn_count = 0x0A;
    static constexpr uint8_t k_fn_purge_input = 0x10;
    static constexpr uint8_t k_fn_purge_output = 0x11;
    static constexpr uint8_t k_fn_flow = 0x1E;
    static constexpr uint8_t k_fn_reset = 0x20;
    static constexpr uint8_t k_fn_identify_extended = 0xF4;
    static constexpr uint8_t k_fn_modem_control = 0xFB;
    static constexpr uint8_t k_fn_receive = 0xFC;

    // AH after 01h and in the status: bit 7 set means the call timed out.
    static constexpr uint8_t k_status_timeout = 0x80;
    static constexpr uint8_t k_line_data_ready = 0x01;   // a received byte waits
    static constexpr uint8_t k_line_thr_empty = 0x20;    // the driver can take a byte
    static constexpr uint8_t k_line_tx_empty = 0x40;     // nothing left to send
    static constexpr uint8_t k_modem_cts = 0x10;
    static constexpr uint8_t k_modem_dcd = 0x80;         // the caller is still there
    static constexpr uint8_t k_flow_rts = 0x02;          // 1Eh BL: RTS level
    static constexpr uint8_t k_control_dtr = 0x01;       // FBh AL: DTR level

    // Installs itself on INT 14h and as a polled device; the destructor
    // puts back the vector it replaced.
    Int14Driver(Machine& machine, Line& line, uint16_t port);
    ~Int14Driver() override;
    Int14Driver(const Int14Driver&) = delete;
    Int14Driver& operator=(const Int14Driver&) = delete;

    void poll() override;
    void flush() override;
    // The line's handle while the receive buffer has room, else -1.
    int wait_handle() const override;
    int64_t deadline_us() const override;

    // Test switch: every send answers with a time-out and sends nothing.
    bool always_time_out = false;

    // How often a function was called for this port.
    uint32_t calls(uint8_t function) const { return calls_[function]; }
    uint32_t rate_bps() const { return rate_bps_; }
    size_t waiting() const { return received_.size(); }

private:
    static void handler(Registers& regs, void* context);
    void serve(Registers& regs);
    uint8_t line_status() const;
    uint8_t modem_status();
    // Holds RTS low near full and lets it up once read down.
    void follow_receive_level();

    Machine& machine_;
    Line& line_;
    uint16_t port_;
    Vector previous_;
    std::deque<uint8_t> received_;
    std::array<uint32_t, 256> calls_{};
    uint32_t rate_bps_ = 0;
    bool dtr_ = false;
    bool rts_ = false;      // as the program set it
    bool held_ = false;     // flow control holds RTS low
};

}  // namespace pc

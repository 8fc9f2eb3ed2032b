// The resident INT 14h serial driver: the door only calls it, with the port
// number in DX and the function in AH; the driver keeps its own buffers.
#include "comm/com.h"
#include "comm/drivers.h"
#include "door/door.h"
#include "pc/pc.h"

namespace {

constexpr uint8_t k_bios_serial = 0x14;

constexpr uint8_t k_fn_send = 0x01;
constexpr uint8_t k_fn_status = 0x03;
constexpr uint8_t k_fn_extended_init = 0x04;
constexpr uint8_t k_fn_identify = 0x06;
constexpr uint8_t k_fn_peek = 0x08;
constexpr uint8_t k_fn_enable = 0x09;
constexpr uint8_t k_fn_count = 0x0A;
constexpr uint8_t k_fn_purge_input = 0x10;
constexpr uint8_t k_fn_purge_output = 0x11;
constexpr uint8_t k_fn_flow = 0x1E;
constexpr uint8_t k_fn_reset = 0x20;
constexpr uint8_t k_fn_identify_extended = 0xF4;
constexpr uint8_t k_fn_modem_control = 0xFB;
constexpr uint8_t k_fn_receive = 0xFC;

constexpr uint8_t k_ah_timeout = 0x80;     // 01h and FCh: nothing was sent / nothing waits
constexpr uint8_t k_al_dcd = 0x80;         // 03h AL, modem status: carrier detect
constexpr uint8_t k_ah_not_there = 0xFF;   // an absent driver or port, or nothing to peek at
constexpr uint8_t k_flow_rts_on = 0x12;    // 1Eh BL: RTS raised (bit 1) with bit 4
constexpr uint8_t k_flow_rts_off = 0x10;   // 1Eh BL: the same without RTS
constexpr uint8_t k_dtr_on = 0x13;         // FBh AL: raises DTR
constexpr uint32_t k_send_tries = 65536;

uint16_t int14_port = 0;

pc::Registers call(uint8_t function, uint8_t al = 0x00) {
    pc::Registers regs;
    regs.ah() = function;
    regs.al() = al;
    regs.dx() = int14_port;
    pc::int86(k_bios_serial, regs);
    return regs;
}

// The extended initialise's CL code for a speed, or -1 when it has none.
int speed_code(uint32_t speed) {
    if ((speed >> 16) == 1) return 0x0C;  // 115200 does not fit in 16 bits
    switch (speed) {
    case 300: return 0x02;
    case 1200: return 0x04;
    case 2400: return 0x05;
    case 4800: return 0x06;
    case 9600: return 0x07;
    case 19200: return 0x08;
    case 38400: return 0x09;
    case 57600: return 0x0A;
    default: return -1;
    }
}

// An identification call is answered when the driver changed AX and did not
// say "not here" in AH.
bool answered(uint8_t function) {
    pc::Registers regs = call(function, 0x00);
    return regs.ax() != uint16_t(function << 8) && regs.ah() != k_ah_not_there;
}

void call_flow(uint8_t bl) {
    pc::Registers regs;
    regs.ah() = k_fn_flow;
    regs.bh() = 0x00;
    regs.bl() = bl;
    regs.cx() = 0x0000;
    regs.dx() = int14_port;
    pc::int86(k_bios_serial, regs);
}

}  // namespace

int int14_speed_code(uint32_t speed) { return speed_code(speed); }

int int14_open(uint16_t port, uint32_t speed, int parity, int data_bits, int stop_bits) {
    com_selected = Standard;
    int14_port = port;
    if (!answered(k_fn_identify)) return 1;
    if (!answered(k_fn_identify_extended)) return 2;
    if (int14_init_line(speed, parity, data_bits, stop_bits) != 0) return 3;
    call(k_fn_reset, 0x00);
    call_flow(k_flow_rts_on);
    call(k_fn_enable);
    call(k_fn_modem_control, k_dtr_on);
    com_selected = Int14;
    return 0;
}

int int14_init_line(uint32_t speed, int parity, int data_bits, int stop_bits) {
    int code = speed_code(speed);
    if (code < 0) return 3;
    pc::Registers regs;
    regs.ah() = k_fn_extended_init;
    regs.al() = 0x00;  // no break
    regs.bh() = uint8_t(parity);
    regs.bl() = uint8_t(stop_bits - 1);
    regs.ch() = uint8_t(data_bits - 5);
    regs.cl() = uint8_t(code);
    regs.dx() = int14_port;
    pc::int86(k_bios_serial, regs);
    return 0;
}

int int14_carrier() { return (call(k_fn_status).al() & k_al_dcd) != 0 ? 1 : 0; }

void int14_send(uint8_t c) {
    // A driver that keeps timing out gets a bounded number of tries; then
    // the byte is dropped so the door goes on.
    for (uint32_t i = 0; i < k_send_tries; ++i) {
        if ((call(k_fn_send, c).ah() & k_ah_timeout) == 0) return;
    }
}

int16_t int14_receive() {
    pc::Registers regs = call(k_fn_receive);
    if ((regs.ah() & k_ah_timeout) != 0) return -1;
    return regs.al();
}

int int14_rx_empty() { return call(k_fn_count).ax() == 0 ? 1 : 0; }

int int14_peek() {
    pc::Registers regs = call(k_fn_peek);
    if (regs.ah() == k_ah_not_there) return 0;
    return regs.al();
}

void int14_purge_input() { call(k_fn_purge_input); }

void int14_purge_output() { call(k_fn_purge_output); }

void int14_set_rts(int on) { call_flow(on ? k_flow_rts_on : k_flow_rts_off); }

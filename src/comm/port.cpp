// The port operations: which driver carries the call, the dispatch of each
// operation to it, carrier supervision and the lost-carrier exit.
#include <cstdint>

#include "comm/com.h"
#include "comm/drivers.h"
#include "console/local.h"
#include "door/door.h"
#include "pc/pc.h"

int16_t com_selected = Standard;

namespace {

constexpr uint16_t k_ring_size = 2048;
constexpr int k_no_parity = 0;
constexpr int k_data_bits = 8;
constexpr int k_stop_bits = 1;

constexpr uint8_t k_int_keyboard = 0x16;
constexpr uint8_t k_keyboard_peek = 0x01;  // ZF clear when a key waits; AX the key, left in the buffer
constexpr uint8_t k_int_dos = 0x21;
constexpr uint8_t k_dos_display_char = 0x02;  // DL to standard output

// Straight to the DOS console: the local screen emulator is not set up yet
// when the port fails to open.
void dos_console_write(const char* text) {
    for (const char* p = text; *p != '\0'; ++p) {
        pc::Registers r;
        r.ah() = k_dos_display_char;
        r.dl() = uint8_t(*p);
        pc::int86(k_int_dos, r);
    }
}

void send_byte(uint8_t c) {
    switch (com_selected) {
    case DigiBoard: digi_send(c); break;
    case Int14: int14_send(c); break;
    default: uart_send(c); break;
    }
}

int carrier_present() {
    switch (com_selected) {
    case DigiBoard: return digi_carrier();
    case Int14: return int14_carrier();
    default: return uart_carrier();
    }
}

}  // namespace

int door_open_port() {
    if (door_info.local_mode) return 0;
    uint32_t speed = door_info.dte_rate;  // zero high word
    int result;
    switch (door_config.com_interface) {
    case Standard:
        result = uart_open(k_ring_size, uint16_t(door_config.com_irq), door_config.com_base);
        break;
    case DigiBoard:
        result = digi_open(door_config.digi_address, door_config.digi_io_port,
                           uint16_t(door_config.digi_channel), speed, k_no_parity, k_data_bits,
                           k_stop_bits);
        break;
    case Int14:
        result = int14_open(uint16_t(door_config.digi_channel), speed, k_no_parity, k_data_bits,
                            k_stop_bits);
        break;
    default:
        result = 1;  // no such interface: nothing can carry the call
        break;
    }
    if (result != 0) {
        dos_console_write("Cannot Open Communications Port!\r\n");
        door_end_reason = "error";
        door_exit(1);
    }
    if (door_config.com_interface == Standard) {
        uart_set_line(k_no_parity, k_data_bits);
    } else {
        com_purge_input();
        com_purge_output();
    }
    return 0;
}

void com_putc(uint8_t c) {
    com_check_carrier();
    send_byte(c);
}

void com_puts(const char* text) {
    com_check_carrier();
    for (const char* p = text; *p != '\0'; ++p) send_byte(uint8_t(*p));
}

int16_t com_getc() {
    com_check_carrier();
    switch (com_selected) {
    case DigiBoard: return digi_receive();
    case Int14: return int14_receive();
    default: return uart_receive();
    }
}

int com_rx_empty() {
    switch (com_selected) {
    case DigiBoard: return digi_rx_empty();
    case Int14: return int14_rx_empty();
    default: return uart_rx_empty();
    }
}

int com_peek() {
    pc::Registers r;
    r.ah() = k_keyboard_peek;
    r.zero = true;
    pc::int86(k_int_keyboard, r);
    // A local key hides waiting caller bytes; an extended key's character is 0.
    if (!r.zero) return r.al();
    switch (com_selected) {
    case DigiBoard: return digi_peek();
    case Int14: return int14_peek();
    default: return uart_peek();
    }
}

void com_purge_input() {
    switch (com_selected) {
    case DigiBoard: digi_purge_input(); break;
    case Int14: int14_purge_input(); break;
    default: uart_purge_input(); break;
    }
}

void com_purge_output() {
    switch (com_selected) {
    case DigiBoard: digi_purge_output(); break;
    case Int14: int14_purge_output(); break;
    default: break;  // the UART has no transmit buffer
    }
}

void com_set_rts(int on) {
    switch (com_selected) {
    case DigiBoard: digi_set_rts(on); break;
    case Int14: int14_set_rts(on); break;
    default: uart_set_rts(on); break;
    }
}

void com_check_carrier() {
    if (!carrier_present()) com_lost_carrier();
}

void com_lost_carrier() {
    local_attribute = uint8_t(door_info.bbs_color);
    local_puts("\r\n\r\nLost Carrier!\r\n");
    // In the farewell the call had already ended for its own reason, which
    // stays; the call log adds the carrier lost after it.
    if (door_exiting == 0 || door_end_reason[0] == '\0') door_end_reason = "carrier lost";
    door_exit(-99);
}

// The caller's line: the port operations, whatever interface carries them,
// and the three drivers behind them.
#pragma once

#include <cstdint>

extern int16_t com_selected;  // a ComInterface value

int door_open_port();
void com_putc(uint8_t c);
void com_puts(const char* text);
int16_t com_getc();
int com_rx_empty();
int com_peek();
void com_purge_input();
void com_purge_output();
void com_set_rts(int on);
void com_check_carrier();
[[noreturn]] void com_lost_carrier();

// UART driver.
int uart_open(uint16_t ring_size, uint16_t irq, uint16_t base);
int uart_set_line(int parity, int data_bits);
void uart_close();
int uart_detect();
// RTS flow control of the receive ring: the handler lowers RTS when this many
// bytes wait unread, the main flow raises it when fewer than the low mark do.
uint16_t uart_rts_off_level(uint16_t ring_size);
uint16_t uart_rts_on_level(uint16_t ring_size);

// INT 14h and multiport drivers. The speed codes their opens program, -1
// for a speed the driver cannot be set to (the open then fails).
int int14_speed_code(uint32_t speed);
int digi_speed_code(uint32_t speed);
int int14_open(uint16_t port, uint32_t speed, int parity, int data_bits, int stop_bits);
int int14_init_line(uint32_t speed, int parity, int data_bits, int stop_bits);
int digi_open(uint16_t segment, uint16_t io_port, uint16_t channel, uint32_t speed, int parity,
              int data_bits, int stop_bits);
int digi_command(uint8_t code, uint8_t first, uint8_t second);
int digi_select_bank(bool bounded);

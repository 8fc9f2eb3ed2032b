// The per-driver forms of the port operations, dispatched by the port
// interface on the selected ComInterface. Each driver file defines its own.
#pragma once

#include <cstdint>

// Standard: the UART interrupt driver.
int uart_carrier();
void uart_send(uint8_t c);
int16_t uart_receive();
int uart_rx_empty();
int uart_peek();
void uart_purge_input();
void uart_set_rts(int on);

// Int14: the resident INT 14h driver.
int int14_carrier();
void int14_send(uint8_t c);
int16_t int14_receive();
int int14_rx_empty();
int int14_peek();
void int14_purge_input();
void int14_purge_output();
void int14_set_rts(int on);

// DigiBoard: one channel of the multiport adapter.
int digi_carrier();
void digi_send(uint8_t c);
int16_t digi_receive();
int digi_rx_empty();
int digi_peek();
void digi_purge_input();
void digi_purge_output();
void digi_set_rts(int on);

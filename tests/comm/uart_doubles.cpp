// The UART driver as a recording double, for the dispatch tests.
#include <string>

#include "comm/com.h"
#include "doubles.h"
#include "comm/drivers.h"
#include "door/door.h"

using doubles::answers;
using doubles::calls;

// Logs the arguments in decimal in the order ring size, IRQ, base: a base of 0x3F8 appears as
// 1016. com_selected becomes Standard whatever open_result says, so a refused open changes it too.
int uart_open(uint16_t ring_size, uint16_t irq, uint16_t base) {
    calls.push_back("uart_open " + std::to_string(ring_size) + " " + std::to_string(irq) + " " +
                    std::to_string(base));
    com_selected = Standard;
    return answers.open_result;
}
int uart_set_line(int parity, int data_bits) {
    calls.push_back("uart_set_line " + std::to_string(parity) + " " + std::to_string(data_bits));
    return 0;
}
void uart_close() { calls.push_back("uart_close"); }
// Leaves no entry in calls and has no settable answer.
int uart_detect() { return 0; }
int uart_carrier() { calls.push_back("uart_carrier"); return answers.carrier; }
// The byte is logged as a number, so 'A' becomes "uart_send 65".
void uart_send(uint8_t c) { calls.push_back("uart_send " + std::to_string(c)); }
int16_t uart_receive() { calls.push_back("uart_receive"); return answers.receive; }
int uart_rx_empty() { calls.push_back("uart_rx_empty"); return answers.rx_empty; }
int uart_peek() { calls.push_back("uart_peek"); return answers.peek; }
void uart_purge_input() { calls.push_back("uart_purge_input"); }
void uart_set_rts(int on) { calls.push_back("uart_set_rts " + std::to_string(on)); }

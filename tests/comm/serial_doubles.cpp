// The INT 14h and multiport drivers as recording doubles.
#include <string>

#include "comm/com.h"
#include "doubles.h"
#include "comm/drivers.h"
#include "door/door.h"

using doubles::answers;
using doubles::calls;

// Notes its arguments in parameter order, so a test can compare one string, as in "int14_open 3
// 57600 0 8 1".
int int14_open(uint16_t port, uint32_t speed, int parity, int data_bits, int stop_bits) {
    calls.push_back("int14_open " + std::to_string(port) + " " + std::to_string(speed) + " " +
                    std::to_string(parity) + " " + std::to_string(data_bits) + " " +
                    std::to_string(stop_bits));
    // The selection falls back to Standard first and moves to this driver only when the answer is
    // 0, so any failure code leaves Standard selected.
    com_selected = Standard;
    if (answers.open_result == 0) com_selected = Int14;
    return answers.open_result;
}
// The answers are shared with the digi doubles, so one setting serves whichever driver is
// selected, and only the prefix in calls tells which one ran.
int int14_carrier() { calls.push_back("int14_carrier"); return answers.carrier; }
// The byte is noted as a number, not a character: 'A' becomes "int14_send 65".
void int14_send(uint8_t c) { calls.push_back("int14_send " + std::to_string(c)); }
int16_t int14_receive() { calls.push_back("int14_receive"); return answers.receive; }
int int14_rx_empty() { calls.push_back("int14_rx_empty"); return answers.rx_empty; }
int int14_peek() { calls.push_back("int14_peek"); return answers.peek; }
void int14_purge_input() { calls.push_back("int14_purge_input"); }
void int14_purge_output() { calls.push_back("int14_purge_output"); }
void int14_set_rts(int on) { calls.push_back("int14_set_rts " + std::to_string(on)); }

// Takes a segment, an I/O port and a channel where int14_open takes a single port; the line
// settings after them come in the same order.
int digi_open(uint16_t segment, uint16_t io_port, uint16_t channel, uint32_t speed, int parity,
              int data_bits, int stop_bits) {
    calls.push_back("digi_open " + std::to_string(segment) + " " + std::to_string(io_port) + " " +
                    std::to_string(channel) + " " + std::to_string(speed) + " " +
                    std::to_string(parity) + " " + std::to_string(data_bits) + " " +
                    std::to_string(stop_bits));
    // Same rule as in int14_open, with DigiBoard as the selection on success.
    com_selected = Standard;
    if (answers.open_result == 0) com_selected = DigiBoard;
    return answers.open_result;
}
int digi_carrier() { calls.push_back("digi_carrier"); return answers.carrier; }
void digi_send(uint8_t c) { calls.push_back("digi_send " + std::to_string(c)); }
int16_t digi_receive() { calls.push_back("digi_receive"); return answers.receive; }
int digi_rx_empty() { calls.push_back("digi_rx_empty"); return answers.rx_empty; }
int digi_peek() { calls.push_back("digi_peek"); return answers.peek; }
void digi_purge_input() { calls.push_back("digi_purge_input"); }
void digi_purge_output() { calls.push_back("digi_purge_output"); }
// The value is noted as passed, so a test tells on from off by the 1 or 0 at the end.
void digi_set_rts(int on) { calls.push_back("digi_set_rts " + std::to_string(on)); }

// What the doubles of the door's output, the local console and the caller's
// line saw, and the input they hand out: caller bytes, PC keystrokes, and a
// script of later arrivals delivered at each idle.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "pc/machine.h"
#include "support/fake_host.h"

namespace sysop_test {

// door_exit was called; the door does not go on.
struct DoorExit {
    int code;
};

// Waited with nothing left to hand out: the code under test would spin.
struct Stuck {};

struct LocalPut {
    std::string text;
    uint8_t attribute;   // local_attribute at the call
    uint8_t drawing;     // status_drawing at the call
};

struct Doubles {
    std::deque<uint8_t> caller;      // bytes waiting on the caller's line
    bool carrier = true;
    int undelivered = 0;             // bytes the line announces but cannot deliver (-1)
    std::deque<uint16_t> keyboard;   // BIOS keystrokes: scan code high, character low
    // Input that arrives later: one entry is delivered at each door_idle.
    std::deque<std::function<void()>> arrivals;
    // Run as a PC key is taken (input arriving meanwhile).
    std::function<void()> on_local_read;

    std::string screen;               // bytes both screens got through the door's output
    std::vector<std::string> calls;   // door operations in order, as "name:argument"
    std::vector<LocalPut> local_puts;
    std::vector<std::string> dos_strings;     // what reached DOS function 09h
    std::vector<std::string> changed_to;      // DOS 3Bh paths
    std::string directory = "BBS\\DOORS";     // DOS 47h answer
    bool directory_fails = false;
    int check_time_calls = 0;
    int idle_calls = 0;
    int rx_polls = 0;
};

extern Doubles doubles;

// Everything back to its state at program load, doubles emptied.
void reset();

// Caller's bytes and PC keys.
void caller_types(const std::string& bytes);
void sysop_presses(uint16_t keystroke);
void sysop_types(const std::string& text);

// BIOS keystrokes of the sysop keys.
constexpr uint16_t k_f5 = 0x3F00, k_f8 = 0x4200, k_f10 = 0x4400, k_home = 0x4700, k_up = 0x4800,
                   k_end = 0x4F00, k_down = 0x5000, k_page_down = 0x5100, k_page_up = 0x4900,
                   k_ctrl_f10 = 0x6700, k_f1 = 0x3B00, k_left = 0x4B00;

// A virtual PC on fake host parts, bound for the program's calls, with the
// doubles reset.
struct Bound {
    fake::Clock clock;
    fake::System system;
    pc::Machine machine{clock, system};
    Bound() {
        pc::bind(&machine);
        reset();
    }
};

}  // namespace sysop_test

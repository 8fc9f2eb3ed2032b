// Doubles for what the port operations and the UART driver call in other
// folders (door exit, delays, idling, the local screen) and for the drivers
// they dispatch to. Each double notes its call in `calls`, so a test sees
// the order of what ran.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace doubles {

extern std::vector<std::string> calls;
extern std::vector<int> exit_codes;  // every door_exit, as the door was given it
extern std::vector<uint16_t> delays;  // ticks of every door_delay
extern int idles;
extern std::function<void()> on_delay;
extern std::function<void()> on_idle;
extern std::string local_text;  // what local_puts showed

// What the driver doubles answer.
struct DriverAnswers {
    int open_result = 0;
    int carrier = 1;
    int16_t receive = 'r';
    int rx_empty = 0;
    int peek = 'p';
};
extern DriverAnswers answers;

// Clears every record and answer, and the door's records.
void reset();

}  // namespace doubles

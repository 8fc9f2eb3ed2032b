// door/ and console/ functions as the comm tests need them.
#include <cstring>
#include <string>

#include "doubles.h"
#include "console/local.h"
#include "door/door.h"
#include "pc/pc.h"

namespace doubles {
std::vector<std::string> calls;
std::vector<int> exit_codes;
std::vector<uint16_t> delays;
int idles = 0;
std::function<void()> on_delay;
std::function<void()> on_idle;
std::string local_text;
DriverAnswers answers;

void reset() {
    calls.clear();
    exit_codes.clear();
    delays.clear();
    idles = 0;
    on_delay = nullptr;
    on_idle = nullptr;
    local_text.clear();
    answers = DriverAnswers{};
    // memset needs these records to stay plain data, with no strings or vectors inside.
    std::memset(&door_info, 0, sizeof door_info);
    std::memset(&door_config, 0, sizeof door_config);
    std::memset(&local_console, 0, sizeof local_console);
    desqview = 0;
}
}  // namespace doubles

DoorConfig door_config;
DoorInfo door_info;
LocalConsole local_console;
uint8_t desqview = 0;

uint8_t door_exiting = 0;
// Both notes are made before pc::dos_exit, since the port tests leave that call by an exception.
// The code is kept as given, so a test sees -99 here and 157 as the process's exit code.
void door_exit(int16_t code) {
    doubles::calls.push_back("door_exit " + std::to_string(code));
    doubles::exit_codes.push_back(code);
    pc::dos_exit(code);
}

// Waits go to their own record, not to calls. The hook runs after the note and can change what the
// waiting code looks at next.
void door_delay(uint16_t ticks) {
    doubles::delays.push_back(ticks);
    if (doubles::on_delay) doubles::on_delay();
}

void door_idle() {
    ++doubles::idles;
    if (doubles::on_idle) doubles::on_idle();
}

void local_puts(const char* s) { doubles::local_text += s; }

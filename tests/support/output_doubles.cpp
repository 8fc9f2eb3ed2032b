// The doubles declared in output_doubles.h.
#include "support/output_doubles.h"

#include <cstring>

#include "door/door.h"
#include "sysop/sysop.h"

uint8_t chat_active = 0;

namespace support {

std::vector<std::string> output;

void reset_records() {
    door_config = DoorConfig{};
    door_info = DoorInfo{};
    // Set after the whole record is replaced, since that assignment would overwrite it.
    door_info.bbs_color = 14;
    std::memset(work_buffer, 0, sizeof work_buffer);
    chat_active = 0;
    output.clear();
}

}  // namespace support

void door_color(const char* sequence) { support::output.push_back(std::string("color:") + sequence); }

void door_print(const char* text) { support::output.push_back(std::string("print:") + text); }

void door_message(const char* text, uint8_t bell, uint8_t newline) {
    // std::to_string takes the uint8_t values as integers, so they are logged as digits, not raw
    // characters: "Hi" with bell 1 and newline 0 gives "message:Hi|1|0".
    support::output.push_back(std::string("message:") + text + "|" + std::to_string(bell) + "|" +
                              std::to_string(newline));
}

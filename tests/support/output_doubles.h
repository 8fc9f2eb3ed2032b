// Doubles of the door's output (colour, print, message) and the chat flag,
// for the tests of the readers and watchdogs built without the door's real
// output (bbs/, robustness/'s file tests, the file fuzz targets); the
// door's records are the program's own (src/door/globals.cpp) and door_exit
// is exit_double.cpp's.
#pragma once

#include <string>
#include <vector>

#include "support/bound_machine.h"
#include "support/temp_dir.h"

namespace support {

// One entry per call: "color:<seq>", "print:<text>", "message:<text>|bell|newline".
extern std::vector<std::string> output;

// Puts door_config, door_info, work_buffer, chat_active and the output log
// back to their state at program load.
void reset_records();

}  // namespace support

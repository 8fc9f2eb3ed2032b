// The records the file readers fill, a bound virtual PC whose exit throws,
// and the damage done to good files, for this folder's reader tests.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "fuzz.h"
#include "temp_dir.h"
#include "host/linux_disk.h"
#include "pc/machine.h"
#include "support/fake_host.h"

namespace robustness {

// door_config, door_info and work_buffer as at program load.
void reset_records();

struct BoundMachine {
    fake::Clock clock;
    fake::System system;
    host::LinuxDisk disk;  // the test's scratch folders on the real disk
    pc::Machine machine{clock, system, nullptr, &disk};
    BoundMachine() { pc::bind(&machine); }
    ~BoundMachine() { pc::bind(nullptr); }
};

// A text file of lines, each ended by eol.
std::string join_lines(const std::vector<std::string>& lines, const std::string& eol);

// One to `most` damages of the kinds a file meets in the wild: flipped
// bytes, lost and doubled lines, an over-long line, a stray CR, LF, Ctrl-Z
// or NUL, a file cut short.
std::string mutate(Fuzz& f, std::string text, int most);

// The line (from 1) of the first byte where damaged differs from original,
// or one past the last line when original is a prefix of damaged or equal.
int first_damaged_line(const std::string& original, const std::string& damaged);

}  // namespace robustness

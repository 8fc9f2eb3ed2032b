// The damage done to good files, for this folder's reader tests, with the
// shared doubles they run on: the records the readers fill, a bound virtual
// PC whose exit throws, a scratch folder.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "fuzz.h"
#include "support/bound_machine.h"
#include "support/output_doubles.h"
#include "support/temp_dir.h"

namespace robustness {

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

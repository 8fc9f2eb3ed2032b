// The call log: one line when a call starts and one when it ends, each in a
// single append, so that the nodes sharing a folder never mix their lines.
#pragma once

#include <string>

namespace host {

// Where the log goes: ROAMNIK_LOG when set, else ROAMNIK.LOG in the current
// folder, beside the scoreboard (found in any letter case). Empty when
// ROAMNIK_LOG is "none": no log is kept.
std::string call_log_path();

}  // namespace host

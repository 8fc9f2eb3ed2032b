// roamnik --check: reads the configuration and DOOR.SYS with the door's own
// readers and prints what the door would make of them (the caller, the
// port, the line, where the scoreboard and the log are), so a sysop can try
// a node's set-up without a caller. Then it opens and closes what the door
// would (the line, a telnet port bound but no caller waited for, the
// sysop's terminal left as it is, the log), so Ready means the door would
// start. Sends nothing to any caller.
#pragma once

#include <string>

namespace commands {

// Returns 0 when the door would start, 1 after saying why not. A
// configuration that the door's reader refuses ends the process from
// inside the reader (its own message, then the verdict), with exit code 1,
// just as it ends the door.
int run_check(const std::string& config_path);

}  // namespace commands

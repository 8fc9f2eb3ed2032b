// The processes of the sysop's shell, and their end. The door is the
// subreaper of what the shell starts while it runs, so a process that leaves
// the shell's session or process group, or whose parent exits, still comes
// back to the door; what is left is found from /proc by session and by
// parentage and ended until nothing is left.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include <sys/types.h>

namespace host {

// The live processes of session sid, and the door's own children other
// than the shell (what the subreaper took in); the door's children that
// have ended are reaped on the way.
std::vector<pid_t> shell_leftovers(pid_t sid);

// Every process the list names, and every process group and session it
// leads, gets SIGHUP (SIGCONT with it, so a stopped one takes it).
void hang_up_processes(pid_t sid, const std::vector<pid_t>& processes);

// Ends what is left of session sid: hung up, given grace_us (pause() waits
// until a deadline on the monotonic clock), then killed again and again
// until nothing is left, for at most kill_for_us more.
void end_shell_leftovers(pid_t sid, int64_t grace_us, int64_t kill_for_us,
                         const std::function<void(int64_t until_us)>& pause);

int64_t shell_monotonic_us();

}  // namespace host

// `roamnik --watch [NODE]`: the sysop's side of watching (watch_server.h).
// With a node, watches that node's door on this terminal (watch_relay.h)
// until the door lets go (the detach key, the door's end), then says in
// one line why it ended. SIGHUP and SIGTERM ask the door to let go; a
// second one gives up waiting. Without a
// node, lists the running nodes with their callers and minutes left.
#pragma once

namespace commands {

// argv[1] is "--watch"; argv[2], when given, the node. Returns the exit
// code: 0 when the terminal came back (or the list was shown), 1 otherwise.
int run_watch(int argc, char** argv);

}  // namespace commands

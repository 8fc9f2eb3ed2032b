// `roamnik --watch [NODE]`: the sysop's side of watching (watch_server.h).
// With a node, hands this terminal to that node's door until the door lets
// go of it (the detach key, the door's end), then puts the terminal back
// as it was and says in one line why it came back. SIGHUP and SIGTERM ask
// the door for the terminal back; a second one gives up waiting. Without a
// node, lists the running nodes with their callers and minutes left.
#pragma once

namespace commands {

// argv[1] is "--watch"; argv[2], when given, the node. Returns the exit
// code: 0 when the terminal came back (or the list was shown), 1 otherwise.
int run_watch(int argc, char** argv);

}  // namespace commands

// The watcher's side of an attached node (watch_server.h): this terminal is
// this process's own throughout. It is put in raw mode here, the keys typed
// on it go to the door, the screens the door sends (cells, checked field by
// field) are drawn on it by the same renderer the door uses for its own
// terminals, and it is given back here as it was, whatever the door does.
#pragma once

#include <string>

namespace commands {

// fd: the door's socket, attached ("ATTACHED" taken); already: what came
// after that line. label names the node in the sysop's messages. SIGHUP and
// SIGTERM ask the door to let go; a second one stops waiting. Returns the
// exit code of `roamnik --watch`.
int relay_watch(int fd, int terminal, const std::string& label, const std::string& already);

}  // namespace commands

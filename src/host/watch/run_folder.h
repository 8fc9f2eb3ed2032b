// The door's side of finding a node: the run folder a door with no console
// listens in (chosen, made and checked), its node's socket there, and the
// folder's lock that two doors starting at once take turns on.
//
// The run folder: ROAMNIK_WATCH_DIR, else roamnik-<user> in the runtime
// folder ($XDG_RUNTIME_DIR; else /run/user/UID when it exists and is ours;
// else /tmp). It is ours and 0700; each node's socket in it, node<N>.sock
// with N from DOOR.SYS line 4, is 0600.
#pragma once

#include <string>

#include <sys/types.h>

#include "host/terminal/terminal_restore.h"

namespace host {

// The run folder as this process would use it (not created, not checked).
std::string watch_folder();
// The name a run folder is named for: the user's name in /etc/passwd when
// it is safe in a file name, else the uid's number; and back again.
std::string watch_user_name(uid_t uid);
bool watch_user_id(const std::string& name, uid_t& uid);
// The node's socket in folder.
std::string watch_socket_path(const std::string& folder, int node);

// Makes and checks the run folder and listens on node's socket in it,
// never waiting: the listening descriptor (non-blocking), with unlink_step
// the restore step that removes the socket on every way out. -1 when the
// node cannot be listened for, why saying why. An older door of this user
// listening there gives the node up to this one: it is sent a connection
// that closes once the socket's name is this door's.
int watch_listen(int node, RestoreId& unlink_step, std::string& why);
// Whether the socket's name is another door's now (the node taken over).
bool watch_socket_taken();

}  // namespace host

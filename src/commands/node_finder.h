// The watcher's side of finding a node: where `roamnik --watch` looks for
// running nodes, which run folders and doors it trusts (whoever can put a
// socket where a watcher looks would be the sysop's node), and root's look
// into every user's run folders.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace commands {

// One line on standard error, "Roamnik: " first.
void say(const std::string& text);
// Only printable ASCII of what a door or a folder's name says: nothing
// that reaches the sysop's terminal from there is a terminal control.
std::string shown(const std::string& text);

// A run folder to look in, and whose it is.
struct RunFolder {
    std::string path;
    uid_t owner = 0;
};

// A run folder is trusted when it is a folder (not a link), its owner is the
// user it is for, and nobody else may change it: whoever can put a socket
// there would be handed the sysop's terminal. With why_not, a folder found
// by looking around (not named): nothing is said of a folder that is not
// there, and why_not says why one that is there is not trusted.
bool trusted_folder(const std::string& folder, uid_t owner, std::string* why_not = nullptr);
// The door at the socket must be the folder's owner, whoever watches.
bool peer_is_trusted(int fd, uid_t folder_owner);
// Root with no folder named: every user's run folder on the machine that
// passes the checks, in the places a door makes them (watch_folder()).
std::vector<RunFolder> every_run_folder();
// Connects without waiting on a door whose backlog is full; -1 with error.
int connect_to(const std::string& path, int& error);
// A node number as `--watch` takes it: 0 to 32767, digits only.
bool parse_node(const char* text, int& node);
// The folders in which a door of node listens (as its folder's owner).
std::vector<RunFolder> folders_with_node(const std::vector<RunFolder>& folders, int node);
// Each door listening in folder as its owner, connected: each(fd) asks it
// what it likes; the connection is closed after.
void each_live_node(const RunFolder& folder, const std::function<void(int fd)>& each);

}  // namespace commands

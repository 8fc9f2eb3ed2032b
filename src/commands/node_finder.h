// The watcher's side of finding a node: where `roamnik --watch` looks for
// running nodes, and which it trusts, by owner and never by a name another
// user could take first (whoever a watcher trusts would be the sysop's
// node); root sees every user's nodes on the machine.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace commands {

// One line on standard error, "Roamnik: " first.
void say(const std::string& text);
// Only printable ASCII of what a door or a folder's name says: nothing
// that reaches the sysop's terminal from there is a terminal control.
std::string shown(const std::string& text);

// A folder named by ROAMNIK_WATCH_DIR is trusted when it is a folder (not
// a link), its owner is the user it is for, and nobody else may change it:
// whoever can put a socket there would be the sysop's node. Says why not.
bool trusted_folder(const std::string& folder, uid_t owner);
// Why the program at the far end of connection fd is not a node's door,
// or "" when it is: whoever watches, the door must be the folder owner's,
// and its process (held while it is looked at, so that its number names
// no other) must run this very program: the same file, or a copy no user
// but root can have made. Another program at a node's socket, whoever's,
// is never asked anything. The door's process in pid when it is one.
std::string peer_distrust(int fd, uid_t folder_owner, pid_t* pid = nullptr);
bool peer_is_trusted(int fd, uid_t folder_owner);
// Connects without waiting on a door whose backlog is full; -1 with error.
int connect_to(const std::string& path, int& error);
// A node number as `--watch` takes it: 0 to 32767, digits only.
bool parse_node(const char* text, int& node);

// A running node this watcher trusts.
struct FoundNode {
    int node = -1;
    std::string path;    // its socket
    std::string folder;  // the run folder the socket is in
    uid_t owner = 0;     // the folder's, the socket's and the door's user
    dev_t device = 0;    // the socket file
    ino_t inode = 0;
    unsigned long long started = 0;  // the door's start, for the newest
};

// Whether the socket at path is a node's that a watcher of uid watcher may
// trust, by ownership only: a folder (not a link) open to nobody else, named
// for its owner if named for a user at all; in it a socket "node<N>.sock",
// the folder owner's and open to nobody else; and listening there a door
// (peer_distrust) of that same user. Root trusts every user's; anyone else
// only their own. A socket reached whose program is no such door: why in
// not_door.
bool trusted_node(const std::string& path, uid_t watcher, FoundNode& found, std::string* not_door = nullptr);
// A node's socket whose program is not its door, and why.
struct PassedOver {
    int node = -1;
    std::string why;
};
// Every running node this watcher trusts, by node number: the listening
// sockets of each network namespace it may look into (root: all), wherever
// a BBS had its doors listen; for root, a door with a /tmp of its own
// through its process's root folder; and the usual places of a run folder
// (/tmp/roamnik-*, /run/user/*/roamnik-*, this process's watch_folder()).
// Of one user's node found twice, its newest door only. The sockets whose
// program is no door into passed_over.
std::vector<FoundNode> find_nodes(std::vector<PassedOver>* passed_over = nullptr);
// The nodes this watcher trusts in one folder (ROAMNIK_WATCH_DIR named).
std::vector<FoundNode> nodes_in(const std::string& folder);

}  // namespace commands

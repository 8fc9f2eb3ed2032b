#include "commands/watch_client.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "commands/node_finder.h"
#include "commands/watch_relay.h"
#include "host/watch/watch_server.h"

namespace commands {

// What this command takes from the host.
using host::k_watch_version;
using host::watch_folder;
using host::watch_socket_path;
using host::watch_user_name;

namespace {

// A door waiting at a pause wakes on the connection at once; a busy one
// (reading a file, writing the board) answers once it pauses again.
constexpr int k_answer_wait_ms = 10'000;
constexpr int k_status_wait_ms = 2'000;

int64_t monotonic_ms() {
    struct timespec ts {};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}


bool send_request(int fd, const std::string& line) {
    while (true) {
        ssize_t n = ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        return n == ssize_t(line.size());
    }
}

// Reads from the door into pending; false at the door's end (or an error).
bool read_some(int fd, std::string& pending) {
    char buffer[512];
    while (true) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            pending.append(buffer, size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return true;
        return false;
    }
}

bool take_line(std::string& pending, std::string& line) {
    size_t end = pending.find('\n');
    if (end == std::string::npos) return false;
    line = pending.substr(0, end);
    pending.erase(0, end + 1);
    return true;
}

// Waits up to timeout_ms for one line from the door. False when none came.
bool wait_line(int fd, std::string& pending, std::string& line, int timeout_ms) {
    int64_t end = monotonic_ms() + timeout_ms;
    while (!take_line(pending, line)) {
        int64_t left = end - monotonic_ms();
        if (left <= 0) return false;
        struct pollfd p {fd, POLLIN, 0};
        int r = ::poll(&p, 1, int(left));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) continue;
        bool open = read_some(fd, pending);
        if (!open) return take_line(pending, line);
    }
    return true;
}

std::string after_word(const std::string& line) {
    size_t space = line.find(' ');
    return space == std::string::npos ? std::string() : line.substr(space + 1);
}

bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }


// ---- the list of nodes ----------------------------------------------------------

struct NodeStatus {
    int node = 0;
    int minutes = 0;
    bool watched = false;
    std::string caller;
    std::string user;
    std::string folder;
};

// Asks each node's door for its status.
int list_nodes(const std::vector<FoundNode>& found, bool with_user, const std::string& looked_in) {
    std::vector<NodeStatus> nodes;
    for (const FoundNode& f : found) {
        int error = 0;
        int fd = connect_to(f.path, error);
        if (fd < 0) continue;  // gone meanwhile
        std::string pending, line;
        if (peer_is_trusted(fd, f.owner) &&
            send_request(fd, "WATCH " + std::to_string(k_watch_version) + " STATUS\n") &&
            wait_line(fd, pending, line, k_status_wait_ms) && starts_with(line, "STATUS ")) {
            NodeStatus s;
            int watched = 0, used = 0;
            if (std::sscanf(line.c_str(), "STATUS %d %d %d %n", &s.node, &s.minutes, &watched, &used) >= 3) {
                s.watched = watched != 0;
                s.caller = shown(used > 0 ? line.substr(size_t(used)) : "");
                s.user = shown(watch_user_name(f.owner));
                s.folder = f.folder;
                nodes.push_back(s);
            }
        }
        ::close(fd);
    }
    std::stable_sort(nodes.begin(), nodes.end(),
                     [](const NodeStatus& a, const NodeStatus& b) { return a.node < b.node; });
    if (nodes.empty()) {
        if (looked_in.empty())
            std::printf("No node is running.\n");
        else
            std::printf("No node is running (looked in %s).\n", shown(looked_in).c_str());
        return 0;
    }
    if (with_user) {
        std::printf("Node  Minutes left  User              Caller\n");
        for (const NodeStatus& s : nodes)
            std::printf("%4d  %12d  %-16s  %s%s\n", s.node, s.minutes, s.user.c_str(), s.caller.c_str(),
                        s.watched ? "  (watched)" : "");
    } else {
        std::printf("Node  Minutes left  Caller\n");
        for (const NodeStatus& s : nodes)
            std::printf("%4d  %12d  %s%s\n", s.node, s.minutes, s.caller.c_str(), s.watched ? "  (watched)" : "");
    }
    return 0;
}

// ---- watching one node -------------------------------------------------------------

int terminal_fd() {
    if (::isatty(0)) return 0;
    return ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
}

int watch_node(const std::string& folder, uid_t owner, int node) {
    std::string path = watch_socket_path(folder, node);
    std::string label = "node " + std::to_string(node);
    int terminal = terminal_fd();
    if (terminal < 0 || !::isatty(terminal)) {
        say("watching needs a terminal");
        return 1;
    }
    struct winsize size {};
    ::ioctl(terminal, TIOCGWINSZ, &size);
    // A terminal that tells no size is taken to be big enough, as the
    // door's console takes it.
    int columns = size.ws_col != 0 ? size.ws_col : 80;
    int rows = size.ws_row != 0 ? size.ws_row : 25;

    int error = 0;
    int fd = connect_to(path, error);
    if (fd < 0) {
        if (error == ENOENT || error == ECONNREFUSED)
            say(label + " is not running (no door listens on " + path + ")");
        else
            say("cannot reach " + label + " on " + path + ": " + std::strerror(error));
        return 1;
    }
    std::string why = peer_distrust(fd, owner);
    if (!why.empty()) {
        say(shown(path) + " is held by " + why + "; the terminal stays here");
        ::close(fd);
        return 1;
    }

    std::string request = "WATCH " + std::to_string(k_watch_version) + " ATTACH " + std::to_string(columns) +
                          " " + std::to_string(rows) + "\n";
    if (!send_request(fd, request)) {
        say("cannot reach " + label + ": " + std::strerror(errno));
        ::close(fd);
        return 1;
    }
    // The answer comes at the door's next pause; this terminal is untouched
    // until it has come.
    std::string pending, first;
    if (!wait_line(fd, pending, first, k_answer_wait_ms)) {
        say(label + " did not answer");
        ::close(fd);
        return 1;
    }
    if (starts_with(first, "REFUSED")) {
        say(label + " refused: " + shown(after_word(first)));
        ::close(fd);
        return 1;
    }
    if (!starts_with(first, "ATTACHED")) {
        say(label + " gave an answer this program does not know: " + shown(first));
        ::close(fd);
        return 1;
    }
    int code = relay_watch(fd, terminal, label, pending);
    ::close(fd);
    return code;
}

}  // namespace

int run_watch(int argc, char** argv) {
    int node = -1;
    if (argc > 3 || (argc == 3 && !parse_node(argv[2], node))) {
        say("usage: roamnik --watch [NODE], NODE being the node number of DOOR.SYS line 4");
        return 1;
    }
    const char* named = std::getenv("ROAMNIK_WATCH_DIR");
    bool is_named = named != nullptr && named[0] != '\0';
    std::string folder = watch_folder();
    if (folder == "none") {
        say("watching is off (ROAMNIK_WATCH_DIR=none)");
        return 1;
    }
    uid_t me = ::geteuid();
    if (!is_named) {
        // Root sees every user's nodes, anyone else their own, wherever
        // their doors listen.
        std::vector<PassedOver> passed_over;
        std::vector<FoundNode> found = find_nodes(&passed_over);
        // Root is told of a program posing as a node (as of a folder it
        // did not look in); nobody else meets another user's.
        if (me == 0)
            for (const PassedOver& p : passed_over)
                if (node < 0 || p.node == node) say("not a node: " + p.why);
        if (node < 0) return list_nodes(found, me == 0, "");
        std::vector<FoundNode> with;
        for (const FoundNode& f : found)
            if (f.node == node) with.push_back(f);
        if (with.empty()) {
            say("node " + std::to_string(node) + " is not running (no door " + (me == 0 ? "" : "of yours ") +
                "listens for it)");
            return 1;
        }
        if (with.size() > 1) {
            // Doors of different users, each running this program (one
            // user's newest door is the only one found): which is the
            // BBS's, only root can say.
            std::string places, users;
            for (const FoundNode& f : with) {
                places += (places.empty() ? "" : " and ") + shown(f.folder);
                users += (users.empty() ? "" : ", ") + shown(watch_user_name(f.owner));
            }
            say("node " + std::to_string(node) + " runs in more than one run folder: " + places + " (users " +
                users + "); watch it as its user, e.g. runuser -u " + shown(watch_user_name(with[0].owner)) +
                " -- roamnik --watch " + std::to_string(node));
            return 1;
        }
        return watch_node(with[0].folder, with[0].owner, node);
    }
    // A folder named by ROAMNIK_WATCH_DIR: root may look into any user's
    // (the doors there must be its owner's); anyone else only into their own.
    uid_t owner = me;
    if (me == 0) {
        struct stat st {};
        if (::lstat(folder.c_str(), &st) == 0) owner = st.st_uid;
    }
    if (!trusted_folder(folder, owner)) return 1;
    return node < 0 ? list_nodes(nodes_in(folder), false, folder) : watch_node(folder, owner, node);
}

}  // namespace commands

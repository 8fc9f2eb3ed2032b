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
#include "host/watch_server.h"

namespace commands {

// What this command takes from the host.
using host::k_watch_version;
using host::watch_folder;
using host::watch_socket_path;
using host::watch_user_name;

namespace {

// What the door's console undoes when it lets go (terminal_console.cpp);
// written here only when the door went away without doing it.
constexpr const char* k_reset_sequence = "\x1b[0m\x1b[r\x1b[?7h\x1b[?25h\x1b[?1049l";
// A door waiting at a pause wakes on the connection at once; a busy one
// (reading a file, writing the board) answers once it pauses again.
constexpr int k_answer_wait_ms = 10'000;
constexpr int k_status_wait_ms = 2'000;

int g_signal_pipe[2] = {-1, -1};

void on_signal(int) {
    int saved = errno;
    char b = 1;
    (void)!::write(g_signal_pipe[1], &b, 1);
    errno = saved;
}

int64_t monotonic_ms() {
    struct timespec ts {};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}


bool send_request(int fd, const std::string& line, int terminal) {
    struct iovec io {const_cast<char*>(line.data()), line.size()};
    struct msghdr message {};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (terminal >= 0) {
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        struct cmsghdr* c = CMSG_FIRSTHDR(&message);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &terminal, sizeof terminal);
    }
    while (true) {
        ssize_t n = ::sendmsg(fd, &message, MSG_NOSIGNAL);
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
            send_request(fd, "WATCH " + std::to_string(k_watch_version) + " STATUS\n", -1) &&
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
        say("watching needs a terminal to hand over");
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

    // Whatever the door does with the terminal, it goes back as it is now.
    struct termios saved {};
    bool have_saved = ::tcgetattr(terminal, &saved) == 0;
    int saved_flags = ::fcntl(terminal, F_GETFL);

    if (::pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        say(std::string("no pipe: ") + std::strerror(errno));
        return 1;
    }
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGHUP, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    // The door has the terminal raw; in its shell the keys that signal go
    // to this process, the terminal's foreground, which must not stop or
    // end under the door's feet.
    for (int s : {SIGINT, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU, SIGPIPE}) ::signal(s, SIG_IGN);

    std::string request = "WATCH " + std::to_string(k_watch_version) + " ATTACH " + std::to_string(columns) +
                          " " + std::to_string(rows) + "\n";
    if (!send_request(fd, request, terminal)) {
        say("cannot reach " + label + ": " + std::strerror(errno));
        ::close(fd);
        return 1;
    }

    // The door has the terminal from its first answer until it closes the
    // connection; the answer comes at its next pause.
    std::string pending, line, first, last;
    bool asked_back = false;
    // The door could not put the screen back (the terminal took no output).
    bool screen_left = false;
    int64_t answer_by = monotonic_ms() + k_answer_wait_ms;
    while (true) {
        int timeout = -1;
        if (first.empty()) timeout = int(std::max<int64_t>(0, answer_by - monotonic_ms()));
        struct pollfd p[2] = {{fd, POLLIN, 0}, {g_signal_pipe[0], POLLIN, 0}};
        int r = ::poll(p, 2, timeout);
        if (r < 0 && errno == EINTR) continue;
        if (r == 0) break;  // no answer in time
        if (p[1].revents & POLLIN) {
            char drain[16];
            while (::read(g_signal_pipe[0], drain, sizeof drain) > 0) {
            }
            if (asked_back) break;  // a second signal: stop waiting
            // The door notices the closed end and lets go; a shell the
            // sysop is in is waited for first.
            ::shutdown(fd, SHUT_WR);
            asked_back = true;
        }
        if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            bool open = read_some(fd, pending);
            while (take_line(pending, line)) {
                if (first.empty()) first = line;
                if (line == "RESTORE")
                    screen_left = true;
                else
                    last = line;
            }
            if (!open) break;
        }
    }
    ::close(fd);

    if (first.empty() || starts_with(first, "REFUSED")) {
        // The terminal never left.
        if (first.empty())
            say(label + " did not answer");
        else
            say(label + " refused: " + shown(after_word(first)));
        return 1;
    }
    if (!starts_with(first, "ATTACHED")) {
        say(label + " gave an answer this program does not know: " + shown(first));
        // Whatever it did with the terminal is undone below.
    }

    bool door_put_it_back = !screen_left && (starts_with(last, "DETACHED") || starts_with(last, "ENDED"));
    // The door wrote without waiting, O_NONBLOCK set on the terminal's open
    // file only meanwhile; a door killed in such a write left it set, and
    // the sysop's shell would read nothing. Never left set here.
    if (saved_flags >= 0) ::fcntl(terminal, F_SETFL, saved_flags & ~O_NONBLOCK);
    if (have_saved) ::tcsetattr(terminal, TCSANOW, &saved);
    if (!door_put_it_back) (void)!::write(terminal, k_reset_sequence, std::strlen(k_reset_sequence));

    if (starts_with(last, "DETACHED")) {
        say("detached from " + label + " (" + shown(after_word(last)) + ")");
        return 0;
    }
    if (starts_with(last, "ENDED ")) {
        // "ENDED <code> <why>", the code "-" when none is known.
        std::string rest = after_word(last);
        std::string code = rest.substr(0, rest.find(' '));
        std::string why = after_word(rest);
        if (why.empty()) why = "the door ended";
        bool numeric = !code.empty() && code.find_first_not_of("0123456789") == std::string::npos;
        say(label + " ended: " + shown(why) + (numeric ? " (exit code " + code + ")" : ""));
        return 0;
    }
    say(label + " went away without a word; the terminal is put back");
    return 1;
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

#include "host/watch_client.h"

#include <dirent.h>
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

#include "host/watch_server.h"

namespace host {

namespace {

// What the door's console undoes when it lets go (terminal_console.cpp);
// written here only when the door went away without doing it.
constexpr const char* k_reset_sequence = "\x1b[0m\x1b[r\x1b[?7h\x1b[?25h\x1b[?1049l";
// The door answers at its next pause, which is within half a second when
// it idles; a busy door gets longer.
constexpr int k_answer_wait_ms = 10'000;
constexpr int k_status_wait_ms = 2'000;

int g_signal_pipe[2] = {-1, -1};

void on_signal(int) {
    int saved = errno;
    char b = 1;
    (void)!::write(g_signal_pipe[1], &b, 1);
    errno = saved;
}

void say(const std::string& text) {
    std::string line = "Roamnik: " + text + "\n";
    (void)!::write(2, line.data(), line.size());
}

int64_t monotonic_ms() {
    struct timespec ts {};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

// The run folder must be a folder nobody else may change: whoever can
// put a socket there would be handed the sysop's terminal. Root may watch
// another user's doors, in that user's folder.
bool check_folder(const std::string& folder, uid_t& owner) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) {
        if (errno == ENOENT)
            say("no node is watchable here: " + folder + " does not exist");
        else
            say("cannot look at " + folder + ": " + std::strerror(errno));
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        say(folder + " is not a folder");
        return false;
    }
    uid_t me = ::geteuid();
    if (st.st_uid != me && me != 0) {
        say(folder + " belongs to another user");
        return false;
    }
    if ((st.st_mode & 022) != 0) {
        say(folder + " may be changed by other users; it must be 0700");
        return false;
    }
    owner = st.st_uid;
    return true;
}

bool peer_is_trusted(int fd, uid_t folder_owner) {
    struct ucred peer {};
    socklen_t size = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return false;
    uid_t me = ::geteuid();
    return peer.uid == me || (me == 0 && peer.uid == folder_owner);
}

// Connects without waiting on a door whose backlog is full.
int connect_to(const std::string& path, int& error) {
    struct sockaddr_un address {};
    if (path.size() >= sizeof address.sun_path) {
        error = ENAMETOOLONG;
        return -1;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        error = errno;
        return -1;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        error = errno;
        ::close(fd);
        return -1;
    }
    return fd;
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

bool parse_node(const char* text, int& node) {
    if (text == nullptr || *text == '\0') return false;
    long value = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return false;
        value = value * 10 + (*p - '0');
        if (value > 32767) return false;
    }
    node = int(value);
    return true;
}

// ---- the list of nodes ----------------------------------------------------------

struct NodeStatus {
    int node = 0;
    int minutes = 0;
    bool watched = false;
    std::string caller;
};

int list_nodes(const std::string& folder, uid_t owner) {
    std::vector<NodeStatus> nodes;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (struct dirent* entry = ::readdir(dir)) {
            std::string name = entry->d_name;
            if (!starts_with(name, "node") || name.size() <= 9 || name.substr(name.size() - 5) != ".sock")
                continue;
            int node = 0;
            if (!parse_node(name.substr(4, name.size() - 9).c_str(), node)) continue;
            int error = 0;
            int fd = connect_to(folder + "/" + name, error);
            if (fd < 0) continue;  // a killed door's socket: nobody there
            std::string pending, line;
            if (peer_is_trusted(fd, owner) &&
                send_request(fd, "WATCH " + std::to_string(k_watch_version) + " STATUS\n", -1) &&
                wait_line(fd, pending, line, k_status_wait_ms) && starts_with(line, "STATUS ")) {
                NodeStatus s;
                int watched = 0, used = 0;
                if (std::sscanf(line.c_str(), "STATUS %d %d %d %n", &s.node, &s.minutes, &watched, &used) >= 3) {
                    s.watched = watched != 0;
                    s.caller = used > 0 ? line.substr(size_t(used)) : "";
                    // In node order as they come: a handful of nodes.
                    auto at = nodes.begin();
                    while (at != nodes.end() && at->node < s.node) ++at;
                    nodes.insert(at, s);
                }
            }
            ::close(fd);
        }
        ::closedir(dir);
    }
    if (nodes.empty()) {
        std::printf("No node is running (looked in %s).\n", folder.c_str());
        return 0;
    }
    std::printf("Node  Minutes left  Caller\n");
    for (const NodeStatus& s : nodes)
        std::printf("%4d  %12d  %s%s\n", s.node, s.minutes, s.caller.c_str(), s.watched ? "  (watched)" : "");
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
    if (!peer_is_trusted(fd, owner)) {
        say(path + " is held by another user's program; the terminal stays here");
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
            say(label + " refused: " + after_word(first));
        return 1;
    }
    if (!starts_with(first, "ATTACHED")) {
        say(label + " gave an answer this program does not know: " + first);
        // Whatever it did with the terminal is undone below.
    }

    bool door_put_it_back = starts_with(last, "DETACHED") || starts_with(last, "ENDED");
    if (!door_put_it_back) (void)!::write(terminal, k_reset_sequence, std::strlen(k_reset_sequence));
    if (have_saved) ::tcsetattr(terminal, TCSANOW, &saved);
    if (saved_flags >= 0) ::fcntl(terminal, F_SETFL, saved_flags);

    if (starts_with(last, "DETACHED")) {
        say("detached from " + label + " (" + after_word(last) + ")");
        return 0;
    }
    if (starts_with(last, "ENDED ")) {
        // "ENDED <code> <why>", the code "-" when none is known.
        std::string rest = after_word(last);
        std::string code = rest.substr(0, rest.find(' '));
        std::string why = after_word(rest);
        if (why.empty()) why = "the door ended";
        bool numeric = !code.empty() && code.find_first_not_of("0123456789") == std::string::npos;
        say(label + " ended: " + why + (numeric ? " (exit code " + code + ")" : ""));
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
    std::string folder = watch_folder();
    if (folder == "none") {
        say("watching is off (ROAMNIK_WATCH_DIR=none)");
        return 1;
    }
    uid_t owner = 0;
    if (!check_folder(folder, owner)) return 1;
    return node < 0 ? list_nodes(folder, owner) : watch_node(folder, owner, node);
}

}  // namespace host

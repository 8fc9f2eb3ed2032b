#include "commands/node_finder.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/watch/run_folder.h"

// Older C libraries' headers lack it (the number is the kernel's own).
#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77
#endif

namespace commands {

using host::watch_folder;
using host::watch_user_id;
using host::watch_user_name;

void say(const std::string& text) {
    std::string line = "Roamnik: " + text + "\n";
    (void)!::write(2, line.data(), line.size());
}

std::string shown(const std::string& text) {
    std::string out;
    for (char c : text) out += (c >= 32 && c < 127) ? c : '?';
    return out;
}

bool trusted_folder(const std::string& folder, uid_t owner) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) {
        if (errno == ENOENT)
            say("no node is watchable here: " + shown(folder) + " does not exist");
        else
            say("cannot look at " + shown(folder) + ": " + std::strerror(errno));
        return false;
    }
    std::string why;
    if (S_ISLNK(st.st_mode))
        why = shown(folder) + " is a link, not the run folder itself";
    else if (!S_ISDIR(st.st_mode))
        why = shown(folder) + " is not a folder";
    else if (st.st_uid != owner)
        why = shown(folder) + " belongs to another user";
    else if ((st.st_mode & 022) != 0)
        why = shown(folder) + " may be changed by other users; it must be 0700";
    if (why.empty()) return true;
    say(why);
    return false;
}

namespace {

// Whether two open files hold the same bytes.
bool same_bytes(int a, int b, off_t size) {
    static char left[65536], right[65536];
    for (off_t at = 0; at < size;) {
        size_t want = size_t(std::min<off_t>(size - at, off_t(sizeof left)));
        ssize_t n = ::pread(a, left, want, at);
        if (n <= 0 || ::pread(b, right, size_t(n), at) != n || std::memcmp(left, right, size_t(n)) != 0)
            return false;
        at += n;
    }
    return true;
}

// Whether the program file exe is this very program: the same file, or a
// copy of it (a reinstall, a BBS's chroot) whose bytes no user but root can
// have made, be it as it ran or since: root's, open to no one else's
// writes, on no filesystem a user serves. A script's program is its
// interpreter, which is neither.
bool is_this_program(int exe) {
    static int self = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    struct stat mine {}, theirs {};
    if (self < 0 || ::fstat(self, &mine) != 0 || ::fstat(exe, &theirs) != 0 || !S_ISREG(theirs.st_mode))
        return false;
    if (theirs.st_dev == mine.st_dev && theirs.st_ino == mine.st_ino) return true;
    struct statfs fs {};
    if (theirs.st_uid != 0 || (theirs.st_mode & 022) != 0 || theirs.st_size != mine.st_size ||
        ::fstatfs(exe, &fs) != 0 || fs.f_type == FUSE_SUPER_MAGIC)
        return false;
    // Compared once for each copy a watcher meets.
    static std::vector<std::pair<std::pair<dev_t, ino_t>, bool>> known;
    for (const auto& [file, same] : known)
        if (file == std::make_pair(theirs.st_dev, theirs.st_ino)) return same;
    bool same = same_bytes(self, exe, mine.st_size);
    known.push_back({{theirs.st_dev, theirs.st_ino}, same});
    return same;
}

}  // namespace

std::string peer_distrust(int fd, uid_t folder_owner, pid_t* pid) {
    struct ucred peer {};
    socklen_t size = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.pid <= 0)
        return "a program this watcher cannot see";
    if (peer.uid != folder_owner) return "another user's program";
    // The credentials are the listening door's; its process is held by a
    // descriptor so that its number, should it end, names no other process
    // while its program is looked at (the kernel's own descriptor of the
    // peer where it gives one, else one taken by number).
    int process = -1;
    size = sizeof process;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERPIDFD, &process, &size) != 0) {
        if (errno != ENOPROTOOPT) return "a program that has ended";
        process = int(::syscall(SYS_pidfd_open, peer.pid, 0));
        if (process < 0) return "a program that has ended";
    }
    int exe = ::open(("/proc/" + std::to_string(peer.pid) + "/exe").c_str(), O_RDONLY | O_CLOEXEC);
    struct pollfd ended {process, POLLIN, 0};
    bool running = ::poll(&ended, 1, 0) == 0;
    ::close(process);
    bool door = exe >= 0 && running && is_this_program(exe);
    if (exe >= 0) ::close(exe);
    if (!running) return "a program that has ended";
    if (!door) {
        char program[256];
        ssize_t n = ::readlink(("/proc/" + std::to_string(peer.pid) + "/exe").c_str(), program, sizeof program);
        return "a program that is not this door (" + (n > 0 ? shown(std::string(program, size_t(n))) : "unknown") +
               ")";
    }
    if (pid != nullptr) *pid = peer.pid;
    return "";
}

bool peer_is_trusted(int fd, uid_t folder_owner) { return peer_distrust(fd, folder_owner).empty(); }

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

namespace {

bool starts_with(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

std::string folder_of(const std::string& path) { return path.substr(0, path.rfind('/')); }

std::string last_part(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// The node a socket's name says ("node<N>.sock", N as a door writes it:
// no leading zero), or -1.
int node_named(const std::string& name) {
    int node = 0;
    if (!starts_with(name, "node") || name.size() <= 9 || name.substr(name.size() - 5) != ".sock") return -1;
    std::string number = name.substr(4, name.size() - 9);
    if (!parse_node(number.c_str(), node) || std::to_string(node) != number) return -1;
    return node;
}

// A fresh run folder's tail (".XXXXXX" as mkdtemp makes it).
bool fresh_tail(const std::string& tail) {
    if (tail.size() != 7 || tail[0] != '.') return false;
    for (size_t i = 1; i < tail.size(); ++i)
        if (!std::isalnum(static_cast<unsigned char>(tail[i]))) return false;
    return true;
}

// The user a run folder's name is for (roamnik-<user>, or a fresh one,
// roamnik-<user>.XXXXXX), when it names one.
bool named_for(const std::string& folder_name, uid_t& uid) {
    if (!starts_with(folder_name, "roamnik-")) return false;
    std::string user = folder_name.substr(8);
    if (watch_user_id(user, uid)) return true;
    return user.size() > 7 && fresh_tail(user.substr(user.size() - 7)) &&
           watch_user_id(user.substr(0, user.size() - 7), uid);
}

// Why a run folder may not be trusted, or "" when it may: a folder (not a
// link) that nobody but its owner may enter, and, when its name is a user's
// run folder's, that user's. Its owner in owner.
std::string folder_distrust(const std::string& folder, uid_t& owner) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) return shown(folder) + ": " + std::strerror(errno);
    owner = st.st_uid;
    uid_t named = 0;
    if (S_ISLNK(st.st_mode)) return shown(folder) + " is a link, not the run folder itself";
    if (!S_ISDIR(st.st_mode)) return shown(folder) + " is not a folder";
    if (named_for(last_part(folder), named) && named != owner)
        return shown(folder) + " belongs to another user than it is named for";
    if ((st.st_mode & 077) != 0) return shown(folder) + " is open to other users; it must be 0700";
    return "";
}

// The start of process pid, in clock ticks since boot (0 when not known).
unsigned long long started(pid_t pid) {
    std::string stat;
    int fd = ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char buffer[1024];
    ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    if (n <= 0) return 0;
    stat.assign(buffer, size_t(n));
    // After "pid (name)": field 3 on; the start is field 22.
    size_t at = stat.rfind(')');
    if (at == std::string::npos) return 0;
    unsigned long long value = 0;
    int field = 2;
    for (size_t i = at + 1; i < stat.size() && field < 22; ++i) {
        if (stat[i] == ' ') {
            ++field;
            if (field == 22) value = std::strtoull(stat.c_str() + i + 1, nullptr, 10);
        }
    }
    return value;
}

// A listening socket named as a node's, as a socket table shows it.
struct Listening {
    std::string path;
    unsigned long inode = 0;  // the socket's own, as /proc/PID/fd names it
};

std::string read_all(const std::string& file) {
    std::string text;
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buffer[8192];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0 && text.size() < (64u << 20)) text.append(buffer, size_t(n));
    ::close(fd);
    return text;
}

std::string link_of(const std::string& path) {
    char buffer[256];
    ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, size_t(n)) : std::string();
}

// The listening stream sockets of one network namespace's table whose name
// is a node's. Absolute paths only (a name bound relative to the door's
// folder says nothing here).
void read_socket_table(const std::string& table, std::vector<Listening>& out) {
    std::string text = read_all(table);
    size_t start = text.find('\n');  // past the heading
    while (start != std::string::npos && start < text.size()) {
        size_t end = text.find('\n', start + 1);
        std::string line = text.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
        start = end;
        // Num RefCount Protocol Flags Type St Inode Path
        char flags[16] = {}, type[8] = {};
        unsigned long inode = 0;
        int used = 0;
        if (std::sscanf(line.c_str(), "%*s %*s %*s %15s %7s %*s %lu %n", flags, type, &inode, &used) < 3 ||
            used == 0)
            continue;
        bool listening = (std::strtoul(flags, nullptr, 16) & 0x10000) != 0;  // __SO_ACCEPTCON
        std::string path = line.substr(size_t(used));
        if (listening && std::strcmp(type, "0001") == 0 && !path.empty() && path[0] == '/' &&
            node_named(last_part(path)) >= 0)
            out.push_back({path, inode});
    }
}

// The listening node sockets of every network namespace this user may look
// into (root: all of them): this process's, and one process's table for
// each other (a BBS run with a network of its own), wherever the doors
// had them listen, whatever their BBS set.
std::vector<Listening> listening_sockets() {
    std::vector<Listening> out;
    read_socket_table("/proc/net/unix", out);
    std::vector<std::string> seen = {link_of("/proc/self/ns/net")};
    if (DIR* dir = ::opendir("/proc")) {
        while (struct dirent* entry = ::readdir(dir)) {
            std::string pid = entry->d_name;
            if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
            std::string net = link_of("/proc/" + pid + "/ns/net");
            if (net.empty() || std::find(seen.begin(), seen.end(), net) != seen.end()) continue;
            seen.push_back(net);
            read_socket_table("/proc/" + pid + "/net/unix", out);
        }
        ::closedir(dir);
    }
    return out;
}

// The process holding socket inode, or -1: for root, a door whose socket's
// path leads elsewhere here (a BBS run with a /tmp of its own) is reached
// through that process's root folder. The table is made on first use.
pid_t holder_of(unsigned long inode, std::vector<std::pair<unsigned long, pid_t>>& table, bool& made) {
    if (!made) {
        made = true;
        if (DIR* proc = ::opendir("/proc")) {
            while (struct dirent* entry = ::readdir(proc)) {
                std::string pid = entry->d_name;
                if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
                std::string fds = "/proc/" + pid + "/fd";
                DIR* dir = ::opendir(fds.c_str());
                if (dir == nullptr) continue;
                while (struct dirent* fd = ::readdir(dir)) {
                    std::string link = link_of(fds + "/" + fd->d_name);
                    if (starts_with(link, "socket:["))
                        table.push_back({std::strtoul(link.c_str() + 8, nullptr, 10), pid_t(std::stol(pid))});
                }
                ::closedir(dir);
            }
            ::closedir(proc);
        }
    }
    for (const auto& [socket, pid] : table)
        if (socket == inode) return pid;
    return -1;
}

// The node sockets in the places a door makes its run folder: for doors of
// another network namespace, whose sockets /proc/net/unix does not show.
// Root is told of a folder there it passes over.
void sockets_in_usual_places(std::vector<std::string>& paths, bool tell) {
    std::vector<std::string> folders = {folder_of(watch_folder() + "/x")};
    auto roamnik_folders_in = [&](const std::string& base) {
        DIR* dir = ::opendir(base.c_str());
        if (dir == nullptr) return;
        while (struct dirent* entry = ::readdir(dir)) {
            std::string name = entry->d_name;
            if (starts_with(name, "roamnik-")) folders.push_back(base + "/" + name);
        }
        ::closedir(dir);
    };
    roamnik_folders_in("/tmp");
    if (DIR* dir = ::opendir("/run/user")) {
        while (struct dirent* entry = ::readdir(dir)) {
            std::string name = entry->d_name;
            if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos)
                roamnik_folders_in("/run/user/" + name);
        }
        ::closedir(dir);
    }
    std::sort(folders.begin(), folders.end());
    folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
    for (const std::string& folder : folders) {
        uid_t owner = 0;
        std::string why = folder_distrust(folder, owner);
        if (!why.empty()) {
            struct stat st {};
            if (tell && ::lstat(folder.c_str(), &st) == 0) say("not looked in: " + why);
            continue;
        }
        DIR* dir = ::opendir(folder.c_str());
        if (dir == nullptr) continue;
        while (struct dirent* entry = ::readdir(dir))
            if (node_named(entry->d_name) >= 0) paths.push_back(folder + "/" + entry->d_name);
        ::closedir(dir);
    }
}

}  // namespace

bool trusted_node(const std::string& path, uid_t watcher, FoundNode& found, std::string* not_door) {
    found.node = node_named(last_part(path));
    if (found.node < 0) return false;
    std::string folder = folder_of(path);
    uid_t owner = 0;
    if (!folder_distrust(folder, owner).empty()) return false;
    // The socket itself: the folder owner's, open to nobody else.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != owner || (st.st_mode & 077) != 0)
        return false;
    if (watcher != 0 && owner != watcher) return false;
    found.device = st.st_dev;
    found.inode = st.st_ino;
    int error = 0;
    int fd = connect_to(path, error);
    if (fd < 0) return false;  // a killed door's socket: nobody there
    pid_t pid = 0;
    std::string why = peer_distrust(fd, owner, &pid);
    ::close(fd);
    if (!why.empty()) {
        if (not_door != nullptr) *not_door = shown(path) + " is held by " + why;
        return false;
    }
    found.path = path;
    found.folder = folder;
    found.owner = owner;
    found.started = started(pid);
    return true;
}

std::vector<FoundNode> find_nodes(std::vector<PassedOver>* passed_over) {
    uid_t me = ::geteuid();
    std::vector<FoundNode> nodes;
    std::vector<std::pair<dev_t, ino_t>> told;
    auto add = [&](const FoundNode& found) {
        for (const FoundNode& n : nodes)
            if (n.device == found.device && n.inode == found.inode) return;
        nodes.push_back(found);
    };
    // A socket reached whose program is no door of the folder's owner.
    auto pass_over = [&](const FoundNode& found, const std::string& why) {
        if (passed_over == nullptr || why.empty()) return;
        if (std::find(told.begin(), told.end(), std::make_pair(found.device, found.inode)) != told.end()) return;
        told.push_back({found.device, found.inode});
        passed_over->push_back({found.node, why});
    };
    std::vector<std::pair<unsigned long, pid_t>> holders;
    bool holders_made = false;
    for (const Listening& l : listening_sockets()) {
        FoundNode found;
        std::string why;
        if (trusted_node(l.path, me, found, &why)) {
            add(found);
            continue;
        }
        pass_over(found, why);
        if (me != 0 || !why.empty()) continue;
        pid_t pid = holder_of(l.inode, holders, holders_made);
        if (pid > 0 && trusted_node("/proc/" + std::to_string(pid) + "/root" + l.path, me, found, &why))
            add(found);
        else
            pass_over(found, why);
    }
    std::vector<std::string> paths;
    sockets_in_usual_places(paths, me == 0);
    for (const std::string& path : paths) {
        FoundNode found;
        std::string why;
        if (trusted_node(path, me, found, &why))
            add(found);
        else
            pass_over(found, why);
    }
    // A user's node found in two folders: its newest door is the one watched.
    std::vector<FoundNode> newest;
    for (const FoundNode& n : nodes) {
        auto same = std::find_if(newest.begin(), newest.end(), [&](const FoundNode& o) {
            return o.node == n.node && o.owner == n.owner;
        });
        if (same == newest.end())
            newest.push_back(n);
        else if (n.started > same->started)
            *same = n;
    }
    std::sort(newest.begin(), newest.end(), [](const FoundNode& a, const FoundNode& b) {
        return a.node != b.node ? a.node < b.node : a.path < b.path;
    });
    return newest;
}

std::vector<FoundNode> nodes_in(const std::string& folder) {
    std::vector<FoundNode> nodes;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return nodes;
    while (struct dirent* entry = ::readdir(dir)) {
        FoundNode found;
        if (node_named(entry->d_name) >= 0 && trusted_node(folder + "/" + entry->d_name, ::geteuid(), found))
            nodes.push_back(found);
    }
    ::closedir(dir);
    std::sort(nodes.begin(), nodes.end(), [](const FoundNode& a, const FoundNode& b) { return a.node < b.node; });
    return nodes;
}

}  // namespace commands

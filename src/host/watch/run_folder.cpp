#include "host/watch/run_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace host {

namespace {

constexpr int k_listen_backlog = 16;

// The socket this door listens on, once it does.
struct {
    std::string path;
    unsigned long device = 0;
    unsigned long inode = 0;
} g_socket;


// Each user of /etc/passwd (read by hand: the static door has no name
// service) whose name is safe in a file name, until each() says enough.
template <typename Each>
void each_user(Each each) {
    // Plain reads: the streams library would cost every node half a
    // megabyte of resident memory for this one file.
    std::string passwd;
    int fd = ::open("/etc/passwd", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0 && passwd.size() < (1u << 20))
            passwd.append(buffer, size_t(n));
        ::close(fd);
    }
    size_t start = 0;
    while (start < passwd.size()) {
        size_t end = passwd.find('\n', start);
        if (end == std::string::npos) end = passwd.size();
        std::string_view line(passwd.data() + start, end - start);
        start = end + 1;
        // name:password:uid:...
        size_t first = line.find(':');
        if (first == std::string_view::npos) continue;
        size_t second = line.find(':', first + 1);
        if (second == std::string_view::npos) continue;
        size_t third = line.find(':', second + 1);
        if (third == std::string_view::npos) continue;
        std::string_view id = line.substr(second + 1, third - second - 1);
        if (id.empty() || id.size() > 10 || id.find_first_not_of("0123456789") != std::string_view::npos)
            continue;
        std::string_view name = line.substr(0, first);
        bool safe = !name.empty() && name[0] != '.';
        for (char c : name) {
            bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '_' || c == '-' || c == '.';
            safe = safe && ok;
        }
        if (!each(std::string(name), uid_t(std::stoul(std::string(id))), safe)) return;
    }
}

bool owned_directory(const std::string& path, uid_t uid) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid;
}

// Whether the folder at path is a folder of ours (not a link); its mode in mode.
bool our_folder(const std::string& path, mode_t& mode) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
    mode = st.st_mode;
    return true;
}

// A run folder of ours beside the usual one, for when another user took
// the usual name first: the one made before (folder.XXXXXX, ours, 0700;
// the first by name, so that a user's doors keep to one), else a new one.
bool fresh_folder(std::string& folder, std::string& why) {
    std::string parent = folder.substr(0, folder.rfind('/'));
    std::string prefix = folder.substr(folder.rfind('/') + 1) + ".";
    if (parent.empty()) parent = "/";
    std::string found;
    if (DIR* dir = ::opendir(parent.c_str())) {
        while (struct dirent* entry = ::readdir(dir)) {
            std::string name = entry->d_name;
            mode_t mode = 0;
            std::string path = (parent == "/" ? "" : parent) + "/" + name;
            if (name.size() == prefix.size() + 6 && name.rfind(prefix, 0) == 0 && (found.empty() || path < found) &&
                our_folder(path, mode) && (mode & 077) == 0)
                found = path;
        }
        ::closedir(dir);
    }
    if (found.empty()) {
        std::string pattern = folder + ".XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            why = folder + " is taken by another user, and no folder of ours can be made beside it: " +
                  std::strerror(errno);
            return false;
        }
        found = pattern;
    }
    mode_t mode = 0;
    if (!our_folder(found, mode) || (mode & 077) != 0) {
        why = folder + " is taken by another user, and " + found + " is no folder of ours alone";
        return false;
    }
    folder = found;
    return true;
}

// Makes the folder if it is missing, then checks that it is a folder of
// ours that nobody else may enter. A name another user took first (a
// folder of theirs, a link, anything but a folder of ours) is left to
// them: folder becomes a fresh one of ours beside it, which a watcher
// finds as well (it looks for nodes by owner, not by name).
bool prepare_folder(std::string& folder, std::string& why) {
    if (::mkdir(folder.c_str(), 0700) == 0) {
        ::chmod(folder.c_str(), 0700);  // whatever the umask took away or left
    } else if (errno != EEXIST) {
        why = "cannot make " + folder + ": " + std::strerror(errno);
        return false;
    }
    mode_t mode = 0;
    if (!our_folder(folder, mode)) return fresh_folder(folder, why);
    if ((mode & 077) != 0) {
        char text[8];
        std::snprintf(text, sizeof text, "%04o", unsigned(mode & 07777));
        why = folder + " is open to other users (mode " + text + "; it must be 0700)";
        return false;
    }
    return true;
}

// Takes the node's socket name: a live socket there is another user's and
// is left alone, or this user's and taken over (told is then the
// connection to the old door, to be closed once the name is ours); a stale
// one (a killed door's) is replaced. Either only under
// the folder's lock (may_replace), so two doors starting at once do not both
// replace it. Without the lock the name is only taken when it is free: bind
// does that in one step.
int bind_and_listen(const struct sockaddr_un& address, const std::string& path, int node, unsigned long& device,
                    unsigned long& inode, std::string& why);

int listen_on(const std::string& path, int node, bool may_replace, unsigned long& device, unsigned long& inode,
              int& told, std::string& why) {
    struct sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            why = path + " is in the way (it is no socket)";
            return -1;
        }
        // Not blocking: a live door with a full backlog is busy, not gone.
        int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (probe < 0) {
            why = std::string("no socket: ") + std::strerror(errno);
            return -1;
        }
        int r = ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        int error = errno;
        if (r == 0 || error == EAGAIN) {
            // A door of this node still listens. When it is this user's (one
            // whose caller's hang-up never reached it, say), the node is this
            // door's from now: the connection, closed once the name is ours
            // (told), is the old door's sign to let go.
            struct ucred peer {};
            socklen_t size = sizeof peer;
            bool ours = r == 0 && ::getsockopt(probe, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 &&
                        peer.uid == ::geteuid();
            if (!ours || !may_replace) {
                ::close(probe);
                why = "another door of node " + std::to_string(node) + " is listening on " + path +
                      (ours ? ", and another process holds the run folder's lock" : "");
                return -1;
            }
            told = probe;
            ::unlink(path.c_str());
            return bind_and_listen(address, path, node, device, inode, why);
        }
        ::close(probe);
        if (error != ECONNREFUSED && error != ENOENT) {
            why = "cannot tell whether " + path + " is in use: " + std::strerror(error);
            return -1;
        }
        if (!may_replace) {
            why = "a stale " + path + " is in the way, and another process holds the run folder's lock";
            return -1;
        }
        ::unlink(path.c_str());
    }
    return bind_and_listen(address, path, node, device, inode, why);
}

// Binds the free name and listens: the descriptor, or -1 with why.
int bind_and_listen(const struct sockaddr_un& address, const std::string& path, int node, unsigned long& device,
                    unsigned long& inode, std::string& why) {
    struct stat st {};
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        why = std::string("no socket: ") + std::strerror(errno);
        return -1;
    }
    // The socket file is made with the umask's mode; 0600 from the start.
    mode_t saved = ::umask(0177);
    int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    int error = errno;
    ::umask(saved);
    if (bound != 0 && error == EADDRINUSE) {
        why = "another door of node " + std::to_string(node) + " took " + path + " first";
        ::close(fd);
        return -1;
    }
    if (bound != 0 || ::listen(fd, k_listen_backlog) != 0 || ::lstat(path.c_str(), &st) != 0) {
        why = "cannot listen on " + path + ": " + std::strerror(bound != 0 ? error : errno);
        ::close(fd);
        return -1;
    }
    ::chmod(path.c_str(), 0600);
    device = st.st_dev;
    inode = st.st_ino;
    return fd;
}

}  // namespace

std::string watch_user_name(uid_t uid) {
    std::string found;
    each_user([&](const std::string& name, uid_t id, bool safe) {
        if (id != uid) return true;
        if (safe) found = name;
        return false;  // the first entry of the uid is its name
    });
    return found.empty() ? std::to_string(uid) : found;
}

bool watch_user_id(const std::string& name, uid_t& uid) {
    bool found = false;
    each_user([&](const std::string& entry, uid_t id, bool safe) {
        if (entry != name || !safe) return true;
        uid = id;
        found = true;
        return false;
    });
    if (found || name.empty() || name.size() > 10 || name.find_first_not_of("0123456789") != std::string::npos)
        return found;
    // A user with no safe name goes by its number.
    uid_t id = uid_t(std::stoul(name));
    if (watch_user_name(id) != name) return false;
    uid = id;
    return true;
}

std::string watch_folder() {
    const char* set = std::getenv("ROAMNIK_WATCH_DIR");
    if (set != nullptr && set[0] != '\0') return set;
    uid_t uid = ::geteuid();
    std::string base = "/tmp";
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string per_user = "/run/user/" + std::to_string(uid);
    // An XDG_RUNTIME_DIR that is not ours (one kept by `runuser` or `su`
    // from root's session, say) is no place for this user's folder.
    if (runtime != nullptr && runtime[0] == '/' && owned_directory(runtime, uid))
        base = runtime;
    else if (owned_directory(per_user, uid))
        base = per_user;
    return base + "/roamnik-" + watch_user_name(uid);
}

std::string watch_socket_path(const std::string& folder, int node) {
    return folder + "/node" + std::to_string(node) + ".sock";
}

int watch_listen(int node, RestoreId& unlink_step, std::string& why) {
    std::string folder = watch_folder();
    std::string path;
    auto fits = [&] {
        path = watch_socket_path(folder, node);
        if (path.size() < sizeof(sockaddr_un::sun_path)) return true;
        why = "the socket's path " + path + " is longer than " + std::to_string(sizeof(sockaddr_un::sun_path) - 1) +
              " bytes";
        return false;
    };
    // Checked before the folder is made, and again should it be a fresh one.
    if (!fits() || !prepare_folder(folder, why) || !fits()) return -1;
    // Never waited for: a lock held by another process (a door starting, or
    // anyone of this user) leaves a stale socket where it is.
    int folder_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    bool locked = folder_fd >= 0 && ::flock(folder_fd, LOCK_EX | LOCK_NB) == 0;
    unsigned long device = 0, inode = 0;
    int told = -1;
    int fd = listen_on(path, node, locked, device, inode, told, why);
    if (told >= 0) ::close(told);  // the old door's sign, now the name is ours
    if (folder_fd >= 0) ::close(folder_fd);  // and the lock with it
    if (fd < 0) return -1;
    // Removed on every way out, fatal signals included.
    unlink_step = restore_push_unlink(path, device, inode);
    g_socket = {path, device, inode};
    return fd;
}

bool watch_socket_taken() {
    if (g_socket.path.empty()) return false;
    struct stat st {};
    return ::lstat(g_socket.path.c_str(), &st) != 0 || st.st_dev != g_socket.device || st.st_ino != g_socket.inode;
}

}  // namespace host

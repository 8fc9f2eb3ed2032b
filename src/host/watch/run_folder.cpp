#include "host/watch/run_folder.h"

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

// Makes the folder if it is missing, then checks that it is a folder of
// ours that nobody else may enter.
bool prepare_folder(const std::string& folder, std::string& why) {
    if (::mkdir(folder.c_str(), 0700) == 0) {
        ::chmod(folder.c_str(), 0700);  // whatever the umask took away or left
    } else if (errno != EEXIST) {
        why = "cannot make " + folder + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        why = folder + " is not a folder";
        return false;
    }
    if (st.st_uid != ::geteuid()) {
        why = folder + " belongs to another user";
        return false;
    }
    if ((st.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 07777));
        why = folder + " is open to other users (mode " + mode + "; it must be 0700)";
        return false;
    }
    return true;
}

// Takes the node's socket name: a live socket there is another door's and
// is left alone; a stale one (a killed door's) is replaced, but only under
// the folder's lock (may_replace), so two doors starting at once do not both
// replace it. Without the lock the name is only taken when it is free: bind
// does that in one step.
int listen_on(const std::string& path, int node, bool may_replace, unsigned long& device,
              unsigned long& inode, std::string& why) {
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
        ::close(probe);
        if (r == 0 || error == EAGAIN) {
            why = "another door of node " + std::to_string(node) + " is listening on " + path;
            return -1;
        }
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
    if (runtime != nullptr && runtime[0] == '/')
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
    std::string path = watch_socket_path(folder, node);
    if (path.size() >= sizeof(sockaddr_un::sun_path)) {
        why = "the socket's path " + path + " is longer than " +
              std::to_string(sizeof(sockaddr_un::sun_path) - 1) + " bytes";
        return -1;
    }
    if (!prepare_folder(folder, why)) return -1;
    // Never waited for: a lock held by another process (a door starting, or
    // anyone of this user) leaves a stale socket where it is.
    int folder_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    bool locked = folder_fd >= 0 && ::flock(folder_fd, LOCK_EX | LOCK_NB) == 0;
    unsigned long device = 0, inode = 0;
    int fd = listen_on(path, node, locked, device, inode, why);
    if (folder_fd >= 0) ::close(folder_fd);  // and the lock with it
    if (fd < 0) return -1;
    // Removed on every way out, fatal signals included.
    unlink_step = restore_push_unlink(path, device, inode);
    return fd;
}

}  // namespace host

#include "commands/node_finder.h"

#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "host/watch/run_folder.h"

namespace commands {

using host::watch_folder;
using host::watch_socket_path;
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

bool trusted_folder(const std::string& folder, uid_t owner, std::string* why_not) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) {
        if (why_not != nullptr) return false;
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
    if (why_not != nullptr)
        *why_not = why;
    else
        say(why);
    return false;
}

bool peer_is_trusted(int fd, uid_t folder_owner) {
    struct ucred peer {};
    socklen_t size = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return false;
    return peer.uid == folder_owner;
}

std::vector<RunFolder> every_run_folder() {
    std::vector<RunFolder> found;
    auto add = [&](const std::string& path, uid_t owner) {
        for (const RunFolder& f : found)
            if (f.path == path) return;
        std::string why_not;
        if (trusted_folder(path, owner, &why_not))
            found.push_back({path, owner});
        else if (!why_not.empty())
            say("not looked in: " + why_not);
    };
    add(watch_folder(), ::geteuid());
    if (DIR* dir = ::opendir("/run/user")) {
        while (struct dirent* entry = ::readdir(dir)) {
            std::string name = entry->d_name;
            if (name.empty() || name.size() > 10 || name.find_first_not_of("0123456789") != std::string::npos)
                continue;
            uid_t uid = uid_t(std::stoul(name));
            std::string base = "/run/user/" + name;
            struct stat st {};
            // The runtime folder itself must be that user's.
            if (::lstat(base.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != uid) continue;
            add(base + "/roamnik-" + watch_user_name(uid), uid);
        }
        ::closedir(dir);
    }
    if (DIR* dir = ::opendir("/tmp")) {
        while (struct dirent* entry = ::readdir(dir)) {
            std::string name = entry->d_name;
            if (name.rfind("roamnik-", 0) != 0) continue;
            uid_t uid = 0;
            if (!watch_user_id(name.substr(8), uid)) continue;
            add("/tmp/" + name, uid);
        }
        ::closedir(dir);
    }
    std::sort(found.begin(), found.end(), [](const RunFolder& a, const RunFolder& b) { return a.path < b.path; });
    return found;
}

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

std::vector<RunFolder> folders_with_node(const std::vector<RunFolder>& folders, int node) {
    std::vector<RunFolder> with;
    for (const RunFolder& f : folders) {
        int error = 0;
        int fd = connect_to(watch_socket_path(f.path, node), error);
        if (fd < 0) continue;
        if (peer_is_trusted(fd, f.owner)) with.push_back(f);
        ::close(fd);
    }
    return with;
}
void each_live_node(const RunFolder& folder, const std::function<void(int fd)>& each) {
    DIR* dir = ::opendir(folder.path.c_str());
    if (dir == nullptr) return;
    while (struct dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name.rfind("node", 0) != 0 || name.size() <= 9 || name.substr(name.size() - 5) != ".sock")
            continue;
        int node = 0;
        if (!parse_node(name.substr(4, name.size() - 9).c_str(), node)) continue;
        int error = 0;
        int fd = connect_to(folder.path + "/" + name, error);
        if (fd < 0) continue;  // a killed door's socket: nobody there
        if (peer_is_trusted(fd, folder.owner)) each(fd);
        ::close(fd);
    }
    ::closedir(dir);
}

}  // namespace commands

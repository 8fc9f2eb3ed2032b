#include "host/linux_disk.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/file_lock.h"

namespace host {

LinuxDisk::~LinuxDisk() {
    for (std::FILE* f : open_files_)
        if (f != nullptr) std::fclose(f);
}

std::FILE* LinuxDisk::stream(int handle) const {
    if (handle == k_standard_output) return stdout;
    if (handle == k_standard_error) return stderr;
    size_t slot = size_t(handle - k_first_handle);
    if (handle >= k_first_handle && slot < open_files_.size() && open_files_[slot] != nullptr)
        return open_files_[slot];
    errno = EBADF;
    return nullptr;
}

int LinuxDisk::open(const char* path, Access access) {
    const char* mode = access == Access::read ? "rb" : access == Access::read_write ? "r+b" : "wb";
    std::FILE* f = std::fopen(path, mode);
    if (f == nullptr) return -1;
    size_t slot = 0;
    while (slot < open_files_.size() && open_files_[slot] != nullptr) ++slot;
    if (slot == open_files_.size()) open_files_.push_back(nullptr);
    open_files_[slot] = f;
    return k_first_handle + int(slot);
}

long LinuxDisk::read(int handle, void* bytes, size_t max) {
    std::FILE* f = stream(handle);
    if (f == nullptr) return -1;
    size_t got = std::fread(bytes, 1, max, f);
    if (got == 0 && std::ferror(f)) {
        std::clearerr(f);
        return -1;
    }
    return long(got);
}

long LinuxDisk::write(int handle, const void* bytes, size_t count) {
    std::FILE* f = stream(handle);
    if (f == nullptr) return -1;
    size_t done = std::fwrite(bytes, 1, count, f);
    // A DOS write has reached the file, or the terminal, when it returns.
    if (std::fflush(f) != 0 && done == count) done = 0;
    if (done == 0 && count > 0) {
        std::clearerr(f);
        return -1;
    }
    return long(done);
}

int LinuxDisk::close(int handle) {
    std::FILE* f = handle >= k_first_handle ? stream(handle) : nullptr;
    if (f == nullptr) {
        errno = EBADF;
        return -1;
    }
    open_files_[size_t(handle - k_first_handle)] = nullptr;
    return std::fclose(f) == 0 ? 0 : -1;
}

int LinuxDisk::lock(int handle, bool exclusive) { return try_lock_file(stream(handle), exclusive); }
int LinuxDisk::unlock(int handle) { return unlock_file(stream(handle)); }
int LinuxDisk::commit(int handle) { return commit_file(stream(handle)); }
bool LinuxDisk::same_file(int handle, const char* path) { return host::same_file(stream(handle), path); }

int LinuxDisk::replace_file(const char* path, const void* bytes, size_t size, bool only_if_missing) {
    return host::replace_file(path, bytes, size, only_if_missing);
}

pc::PathKind LinuxDisk::path_kind(const char* path, bool follow_links, int* reason) {
    struct stat st {};
    int r = follow_links ? ::stat(path, &st) : ::lstat(path, &st);
    if (r != 0) {
        if (reason != nullptr) *reason = errno;
        return pc::PathKind::missing;
    }
    if (S_ISREG(st.st_mode)) return pc::PathKind::file;
    if (S_ISDIR(st.st_mode)) return pc::PathKind::folder;
    return pc::PathKind::other;
}

int LinuxDisk::list_folder(const char* folder, void (*each)(const char* name, void* context), void* context) {
    DIR* dir = ::opendir(folder);
    if (dir == nullptr) return errno;
    while (const dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        each(name, context);
    }
    ::closedir(dir);
    return 0;
}

std::string LinuxDisk::working_folder() {
    std::string cwd(256, '\0');
    while (::getcwd(cwd.data(), cwd.size()) == nullptr) {
        if (errno != ERANGE) return {};
        cwd.resize(cwd.size() * 2);
    }
    cwd.resize(std::strlen(cwd.c_str()));
    return cwd;
}

int LinuxDisk::change_folder(const char* path) { return ::chdir(path) == 0 ? 0 : -1; }

}  // namespace host

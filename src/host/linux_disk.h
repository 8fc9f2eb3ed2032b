// The machine's disk on Linux: the door's files through the C library's
// streams (a DOS handle is a slot holding one), sharing locks and commits
// as file_lock.h makes them, paths and folders as the system has them, and
// the process's own working folder.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "pc/host_link.h"

namespace host {

class LinuxDisk : public pc::Disk {
public:
    LinuxDisk() = default;
    ~LinuxDisk() override;
    LinuxDisk(const LinuxDisk&) = delete;
    LinuxDisk& operator=(const LinuxDisk&) = delete;

    int open(const char* path, Access access) override;
    long read(int handle, void* bytes, size_t max) override;
    long write(int handle, const void* bytes, size_t count) override;
    int close(int handle) override;
    // One try: the door waits for a board another node holds in its own
    // loop, which keeps the caller's line served meanwhile.
    int lock(int handle, bool exclusive) override;
    int unlock(int handle) override;
    int commit(int handle) override;
    bool same_file(int handle, const char* path) override;
    int replace_file(const char* path, const void* bytes, size_t size, bool only_if_missing) override;
    pc::PathKind path_kind(const char* path, bool follow_links, int* reason) override;
    int list_folder(const char* folder, void (*each)(const char* name, void* context), void* context) override;
    std::string working_folder() override;
    int change_folder(const char* path) override;

    // The stream behind a handle (standard output and error included), or
    // nullptr with errno EBADF.
    std::FILE* stream(int handle) const;

private:
    static constexpr int k_first_handle = 5;
    std::vector<std::FILE*> open_files_;  // handle k_first_handle + index; nullptr when free
};

}  // namespace host

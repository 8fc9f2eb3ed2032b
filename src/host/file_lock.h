// DOS file sharing on Linux: whole-file locks on an open FILE, and the
// commit that puts its buffers on the disk. flock() locks belong to the open
// file, so two doors (two processes) that open the same scoreboard exclude
// each other, as SHARE.EXE's locks do between DOS programs.
#pragma once

#include <cstddef>
#include <cstdio>

namespace host {

// Waits until the lock is granted (a signal does not cut the wait short).
// Returns 0, or -1 with errno set.
int lock_file(std::FILE* file, bool exclusive);
// One try: 0, or -1 with errno set, EWOULDBLOCK when another open file
// holds a lock in the way.
int try_lock_file(std::FILE* file, bool exclusive);
// Tries for up to wait_ms, sleeping between tries (a few milliseconds at
// first, a fifth of a second at most); on_wait is called once, before the
// first sleep. -1 with errno EWOULDBLOCK when the lock stayed taken.
int lock_file_within(std::FILE* file, bool exclusive, int wait_ms, void (*on_wait)(void*) = nullptr,
                     void* context = nullptr);
int unlock_file(std::FILE* file);
// fflush, then fsync: the bytes are on the disk when it returns 0.
int commit_file(std::FILE* file);

// Writes size bytes to a new file beside path, puts them on the disk and
// renames the new file over path (with only_if_missing: links it there only
// when nothing is there yet), so the file is always the old one or the new
// one, whole, whatever stops the door. A write cut short (a full disk, the
// file-size limit) removes the new file and leaves the old. When the folder
// cannot take a new file but the old one is already size bytes long, it is
// written in place in one write, which then cannot grow it. A symbolic link
// at path is followed: the file it names is replaced, in its own folder, and
// the link stays. Returns 0, 1
// when only_if_missing found a file, -1 with errno set.
int replace_file(const char* path, const void* bytes, size_t size, bool only_if_missing);
// Whether the open file is the one path names now.
bool same_file(std::FILE* file, const char* path);

}  // namespace host

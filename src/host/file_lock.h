// DOS file sharing on Linux: whole-file locks on an open FILE, and the
// commit that puts its buffers on the disk. flock() locks belong to the open
// file, so two doors (two processes) that open the same scoreboard exclude
// each other, as SHARE.EXE's locks do between DOS programs.
#pragma once

#include <cstdio>

namespace host {

// Waits until the lock is granted (a signal does not cut the wait short).
// Returns 0, or -1 with errno set.
int lock_file(std::FILE* file, bool exclusive);
int unlock_file(std::FILE* file);
// fflush, then fsync: the bytes are on the disk when it returns 0.
int commit_file(std::FILE* file);

}  // namespace host

// An undo stack for changes made to terminals: each change registers the step
// that takes it back (a termios snapshot to put back on an fd, or a reset
// string to write to one; also a socket file to remove, so that a listening
// door leaves none behind). Normal teardown runs a step by its id; every other
// way out (exit(), a fatal signal, a termination signal) runs all of them,
// newest first. Running the steps uses only async-signal-safe calls (write,
// tcsetattr), so restore_all() may be called from a signal handler.
#pragma once

#include <cstddef>
#include <string_view>

#include <sys/types.h>

#include <termios.h>

namespace host {

// Identifies one registered step; negative means "not registered".
using RestoreId = int;

// At most this many steps are held at once (each terminal needs two or three).
constexpr int k_max_restore_steps = 32;
// The longest reset string a step may hold.
constexpr size_t k_max_reset_bytes = 128;
// How long a string step waits for a terminal that is not taking output.
constexpr int k_restore_write_wait_ms = 100;

// Registers "put this termios back on fd". Returns -1 when the stack is full.
RestoreId restore_push_termios(int fd, const struct termios& saved);
// Registers "write these bytes to fd". Returns -1 when the stack is full or
// the string is longer than k_max_reset_bytes. The bytes are written without
// blocking: a terminal that takes nothing for k_restore_write_wait_ms does
// not get them, and the exit goes on.
RestoreId restore_push_bytes(int fd, std::string_view bytes);

// Registers "remove the socket file at path, if it is still the one with
// this device and inode number" (another process may have bound the name
// since). Returns -1 when the stack is full or the path is too long.
RestoreId restore_push_unlink(std::string_view path, unsigned long device, unsigned long inode);

// Runs one step now and drops it: the normal undo of one change. False when
// a string step could not be written whole (the terminal took no more).
bool restore_run(RestoreId id) noexcept;
// Drops a step without running it (the change was undone some other way).
void restore_drop(RestoreId id) noexcept;

// Runs every registered step, newest first, and drops them. Async-signal-safe.
void restore_all() noexcept;

// One write that never waits: O_NONBLOCK is set on fd's open file (shared
// with whoever else has the terminal open, a sysop's shell say) only for
// the write and put back at once, also by restore_all() should a signal
// come meanwhile. Returns what write() returns (-1 with EAGAIN when the
// terminal takes nothing now). Async-signal-safe.
ssize_t write_without_blocking(int fd, const void* bytes, size_t length) noexcept;

// Installs handlers that run restore_all() on SIGSEGV, SIGBUS, SIGILL, SIGFPE,
// SIGABRT, SIGTRAP and SIGSYS, then let the signal take its default course (a core, say).
void restore_on_fatal_signals();
// The same for SIGTERM, SIGHUP, SIGINT, SIGQUIT and SIGXCPU (a CPU limit's
// warning, which the door takes as SIGTERM), for a program that has no
// handlers of its own for them. A handler that is already installed for one
// of these is left in place.
void restore_on_termination_signals();

}  // namespace host

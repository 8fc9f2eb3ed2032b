// Watching a node: a door started with no console (as every Linux BBS starts
// a remote door) listens on a Unix socket of its node, and `roamnik --watch`
// hands the sysop's own terminal to it. The door then uses that terminal as
// it uses a ROAMNIK_CONSOLE terminal (the local screen, the status line, the
// sysop keys, chat, the shell) until the sysop types the detach key, the
// terminal hangs up or the watcher goes away; then the terminal goes back as
// it was and the door plays on headless, the caller none the wiser.
//
// The run folder and the node's socket: watch/run_folder.h. The door takes
// a watcher of its own user or root only (the peer's credentials, whatever
// the file modes say).
//
// The protocol, version 1, in lines of text. The watcher connects and sends
//   "WATCH 1 ATTACH <columns> <rows>\n"  with its terminal's descriptor
//                                          (SCM_RIGHTS), or
//   "WATCH 1 STATUS\n".
// The door answers with one line:
//   "ATTACHED <node>\n"
//   "REFUSED <why>\n"
//   "STATUS <node> <minutes left> <1 when watched, else 0> <caller's name>\n"
// and closes, except after ATTACHED. An attached watcher asks for its
// terminal back by closing (or shutting down) its end; before the door lets
// go of the connection it sends one more line:
//   "DETACHED <why>\n"  (the terminal is given back, the door plays on), or
//   "ENDED <exit code> <why>\n"  (the door has ended; "-" for a code that
//                                 is not known, when a signal ended it).
// Before either the door may send "RESTORE\n": the terminal took no more
// output, so the string that undoes the screen's modes may not have reached
// it, and the watcher writes it itself.
//
// The door never waits on a watcher: each connection waits for its request
// on its own (2 seconds, at most 16 at once), and a watched terminal that
// takes no output for 20 seconds is let go ("DETACHED the terminal took no
// output for 20 seconds").
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include <sys/types.h>

#include "host/watch/run_folder.h"

namespace pc {
class Machine;
}

namespace host {

class LinuxClock;
class TerminalConsole;

inline constexpr int k_watch_version = 1;
// Ctrl-]: no sysop key and no key a game prompt takes.
inline constexpr uint8_t k_watch_detach_byte = 0x1D;
// No line of the protocol is longer, its line end included.
inline constexpr size_t k_watch_line_max = 200;

// Starts listening for a watcher of node, for a door that has no console.
// console_slot is where the door keeps its sysop's terminal (the shell runs
// on it); a watched terminal is put there while attached. When the door
// cannot be watched (no usable folder, a socket path too long, another
// door of the node listening) it says why on standard error, once, unless
// standard error is the caller's line, and plays on unwatchable.
// ROAMNIK_WATCH_DIR=none turns watching off.
void watch_start(pc::Machine& machine, LinuxClock& clock,
                 std::unique_ptr<TerminalConsole>& console_slot, int node);
// The door is ending with exit_code: a watcher gets its terminal back and
// the reason, and the socket is removed.
void watch_door_ending(int exit_code);

// Why a door ended, in words for the sysop.
std::string watch_end_reason(int exit_code);
// The local screen as a watcher sees it: 80x25 cells (character, attribute).
// The status line's key page names the detach key; every other cell is the
// door's.
void watch_overlay(std::span<uint8_t> cells);

}  // namespace host

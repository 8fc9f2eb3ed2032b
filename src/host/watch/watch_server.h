// Watching a node: a door started with no console (as every Linux BBS starts
// a remote door) listens on a Unix socket of its node, and `roamnik --watch`
// connects to it. The watcher keeps its own terminal: it sends the keys the
// sysop types, and draws the screens the door sends as cells (the local
// screen, the status line, the sysop's shell), so no descriptor and no
// terminal byte ever crosses the socket. The door serves the watcher as it
// serves a ROAMNIK_CONSOLE terminal (the status line, the sysop keys, chat,
// the shell) until the sysop types the detach key or the watcher goes
// away; then the door plays on headless, the caller none the wiser.
//
// The run folder and the node's socket: watch/run_folder.h. The door takes
// a watcher of its own user or root only (the peer's credentials, whatever
// the file modes say).
//
// The protocol, version 2. The watcher connects and sends one line,
//   "WATCH 2 ATTACH <columns> <rows>\n"  (its terminal's size), or
//   "WATCH 2 STATUS\n".
// The door answers with one line:
//   "ATTACHED <node>\n"
//   "REFUSED <why>\n"
//   "STATUS <node> <minutes left> <1 when watched, else 0> <caller's name>\n"
// and closes, except after ATTACHED. From then on both sides send the
// messages of watch/watch_protocol.h: the door its screens, the watcher its
// keys and its terminal's new size. An attached watcher leaves by closing
// (or shutting down) its end; the door's last message is the line
//   "DETACHED <why>"  (the door plays on), or
//   "ENDED <exit code> <why>"  (the door has ended; "-" for a code that
//                              is not known, when a signal ended it).
//
// The door never waits on a watcher: each connection waits for its request
// on its own (2 seconds, at most 16 at once), a watcher that takes its
// screens slowly gets the newest one when it has taken the last, and one
// that takes none for 20 seconds is let go ("DETACHED the terminal took no
// output for 20 seconds").
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include <sys/types.h>

#include "host/watch/run_folder.h"
#include "host/watch/watch_protocol.h"

namespace pc {
class Machine;
}

namespace host {

class LinuxClock;
class TerminalConsole;

inline constexpr int k_watch_version = 2;
// Ctrl-]: no sysop key and no key a game prompt takes.
inline constexpr uint8_t k_watch_detach_byte = 0x1D;

// Starts listening for a watcher of node, for a door that has no console.
// console_slot is where the door keeps its sysop's terminal (the shell runs
// on it); a watcher's is put there while attached. When the door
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

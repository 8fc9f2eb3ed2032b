// Runs an interactive program (the DOS shell's command interpreter) for the
// sysop and waits for it, as DOS EXEC does, on a pseudo-terminal of its own
// that the door relays to and from the sysop's terminal.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace pc {
class Machine;
}

namespace host {

class LinuxClock;
class TerminalConsole;

// What the door serves while the program runs.
struct ShellContext {
    // Its devices (the caller's line, a watcher's socket, the watch
    // listener) are served in the machine's own pauses; nullptr to serve
    // nothing but the program and the terminal.
    pc::Machine* machine = nullptr;
    // The clock the machine waits with (nullptr: one of the runner's own).
    LinuxClock* clock = nullptr;
    // True once the caller has gone (the line lost its carrier).
    std::function<bool()> caller_gone;
};

// Starts program (a path, or a name looked up on PATH; no shell is put in
// between, so its name is never parsed as a command line) as the leader of
// a session of its own, whose controlling terminal is a new pseudo-terminal
// as wide as the sysop's terminal and as high as the rows above the status
// line, editing lines with the sysop's own erase, kill and signal keys;
// standard input, output and error are on it, signal dispositions are
// the defaults, no signal is blocked, none of the door's descriptors stay
// open, no ROAMNIK_* variable is left in its environment, and TERM names
// the door's emulator (xterm-256color). The program's output goes into the
// emulator (watch/shell_screen.h), whose cells console draws above the
// status rows; the sysop's keys go, raw, to the program, until it ends. A
// resize of the sysop's terminal resizes the emulator and the program's
// terminal (its foreground gets SIGWINCH).
//
// The program's whole session, and whatever it started that left it, is
// ended (SIGHUP with SIGCONT, then SIGKILL until nothing is left) when the
// program ends and left something behind, when the sysop types Ctrl-] or the
// sysop's terminal goes (hung up, the watcher's detach key or the watcher
// gone), and when the caller goes or the door is told to end (SIGHUP,
// SIGTERM); a stopped program is woken to take it. Returns the exit status (128 + the signal when a signal
// ended it), or -1 when the program could not be started (console ==
// nullptr included: there is nobody to type into it).
int run_interactive(const char* program, TerminalConsole* console, const ShellContext& context);

}  // namespace host

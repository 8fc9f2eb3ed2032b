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
// open, and TERM is set (xterm) only when the environment has none. The
// door relays the program's output to console (kept in rows 1-23 by
// console->begin_shell() and by what the program asks of the screen) and
// the sysop's keys, raw, to the program, until the program ends.
//
// The program's whole session is hung up (SIGHUP, then SIGKILL to what is
// left after a short grace) when the program ends and left something
// behind, when the sysop's terminal goes (hung up, the watcher's detach key
// or the watcher gone), and when the caller goes or the door is told to end
// (SIGHUP, SIGTERM). Returns the exit status (128 + the signal when a signal
// ended it), or -1 when the program could not be started (console ==
// nullptr included: there is nobody to type into it).
int run_interactive(const char* program, TerminalConsole* console, const ShellContext& context);

// Keeps a program's output to the rows top..bottom (1-based) of the sysop's
// terminal, whatever it asks: scroll regions and cursor rows are held to
// the window, a full reset or an alternate screen becomes a clear of the
// window, and whatever may have erased the status rows asks for them to be
// drawn again. Sequences may come cut anywhere.
class ShellScreenFilter {
public:
    ShellScreenFilter(int top_row, int bottom_row) : top_(top_row), bottom_(bottom_row) {}
    // Appends to out what the terminal is to get for bytes; returns true
    // when the status rows must be drawn again afterwards.
    bool filter(std::string_view bytes, std::string& out);

private:
    void finish_csi(std::string& out, bool& status_rows);
    void clear_window(std::string& out) const;
    enum class State { text, escape, escape_intermediate, csi, string, string_escape };
    int top_;
    int bottom_;
    State state_ = State::text;
    std::string sequence_;
};

}  // namespace host

// Runs an interactive program (the DOS shell's command interpreter) on the
// sysop's terminal and waits for it, as DOS EXEC does.
#pragma once

namespace host {

class TerminalConsole;

// Starts program (a path, or a name looked up on PATH; no shell is put in
// between, so its name is never parsed as a command line) with the sysop's
// terminal as its standard input, output and error. The program runs with
// default signal dispositions in its own process group, in the terminal's
// foreground, with its output kept to rows 1-23 by console->begin_shell();
// afterwards the door takes the foreground and the terminal back. With
// console == nullptr it simply inherits the door's standard files.
// Returns the exit status (128 + the signal when a signal ended it), or -1
// when the program could not be started.
int run_interactive(const char* program, TerminalConsole* console);

}  // namespace host

// The call log: one line when a call starts and one when it ends, each in a
// single append, so that the nodes sharing a folder never mix their lines.
//   2026-12-23 15:44:10 node 3 start "JOHN Q PUBLIC" from DOOR.SYS line stdio
//   2026-12-23 15:51:02 node 3 end quit exit 0 scores 1200, 45
// The caller's password never appears, and every text from outside is shown
// as text (control bytes as \xHH): one event, one line. The log is a regular
// file or nothing: a FIFO, a device or anything else in its place, like a
// log that cannot be opened or written, is reported once on standard error
// and the door plays on without it; no write to it can wait.
#pragma once

#include <string>

namespace host {

// Where the log goes: ROAMNIK_LOG when set, else ROAMNIK.LOG in the current
// folder, beside the scoreboard (found in any letter case). Empty when
// ROAMNIK_LOG is "none": no log is kept.
std::string call_log_path();

// Opens the log at path for appending (creating it unless create is false),
// without waiting: the descriptor, or -1 with why set to the one-line
// reason ("cannot write the call log PATH: it is a FIFO, ...").
int call_log_open(const std::string& path, std::string& why, bool create = true);

// Opens the log for the call (once) and writes the start line: the time, the
// node and the caller's name from the drop file, the file's name, and the
// line kind.
void call_log_start(const std::string& line_kind, const char* drop_file);
// A line of its own during the call, after the node: text, shown as text.
//   ... node 3 watch taken over by a newer door of the node; playing on unwatched
void call_log_note(const std::string& text);
// The end line: how the call ended (the door's own reason, or the signal
// that ended it while the line was up: ending_signal()), the exit code and
// the scores recorded. An ending under way when the caller hung up keeps its
// reason, the hang-up after it:
//   ... end time up, then carrier lost exit 157
// Written once.
void call_log_end(int exit_code, int signal_number);
// The same from a signal handler: only async-signal-safe calls.
void call_log_end_from_signal(int exit_code, int signal_number) noexcept;

}  // namespace host

// roamnik --scores: the top-ten board for a bulletin or a web page, in
// plain columns, in the door's own colours, or as JSON. The board is only
// read, under the same shared lock the game takes to show it, so a node
// that is writing a new score is waited for; a board that stays locked is
// waited for as long as a game waits for it (k_board_wait_seconds), with a
// line on standard error that says so, and then given up.
//
// Names come from callers' BBS records, so a name may hold control bytes
// (an ESC sequence meant for the sysop's screen, say): every format shows
// bytes 00h-1Fh and 7Fh as '?'.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace commands {

enum class ScoreFormat { text, ansi, json };

// "text", "ansi" or "json"; false for anything else.
bool parse_score_format(std::string_view name, ScoreFormat& out);

// The report for the board's bytes. Whole records only: a record cut short
// at the end counts as empty, as do records with 0 points, and neither is
// shown. text: UTF-8 columns, LF line ends. ansi: the game's board screen,
// bytes in the PC character set, CR LF line ends. json: an array of
// {"name", "date", "points"}, UTF-8.
std::string format_scores(std::string_view board, ScoreFormat format);

// Reads the board (ROAMNIK.DAT in the current folder when path is empty,
// found in any letter case as the game finds it) and writes the report to
// out. Returns 0, or 1 with the reason on err.
int run_scores(const std::string& path, ScoreFormat format, std::FILE* out, std::FILE* err);

}  // namespace commands

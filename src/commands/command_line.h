// The sysop's options on the door's command line. A BBS starts the door
// with a configuration path (or nothing); the options below are for the
// sysop at a shell, and an argument that is not exactly one of them stays
// the configuration path, as it always was.
//
//   roamnik [CONFIG]
//   roamnik --check [CONFIG]
//   roamnik --scores [--format text|ansi|json] [FILE]
//   roamnik --watch [NODE]
//   roamnik --help | --version
#pragma once

#include <optional>
#include <string>

#include "commands/scores_report.h"

namespace commands {

struct CommandLine {
    enum class Action { run_door, help, version, check, scores, watch, usage_error };
    Action action = Action::run_door;
    std::string path;  // check: the configuration; scores: the board (empty: the default)
    ScoreFormat format = ScoreFormat::text;
    std::string error;  // usage_error: what is wrong, for the sysop
};

CommandLine parse_command_line(int argc, const char* const* argv);

// Carries out an option. Returns its exit code, or nothing when argv is a
// door's command line and the door should run.
std::optional<int> run_command_line(int argc, char** argv);

// roamnik --watch [NODE]: attaches this terminal to a running node, or
// lists the running nodes. Takes the whole command line (watch_client.cpp).
int run_watch(int argc, char** argv);

// The usage text (--help).
const char* usage_text();

}  // namespace commands

/*
 * Turns the door's arguments into a CommandLine and then acts on it. parse_command_line prints
 * nothing: it picks the mode from the first argument alone, and a mistake comes back as a result
 * whose action is usage_error, with the message in its error field. run_command_line parses first,
 * then prints the text or calls the command for that action, and its return value is the exit
 * code. A default CommandLine means "run the door", so whatever the parser does not recognise as
 * an option ends there.
 */
#include "commands/command_line.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "commands/scores_report.h"
#include "commands/setup_check.h"

#ifndef ROAMNIK_VERSION
#error "ROAMNIK_VERSION must give the door's version"
#endif

namespace commands {

namespace {

// Under the version: who holds the copyright and the licence (LICENSE).
constexpr const char* k_licence =
    "Copyright (c) 2026 The Roamnik Developers\n"
    "MIT License: free to use, copy, change and pass on, with no warranty;\n"
    "the LICENSE file, or share/doc/roamnik/copyright where installed.\n";

// Kept by hand beside the parser: a new option or score format has to be added here as well.
constexpr const char* k_usage =
    "Usage: roamnik [CONFIG]\n"
    "       roamnik --check [CONFIG]\n"
    "       roamnik --scores [--format text|ansi|json] [FILE]\n"
    "       roamnik --watch [NODE]\n"
    "       roamnik --help | --version\n"
    "\n"
    "Roamnik, a BBS door game. The BBS starts it for one caller with the door's\n"
    "configuration file (default ROAMNIK.CNF in the current folder), whose first\n"
    "line names the caller's drop file (DOOR.SYS, DOOR32.SYS, CHAIN.TXT or\n"
    "DORINFO1.DEF) or its folder.\n"
    "\n"
    "  --check [CONFIG]  read the configuration and drop file as the door would and\n"
    "                    show what the door makes of them; opens no port and sends\n"
    "                    nothing to any caller; exit 1 when the door would not start\n"
    "  --scores [FILE]   print the top ten (default ROAMNIK.DAT in the current folder)\n"
    "  --format FORMAT   text (plain columns), ansi (the door's colours, for a\n"
    "                    bulletin) or json\n"
    "  --watch [NODE]    attach this terminal to a running node (Ctrl-] detaches);\n"
    "                    with no NODE, list the running nodes\n"
    "  --help            show this text\n"
    "  --version         show the version\n"
    "\n"
    "Environment: ROAMNIK_LINE (the caller's line: stdio, fd:N, fd:N,telnet,\n"
    "telnet:[ADDR:]PORT or a device), ROAMNIK_CONSOLE (tty, a terminal or none),\n"
    "ROAMNIK_LOG (the call log, or none), ROAMNIK_WATCH_DIR, ROAMNIK_MULTITASKER.\n"
    "Exit status: 0 the call ended, 1 an error, 157 the carrier was lost.\n"
    "See roamnik(6).\n";

// A lone "-" and an empty argument both count as paths. The size test comes first because front()
// may not be called on an empty view.
bool is_option(std::string_view arg) { return arg.size() > 1 && arg.front() == '-'; }

CommandLine usage_error(std::string message) {
    CommandLine c;
    c.action = CommandLine::Action::usage_error;
    c.error = std::move(message);
    return c;
}

CommandLine parse_check(int argc, const char* const* argv) {
    CommandLine c;
    c.action = CommandLine::Action::check;
    // argv[0] is the program and argv[1] is "--check" itself.
    int i = 2;
    // After "--" a path may start with a dash: "--check -- -a.cnf" gives the path "-a.cnf", while
    // "--check -a.cnf" is refused as an unknown option.
    if (i < argc && std::strcmp(argv[i], "--") == 0) {
        ++i;
    } else if (i < argc && is_option(argv[i])) {
        return usage_error(std::string("--check: unknown option ") + argv[i]);
    }
    // Stepping past the path leaves i at the first surplus argument: for "--check a b" argc is 4
    // and i becomes 3, so the next test refuses it. With no path given, c.path stays empty.
    if (i < argc) c.path = argv[i++];
    if (i < argc) return usage_error("--check takes one configuration file");
    return c;
}

CommandLine parse_scores(int argc, const char* const* argv) {
    CommandLine c;
    c.action = CommandLine::Action::scores;
    bool options_end = false;
    bool have_path = false;
    for (int i = 2; i < argc; ++i) {
        std::string_view arg = argv[i];
        std::string_view format_name;
        // Kept apart from format_name because "--format=" gives an empty name, which must still go
        // to parse_score_format and not be taken for a file.
        bool format_given = false;
        if (!options_end && arg == "--") {
            options_end = true;
            continue;
        }
        if (!options_end && arg == "--format") {
            if (i + 1 >= argc) return usage_error("--format needs text, ansi or json");
            // The next argument is the value whatever it looks like, even "--". Moving i on keeps
            // the loop from reading it again as a file.
            format_name = argv[++i];
            format_given = true;
        } else if (!options_end && arg.starts_with("--format=")) {
            // "--format=" is 9 characters long, so "--format=json" leaves "json".
            format_name = arg.substr(9);
            format_given = true;
        } else if (!options_end && is_option(arg)) {
            return usage_error("--scores: unknown option " + std::string(arg));
        }
        if (format_given) {
            if (!parse_score_format(format_name, c.format))
                return usage_error("unknown format \"" + std::string(format_name) + "\" (text, ansi or json)");
            continue;
        }
        // A flag, not a test for an empty c.path, so that an empty argument also counts as the one
        // file.
        if (have_path) return usage_error("--scores takes one scoreboard file");
        c.path = std::string(arg);
        have_path = true;
    }
    return c;
}

CommandLine no_arguments(int argc, CommandLine::Action action, const char* name) {
    // Two arguments are the program and the option itself; a third is already too many.
    if (argc > 2) return usage_error(std::string(name) + " takes no arguments");
    CommandLine c;
    c.action = action;
    return c;
}

}  // namespace

const char* usage_text() { return k_usage; }

CommandLine parse_command_line(int argc, const char* const* argv) {
    // Also keeps argv[1] from being read when it is not there.
    if (argc < 2) return {};
    std::string_view first = argv[1];
    if (first == "--help") return no_arguments(argc, CommandLine::Action::help, "--help");
    if (first == "--version") return no_arguments(argc, CommandLine::Action::version, "--version");
    if (first == "--check") return parse_check(argc, argv);
    if (first == "--scores") return parse_scores(argc, argv);
    // Nothing after --watch is checked here, because run_watch gets the whole command line and
    // reads NODE itself.
    if (first == "--watch") {
        CommandLine c;
        c.action = CommandLine::Action::watch;
        return c;
    }
    return {};  // a configuration path
}

std::optional<int> run_command_line(int argc, char** argv) {
    CommandLine c = parse_command_line(argc, argv);
    switch (c.action) {
        case CommandLine::Action::run_door:
            return std::nullopt;
        case CommandLine::Action::help:
            std::fputs(k_usage, stdout);
            return 0;
        case CommandLine::Action::version:
            std::printf("roamnik %s\n%s", ROAMNIK_VERSION, k_licence);
            return 0;
        case CommandLine::Action::check:
            return run_check(c.path);
        case CommandLine::Action::scores:
            return run_scores(c.path, c.format, stdout, stderr);
        case CommandLine::Action::watch:
            return run_watch(argc, argv);
        case CommandLine::Action::usage_error:
            // Goes to stderr, so output sent to a file or pipe does not take it in. The message
            // may quote an argument, so it is passed through %s and a percent sign in it prints as
            // it stands.
            std::fprintf(stderr, "Roamnik: %s\nTry 'roamnik --help'.\n", c.error.c_str());
            return 1;
    }
    // Each case above returns, so this is reached only by a value outside the enum. Without a
    // default label, a compiler can warn when a new Action has no case.
    return 1;
}

}  // namespace commands

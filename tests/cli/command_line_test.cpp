// The door's command line: which arguments are the sysop's options and
// which stay the configuration path a BBS gives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/command_line.h"

namespace {

using Action = commands::CommandLine::Action;
using commands::ScoreFormat;

// Builds the argument array as main would get it: the program name first, then the row's words,
// then a null pointer. The array only borrows the strings in args, so args has to stay unchanged
// and alive until the parser returns.
commands::CommandLine parse(std::vector<std::string> args) {
    // This has to come before any c_str() is taken, since inserting at the front moves the strings
    // and would leave earlier pointers dangling.
    args.insert(args.begin(), "roamnik");
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    // The count leaves out the closing null: for {"--help"} it is 2, while argv holds three
    // entries.
    return commands::parse_command_line(int(args.size()), argv.data());
}

// One command line and what the parser should make of it. args leaves out the program name, which
// parse() adds, and the defaults let a row stop after its action.
struct Case {
    const char* name;
    std::vector<std::string> args;
    Action action;
    // Empty when the command line names no file, as with a bare --check.
    std::string path = "";
    ScoreFormat format = ScoreFormat::text;
    // A piece of the expected message, not its whole text, so the wording around it can change.
    std::string error_has = "";
};

TEST(CommandLine, EachFormItsAction) {
    const Case cases[] = {
        {"no arguments: the door with ROAMNIK.CNF", {}, Action::run_door},
        {"a configuration path", {"/srv/bbs/node1/roamnik.cnf"}, Action::run_door},
        {"an unknown option is a configuration path", {"--frobnicate"}, Action::run_door},
        {"a near miss is a configuration path", {"--Help"}, Action::run_door},
        {"a single dash word is a configuration path", {"-h"}, Action::run_door},
        {"options only count as the first argument", {"node1.cnf", "--help"}, Action::run_door},
        {"help", {"--help"}, Action::help},
        {"version", {"--version"}, Action::version},
        {"help takes nothing", {"--help", "x"}, Action::usage_error, "", ScoreFormat::text, "--help"},
        {"version takes nothing", {"--version", "x"}, Action::usage_error, "", ScoreFormat::text, "--version"},
        {"check the default", {"--check"}, Action::check},
        {"check a file", {"--check", "node2.cnf"}, Action::check, "node2.cnf"},
        {"check a file named like an option", {"--check", "--", "--odd.cnf"}, Action::check, "--odd.cnf"},
        {"check an option", {"--check", "--scores"}, Action::usage_error, "", ScoreFormat::text, "--scores"},
        {"check two files", {"--check", "a.cnf", "b.cnf"}, Action::usage_error, "", ScoreFormat::text, "one"},
        {"scores: text from ROAMNIK.DAT", {"--scores"}, Action::scores},
        {"scores of a file", {"--scores", "/srv/doors/roamnik/ROAMNIK.DAT"}, Action::scores,
         "/srv/doors/roamnik/ROAMNIK.DAT"},
        {"scores as ansi", {"--scores", "--format", "ansi"}, Action::scores, "", ScoreFormat::ansi},
        {"scores as json, file first", {"--scores", "b.dat", "--format", "json"}, Action::scores, "b.dat",
         ScoreFormat::json},
        {"scores with --format=", {"--scores", "--format=json", "b.dat"}, Action::scores, "b.dat",
         ScoreFormat::json},
        {"the last format counts", {"--scores", "--format", "json", "--format", "text"}, Action::scores, "",
         ScoreFormat::text},
        {"a file named like an option", {"--scores", "--", "--format"}, Action::scores, "--format"},
        {"an unknown format", {"--scores", "--format", "html"}, Action::usage_error, "", ScoreFormat::text,
         "html"},
        {"a format left out", {"--scores", "--format"}, Action::usage_error, "", ScoreFormat::text, "--format"},
        {"an unknown scores option", {"--scores", "--top", "5"}, Action::usage_error, "", ScoreFormat::text,
         "--top"},
        {"two boards", {"--scores", "a.dat", "b.dat"}, Action::usage_error, "", ScoreFormat::text, "one"},
        {"watch the list", {"--watch"}, Action::watch},
        {"watch a node", {"--watch", "3"}, Action::watch},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        commands::CommandLine got = parse(c.args);
        // Compared as ints so that a failure prints plain numbers.
        EXPECT_EQ(int(got.action), int(c.action));
        // A row's path counts for these two actions only. For "--check -- --odd.cnf" it must be
        // "--odd.cnf", with the bare "--" dropped.
        if (c.action == Action::check || c.action == Action::scores) {
            EXPECT_EQ(got.path, c.path);
        }
        if (c.action == Action::scores) {
            EXPECT_EQ(int(got.format), int(c.format));
        }
        // A usage error must mention the row's fragment, such as "html" for an unknown format; any
        // other action must leave the message empty.
        if (c.action == Action::usage_error) {
            EXPECT_NE(got.error.find(c.error_has), std::string::npos) << got.error;
        } else {
            EXPECT_TRUE(got.error.empty()) << got.error;
        }
    }
}

// The options and the door's command line through the dispatcher: an
// option is carried out, anything else is left for the door.
TEST(CommandLine, DispatcherLeavesTheDoorsOwnCommandLineAlone) {
    // Each list is copied into args, which makes its strings writable: the dispatcher takes char*
    // pointers, as main does.
    for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
             {"roamnik"}, {"roamnik", "ROAMNIK.CNF"}, {"roamnik", "--unknown"}}) {
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // An empty result means the dispatcher did nothing and the door should run; a value would
        // mean an option was carried out. The last argument names the failing list, which for the
        // first one is the program name itself.
        EXPECT_FALSE(commands::run_command_line(int(args.size()), argv.data()).has_value()) << args.back();
    }
}

}  // namespace

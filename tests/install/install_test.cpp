// The door as a sysop gets it: installed into a scratch root (DESTDIR) and
// hooked into a BBS node by the README's own steps and script, then the
// Debian package unpacked into a scratch root and run from there.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "cli/program_run.h"
#include "e2e/door_process.h"

#ifndef ROAMNIK_BUILD_DIR
#error "ROAMNIK_BUILD_DIR must name the build folder"
#endif

namespace {

namespace fs = std::filesystem;
using cli_test::RunOptions;
using cli_test::RunResult;
using cli_test::ScratchDir;

const std::string k_farewell = "Returning to My Linux BBS.";

RunResult run(const std::string& program, const std::vector<std::string>& args, std::vector<std::string> env = {},
              const std::string& folder = "/", bool at_terminal = false) {
    RunOptions o;
    o.stdin_terminal = at_terminal;
    o.folder = folder;
    env.push_back("PATH=/usr/bin:/bin");
    o.env = env;
    return cli_test::run_program(program, args, o);
}

bool executable(const fs::path& p) { return access(p.c_str(), X_OK) == 0 && fs::is_regular_file(p); }

std::string gunzip(const fs::path& p) { return run("/bin/gzip", {"-dc", p.string()}).out; }

// The licence as installed: the copyright file in Debian's machine-readable
// format with LICENSE's notice, and the changelog whose newest entry is this
// version's.
void expect_licence_and_changelog(const fs::path& doc) {
    const std::string copyright = cli_test::read_file(doc / "copyright");
    EXPECT_EQ(copyright.rfind("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n", 0), 0u);
    EXPECT_NE(copyright.find("\nFiles: *\nCopyright: 2026 The Roamnik Developers\nLicense: Expat\n"), std::string::npos)
        << copyright;
    const std::string licence = cli_test::read_file(ROAMNIK_SOURCE_DIR "/LICENSE");
    ASSERT_NE(licence.find("Copyright (c) 2026 The Roamnik Developers\n"), std::string::npos);
    for (const char* line : {"Permission is hereby granted, free of charge, to any person obtaining a copy",
                             "copies or substantial portions of the Software.", "SOFTWARE."}) {
        EXPECT_NE(licence.find(std::string(line) + "\n"), std::string::npos) << line;
        EXPECT_NE(copyright.find("\n " + std::string(line) + "\n"), std::string::npos) << line;
    }
    EXPECT_NE(copyright.find("\n .\n"), std::string::npos) << "a blank line of the licence is a \" .\"";

    const std::string changelog = gunzip(doc / "changelog.gz");
    EXPECT_EQ(changelog.rfind("roamnik (" ROAMNIK_EXPECTED_VERSION ") unstable; urgency=medium\n\n", 0), 0u) << changelog;
    EXPECT_NE(changelog.find("\n -- " ROAMNIK_EXPECTED_MAINTAINER "  "), std::string::npos) << changelog;
}

// The door script as the README shows it: the sh block that starts with
// the script's own first lines.
std::string readme_script(const std::string& readme) {
    const std::string start = "```sh\n#!/bin/sh\n# roamnik-door ";
    size_t at = readme.find(start);
    if (at == std::string::npos) return {};
    at += 6;
    return readme.substr(at, readme.find("```\n", at) - at);
}

// README step 3: the script's three settings for this system.
std::string set_up_script(std::string script, const std::string& game_dir, const std::string& roamnik) {
    script = std::regex_replace(script, std::regex("\nGAME_DIR=[^\n]*\n"), "\nGAME_DIR=" + game_dir + "\n");
    script = std::regex_replace(script, std::regex("\nROAMNIK=[^\n]*\n"), "\nROAMNIK=" + roamnik + "\n");
    return script;
}

std::string lf_only(const std::string& text) {
    std::string out;
    for (char c : text)
        if (c != '\r') out += c;
    return out;
}

// The BBS's side: a drop file for the node, the door script started with
// the caller on a pty (stdio), a game or a command played.
struct Call {
    std::unique_ptr<e2e::DoorProcess> door;
    Call(const std::string& script, const std::string& node, const std::string& drop_folder,
         const std::vector<std::string>& more_args = {}, const std::vector<std::string>& env = {}) {
        e2e::DoorProcess::Options o;
        o.caller = false;
        o.caller_on_pty = true;
        o.program = script;
        o.args = {node, drop_folder};
        o.args.insert(o.args.end(), more_args.begin(), more_args.end());
        o.env = env;
        door = std::make_unique<e2e::DoorProcess>("/", o);
    }
};

TEST(Install, TheReadmesStepsOnAScratchRoot) {
    ScratchDir root;
    const std::string prefix = root.str() + "/usr/local";

    // Step 1: make install, as `make install DESTDIR=...` runs it.
    RunResult install = run(ROAMNIK_CMAKE, {"--install", ROAMNIK_BUILD_DIR, "--prefix", "/usr/local"},
                            {"DESTDIR=" + root.str()});
    ASSERT_EQ(install.exit_code, 0) << install.out << install.err;
    const std::string door = prefix + "/games/roamnik";
    ASSERT_TRUE(executable(door));
    const fs::path doc = prefix + "/share/doc/roamnik";
    const std::string readme = cli_test::read_file(doc / "README.md");
    EXPECT_EQ(readme, cli_test::read_file(ROAMNIK_SOURCE_DIR "/README.md"));
    for (const char* example : {"standard.cnf", "digiboard.cnf", "int14.cnf", "DOOR.SYS"})
        EXPECT_TRUE(fs::is_regular_file(doc / "examples" / example)) << example;
    ASSERT_TRUE(executable(doc / "examples/roamnik-door"));
    const std::string script = cli_test::read_file(doc / "examples/roamnik-door");
    EXPECT_EQ(readme_script(readme), script) << "the README shows the script that is installed";
    const fs::path man_page = prefix + "/share/man/man6/roamnik.6.gz";
    EXPECT_TRUE(fs::is_regular_file(man_page));
    expect_licence_and_changelog(doc);
    EXPECT_FALSE(fs::exists(prefix + "/share/lintian")) << "the lintian override is the package's only";

    // Step 2: the game's folder. Step 3: the script on the PATH, set up.
    const std::string game = root.str() + "/srv/doors/roamnik";
    fs::create_directories(game);
    const std::string door_script = prefix + "/bin/roamnik-door";
    fs::create_directories(prefix + "/bin");
    {
        std::FILE* f = std::fopen(door_script.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::string text = set_up_script(script, game, door);
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
        chmod(door_script.c_str(), 0755);
    }

    // Step 5, before the node's first caller: its set-up tried through the
    // script with the sample drop file.
    fs::create_directories(root.path() / "try");
    fs::copy_file(doc / "examples/DOOR.SYS", root.path() / "try/DOOR.SYS");
    // At the sysop's shell: standard input a terminal (a stdio door's line).
    RunResult tried = run(door_script, {"--check", "4", root.str() + "/try"}, {}, "/", true);
    EXPECT_EQ(tried.exit_code, 0) << tried.out << tried.err;
    EXPECT_NE(tried.out.find("Ready: "), std::string::npos) << tried.out;
    EXPECT_NE(tried.out.find(root.str() + "/try/DOOR.SYS"), std::string::npos) << tried.out;

    // ROAMNIK left empty, as the script comes: the door from the PATH the
    // BBS gives; none anywhere is an error that says what to set.
    const std::string finding = root.str() + "/roamnik-door-finding";
    root.write("roamnik-door-finding", set_up_script(script, game, ""));
    chmod(finding.c_str(), 0755);
    RunOptions on_path;
    on_path.folder = "/";
    on_path.env = {"PATH=" + prefix + "/games:/usr/bin:/bin"};
    on_path.stdin_terminal = true;
    RunResult found = cli_test::run_program(finding, {"--check", "4", root.str() + "/try"}, on_path);
    EXPECT_EQ(found.exit_code, 0) << found.out << found.err;
    EXPECT_NE(found.out.find("Ready: "), std::string::npos) << found.out;
    bool none_installed = true;
    for (const char* place : {"/usr/local/games", "/usr/local/bin", "/usr/games", "/usr/bin", "/bin"})
        none_installed = none_installed && !fs::exists(std::string(place) + "/roamnik");
    if (none_installed) {
        RunResult missing = run(finding, {"--check", "4", root.str() + "/try"});
        EXPECT_EQ(missing.exit_code, 1);
        EXPECT_NE(missing.err.find("roamnik-door: no roamnik on "), std::string::npos) << missing.err;
        EXPECT_NE(missing.err.find("set ROAMNIK in"), std::string::npos) << missing.err;
    }

    // A BBS that hands over the caller's socket (the third argument): with
    // raw telnet on it, the door negotiates; SOCKET_TELNET=no for a BBS that
    // has handled telnet itself, and the caller gets no telnet command.
    root.write("sock/node5/DOOR.SYS", e2e::DropFile{}.text());
    for (bool telnet : {true, false}) {
        SCOPED_TRACE(telnet ? "SOCKET_TELNET=yes" : "SOCKET_TELNET=no");
        std::string program = door_script;
        if (!telnet) {
            program = root.str() + "/roamnik-door-plain";
            std::string text = std::regex_replace(set_up_script(script, game, door), std::regex("\nSOCKET_TELNET=yes\n"),
                                                  "\nSOCKET_TELNET=no\n");
            ASSERT_NE(text.find("\nSOCKET_TELNET=no\n"), std::string::npos);
            root.write("roamnik-door-plain", text);
            chmod(program.c_str(), 0755);
        }
        e2e::DoorProcess::Options o;
        o.program = program;
        o.args = {"5", root.str() + "/sock/node5", "3"};
        e2e::DoorProcess d("/", o);
        ASSERT_TRUE(d.wait_caller("instructions?"));
        EXPECT_EQ(d.caller_bytes().find('\xFF') != std::string::npos, telnet);
        d.hang_up_caller();
        EXPECT_EQ(d.wait_exit(5000), 157);
    }

    // Step 4, ENiGMA: DOOR.SYS upper case, CR LF, in its drop/node1/ folder,
    // the folder given with a trailing slash; the sysop's 256 minutes, N/A
    // on line 35.
    e2e::DropFile enigma;
    enigma.minutes = 256;
    std::string enigma_text = enigma.text();
    enigma_text.replace(enigma_text.find("Jane Sysop"), 10, "N/A");
    root.write("enigma/drop/node1/DOOR.SYS", enigma_text);
    {
        Call call(door_script, "1", root.str() + "/enigma/drop/node1/");
        e2e::play_to_the_end(*call.door);
        EXPECT_TRUE(call.door->wait_caller(k_farewell));
        EXPECT_EQ(call.door->wait_exit(), 0);
    }
    const std::string node1_cnf = cli_test::read_file(game + "/node1.cnf");
    EXPECT_EQ(node1_cnf.substr(0, node1_cnf.find("\r\n")), root.str() + "/enigma/drop/node1/");
    EXPECT_EQ(cli_test::read_file(game + "/ROAMNIK.DAT").size(), 450u) << "the board is in the game's folder";

    // WWIV: door.sys lower case, LF, COM1 without a colon, in the node's
    // temporary folder. One command, then the caller hangs up.
    e2e::DropFile wwiv;
    wwiv.com_port = "COM1";
    root.write("wwiv/temp2/door.sys", lf_only(wwiv.text()));
    {
        Call call(door_script, "2", root.str() + "/wwiv/temp2/");
        e2e::DoorProcess& d = *call.door;
        ASSERT_TRUE(d.wait_caller("instructions?"));
        d.send_caller("n\r");
        ASSERT_TRUE(d.wait_caller("scoreboard? "));
        d.send_caller("n\r");
        ASSERT_TRUE(d.wait_caller("What Do You Want To Do : "));
        size_t mark = d.caller_bytes().size();
        d.send_caller("K\r");
        ASSERT_TRUE(d.wait_caller("What Do You Want To Do : ", 10000, mark));
        d.hang_up_caller();
        EXPECT_EQ(d.wait_exit(5000), 157);
    }
    EXPECT_TRUE(fs::is_regular_file(game + "/node2.cnf"));

    // A drop folder whose name holds a space: the script quotes it.
    root.write("my bbs/temp3/DOOR.SYS", e2e::DropFile{}.text());
    {
        Call call(door_script, "3", root.str() + "/my bbs/temp3");
        ASSERT_TRUE(call.door->wait_caller("instructions?"));
        call.door->hang_up_caller();
        EXPECT_EQ(call.door->wait_exit(5000), 157);
    }
    const std::string node3_cnf = cli_test::read_file(game + "/node3.cnf");
    EXPECT_EQ(node3_cnf.substr(0, node3_cnf.find("\r\n")), "\"" + root.str() + "/my bbs/temp3\"");

    // Maximus NG's Xtern_Run: the caller on the door's pty while the drop
    // file names a socket (stood for here by a line setting that cannot be
    // had); the argument stdio puts the line back on the pty.
    {
        Call call(door_script, "6", root.str() + "/my bbs/temp3", {"stdio"}, {"ROAMNIK_LINE=fd:77"});
        ASSERT_TRUE(call.door->wait_caller("instructions?"));
        call.door->hang_up_caller();
        EXPECT_EQ(call.door->wait_exit(5000), 157);
    }

    // The script refuses a node that is not a number (it names a file).
    RunResult bad = run(door_script, {"2x", root.str() + "/wwiv/temp2/"});
    EXPECT_EQ(bad.exit_code, 1);
    EXPECT_NE(bad.err.find("roamnik-door: "), std::string::npos);
    EXPECT_FALSE(fs::exists(game + "/node2x.cnf"));

    // The sysop's commands from the PATH, in the game's folder.
    RunOptions o;
    o.folder = game;
    o.env = {"PATH=" + prefix + "/games:/usr/bin:/bin"};
    o.search_path = true;
    RunResult scores = cli_test::run_program("roamnik", {"--scores"}, o);
    EXPECT_EQ(scores.exit_code, 0) << scores.err;
    EXPECT_EQ(scores.out.rfind("Top 10 Roamnik of New York City\n", 0), 0u) << scores.out;
    o.stdin_terminal = true;  // the sysop's shell
    RunResult checked = cli_test::run_program("roamnik", {"--check", "node2.cnf"}, o);
    EXPECT_EQ(checked.exit_code, 0) << checked.out << checked.err;
    EXPECT_NE(checked.out.find(root.str() + "/wwiv/temp2/door.sys"), std::string::npos) << checked.out;

    // The installed manual page renders without a warning.
    if (access("/usr/bin/man", X_OK) == 0) {
        RunResult man = run("/usr/bin/man", {"--warnings", "-l", man_page.string()}, {"MANWIDTH=80"});
        EXPECT_EQ(man.exit_code, 0);
        EXPECT_EQ(man.err, "");
        EXPECT_NE(man.out.find("roamnik " ROAMNIK_EXPECTED_VERSION), std::string::npos)
            << "the page gives the program's version";
    }
}

std::string find_deb(const fs::path& folder) {
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".deb") return entry.path().string();
    return {};
}

TEST(Package, TheDebianPackageRunsFromItsRoot) {
    if (access("/usr/bin/dpkg-deb", X_OK) != 0) GTEST_SKIP() << "no dpkg-deb on this machine";
    ScratchDir scratch;
    const fs::path out = scratch.path() / "pkg";
    fs::create_directories(out);
    RunResult cpack = run(ROAMNIK_CPACK, {"--config", ROAMNIK_BUILD_DIR "/CPackConfig.cmake", "-G", "DEB", "-B",
                                          out.string()});
    ASSERT_EQ(cpack.exit_code, 0) << cpack.out << cpack.err;
    const std::string deb = find_deb(out);
    ASSERT_FALSE(deb.empty());

    RunResult fields = run("/usr/bin/dpkg-deb", {"-f", deb, "Package", "Version", "Section", "Maintainer"});
    EXPECT_EQ(fields.out, "Package: roamnik\nVersion: " ROAMNIK_EXPECTED_VERSION
                          "\nSection: games\nMaintainer: " ROAMNIK_EXPECTED_MAINTAINER "\n");

    // Debian's own checker, where it is installed: no error and no warning,
    // the static door's override (with its reason) the only one; a dynamic
    // door (the sanitizer build) has no override and nothing found.
    if (access("/usr/bin/lintian", X_OK) == 0) {
        RunResult lintian = run("/usr/bin/lintian", {"--fail-on", "error,warning", "--show-overrides", deb});
        EXPECT_EQ(lintian.out,
                  ROAMNIK_DOOR_STATIC ? "N: The door is linked statically on purpose: one file that runs on any Linux\n"
                                        "N: of its architecture, a BBS's chroot included, with no library to find.\n"
                                        "O: roamnik: statically-linked-binary [usr/games/roamnik]\n"
                                      : "");
    }

    const std::string root = (scratch.path() / "root").string();
    RunResult unpack = run("/usr/bin/dpkg-deb", {"-x", deb, root});
    ASSERT_EQ(unpack.exit_code, 0) << unpack.err;
    EXPECT_TRUE(executable(root + "/usr/games/roamnik"));
    EXPECT_TRUE(fs::is_regular_file(root + "/usr/share/man/man6/roamnik.6.gz"));
    EXPECT_TRUE(fs::is_regular_file(root + "/usr/share/doc/roamnik/README.md"));
    EXPECT_TRUE(executable(root + "/usr/share/doc/roamnik/examples/roamnik-door"));
    expect_licence_and_changelog(root + "/usr/share/doc/roamnik");

    // From the PATH, by name.
    RunOptions o;
    o.folder = "/";
    o.env = {"PATH=" + root + "/usr/games:/usr/bin:/bin"};
    o.search_path = true;
    RunResult version = cli_test::run_program("roamnik", {"--version"}, o);
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.out.substr(0, version.out.find('\n') + 1), "roamnik " ROAMNIK_EXPECTED_VERSION "\n");

    // A whole game with the packaged door, its caller on a socketpair.
    const std::string node = (scratch.path() / "node").string();
    scratch.write("node/ROAMNIK.CNF", e2e::config_text(node));
    scratch.write("node/DOOR.SYS", e2e::DropFile{}.text());
    e2e::DoorProcess::Options game;
    game.program = root + "/usr/games/roamnik";
    e2e::DoorProcess door(node, game);
    e2e::play_to_the_end(door);
    EXPECT_TRUE(door.wait_caller("Returning to Test BBS."));
    EXPECT_EQ(door.wait_exit(), 0);
}

}  // namespace

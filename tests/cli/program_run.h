// Scratch folders and one-shot runs of a program, for the tests of the
// door's command line and of its installed copies.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace cli_test {

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }
    // Writes bytes to a file under the folder (making its folders).
    std::filesystem::path write(const std::string& name, const std::string& bytes) const;

private:
    std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& path);

struct RunResult {
    int exit_code = -1;       // 128 + signal when killed; -1 when it hung
    std::string out;          // standard output
    std::string err;          // standard error
    std::string caller;       // what reached the socketpair on fd 3
};

struct RunOptions {
    std::string folder;                 // the working folder
    std::vector<std::string> env;       // NAME=VALUE, the whole environment
    bool caller_on_fd3 = false;         // a socketpair's end on fd 3
    bool search_path = false;           // find program on the env's PATH
    bool stdin_terminal = false;        // standard input a terminal (a pty), as at a sysop's shell;
                                        // else /dev/null
};

// Runs program with args (argv[1..]) to its end, taking its output.
RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const RunOptions& options);

}  // namespace cli_test

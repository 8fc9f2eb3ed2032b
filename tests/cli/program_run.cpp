/*
 * Makes throwaway folders for tests and runs one program in a child process, gathering what it
 * writes. run_program prepares the pipes, the argument and environment arrays and an optional
 * terminal before it forks; the child then changes folder, rewires its descriptors and execs. The
 * parent polls the streams until each has ended or k_run_limit_ms runs out, and only then reaps
 * the child and works out the exit code. A failed setup throws, while a failure in the child comes
 * back as an exit code.
 */
#include "cli/program_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace cli_test {

namespace {
// A guard against a hang, not a measurement.
constexpr int k_run_limit_ms = 30000;
}  // namespace

ScratchDir::ScratchDir() {
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp overwrites the X's in place, so the pattern must be
    // writable and holds the real folder name afterwards.
    std::string pattern = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/rmk-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = pattern;
}

ScratchDir::~ScratchDir() {
    // With an error_code a failed removal is ignored; an exception leaving a destructor would end
    // the whole test program.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::filesystem::path ScratchDir::write(const std::string& name, const std::string& bytes) const {
    std::filesystem::path p = path_ / name;
    std::filesystem::create_directories(p.parent_path());
    // The stream is a temporary, so the bytes are flushed and the file closed before the path is
    // returned.
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
    return p;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const RunOptions& options) {
    int out_pipe[2], err_pipe[2], pair[2] = {-1, -1};
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    if (options.caller_on_fd3 && socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        throw std::runtime_error("socketpair");

    std::vector<std::string> argv_text = {program};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers reach into argv_text, which must therefore stay unchanged until the exec.
    for (std::string& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text = options.env;
    std::vector<char*> envp;
    for (std::string& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    int terminal = -1;
    std::string terminal_name;
    if (options.stdin_terminal) {
        terminal = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (terminal < 0 || grantpt(terminal) != 0 || unlockpt(terminal) != 0 || ptsname(terminal) == nullptr)
            throw std::runtime_error("pty");
        terminal_name = ptsname(terminal);
    }

    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        // Exit code 120 means the folder could not be entered and 121 that the exec failed. _exit
        // skips the exit handlers and buffered output copied from the parent.
        if (!options.folder.empty() && chdir(options.folder.c_str()) != 0) _exit(120);
        int in = terminal >= 0 ? open(terminal_name.c_str(), O_RDWR | O_NOCTTY) : open("/dev/null", O_RDONLY);
        dup2(in, 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        if (pair[1] >= 0) dup2(pair[1], 3);
        if (options.search_path) {
            // execvp takes PATH from environ, so the new environment has to be in place first.
            environ = envp.data();
            execvp(argv[0], argv.data());
        } else {
            execve(argv[0], argv.data(), envp.data());
        }
        _exit(121);
    }
    // While the parent held a write end, the streams would never report their end.
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (pair[1] >= 0) close(pair[1]);
    struct Closer {
        int fd;
        ~Closer() {
            if (fd >= 0) close(fd);
        }
    } terminal_closer{terminal};

    RunResult result;
    struct Source {
        int fd;
        std::string* into;
    };
    std::vector<Source> sources = {{out_pipe[0], &result.out}, {err_pipe[0], &result.err}};
    if (pair[0] >= 0) sources.push_back({pair[0], &result.caller});
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(k_run_limit_ms);
    bool hung = false;
    // Until the program ends and every stream has closed behind it.
    while (!sources.empty()) {
        std::vector<pollfd> fds;
        for (const Source& s : sources) fds.push_back({s.fd, POLLIN, 0});
        int left_ms = int(std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count());
        if (left_ms <= 0) {
            hung = true;
            break;
        }
        if (poll(fds.data(), fds.size(), left_ms) < 0 && errno != EINTR) break;
        // Going from the last index down, an erase shifts only entries already handled, so fds[i]
        // and sources[i] stay the same stream.
        for (size_t i = fds.size(); i-- > 0;) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[4096];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sources[i].into->append(buf, size_t(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                sources.erase(sources.begin() + long(i));
            }
        }
    }
    for (const Source& s : sources) close(s.fd);
    // The kill must come before waitpid, which would otherwise wait for the hung program.
    if (hung) kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    // A program ended by signal 15 gives 128 + 15 = 143.
    if (hung)
        result.exit_code = -1;
    else
        result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

}  // namespace cli_test

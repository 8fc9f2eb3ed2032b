#include "host/shell_runner.h"

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host/linux_clock.h"
#include "host/terminal_console.h"

namespace host {
namespace {

// Nothing of the door's (the caller's line, its files) may stay open in
// the child once it runs the program.
void close_on_exec_from(int first) {
    if (::close_range(unsigned(first), ~0u, CLOSE_RANGE_CLOEXEC) == 0) return;
    long max = ::sysconf(_SC_OPEN_MAX);
    if (max < 0 || max > 65536) max = 65536;
    for (int fd = first; fd < max; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

[[noreturn]] void run_child(const char* program, TerminalConsole* console, bool job_control,
                            int status_fd) {
    if (console != nullptr) {
        ::setpgid(0, 0);
        int in = console->input_fd();
        int out = console->output_fd();
        if (job_control) {
            ::signal(SIGTTOU, SIG_IGN);  // a background group may take the terminal only so
            ::tcsetpgrp(in, ::getpgrp());
        }
        if (in != 0) ::dup2(in, 0);
        if (out != 1) ::dup2(out, 1);
        ::dup2(out, 2);
    }
    // Ignored signals survive exec; a shell must start with none of the
    // door's choices (SIGPIPE ignored, say).
    for (int s = 1; s < NSIG; ++s) ::signal(s, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    close_on_exec_from(3);

    char* const argv[] = {const_cast<char*>(program), nullptr};
    ::execvp(program, argv);
    int error = errno;
    (void)!::write(status_fd, &error, sizeof error);
    ::_exit(127);
}

}  // namespace

int run_interactive(const char* program, TerminalConsole* console) {
    if (program == nullptr || *program == '\0') return -1;

    // The child reports a failed exec through this pipe; a successful one
    // closes it without a word.
    int status_pipe[2];
    if (::pipe2(status_pipe, O_CLOEXEC) != 0) return -1;

    // SIGCHLD ignored would reap the child before we could see its status.
    struct sigaction default_chld {}, saved_chld {};
    default_chld.sa_handler = SIG_DFL;
    sigemptyset(&default_chld.sa_mask);
    ::sigaction(SIGCHLD, &default_chld, &saved_chld);

    int terminal = console != nullptr ? console->input_fd() : -1;
    bool job_control = terminal >= 0 && ::tcgetpgrp(terminal) == ::getpgrp();
    if (console != nullptr) {
        console->begin_shell(TerminalConsole::k_shell_top_row, TerminalConsole::k_shell_bottom_row);
    }

    pid_t child = ::fork();
    if (child == 0) {
        ::close(status_pipe[0]);
        run_child(program, console, job_control, status_pipe[1]);
    }
    ::close(status_pipe[1]);

    // Taking the foreground back from the background needs SIGTTOU held off.
    sigset_t ttou, saved_mask;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    ::sigprocmask(SIG_BLOCK, &ttou, &saved_mask);

    int result = -1;
    if (child > 0) {
        if (console != nullptr) ::setpgid(child, child);  // both sides do it, whichever runs first
        set_shell_group(console != nullptr ? child : 0);
        bool told_to_end = false;
        if (job_control) ::tcsetpgrp(terminal, child);
        int exec_error = 0;
        ssize_t got;
        do {
            got = ::read(status_pipe[0], &exec_error, sizeof exec_error);
        } while (got < 0 && errno == EINTR);

        int status = 0;
        while (true) {
            // The door is told to end: so is the shell, as its terminal's
            // hang-up would tell it; the door's own deadline follows.
            if (hangup_signalled() && !told_to_end) {
                told_to_end = true;
                ::kill(console != nullptr ? -child : child, SIGHUP);
                ::kill(console != nullptr ? -child : child, SIGCONT);
            }
            pid_t r = ::waitpid(child, &status, WUNTRACED);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) break;
            if (WIFSTOPPED(status)) {
                // Nobody here can resume it later: let it run on.
                if (job_control) ::tcsetpgrp(terminal, child);
                ::kill(console != nullptr ? -child : child, SIGCONT);
                continue;
            }
            if (got > 0) {
                result = -1;
            } else if (WIFEXITED(status)) {
                result = WEXITSTATUS(status);
            } else if (WIFSIGNALED(status)) {
                result = 128 + WTERMSIG(status);
            }
            break;
        }
        set_shell_group(0);
        if (job_control) ::tcsetpgrp(terminal, ::getpgrp());
    }
    ::close(status_pipe[0]);
    ::sigprocmask(SIG_SETMASK, &saved_mask, nullptr);
    ::sigaction(SIGCHLD, &saved_chld, nullptr);
    if (console != nullptr) console->end_shell();
    return result;
}

}  // namespace host

// The sysop's shell (F5) end to end, on each kind of sysop's terminal: the
// local console of a local call, a ROAMNIK_CONSOLE terminal of a remote
// call, and a watcher's terminal; with dash and with bash. The remote door
// runs on a pty that is its controlling terminal and its standard input and
// output, as a Linux BBS starts it.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "door_process.h"
#include "host/screen_model.h"
#include "watcher_process.h"

namespace {

using e2e::DoorProcess;
using e2e::plain;
using watch_test::WatcherProcess;

constexpr const char* k_f5 = "\x1b[15~";
constexpr const char* k_prompt = "What Do You Want To Do : ";
constexpr const char* k_shell_prompt = "shell$ ";
constexpr const char* k_status_start = " 1 (38400) JOHN Q PUBLIC";
constexpr int k_watcher_columns = 100;

enum class Sysop { local_console, named_terminal, watcher };

const char* name_of(Sysop kind) {
    switch (kind) {
    case Sysop::local_console: return "the local console of a local call";
    case Sysop::named_terminal: return "a ROAMNIK_CONSOLE terminal";
    case Sysop::watcher: return "a watcher's terminal";
    }
    return "?";
}

std::string pty_name(int master) {
    char name[128];
    return master >= 0 && ::ptsname_r(master, name, sizeof name) == 0 ? name : "";
}

// The value the shell printed between "<tag>=" and "=<tag>" after from
// (not the typed command's "$..."), or "".
std::string tagged(const std::string& bytes, const std::string& tag, size_t from) {
    for (size_t at = bytes.find(tag + "=", from); at != std::string::npos; at = bytes.find(tag + "=", at + 1)) {
        size_t start = at + tag.size() + 1;
        size_t end = bytes.find("=" + tag, start);
        if (end == std::string::npos) return "";
        // Whole on one row: a row drawn while the shell was still writing
        // it holds only its start.
        if (bytes.find('\n', start) < end) continue;
        if (start < bytes.size() && bytes[start] != '$') return bytes.substr(start, end - start);
    }
    return "";
}

// A process that no longer runs: gone, or a zombie nobody has reaped yet.
bool process_gone(pid_t pid) {
    std::string stat = e2e::read_file("/proc/" + std::to_string(pid) + "/stat");
    if (stat.empty()) return true;
    size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

// The foreground process group of a process's controlling terminal.
pid_t foreground_group(pid_t pid) {
    std::string stat = e2e::read_file("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    // After the name: state ppid pgrp session tty_nr tpgid.
    char state = 0;
    long parent = 0, group = 0, session = 0, tty = 0, foreground = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %ld %ld %ld %ld %ld", &state, &parent, &group, &session, &tty,
                    &foreground) != 6)
        return -1;
    return pid_t(foreground);
}

// How often the process went to sleep: each wakeup ends one. Preemptions
// on a loaded machine are not counted (a process that spins instead of
// sleeping shows in its CPU time).
long context_switches(pid_t pid) {
    std::string status = e2e::read_file("/proc/" + std::to_string(pid) + "/status");
    const char* field = "\nvoluntary_ctxt_switches:";
    size_t at = status.find(field);
    return at == std::string::npos ? 0 : std::atol(status.c_str() + at + std::strlen(field));
}

// The time a process has spent on a CPU, in seconds.
double cpu_seconds(pid_t pid) {
    std::string schedstat = e2e::read_file("/proc/" + std::to_string(pid) + "/schedstat");
    return double(std::atoll(schedstat.c_str())) / 1e9;
}

// Where each of a process's descriptors leads.
std::vector<std::string> open_files(pid_t pid) {
    std::vector<std::string> links;
    std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR* d = ::opendir(folder.c_str());
    if (d == nullptr) return links;
    while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        char target[256] = {};
        ssize_t n = ::readlink((folder + "/" + e->d_name).c_str(), target, sizeof target - 1);
        links.push_back(std::string(e->d_name) + " -> " + (n > 0 ? std::string(target, size_t(n)) : "?"));
    }
    ::closedir(d);
    return links;
}

class SysopShell : public testing::Test {
protected:
    // A door at its first command prompt with the sysop's terminal of kind,
    // the shell being program (nothing set: the door's own default).
    void start(Sysop kind, const std::string& program, const std::vector<std::string>& env = {}) {
        kind_ = kind;
        std::string bbs = scratch_.path() + "/bbs";
        ::mkdir(bbs.c_str(), 0755);
        e2e::DropFile drop;
        if (kind == Sysop::local_console) drop.com_port = "COM0:";
        e2e::write_file(bbs + "/ROAMNIK.CNF", e2e::config_text(bbs));
        e2e::write_file(bbs + "/DOOR.SYS", drop.text());
        DoorProcess::Options o;
        // bash takes its prompt from the system's start-up file, over PS1.
        o.env = {"PS1=shell$ ", "PROMPT_COMMAND=PS1='shell$ '", "ROAMNIK_WATCH_DIR=" + watch_dir_};
        if (!program.empty()) o.env.push_back("SHELL=" + program);
        for (const std::string& e : env) o.env.push_back(e);
        o.stderr_path = scratch_.path() + "/door.err";
        switch (kind) {
        case Sysop::local_console:
            o.caller = false;
            o.console_on_stdio = true;
            break;
        case Sysop::named_terminal:
            o.caller_on_pty = true;
            o.console = true;
            break;
        case Sysop::watcher:
            o.caller_on_pty = true;
            break;
        }
        door_ = std::make_unique<DoorProcess>(bbs, o);
        local_screen_ = test::ScreenModel();
        local_fed_ = 0;
        sysop_model_ = kind == Sysop::watcher ? test::ScreenModel(30, k_watcher_columns) : test::ScreenModel();
        sysop_fed_ = 0;
        sysop_rows_.clear();
        sysop_text_.clear();
        ASSERT_TRUE(wait_game("instructions?"));
        game_keys("n\r");
        ASSERT_TRUE(wait_game("scoreboard? "));
        size_t mark = game_bytes().size();
        game_keys("N\r");
        ASSERT_TRUE(wait_game(k_prompt, mark));
        if (kind == Sysop::watcher) {
            WatcherProcess::Options w;
            w.watch_dir = watch_dir_;
            // Wider and taller than the door's screen.
            w.columns = k_watcher_columns;
            w.rows = 30;
            watcher_ = std::make_unique<WatcherProcess>(w);
            ASSERT_TRUE(until([&] { return sysop_bytes().find(k_status_start) != std::string::npos; }))
                << sysop_bytes();
        }
    }

    // Reads both sides until pred holds.
    bool until(const std::function<bool()>& pred, int timeout_ms = 10000) {
        return door_->wait_until([&] {
            if (watcher_) watcher_->take();
            return pred();
        }, timeout_ms);
    }

    const std::string& sysop_raw() const { return watcher_ ? watcher_->bytes() : door_->console_bytes(); }
    // The sysop's terminal draws cells, so its text is read from the screen:
    // each row's text whenever the renderer has written to it, in order.
    const std::string& sysop_bytes() {
        const std::string& raw = sysop_raw();
        for (; sysop_fed_ < raw.size(); ++sysop_fed_) {
            if (raw[sysop_fed_] == '\x1b') note_sysop_row();
            sysop_model_.feed(std::string_view(&raw[sysop_fed_], 1));
        }
        note_sysop_row();
        return sysop_text_;
    }
    void note_sysop_row() {
        int row = sysop_model_.row;
        if (row < 0 || row >= sysop_model_.rows) return;
        std::string text = sysop_model_.row_text(row);
        if (sysop_rows_.size() < size_t(sysop_model_.rows)) sysop_rows_.resize(size_t(sysop_model_.rows));
        if (sysop_rows_[size_t(row)] == text) return;
        sysop_rows_[size_t(row)] = text;
        sysop_text_ += text + "\n";
    }
    void sysop_keys(const std::string& keys) {
        if (watcher_)
            watcher_->send(keys);
        else
            door_->send_console(keys);
    }
    bool wait_sysop(const std::string& text, size_t from = 0) {
        return until([&] { return sysop_bytes().find(text, from) != std::string::npos; });
    }
    size_t sysop_mark() { return sysop_bytes().size(); }
    test::ScreenModel sysop_screen() const {
        test::ScreenModel s(watcher_ ? 30 : 25, watcher_ ? k_watcher_columns : 80);
        s.feed(sysop_raw());
        return s;
    }
    // The game's own screen: the caller's line, or the console of a local call.
    const std::string& game_bytes() const {
        return kind_ == Sysop::local_console ? door_->console_bytes() : door_->caller_bytes();
    }
    void game_keys(const std::string& keys) {
        if (kind_ == Sysop::local_console)
            door_->send_console(keys);
        else
            door_->send_caller(keys);
    }
    // The text on the game's screen: after from on the caller's line, or on
    // the local screen now or at any moment since the last such wait (line
    // ends and bells aside): the shell's window may have cleared it since.
    bool wait_game(const std::string& text, size_t from = 0) {
        if (kind_ != Sysop::local_console)
            return until([&] { return game_bytes().find(text, from) != std::string::npos; });
        std::string shown = text.substr(0, text.find_first_of("\r\n\a"));
        auto on_screen = [&] {
            for (int r = 0; r < 25; ++r)
                if (local_screen_.row_ascii(r).find(shown) != std::string::npos) return true;
            return false;
        };
        return until([&] {
            const std::string& bytes = door_->console_bytes();
            // Looked at before each sequence, where a run of text is whole.
            for (; local_fed_ < bytes.size(); ++local_fed_) {
                if (bytes[local_fed_] == '\x1b' && on_screen()) return true;
                local_screen_.feed(std::string_view(&bytes[local_fed_], 1));
            }
            return on_screen();
        });
    }
    std::string sysop_terminal() const {
        return watcher_ ? watcher_->terminal_name() : pty_name(door_->console_fd());
    }
    // The terminal the door was started on (the caller's, or in a local
    // call the console it shares with the sysop).
    std::string door_terminal() const {
        return pty_name(kind_ == Sysop::local_console ? door_->console_fd() : door_->caller_fd());
    }

    // F5 and the shell's first prompt; returns the caller's bytes up to it.
    void enter_shell() {
        size_t mark = game_bytes().size();
        sysop_keys(k_f5);
        ASSERT_TRUE(wait_game(" Has Exited To Dos, Please Wait ...\r\n\a", mark));
        after_wait_ = game_bytes().size();
        ASSERT_TRUE(wait_sysop(k_shell_prompt)) << sysop_bytes();
        // The shell's pid, and the terminal it writes to.
        size_t at = sysop_mark();
        sysop_keys("echo P=$$=P T=$(tty)=T\r");
        ASSERT_TRUE(until([&] { return !tagged(sysop_bytes(), "T", at).empty(); })) << sysop_bytes().substr(at);
        shell_pid_ = std::atoi(tagged(sysop_bytes(), "P", at).c_str());
        shell_tty_ = tagged(sysop_bytes(), "T", at);
        ASSERT_GT(shell_pid_, 0) << sysop_bytes().substr(at);
    }

    // A program of the shell's in the background, for the look for
    // processes left behind; its pid.
    pid_t background_sleep() {
        size_t at = sysop_mark();
        sysop_keys("sleep 100 & echo B=$!=B\r");
        EXPECT_TRUE(until([&] { return !tagged(sysop_bytes(), "B", at).empty(); })) << sysop_bytes().substr(at);
        pid_t pid = std::atoi(tagged(sysop_bytes(), "B", at).c_str());
        EXPECT_GT(pid, 0);
        EXPECT_FALSE(process_gone(pid));
        return pid;
    }

    watch_test::Scratch scratch_;
    std::string watch_dir_ = scratch_.path() + "/w";
    Sysop kind_ = Sysop::local_console;
    test::ScreenModel local_screen_;
    test::ScreenModel sysop_model_;
    size_t sysop_fed_ = 0;
    std::vector<std::string> sysop_rows_;
    std::string sysop_text_;
    size_t local_fed_ = 0;
    std::unique_ptr<DoorProcess> door_;
    std::unique_ptr<WatcherProcess> watcher_;
    size_t after_wait_ = 0;
    pid_t shell_pid_ = -1;
    std::string shell_tty_;
};

struct ShellCase {
    Sysop kind;
    const char* shell;  // "" for the door's default, /bin/sh
};

std::vector<ShellCase> every_terminal_and_shell() {
    std::vector<ShellCase> cases;
    for (Sysop kind : {Sysop::local_console, Sysop::named_terminal, Sysop::watcher})
        for (const char* shell : {"", "/bin/bash"})
            if (shell[0] == '\0' || ::access(shell, X_OK) == 0) cases.push_back({kind, shell});
    return cases;
}

TEST_F(SysopShell, RunsOnATerminalOfItsOwnAndNothingReachesTheCaller) {
    for (const ShellCase& c : every_terminal_and_shell()) {
        SCOPED_TRACE(std::string(name_of(c.kind)) + ", " + (c.shell[0] ? c.shell : "the default shell"));
        start(c.kind, c.shell);
        if (HasFatalFailure()) return;
        enter_shell();
        if (HasFatalFailure()) return;
        EXPECT_EQ(sysop_bytes().find("job control"), std::string::npos) << "the shell has its terminal";
        EXPECT_EQ(sysop_bytes().find("process group"), std::string::npos);

        // Its terminal is neither the door's nor the sysop's own.
        EXPECT_EQ(shell_tty_.rfind("/dev/pts/", 0), 0u) << shell_tty_;
        EXPECT_NE(shell_tty_, door_terminal());
        EXPECT_NE(shell_tty_, sysop_terminal());
        // Nothing of the door's is open in it: every descriptor is that terminal.
        for (const std::string& link : open_files(shell_pid_)) {
            bool own = link.ends_with("-> " + shell_tty_) || link.ends_with("-> /dev/tty");
            EXPECT_TRUE(own) << link;
        }

        // While the prompt waits, the door and the shell sleep: a door woken
        // at most at its machine's pause (twice a second) is switched out a
        // handful of times in a second; one that spun, thousands of times.
        {
            long door_before = context_switches(door_->pid());
            long shell_before = context_switches(shell_pid_);
            double cpu_before = cpu_seconds(door_->pid()) + cpu_seconds(shell_pid_);
            ::usleep(1'000'000);
            long door_switches = context_switches(door_->pid()) - door_before;
            long shell_switches = context_switches(shell_pid_) - shell_before;
            double cpu = cpu_seconds(door_->pid()) + cpu_seconds(shell_pid_) - cpu_before;
            EXPECT_LE(door_switches, 30) << "the door woke that often in 1 s";
            EXPECT_LE(shell_switches, 5) << "the shell woke that often in 1 s";
            // Spinning would take most of the second; load only lowers it.
            EXPECT_LT(cpu, 0.2) << "the door and the shell ran that long in 1 s";
        }

        // Its window: the rows above the status line, the terminal's width.
        size_t at = sysop_mark();
        sysop_keys("echo S=$(stty size)=S\r");
        EXPECT_TRUE(until([&] { return !tagged(sysop_bytes(), "S", at).empty(); }));
        EXPECT_EQ(tagged(sysop_bytes(), "S", at), c.kind == Sysop::watcher ? "28 100" : "23 80");
        // The shell's terminal is the door's emulator, whatever TERM the door had.
        at = sysop_mark();
        sysop_keys("echo E=$TERM=E\r");
        EXPECT_TRUE(until([&] { return !tagged(sysop_bytes(), "E", at).empty(); }));
        EXPECT_EQ(tagged(sysop_bytes(), "E", at), "xterm-256color");

        // Whatever writes to /dev/tty writes to the sysop's screen.
        at = sysop_mark();
        sysop_keys("echo dev-'tty'-text > /dev/tty\r");
        EXPECT_TRUE(wait_sysop("dev-tty-text", at)) << sysop_bytes().substr(at);

        // Ctrl-C ends the program in the shell, and the shell stays.
        at = sysop_mark();
        sysop_keys("(echo sleep-'started'; sleep 100)\r");
        ASSERT_TRUE(wait_sysop("sleep-started", at));
        at = sysop_mark();
        // The job's output may come before the shell has given it the
        // terminal: Ctrl-C goes once the job is the terminal's foreground.
        ASSERT_TRUE(until([&] {
            pid_t group = foreground_group(shell_pid_);
            return group > 0 && group != shell_pid_;
        }));
        sysop_keys("\x03");
        ASSERT_TRUE(wait_sysop(k_shell_prompt, at)) << sysop_bytes().substr(at);
        at = sysop_mark();
        sysop_keys("echo after-'interrupt'\r");
        EXPECT_TRUE(wait_sysop("after-interrupt", at));
        EXPECT_FALSE(process_gone(shell_pid_));

        // Not one byte reached the caller's line meanwhile; exit brings the
        // caller's next prompt.
        bool remote = c.kind != Sysop::local_console;
        if (remote) {
            EXPECT_EQ(game_bytes().size(), after_wait_) << game_bytes().substr(after_wait_);
        }
        sysop_keys("exit\r");
        ASSERT_TRUE(wait_game("I'm Back!", after_wait_));
        EXPECT_TRUE(wait_game(k_prompt, after_wait_));
        std::string between = game_bytes().substr(after_wait_);
        if (remote) {
            EXPECT_EQ(plain(between.substr(0, between.find("I'm Back!"))), "\r\n") << between;
        }
        EXPECT_TRUE(process_gone(shell_pid_));
        // The sysop's terminal is the door's again: its screen is redrawn
        // whole, the status line with it, and the whole screen scrolls.
        EXPECT_TRUE(until([&] {
            test::ScreenModel s = sysop_screen();
            bool shell_left = false;
            for (int r = 0; r < 23; ++r) shell_left = shell_left || s.row_ascii(r).find("after-interrupt") != std::string::npos;
            return !shell_left && s.bottom == s.rows - 1 && s.row_ascii(23).find("JOHN Q PUBLIC") != std::string::npos &&
                   s.row_ascii(24).find("[End]=Keys") != std::string::npos;
        }));
        EXPECT_TRUE(door_->running());
        if (watcher_) watcher_->signal(SIGTERM);
        watcher_.reset();
        door_.reset();
    }
}

// A sysop's terminal slower than the shell (a terminal left unread for a
// while, a slow link) never holds the shell back and loses nothing of its
// screen: once it takes output again it gets the emulator's newest screen,
// the last lines in order above the status rows.
TEST_F(SysopShell, ASlowTerminalGetsTheNewestScreen) {
    for (Sysop kind : {Sysop::named_terminal, Sysop::watcher}) {
        SCOPED_TRACE(name_of(kind));
        start(kind, "");
        if (HasFatalFailure()) return;
        enter_shell();
        if (HasFatalFailure()) return;
        size_t at = sysop_mark();
        constexpr int k_lines = 60000;  // some 330 kB, far more than a screen
        sysop_keys("seq 1 " + std::to_string(k_lines) + "; echo E=$((6*7))=E\r");
        // Nobody reads the sysop's terminal meanwhile; the shell goes on.
        int window = kind == Sysop::watcher ? 28 : 23;
        ASSERT_TRUE(until([&] { return sysop_bytes().find("E=42=E", at) != std::string::npos; }, 30000));
        ASSERT_TRUE(until([&] {
            test::ScreenModel s = sysop_screen();
            for (int r = 0; r + 2 < window; ++r) {
                if (s.row_ascii(r).rfind(std::to_string(k_lines - window + 3 + r) + " ", 0) != 0) return false;
            }
            return s.row_ascii(window - 2).rfind("E=42=E", 0) == 0 &&
                   s.row_ascii(window).find("JOHN Q PUBLIC") != std::string::npos;
        })) << sysop_screen().row_ascii(0);
        size_t mark = game_bytes().size();
        sysop_keys("exit\r");
        EXPECT_TRUE(wait_game("I'm Back!", mark));
        watcher_.reset();
        door_.reset();
    }
}

// The sysop's terminal going while the shell runs ends the shell's whole
// session; the door plays on.
TEST_F(SysopShell, TheWatcherGoingEndsTheShellsSessionAndTheGameGoesOn) {
    struct Case {
        const char* name;
        std::function<void(WatcherProcess&)> go;
        const char* says;
    } cases[] = {
        {"the detach key", [](WatcherProcess& w) { w.send("\x1d"); }, "(the sysop detached)"},
        {"the watcher told to end", [](WatcherProcess& w) { w.signal(SIGTERM); }, "(the watcher left)"},
        {"the watcher's terminal closed", [](WatcherProcess& w) { w.close_terminal(); }, ""},
    };
    for (const Case& c : cases) {
        for (const char* shell : {"", "/bin/bash"}) {
            if (shell[0] != '\0' && ::access(shell, X_OK) != 0) continue;
            SCOPED_TRACE(std::string(c.name) + ", " + (shell[0] ? shell : "the default shell"));
            start(Sysop::watcher, shell);
            if (HasFatalFailure()) return;
            enter_shell();
            if (HasFatalFailure()) return;
            if (shell[0] == '\0') {
                // A shell that stays on a hang-up, and its job with it: the
                // grace runs out and both are killed.
                size_t at = sysop_mark();
                sysop_keys("trap '' HUP\r");
                ASSERT_TRUE(wait_sysop(k_shell_prompt, at));
            }
            pid_t job = background_sleep();
            // The node is still listed meanwhile, as watched.
            {
                WatcherProcess::Options o;
                o.args = {};
                o.watch_dir = watch_dir_;
                WatcherProcess list(o);
                EXPECT_EQ(list.wait_exit(), 0);
                EXPECT_NE(list.bytes().find("JOHN Q PUBLIC"), std::string::npos) << list.bytes();
                EXPECT_NE(list.bytes().find("(watched)"), std::string::npos) << list.bytes();
            }
            c.go(*watcher_);
            int watcher_code = watcher_->wait_exit();
            if (c.says[0] != '\0') {  // a terminal that is still there to read
                EXPECT_EQ(watcher_code, 0);
                EXPECT_NE(watcher_->bytes().find(std::string("Roamnik: detached from node 1 ") + c.says),
                          std::string::npos)
                    << watcher_->bytes().substr(watcher_->bytes().size() > 200 ? watcher_->bytes().size() - 200 : 0);
                EXPECT_TRUE(watch_test::same_modes(watcher_->modes(), watcher_->modes_at_start()));
            } else {
                EXPECT_NE(watcher_code, -1) << "the watcher ends";
            }
            ASSERT_TRUE(wait_game("I'm Back!", after_wait_));
            ASSERT_TRUE(wait_game(k_prompt, after_wait_));
            EXPECT_TRUE(process_gone(shell_pid_));
            EXPECT_TRUE(until([&] { return process_gone(job); })) << "the shell's background job";
            // The game goes on headless.
            size_t mark = game_bytes().size();
            game_keys("h\r");
            EXPECT_TRUE(wait_game("To Continue", mark));
            EXPECT_TRUE(door_->running());
            watcher_.reset();
            door_.reset();
        }
    }
}

// The caller going, or the BBS ending the door, while the shell runs: the
// shell's session ends and the door ends as a lost carrier ends it.
TEST_F(SysopShell, TheCallerGoingEndsTheShellAndTheDoor) {
    struct Case {
        const char* name;
        std::function<void(DoorProcess&)> end;
    } ends[] = {
        {"the caller hangs up", [](DoorProcess& d) { d.hang_up_caller(); }},
        {"SIGTERM to the door", [](DoorProcess& d) { d.signal(SIGTERM); }},
    };
    for (const Case& c : ends) {
        for (Sysop kind : {Sysop::local_console, Sysop::named_terminal, Sysop::watcher}) {
            if (kind == Sysop::local_console && std::strcmp(c.name, "the caller hangs up") == 0)
                continue;  // a local call has no caller's line
            SCOPED_TRACE(std::string(c.name) + ", " + name_of(kind));
            start(kind, "");
            if (HasFatalFailure()) return;
            enter_shell();
            if (HasFatalFailure()) return;
            pid_t job = background_sleep();
            c.end(*door_);
            EXPECT_EQ(door_->wait_exit(), 157);
            EXPECT_TRUE(process_gone(shell_pid_));
            EXPECT_TRUE(until([&] { return process_gone(job); })) << "the shell's background job";
            if (watcher_) {
                EXPECT_EQ(watcher_->wait_exit(), 0);
                EXPECT_TRUE(watch_test::same_modes(watcher_->modes(), watcher_->modes_at_start()));
            }
            watcher_.reset();
            door_.reset();
        }
    }
}

// The program starts with none of the door's signal choices (the door
// ignores SIGPIPE, SIGINT and more) and nothing blocked.
TEST_F(SysopShell, TheProgramStartsWithDefaultSignals) {
    std::string script = scratch_.path() + "/signals.sh";
    // Read by the script itself, with no child: a shell blocks signals of
    // its own while it waits for one.
    e2e::write_file(script,
                    "#!/bin/sh\n"
                    "while read -r field value; do\n"
                    "  case $field in SigIgn:|SigBlk:) echo \"$field=$value\";; esac\n"
                    "done < /proc/$$/status\n"
                    "echo listed\nread x\n");
    ::chmod(script.c_str(), 0755);
    start(Sysop::named_terminal, "", {"COMSPEC=" + script});
    if (HasFatalFailure()) return;
    sysop_keys(k_f5);
    ASSERT_TRUE(wait_sysop("listed")) << sysop_bytes();
    for (const char* field : {"SigIgn:=0000000000000000", "SigBlk:=0000000000000000"})
        EXPECT_NE(sysop_bytes().find(field), std::string::npos) << field << "\n" << sysop_bytes();
    size_t mark = game_bytes().size();
    sysop_keys("\r");
    EXPECT_TRUE(wait_game("I'm Back!", mark));
}

struct Interface {
    const char* name;
    const char* line_5;
    const char* lines_6_to_8;
};
constexpr Interface k_interfaces[] = {
    {"Standard", "Standard", "0\r\n0\r\n0\r\n"},
    {"DigiBoard", "DigiBoard", "D000\r\n108\r\n3\r\n"},
    {"INT14/EBIOS", "INT14/EBIOS", "0\r\n0\r\n0\r\n"},
};

// A door on the interface, with a console pty, at the game's prompt with the
// sysop's shell started.
std::unique_ptr<DoorProcess> door_in_shell(const Interface& i, const std::string& folder_prefix) {
    std::string bbs = e2e::make_folder(folder_prefix + (i.line_5[0] == 'I' ? "int14" : i.line_5));
    e2e::write_file(bbs + "/ROAMNIK.CNF", e2e::config_text(bbs, i.line_5, i.lines_6_to_8));
    e2e::write_file(bbs + "/DOOR.SYS", e2e::DropFile{}.text());
    DoorProcess::Options o;
    o.console = true;
    o.env = {"PS1=shell$ "};
    auto door = std::make_unique<DoorProcess>(bbs, o);
    EXPECT_TRUE(door->wait_caller("instructions?"));
    door->send_caller("n\r");
    EXPECT_TRUE(door->wait_caller("scoreboard? "));
    size_t mark = door->caller_bytes().size();
    door->send_caller("N\r");
    EXPECT_TRUE(door->wait_caller(k_prompt, 5000, mark));
    door->send_console(k_f5);
    // The prompt as the renderer draws it: its blank after it is no change.
    EXPECT_TRUE(door->wait_console("shell$"));
    return door;
}

// What the caller sends while the shell runs waits in the driver, as the
// door leaves it there; a driver's buffer that fills wakes the door no more
// than an empty one, on every interface.
TEST(SysopShellInterfaces, ACallerTypingMeanwhileWakesTheDoorNoMore) {
    for (const Interface& i : k_interfaces) {
        SCOPED_TRACE(i.name);
        std::unique_ptr<DoorProcess> door = door_in_shell(i, "shell_keys_");
        if (HasFailure()) return;
        // More than any driver's buffer holds; NULs, which no prompt takes.
        door->send_caller(std::string(20000, '\0'));
        ::usleep(200'000);
        long before = context_switches(door->pid());
        double cpu_before = cpu_seconds(door->pid());
        ::usleep(1'000'000);
        long switches = context_switches(door->pid()) - before;
        double cpu = cpu_seconds(door->pid()) - cpu_before;
        EXPECT_LE(switches, 30) << "the door woke that often in 1 s";
        // A door that spun would take the whole second; load only lowers it.
        EXPECT_LT(cpu, 0.2) << "the door ran that long in 1 s";
        size_t mark = door->caller_bytes().size();
        door->send_console("exit\r");
        EXPECT_TRUE(door->wait_caller("I'm Back!", 5000, mark));
    }
}

// A caller who fills the driver's buffer while the shell runs and then hangs
// up is still noticed, though the door takes nothing more from the line: the
// door ends, and the shell's session with it.
TEST(SysopShellInterfaces, ACallerWhoFilledTheBufferAndHungUpEndsTheDoor) {
    for (const Interface& i : k_interfaces) {
        SCOPED_TRACE(i.name);
        std::unique_ptr<DoorProcess> door = door_in_shell(i, "shell_gone_");
        if (HasFailure()) return;
        door->send_caller(std::string(20000, '\0'));
        ::usleep(300'000);  // the driver full and the line held before the hang-up
        door->hang_up_caller();
        EXPECT_EQ(door->wait_exit(5000), 157);
    }
}

}  // namespace


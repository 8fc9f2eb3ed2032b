// The console on real terminals (ptys): in this process for the restore
// stack and the shell hand-over, and end to end through console_probe for
// drawing, keys and every way out.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "host/terminal/cp437.h"
#include "host/screen_model.h"
#include "host/watch/shell_runner.h"
#include "host/terminal/terminal_console.h"
#include "host/terminal/terminal_restore.h"

namespace {

// Compares the four flag words and the control characters, field by field. Line speeds are left
// out, so a difference there goes unnoticed.
bool same_mode(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// Everything the master side can read now, without waiting.
std::string drain(int fd, int wait_ms = 0) {
    std::string out;
    char buf[4096];
    while (true) {
        struct pollfd p {fd, POLLIN, 0};
        // The wait applies only until the first bytes arrive; after that the timeout is 0 and the
        // loop takes what is there. The poll is needed because these descriptors block, and a read
        // with nothing to read would hang the test.
        if (::poll(&p, 1, out.empty() ? wait_ms : 0) <= 0 || !(p.revents & POLLIN)) break;
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, size_t(n));
    }
    return out;
}

// The test holds both ends: it types and reads on the master, and looks at the terminal mode on
// the slave.
struct Pty {
    int master = -1, slave = -1;
    explicit Pty(int cols = 80, int rows = 25) {
        struct winsize ws {};
        ws.ws_col = uint16_t(cols);
        ws.ws_row = uint16_t(rows);
        if (::openpty(&master, &slave, nullptr, nullptr, &ws) != 0) ADD_FAILURE() << "openpty";
    }
    ~Pty() {
        if (master >= 0) ::close(master);
        if (slave >= 0) ::close(slave);
    }
    termios mode() const {
        termios t{};
        ::tcgetattr(slave, &t);
        return t;
    }
};


// ---- The restore stack -------------------------------------------------

TEST(TerminalRestore, RunsNewestFirstAndEachStepOnce) {
    Pty pty;
    termios original = pty.mode();
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);

    // The mode is saved as a step before the terminal goes raw, so the step holds the original.
    // Being the oldest, it also runs last.
    host::RestoreId mode_step = host::restore_push_termios(pty.slave, original);
    termios raw = original;
    cfmakeraw(&raw);
    ASSERT_EQ(::tcsetattr(pty.slave, TCSANOW, &raw), 0);
    // The byte steps write to a pipe, which keeps the order in which they ran.
    host::RestoreId first = host::restore_push_bytes(pipe_fds[1], "A");
    host::RestoreId dropped = host::restore_push_bytes(pipe_fds[1], "X");
    host::RestoreId second = host::restore_push_bytes(pipe_fds[1], "B");
    host::RestoreId run_early = host::restore_push_bytes(pipe_fds[1], "C");
    ASSERT_GE(mode_step, 0);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);

    host::restore_drop(dropped);
    host::restore_run(run_early);
    // C has already run by its id and X was dropped, so this writes B, then A, then sets the mode.
    // Together with the C that gives the CBA expected below.
    host::restore_all();
    host::restore_all();  // nothing is left to run twice
    host::restore_run(run_early);

    EXPECT_EQ(drain(pipe_fds[0]), "CBA");
    EXPECT_TRUE(same_mode(pty.mode(), original));
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
}

TEST(TerminalRestore, RefusesWhatItCannotHold) {
    // One byte over the limit is refused whole with -1, not cut short.
    EXPECT_EQ(host::restore_push_bytes(1, std::string(host::k_max_reset_bytes + 1, 'x')), -1);
    std::vector<host::RestoreId> ids;
    // One push more than there are slots, so the last must be refused. The descriptor is -1, so a
    // step that did run would write nowhere.
    for (int i = 0; i < host::k_max_restore_steps + 1; ++i) ids.push_back(host::restore_push_bytes(-1, "x"));
    EXPECT_EQ(ids.back(), -1);
    // The list includes the refused id, so dropping -1 has to be harmless.
    for (host::RestoreId id : ids) host::restore_drop(id);
    EXPECT_GE(host::restore_push_bytes(-1, "x"), 0) << "dropped steps free their slots";
    // The stack belongs to the process and not to one test, so it is left empty for the next.
    host::restore_all();
}

// ---- The console in this process ----------------------------------------

TEST(TerminalConsole, RefusesWhatIsNoTerminal) {
    struct {
        const char* name;
        const char* says;
    } cases[] = {
        {"/nonexistent/terminal", "cannot open"},
        {"/dev/null", "not a terminal"},
    };
    // The two failures have their own messages: the first path cannot be opened at all, while the
    // second opens but is no terminal.
    for (const auto& c : cases) {
        std::string error;
        EXPECT_EQ(host::TerminalConsole::open(c.name, error), nullptr) << c.name;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    std::string error;
    EXPECT_EQ(host::TerminalConsole::open_fds(pipe_fds[0], pipe_fds[1], error), nullptr);
    EXPECT_NE(error.find("not a terminal"), std::string::npos) << error;
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
}

class ConsoleOnPty : public ::testing::Test {
protected:
    void SetUp() override {
        // Taken before the console opens, since opening it makes the terminal raw.
        original_ = pty_.mode();
        std::string error;
        console_ = host::TerminalConsole::open_fds(pty_.slave, pty_.slave, error);
        ASSERT_NE(console_, nullptr) << error;
        // Cell n holds the letter n % 26, so a cell drawn in the wrong place shows a wrong letter.
        for (size_t i = 0; i < cells_.size(); i += 2) cells_[i] = 'a' + (i / 2) % 26, cells_[i + 1] = 0x17;
        // Takes what the console sent on opening, so that a test's first drain holds only what the
        // test itself caused.
        model_.feed(drain(pty_.master));
    }
    void present() { console_->present(cells_, 3, 4, true); }
    Pty pty_;
    termios original_{};
    // Comes after the pty in the class and is therefore destroyed first, while the terminal it
    // must restore is still open.
    std::unique_ptr<host::TerminalConsole> console_;
    std::vector<uint8_t> cells_ = std::vector<uint8_t>(4000, 0);
    test::ScreenModel model_;
};

TEST_F(ConsoleOnPty, RawModeThenBackOnDestruction) {
    termios t = pty_.mode();
    // With these off, Ctrl-C and Ctrl-Z arrive as bytes and not as signals, and each key arrives
    // at once without an echo.
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    // Enter must stay a carriage return, and Ctrl-S and Ctrl-Q must reach the program instead of
    // halting the output.
    EXPECT_EQ(t.c_iflag & (ICRNL | IXON | ISTRIP), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t(CS8));
    console_.reset();
    EXPECT_TRUE(same_mode(pty_.mode(), original_));
    model_.feed(drain(pty_.master));
    EXPECT_FALSE(model_.alt_screen);
    EXPECT_TRUE(model_.cursor_visible);
    EXPECT_TRUE(model_.autowrap);
}

TEST_F(ConsoleOnPty, RedrawsOnlyWhatChanged) {
    present();
    model_.feed(drain(pty_.master));
    EXPECT_EQ(model_.row_ascii(0).substr(0, 5), "abcde");
    present();
    EXPECT_EQ(drain(pty_.master), "") << "nothing changed, nothing sent";
    // Cell 85 is row 1, column 5. That row starts at cell 80, and 80 % 26 = 2, so it reads cdefgh
    // until the h is replaced.
    cells_[2 * 85] = '!';
    present();
    std::string out = drain(pty_.master);
    model_.feed(out);
    EXPECT_EQ(model_.row_ascii(1).substr(0, 6), "cdefg!");
    // A full redraw needs at least 2000 characters, so this bound proves that only the changed
    // cell was sent.
    EXPECT_LT(out.size(), 40u);
}

TEST_F(ConsoleOnPty, KeysFromTheTerminal) {
    // Ctrl-C, Ctrl-F10 as a terminal sends it, and Enter. Keys come back as the PC's BIOS gives
    // them, scan code in the high byte and character in the low one: Ctrl-C is 2Eh and 03h, and
    // Ctrl-F10 has no character, so its low byte is 0.
    const char typed[] = "\x03\x1b[21;5~\r";
    ASSERT_EQ(::write(pty_.master, typed, sizeof typed - 1), ssize_t(sizeof typed - 1));
    std::vector<uint16_t> keys;
    // At most 200 polls of 10 ms, about two seconds, so a key that never arrives fails the
    // comparison instead of hanging the test.
    for (int tries = 0; tries < 200 && keys.size() < 3; ++tries) {
        uint16_t k;
        while (console_->read_key(k)) keys.push_back(k);
        struct pollfd p {console_->wait_handle(), POLLIN, 0};
        ::poll(&p, 1, 10);
    }
    EXPECT_EQ(keys, (std::vector<uint16_t>{0x2E03, 0x6700, 0x1C0D}));
    // No half-read sequence is left, so there is no moment at which a lone Esc would have to be
    // decided.
    EXPECT_EQ(console_->key_deadline_us(), INT64_MAX);
}

TEST_F(ConsoleOnPty, HungUpTerminalStopsBeingWaitedOnAndHandsOverOneEsc) {
    ::close(pty_.master);
    // Keeps the destructor from closing the same number again, which could by then belong to
    // another file.
    pty_.master = -1;
    uint16_t k = 0;
    // The Esc ends whatever the sysop had begun (a chat), as the sysop would.
    ASSERT_TRUE(console_->read_key(k));
    EXPECT_EQ(k, 0x011B);
    EXPECT_FALSE(console_->read_key(k));
    EXPECT_FALSE(console_->read_key(k));
    EXPECT_TRUE(console_->lost());
    EXPECT_FALSE(console_->detach_requested());
    // poll skips a negative descriptor. The hung-up terminal itself would be ready at every poll
    // and keep the caller's loop spinning.
    EXPECT_EQ(console_->wait_handle(), -1);
    present();  // no crash, no SIGPIPE-style death
}

TEST_F(ConsoleOnPty, DetachByteEndsTheKeysBeforeTheDecoderSeesIt) {
    // A detach byte of -1 turns the option off. The literals are cut after \x1d because the c or 1
    // that follows would be read as part of the hex number.
    struct Case {
        const char* name;
        std::string typed;
        int detach_byte;
        std::vector<uint16_t> keys;
        bool detached;
    } cases[] = {
        // The keys before it count, those after it are dropped, then the Esc.
        {"keys around it", std::string("ab\x1d" "cd", 5), 0x1D, {0x1E61, 0x3062, 0x011B}, true},
        // A sequence cut by it is no key.
        {"inside a sequence", std::string("\x1b[2\x1d" "1~", 6), 0x1D, {0x011B}, true},
        // Without the option the byte is Ctrl-] like any other key.
        {"not asked for", std::string("a\x1d", 2), -1, {0x1E61, 0x1B1D}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        // A detached console stays lost, so each case has a pty and a console of its own. The pty
        // is declared first and so outlives the console.
        Pty pty;
        auto console = host::TerminalConsole::open_fds(pty.slave, pty.slave, error);
        ASSERT_NE(console, nullptr) << error;
        console->set_detach_byte(c.detach_byte);
        ASSERT_EQ(::write(pty.master, c.typed.data(), c.typed.size()), ssize_t(c.typed.size()));
        std::vector<uint16_t> keys;
        // Stops as soon as the expected number of keys is in, so the read after the loop has to
        // prove that no further key follows.
        for (int tries = 0; tries < 200 && keys.size() < c.keys.size(); ++tries) {
            uint16_t k;
            while (console->read_key(k)) keys.push_back(k);
            struct pollfd p {pty.slave, POLLIN, 0};
            ::poll(&p, 1, 10);
        }
        uint16_t k;
        EXPECT_FALSE(console->read_key(k)) << "nothing more";
        EXPECT_EQ(keys, c.keys);
        EXPECT_EQ(console->detach_requested(), c.detached);
        // Detaching makes the console lost just as a hang-up does; only detach_requested tells the
        // two apart.
        EXPECT_EQ(console->lost(), c.detached);
        if (c.detached) {
            EXPECT_EQ(console->wait_handle(), -1);
        }
    }
}

// ---- Running a program ------------------------------------------------------

TEST(RunInteractive, NeedsATerminal) {
    // Headless: nobody could type into it.
    for (const char* program : {"true", "/nonexistent/command", ""})
        EXPECT_EQ(host::run_interactive(program, nullptr, {}), -1) << program;
}

TEST_F(ConsoleOnPty, RunInteractiveGivesTheExitStatusOrMinusOne) {
    struct {
        const char* program;
        int status;
    } cases[] = {
        {"true", 0},
        {"false", 1},
        {"/nonexistent/command", -1},
        {"", -1},
    };
    for (const auto& c : cases) {
        // -1 means that no program ran, so it cannot be taken for an exit status: false gives 1, a
        // command that cannot be found gives -1.
        EXPECT_EQ(host::run_interactive(c.program, console_.get(), {}), c.status) << c.program;
        // A start that fails must also leave the shell state, or the door's screen would not be
        // drawn again.
        EXPECT_FALSE(console_->in_shell());
        drain(pty_.master);
    }
}

// The program's terminal edits lines with the sysop's own keys.
TEST(RunInteractive, TheProgramsTerminalTakesTheSysopsKeys) {
    Pty pty;
    // The changed mode is set before the console opens, because the console reads the sysop's
    // settings from the terminal it is given. Both keys differ from the usual ones, so a program
    // terminal with plain defaults would fail.
    termios sysop = pty.mode();
    sysop.c_cc[VERASE] = 0x08;  // a terminal whose Backspace sends ^H
    sysop.c_cc[VINTR] = 0x1A;
    ASSERT_EQ(::tcsetattr(pty.slave, TCSANOW, &sysop), 0);
    std::string error;
    auto console = host::TerminalConsole::open_fds(pty.slave, pty.slave, error);
    ASSERT_NE(console, nullptr) << error;
    char folder[] = "/tmp/rkt.XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    std::string script = std::string(folder) + "/modes.sh";
    std::string listing = std::string(folder) + "/modes.txt";
    {
        FILE* f = std::fopen(script.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fprintf(f, "#!/bin/sh\nstty -a > %s\n", listing.c_str());
        // Closed before the run, since Linux will not execute a file that is open for writing.
        std::fclose(f);
        ::chmod(script.c_str(), 0755);
    }
    EXPECT_EQ(host::run_interactive(script.c_str(), console.get(), {}), 0);
    std::string modes;
    if (FILE* f = std::fopen(listing.c_str(), "r")) {
        char buffer[4096];
        // fread adds no terminating zero, so its count gives the string its length.
        modes.assign(buffer, std::fread(buffer, 1, sizeof buffer, f));
        std::fclose(f);
    }
    // stty writes control characters with a caret: 08h is ^H, and 1Ah is ^Z.
    EXPECT_NE(modes.find("erase = ^H"), std::string::npos) << modes;
    EXPECT_NE(modes.find("intr = ^Z"), std::string::npos) << modes;
    // The leading space matters: with the mode off, stty prints -icanon, which would match without
    // it.
    EXPECT_NE(modes.find(" icanon"), std::string::npos) << "a line-editing terminal";
    EXPECT_NE(modes.find("iutf8"), std::string::npos);
    EXPECT_NE(modes.find("rows 23; columns 80"), std::string::npos) << modes;
    ::unlink(listing.c_str());
    ::unlink(script.c_str());
    ::rmdir(folder);
}

// ---- End to end: console_probe on a pty --------------------------------------

class Probe {
public:
    // The mode is saved before the probe starts. This process keeps the slave open throughout, so
    // the mode can still be read after the probe has ended. The model is 25 by 80 even when the
    // pty is smaller.
    Probe(int cols, int rows) : pty_(cols, rows), model_(25, 80) { original_ = pty_.mode(); }
    // Reached with a live probe only when a test stops early; it is then killed and reaped, so no
    // process is left behind.
    ~Probe() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    void start(const std::vector<std::string>& args) {
        std::vector<std::string> all = {CONSOLE_PROBE};
        // The argument PATH stands for the slave's device name, known only once the pty exists.
        // The list is built before the fork, so the child only has to point at it.
        for (const auto& a : args) all.push_back(a == "PATH" ? std::string(::ttyname(pty_.slave)) : a);
        pid_ = ::fork();
        // In the child, setsid has to come first, because only a session leader without a terminal
        // can take the pty as its controlling one. Signals and /dev/tty then work as in a login
        // session.
        if (pid_ == 0) {
            ::setsid();
            ::ioctl(pty_.slave, TIOCSCTTY, 0);
            ::dup2(pty_.slave, 0);
            ::dup2(pty_.slave, 1);
            ::dup2(pty_.slave, 2);
            ::close(pty_.master);
            // Some tests end the probe with SIGSEGV or SIGABRT, which would otherwise leave core
            // files.
            struct rlimit no_core {0, 0};
            ::setrlimit(RLIMIT_CORE, &no_core);
            std::vector<char*> argv;
            for (auto& a : all) argv.push_back(a.data());
            // execv needs the closing null. If it fails, _exit leaves the child with 127 without
            // running the test program's own exit handlers.
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
    }

    // Reads what the probe draws until the screen satisfies done (or a
    // generous limit passes, so a broken probe fails instead of hanging).
    bool until(const std::function<bool(const test::ScreenModel&)>& done) {
        // 1000 rounds of up to 10 ms make about ten seconds. Reading goes on between the looks,
        // since the model changes only through take.
        for (int i = 0; i < 1000; ++i) {
            if (done(model_)) return true;
            take(10);
        }
        return done(model_);
    }

    void signal(int number) { ::kill(pid_, number); }

    void type(const std::string& s) { ASSERT_EQ(::write(pty_.master, s.data(), s.size()), ssize_t(s.size())); }

    // Waits for the probe to end, reading its output meanwhile.
    int wait() {
        int status = 0;
        for (int i = 0; i < 1000; ++i) {
            // Does not block, because a probe that fills the pty could never finish while this
            // process only waited for it.
            pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                // The PID has been reaped and may be given to another process, so the destructor
                // must not signal it.
                pid_ = -1;
                // Takes the last bytes, among them those that give the terminal back.
                take(0);
                return status;
            }
            take(10);
        }
        ADD_FAILURE() << "the probe did not end";
        return -1;
    }

    // Asks for the first row and the very last cell, so a half-drawn screen does not count.
    bool shows_test_screen() const {
        return model_.row_ascii(0).rfind("Hello, sysop", 0) == 0 && model_.at(24, 79).ch == U'Z';
    }

    const test::ScreenModel& model() const { return model_; }
    const std::string& raw() const { return raw_; }
    bool mode_restored() const { return same_mode(pty_.mode(), original_); }

private:
    void take(int wait_ms) {
        std::string s = drain(pty_.master, wait_ms);
        raw_ += s;
        model_.feed(s);
    }

    Pty pty_;
    termios original_{};
    test::ScreenModel model_;
    std::string raw_;
    pid_t pid_ = -1;
};

bool row_has(const test::ScreenModel& m, int row, const std::string& s) {
    return m.row_ascii(row).find(s) != std::string::npos;
}

void expect_test_screen(const test::ScreenModel& m) {
    EXPECT_EQ(m.row_ascii(0).substr(0, 13), "Hello, sysop ");
    // The greeting is 12 characters long; column 12 must be back in the normal colours.
    for (int c = 0; c < 12; ++c) EXPECT_EQ(m.pc_attribute(0, c), 0x1E) << c;
    EXPECT_EQ(m.pc_attribute(0, 12), 0x07);
    const char32_t glyphs[] = {U'☺', U'♥', U'░', U'█', U'⌂'};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(m.at(2, 5 + i).ch, glyphs[i]);
        EXPECT_EQ(m.pc_attribute(2, 5 + i), 0x8C);
        EXPECT_TRUE(m.at(2, 5 + i).blink);
    }
    EXPECT_EQ(m.row_ascii(24).substr(0, 12), "STATUS LINE ");
    EXPECT_EQ(m.pc_attribute(24, 0), 0x70);
    EXPECT_EQ(m.at(24, 79).ch, U'Z');
    EXPECT_EQ(m.pc_attribute(24, 79), 0x4F);
    EXPECT_TRUE(m.cursor_visible);
    EXPECT_EQ(m.row, 10);
    EXPECT_EQ(m.col, 20);
    EXPECT_EQ(m.bad_utf8, 0);
}

// What the terminal must look like once the console has let go of it.
void expect_terminal_given_back(const Probe& p) {
    // A raw mode, a hidden cursor, a scroll region or a colour left behind would spoil the sysop's
    // next prompt, so each is checked. Rows 0 to 24 are the whole screen.
    EXPECT_TRUE(p.mode_restored());
    EXPECT_FALSE(p.model().alt_screen);
    EXPECT_TRUE(p.model().cursor_visible);
    EXPECT_TRUE(p.model().autowrap);
    EXPECT_EQ(p.model().top, 0);
    EXPECT_EQ(p.model().bottom, 24);
    EXPECT_EQ(p.model().pen.fg, 7);
    EXPECT_FALSE(p.model().pen.blink);
}

// The parameter is the way the probe is told which terminal to use: its standard streams, its
// controlling terminal, or a device path.
class ProbeByName : public ::testing::TestWithParam<const char*> {};

TEST_P(ProbeByName, DrawsTheScreenDecodesKeysAndRestoresOnExit) {
    Probe p(80, 25);
    p.start({GetParam(), "show"});
    ASSERT_TRUE(p.until([&](const auto&) { return p.shows_test_screen(); })) << p.raw();
    expect_test_screen(p.model());
    EXPECT_TRUE(p.model().alt_screen);

    // Ctrl-C is a key, not a signal; a lone Esc is decided by its timeout.
    p.type("\x1b[21;5~");
    // Row 5 lists the keys as the probe decodes them. Each is awaited before the next is typed, so
    // the order is certain.
    ASSERT_TRUE(p.until([](const auto& m) { return row_has(m, 5, "6700"); })) << p.model().row_ascii(5);
    p.type("\x03");
    ASSERT_TRUE(p.until([](const auto& m) { return row_has(m, 5, "2E03"); })) << p.model().row_ascii(5);
    p.type("\x1b");
    // The q must not follow sooner: right after an Esc it could be read as part of the same key.
    ASSERT_TRUE(p.until([](const auto& m) { return row_has(m, 5, "011B"); })) << p.model().row_ascii(5);
    EXPECT_EQ(p.model().row_ascii(5).substr(0, 20), "KEYS 6700 2E03 011B ");
    p.type("q");
    int status = p.wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    expect_terminal_given_back(p);
}

INSTANTIATE_TEST_SUITE_P(Names, ProbeByName, ::testing::Values("stdio", "tty", "PATH"));

class ProbeKilled : public ::testing::TestWithParam<int> {};

TEST_P(ProbeKilled, TerminalIsRestored) {
    Probe p(80, 25);
    p.start({"tty", "hang"});
    ASSERT_TRUE(p.until([&](const auto&) { return p.shows_test_screen(); })) << p.raw();
    // Without this, a probe that never changed the mode would pass the check for its return.
    ASSERT_FALSE(p.mode_restored()) << "the probe should have the terminal raw";
    p.signal(GetParam());
    int status = p.wait();
    // The probe restores the terminal and still dies of the signal, so whoever started it sees the
    // true cause. An ordinary exit would fail here.
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), GetParam());
    expect_terminal_given_back(p);
}

// SIGKILL is absent because a process cannot catch it and so could restore nothing.
INSTANTIATE_TEST_SUITE_P(Signals, ProbeKilled, ::testing::Values(SIGTERM, SIGHUP, SIGINT, SIGABRT, SIGSEGV));

TEST(ProbeTooSmall, SaysSoAndLeavesTheTerminalAlone) {
    struct {
        int cols, rows;
        const char* size;
    } cases[] = {{60, 20, "60x20"}, {79, 25, "79x25"}, {80, 24, "80x24"}};
    // The first size is too small both ways; the others are one column and one row short of the
    // limit.
    for (const auto& c : cases) {
        Probe p(c.cols, c.rows);
        p.start({"stdio", "show"});
        int status = p.wait();
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 2);
        EXPECT_NE(p.raw().find(c.size), std::string::npos) << p.raw();
        EXPECT_NE(p.raw().find("at least 80x25"), std::string::npos) << p.raw();
        // With no Esc in the output, no screen switch, colour or cursor move was sent, only the
        // plain message.
        EXPECT_EQ(p.raw().find('\x1b'), std::string::npos) << "nothing drawn";
        EXPECT_TRUE(p.mode_restored());
    }
}

// A shell on the sysop's terminal: its output scrolls in rows 1-23 while
// the status rows stay, its exit status comes back, and the screen is
// redrawn whole afterwards.
TEST(ProbeShell, RunsInItsWindowAndGivesTheScreenBack) {
    Probe p(80, 25);
    p.start({"tty", "shell", "/bin/sh"});
    // The prompt ends in # for root and in $ for other users, so either will do.
    ASSERT_TRUE(p.until([](const auto& m) { return m.row_ascii(0).find_first_of("$#") != std::string::npos; })) << p.raw();
    // Forty lines do not fit in 23 rows, so the first must scroll away. The read then holds the
    // shell open while the window is examined, and the 3 is the status looked for later.
    p.type("i=0; while [ $i -lt 40 ]; do echo line$i; i=$((i+1)); done; read x; exit 3\n");
    ASSERT_TRUE(p.until([](const auto& m) {
        // The echoed command contains line$i and not line39, so a match means that the loop has
        // really finished.
        for (int r = 0; r < 23; ++r) if (row_has(m, r, "line39")) return true;
        return false;
    })) << p.raw();
    for (int r = 0; r < 23; ++r) EXPECT_FALSE(row_has(p.model(), r, "line0 ")) << "scrolled away";
    EXPECT_EQ(p.model().row_ascii(24).substr(0, 12), "STATUS LINE ");
    EXPECT_EQ(p.model().pc_attribute(24, 0), 0x70);
    EXPECT_EQ(p.model().at(24, 79).ch, U'Z');
    EXPECT_FALSE(row_has(p.model(), 23, "line"));

    p.type("\n");
    // The whole redraw, the cursor placed last.
    ASSERT_TRUE(p.until([](const auto& m) {
        // Waits for the cursor as well, because the check that follows compares its place and
        // would fail on a redraw still under way.
        return row_has(m, 6, "RC 3") && m.at(24, 79).ch == U'Z' && m.row == 10 && m.col == 20;
    })) << p.raw();
    EXPECT_EQ(p.model().bottom, 24);
    expect_test_screen(p.model());
    // Rows 5 and 6 are the probe's own; from row 7 down to the status rows nothing of the shell
    // may remain.
    for (int r = 7; r < 23; ++r) EXPECT_FALSE(row_has(p.model(), r, "line")) << r;
    p.type("q");
    int status = p.wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    expect_terminal_given_back(p);
}

}  // namespace

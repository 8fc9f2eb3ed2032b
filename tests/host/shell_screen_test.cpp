// The shell's window: its emulator (bytes in, cells out), the console that
// draws those cells above the status rows on a pty, and the shell started
// by run_interactive (its size, environment, end and leftovers).
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "host/drawing_check.h"
#include "host/screen_model.h"
#include "host/watch/shell_runner.h"
#include "host/terminal/terminal_console.h"
#include "host/watch/shell_screen.h"

namespace {

using host::Cell;
using host::CellGrid;
using host::ShellScreen;

// Gives the row as plain text with trailing blanks cut and each non-ASCII character as a question
// mark. On a blank row the search finds nothing, and npos + 1 wraps to 0, so the result is empty.
std::string row_of(const CellGrid& g, int row) {
    std::string s;
    for (int c = 0; c < g.columns; ++c) {
        char32_t ch = g.at(row, c).ch;
        s += ch < 0x80 ? char(ch) : '?';
    }
    return s.substr(0, s.find_last_not_of(' ') + 1);
}

// The grid takes the emulator's own size before the draw, so the copy holds its whole screen and
// cursor.
CellGrid cells_of(ShellScreen& screen) {
    CellGrid g;
    g.resize(screen.columns(), screen.rows());
    screen.draw(g, screen.rows());
    return g;
}

TEST(ShellScreen, BytesInCellsOut) {
    // Rows and columns count from 0, and only the rows listed are compared. Some literals are cut
    // in two after an escape, as in "\x1b" "c", because C++ would otherwise read the c as one more
    // hex digit.
    struct Case {
        const char* name;
        std::string in;
        std::vector<std::string> rows;  // the first rows' text
        int cursor_row, cursor_col;
    } cases[] = {
        {"lines", "ab\r\ncd", {"ab", "cd"}, 1, 2},
        {"a full reset clears the screen", "xx\r\nyy\x1b" "cz", {"z", ""}, 0, 1},
        {"a scroll region and a cursor far below", "\x1b[2;3r\x1b[99;1Hq", {"", "", "", "q"}, 3, 1},
        {"the alternate screen and back", "main\x1b[?1049halt\x1b[?1049l", {"main"}, 0, 4},
        {"a title is no text", "\x1b]0;title\x07t", {"t"}, 0, 1},
        {"an OSC ended by Esc", "\x1b]2;x\x1b\\o", {"o"}, 0, 1},
        {"DECALN fills the screen", "\x1b#8", {"EEEEEEEEEE", "EEEEEEEEEE"}, 0, 0},
        {"over-long parameters", "\x1b[" + std::string(5000, '9') + "Hp", {"p"}, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new emulator of 10 columns and 4 rows, so no mode or region carries
        // over. A move to row 99 is held at the last row, index 3, even with a scroll region set
        // on rows 2 to 3.
        ShellScreen screen(10, 4);
        screen.write(c.in.data(), c.in.size());
        CellGrid g = cells_of(screen);
        for (size_t r = 0; r < c.rows.size(); ++r) EXPECT_EQ(row_of(g, int(r)), c.rows[r]) << "row " << r;
        EXPECT_EQ(g.cursor_row, c.cursor_row);
        EXPECT_EQ(g.cursor_col, c.cursor_col);
    }
}

TEST(ShellScreen, ColoursFlagsWideCharactersAndAnswers) {
    ShellScreen screen(10, 3);
    // A bold red R, then a reset and an underlined, reversed U on blue, then an X in palette
    // colour 200. The three UTF-8 bytes are one character two columns wide: it starts in column 3,
    // so the a after it lands in column 5. Last come hiding the cursor and a query to the
    // terminal.
    std::string in = "\x1b[1;31mR\x1b[0;4;7;44mU\x1b[0;38;5;200mX\x1b[0m\xe6\xbc\xa2" "a\x1b[?25l\x1b[c";
    screen.write(in.data(), in.size());
    CellGrid g = cells_of(screen);
    EXPECT_EQ(g.at(0, 0).fg, 1);
    EXPECT_TRUE(g.at(0, 0).flags & host::k_cell_bold);
    EXPECT_EQ(g.at(0, 1).bg, 4);
    EXPECT_EQ(g.at(0, 1).flags & (host::k_cell_underline | host::k_cell_reverse),
              host::k_cell_underline | host::k_cell_reverse);
    EXPECT_EQ(g.at(0, 2).fg, 200);
    EXPECT_EQ(g.at(0, 3).ch, U'\u6f22');
    EXPECT_TRUE(g.at(0, 3).flags & host::k_cell_wide);
    EXPECT_EQ(g.at(0, 5).ch, U'a');
    EXPECT_FALSE(g.cursor_visible);
    // A device attributes query is answered for the program's terminal.
    EXPECT_EQ(screen.take_replies().rfind("\x1b[?", 0), 0u);
    // Taking the replies empties them, so one answer is never sent to the program twice.
    EXPECT_EQ(screen.take_replies(), "");
}

// ---- The window on a sysop's terminal -----------------------------------------

struct Pty {
    // A pseudo-terminal whose master plays the sysop's terminal. An end still at -1 is not closed.
    // The master does not block, so drain can read until nothing is left.
    int master = -1, slave = -1;
    explicit Pty(int cols = 80, int rows = 25) {
        struct winsize ws {};
        ws.ws_col = uint16_t(cols);
        ws.ws_row = uint16_t(rows);
        // The size is given at creation, so a console opened on the slave finds it right from the
        // start.
        if (::openpty(&master, &slave, nullptr, nullptr, &ws) != 0) ADD_FAILURE() << "openpty";
        ::fcntl(master, F_SETFL, O_NONBLOCK);
    }
    ~Pty() {
        if (master >= 0) ::close(master);
        if (slave >= 0) ::close(slave);
    }
    std::string drain() {
        std::string out;
        char buf[65536];
        ssize_t n;
        while ((n = ::read(master, buf, sizeof buf)) > 0) out.append(buf, size_t(n));
        return out;
    }
};

// A console on a pty showing a door's screen whose two status rows are
// known, with the shell's emulator in the window above them.
class ShellWindow : public ::testing::Test {
protected:
    // The order matters: the door's screen is drawn first, the emulator is then made as large as
    // the window the console offers, and only then does the shell begin. The last take brings the
    // model level with the terminal before a test starts.
    void SetUp() override {
        std::string error;
        console_ = host::TerminalConsole::open_fds(pty_.slave, pty_.slave, error);
        ASSERT_NE(console_, nullptr) << error;
        for (int c = 0; c < 80; ++c) {
            // The 14 letters repeat along the row, so column 14 shows S again. Text that is
            // shifted, cut or overwritten shows up in the comparison, which a row of one letter
            // would hide.
            set_cell(23, c, "STATUS ROW ONE"[c % 14], 0x70);
            set_cell(24, c, "status row two"[c % 14], 0x1F);
        }
        console_->present(video_, 0, 0, true);
        screen_ = std::make_unique<ShellScreen>(console_->window_columns(), console_->window_rows());
        console_->begin_shell(screen_.get());
        take();
    }
    void set_cell(int row, int col, char ch, uint8_t attribute) {
        video_[size_t(row * 80 + col) * 2] = uint8_t(ch);
        video_[size_t(row * 80 + col) * 2 + 1] = attribute;
    }
    // What the pty has been sent since the last look, into the model.
    std::string take() {
        // Bytes read from the pty are gone from it, so they go both to the record and to the model
        // here. A direct drain in a test would leave the model behind the real terminal.
        std::string out = pty_.drain();
        sent_ += out;
        model_.feed(out);
        return out;
    }
    // The bytes go to the emulator only. The console is then told of a change and draws from the
    // emulator's cells, which is the separation these tests rely on.
    void shell_prints(const std::string& bytes) {
        screen_->write(bytes.data(), bytes.size());
        console_->shell_changed();
    }
    // Compares against the door's video memory. The status text is ASCII, where the CP437 byte and
    // the code point are equal, so no table is needed. A first wrong cell ends this helper, not
    // the calling test.
    void expect_status_rows() {
        for (int r : {23, 24}) {
            for (int c = 0; c < 80; ++c) {
                size_t i = size_t(r * 80 + c) * 2;
                ASSERT_EQ(model_.at(r, c).ch, char32_t(video_[i])) << r << "," << c;
                ASSERT_EQ(model_.pc_attribute(r, c), video_[i + 1]) << r << "," << c;
            }
        }
    }
    // Declared before the console so that it is destroyed after it: the console still has an open
    // terminal when it puts the mode back.
    Pty pty_;
    std::vector<uint8_t> video_ = std::vector<uint8_t>(4000, 0);
    std::unique_ptr<host::TerminalConsole> console_;
    std::unique_ptr<ShellScreen> screen_;
    test::ScreenModel model_;
    std::string sent_;
};

TEST_F(ShellWindow, NothingTheShellPrintsReachesTheTerminal) {
    // A fixed seed, so the five megabytes of noise are the same on each run.
    std::mt19937 random(21);
    std::string noise(5 * 1024 * 1024, '\0');
    for (char& b : noise) b = char(random());
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"an Esc before a CSI", "\x1b\x1b[2J\x1b\x1b[r\n\n\n"},
        {"a CSI cut by a new line", "\x1b[2\n5;1H\x1b[1\nr"},
        {"a CSI cut by another escape", "\x1b[2\x1b[25;1Hx\x1b[5\x1b[r"},
        {"an OSC ended by Esc", "\x1b]0;x\x1b[25;1Hy\x1b\\"},
        {"DECALN", "\x1b#8"},
        {"DECCOLM", "\x1b[?3h\x1b[?40h\x1b[?3h"},
        {"origin mode then a clear", "\x1b[?6h\x1b[2J\x1b[25;1Hz"},
        {"C1 CSI as UTF-8", "\xc2\x9b" "2J\xc2\x9b" "25;1H\xc2\x9d" "0;t\x07"},
        {"over-long parameters", "\x1b[" + std::string(100000, '1') + ";" + std::string(100000, '2') + "H"},
        {"modes that would outlive it", "\x1b[4h\x1b[?1000h\x1b[?1h\x1b=\x1b[?2004h\x1b[?25l"},
        {"a full reset", "\x1b" "c\x1b[?1049h"},
        {"5 MB of random bytes", noise},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Marks where this case begins in the record, so the check of the bytes sent blames the
        // right case.
        size_t from = sent_.size();
        // Pieces of 8192 bytes cut sequences at arbitrary places, so the emulator must keep a
        // half-read one between writes. The case with two parameters of 100000 digits takes 25
        // pieces.
        for (size_t at = 0; at < c.bytes.size(); at += 8192) {
            shell_prints(c.bytes.substr(at, 8192));
            take();  // a terminal that keeps up
        }
        // The reset clears whatever modes, region or screen the case left in the emulator. The new
        // line then puts the text on row 1, where it is looked for below.
        shell_prints("\x1b" "c\r\nafter\r\n");
        take();
        std::string why;
        EXPECT_TRUE(test::only_drawing(std::string_view(sent_).substr(from), why)) << why;
        expect_status_rows();
        EXPECT_EQ(model_.row_ascii(1).substr(0, 6), "after ");
        // Some cases switch screens themselves. That may change only the emulator; the terminal
        // has to stay on the alternate screen the console chose.
        EXPECT_TRUE(model_.alt_screen) << "the door's own screen";
    }
    // The door's screen comes back whole, with nothing of the shell's.
    console_->end_shell();
    // The video memory above the status rows is all zero, which draws as blanks, so a letter left
    // in row 1 could only be the shell's.
    console_->present(video_, 0, 0, true);
    take();
    EXPECT_EQ(model_.row_ascii(1).substr(0, 6), std::string(6, ' '));
    expect_status_rows();
}

// A terminal that takes nothing for a while misses screens, never output:
// once it drains, it has the emulator's screen as it is then. Meanwhile
// the console waits for it to take more, without a timer.
TEST_F(ShellWindow, ATerminalThatFallsBehindGetsTheNewestScreen) {
    // Each screen differs from the one before in most of its cells.
    for (int n = 1; n <= 3000; ++n) {
        // The letter in a row moves on by one with each screen, so no row of letters can be
        // skipped as unchanged. Nothing is read from the pty in this loop, which is what fills it.
        std::string screen = "\x1b" "c" "line " + std::to_string(n) + "\r\n";
        for (int r = 0; r < 20; ++r) screen += std::string(70, char('a' + (n + r) % 26)) + "\r\n";
        shell_prints(screen);
    }
    // The rest of the test means something only if output is really held back, so it stops here
    // otherwise.
    ASSERT_TRUE(console_->output_waiting()) << "the pty took everything: nothing tested";
    EXPECT_EQ(console_->key_deadline_us(), INT64_MAX) << "no retry on a timer";
    // Not ready while the pty cannot take more...
    struct pollfd p {console_->shell_wait_handle(), POLLIN, 0};
    // The handle is polled for reading although the console waits for room to write, so a caller
    // can wait on it like on its other inputs. With the pty full it must not be ready.
    EXPECT_EQ(::poll(&p, 1, 0), 0);
    // ...and ready once it can.
    for (int i = 0; i < 1000 && console_->output_waiting(); ++i) {
        // Reading makes room, the poll sees the handle become ready, and the retry sends more. The
        // poll's two seconds and the loop's limit turn a lost wake-up into a failure instead of a
        // hang.
        take();
        p.revents = 0;
        ASSERT_EQ(::poll(&p, 1, 2000), 1);
        console_->retry_output();
    }
    // The last retry may have written bytes that no take has read yet.
    take();
    EXPECT_EQ(model_.row_ascii(0).substr(0, 10), "line 3000 ");
    // For screen 3000 the first row of letters is 3000 % 26 = 10, a k. Column 70 must be blank, so
    // nothing of an older screen is left beside it.
    for (int r = 0; r < 20; ++r)
        EXPECT_EQ(model_.row_ascii(r + 1).substr(0, 71), std::string(70, char('a' + (3000 + r) % 26)) + " ") << r;
    expect_status_rows();
}

TEST_F(ShellWindow, AResizeReachesTheWindow) {
    struct winsize ws {};
    ws.ws_col = 120;
    ws.ws_row = 40;
    // Setting the size on the master changes it for the slave as well. The window gets the full
    // width and all but the two status rows, 40 - 2 = 38.
    ASSERT_EQ(::ioctl(pty_.master, TIOCSWINSZ, &ws), 0);
    EXPECT_TRUE(console_->take_resize());
    EXPECT_FALSE(console_->take_resize()) << "told once";
    EXPECT_EQ(console_->window_columns(), 120);
    EXPECT_EQ(console_->window_rows(), 38);
}

// ---- The shell itself ------------------------------------------------------------

class Scratch {
public:
    Scratch() {
        char folder[] = "/tmp/rshXXXXXX";
        path_ = ::mkdtemp(folder) ? folder : "";
    }
    // Removes the folder with everything the scripts wrote. The odd cast only quiets the warning
    // about an ignored result.
    ~Scratch() { (void)!std::system(("rm -rf '" + path_ + "'").c_str()); }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    std::string script(const std::string& name, const std::string& body) const {
        std::string path = file(name);
        // The stream is a temporary, closed at the end of this statement. Linux refuses to execute
        // a file that is still open for writing, so it must be closed before the script is run.
        std::ofstream(path) << "#!/bin/sh\n" << body;
        ::chmod(path.c_str(), 0755);
        return path;
    }

private:
    std::string path_;
};

// A file that does not exist gives an empty string, so callers can poll for one that a script has
// yet to write.
std::string read_all(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Waits, with a generous limit, for a condition the test does not control.
bool eventually(const std::function<bool()>& done) {
    // 2000 waits of 5 ms are about ten seconds, with one last look after them.
    for (int i = 0; i < 2000; ++i) {
        if (done()) return true;
        ::usleep(5000);
    }
    return done();
}

// A zombie counts as dead, and so does a PID with no entry in /proc. The state letter follows the
// last closing bracket, because the command name inside the brackets may hold one itself: in "12
// (sh) S" the bracket is at 6 and the state at 8.
bool alive(pid_t pid) {
    std::string stat = read_all("/proc/" + std::to_string(pid) + "/stat");
    size_t end = stat.rfind(')');
    return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] != 'Z';
}

char state_of(pid_t pid) {
    std::string stat = read_all("/proc/" + std::to_string(pid) + "/stat");
    size_t end = stat.rfind(')');
    return end != std::string::npos && end + 2 < stat.size() ? stat[end + 2] : '?';
}

class RunShell : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        console_ = host::TerminalConsole::open_fds(pty_.slave, pty_.slave, error);
        ASSERT_NE(console_, nullptr) << error;
    }
    // run_interactive returns only when the program ends, so it runs on a thread of its own while
    // the test types. The future's destructor waits for that thread, so a test that fails early
    // still waits for the program to end.
    std::future<int> run(const std::string& program) {
        return std::async(std::launch::async, [this, program] {
            return host::run_interactive(program.c_str(), console_.get(), {});
        });
    }
    void type(const std::string& keys) { ASSERT_EQ(::write(pty_.master, keys.data(), keys.size()), ssize_t(keys.size())); }
    Pty pty_;
    Scratch scratch_;
    std::unique_ptr<host::TerminalConsole> console_;
};

TEST_F(RunShell, TheEnvironmentHasNothingOfTheDoors) {
    ::setenv("ROAMNIK_CONSOLE", "tty", 1);
    ::setenv("ROAMNIK_LINE", "stdio", 1);
    std::string listing = scratch_.file("env.txt");
    // The script inherits this process's environment, so the two variables set above would show in
    // its listing if nothing removed them.
    EXPECT_EQ(host::run_interactive(scratch_.script("env.sh", "env > " + listing + "\n").c_str(), console_.get(), {}), 0);
    ::unsetenv("ROAMNIK_CONSOLE");
    ::unsetenv("ROAMNIK_LINE");
    std::string env = read_all(listing);
    EXPECT_NE(env.find("TERM=xterm-256color\n"), std::string::npos) << env;
    EXPECT_EQ(env.find("ROAMNIK_"), std::string::npos) << env;
}

TEST_F(RunShell, AResizeOfTheSysopsTerminalReachesTheShell) {
    std::string size = scratch_.file("size.txt");
    // The script writes the size it starts with, waits in read, and writes the size again after
    // Enter. The first file doubles as the sign that the script is running.
    auto result = run(scratch_.script("size.sh", "stty size > " + size + ".0\nread x\nstty size > " + size + "\n"));
    // The shell creates the file before stty fills it, so the test waits for content and not for
    // the file.
    ASSERT_TRUE(eventually([&] { return !read_all(size + ".0").empty(); }));
    EXPECT_EQ(read_all(size + ".0"), "23 80\n");
    struct winsize ws {};
    ws.ws_col = 132;
    ws.ws_row = 50;
    ASSERT_EQ(::ioctl(pty_.master, TIOCSWINSZ, &ws), 0);
    type("\r");  // the next look at the sysop's terminal sees its size
    ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(result.get(), 0);
    // 50 rows less the two status rows.
    EXPECT_EQ(read_all(size), "48 132\n");
}

TEST_F(RunShell, CtrlRightBracketEndsAStoppedShell) {
    std::string pid_file = scratch_.file("pid");
    auto result = run(scratch_.script("stop.sh", "echo $$ > " + pid_file + "\nkill -STOP $$\nsleep 100\n"));
    pid_t shell = 0;
    // The key is typed only once /proc shows the state T. Typed sooner, it could end a shell that
    // is still running, and the stopped case would go untested. Until the PID is written, atoi
    // gives 0 and the wait goes on.
    ASSERT_TRUE(eventually([&] {
        shell = pid_t(std::atoi(read_all(pid_file).c_str()));
        return shell > 0 && state_of(shell) == 'T';
    }));
    type("\x1d");
    ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    int status = result.get();
    // An end by signal is reported as 128 plus its number: 129 for SIGHUP, 137 for SIGKILL. Either
    // may be the one that ends it.
    EXPECT_TRUE(status == 128 + SIGHUP || status == 128 + SIGKILL) << status;
    EXPECT_FALSE(alive(shell));
    EXPECT_FALSE(console_->lost()) << "the console stays the door's";
}

// A process that ignores SIGHUP, leads a session of its own and keeps
// changing its PID (it starts the next of its kind and exits) is ended all
// the same once the shell has gone.
TEST_F(RunShell, AProcessThatKeepsChangingItsPidIsEndedWithTheShell) {
    std::string pids = scratch_.file("pids");
    // Each copy ignores the hang-up, notes its PID, sleeps 20 ms, starts the next copy in a new
    // session and exits. Neither a signal to the shell's process group nor a PID noted earlier
    // reaches the newest copy.
    std::string hopper = scratch_.script("hopper.sh", "trap '' HUP\necho $$ >> " + pids +
                                                          "\nsleep 0.02\nsetsid \"$0\" &\nexit 0\n");
    // The 0.3 seconds leave time for up to about fifteen hops; three are required below, so a slow
    // machine still passes.
    auto result = run(scratch_.script("shell.sh", "setsid " + hopper + " &\nsleep 0.3\nexit 0\n"));
    ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(result.get(), 0);
    std::string seen = read_all(pids);
    EXPECT_GE(std::count(seen.begin(), seen.end(), '\n'), 3) << "it hopped while the shell ran";
    std::istringstream list(seen);
    // Each PID ever noted is checked, the last one included, which is the copy that was alive when
    // the shell left.
    for (std::string line; std::getline(list, line);) EXPECT_FALSE(alive(pid_t(std::atoi(line.c_str())))) << line;
}

}  // namespace

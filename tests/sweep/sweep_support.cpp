/*
 * Runs the door as a real process, plays it from its screen as a caller would, and judges what it
 * showed and left behind. Setup helpers write the configuration, drop file and scoreboard into
 * fresh scratch folders; a DoorProcess then runs there, and the bytes it sends feed a screen model
 * from which Player reads the waiting prompt and picks the answer. run_jobs() turns many such jobs
 * in one loop: a job is started, polled until it says it is over, and its failures are gathered
 * for the test to report. The checkers share one convention, an empty string for no problem and
 * otherwise a text to print. Scores are worked out a second time from the caller's bytes, so the
 * board file can be held against something the door did not write there.
 */
#include "sweep/sweep_support.h"

#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include <gtest/gtest.h>

namespace sweep {

namespace fs = std::filesystem;

// ---- scratch folders ---------------------------------------------------------

namespace {

// Empty until scratch_root() has made the folder; both functions here take empty as "nothing made
// yet".
std::string g_root;

// Registered with atexit by scratch_root(). The filesystem calls take an error code, since an
// exception leaving an exit handler would end the process by terminate().
void remove_root() {
    if (g_root.empty()) return;
    std::error_code ec;
    // A run may have left a folder without write or search permission.
    for (auto it = fs::recursive_directory_iterator(g_root, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // The rights are added while the iterator stands on the folder, before increment() goes
        // down into it. Symbolic links are passed over because is_directory() follows them, and
        // the change would land on a target outside the scratch root.
        if (it->is_directory(ec) && !it->is_symlink(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(g_root, ec);
}

}  // namespace

// Made at the first call and the same path from then on.
const std::string& scratch_root() {
    if (g_root.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        // A TMPDIR that is unset, empty or 40 characters and longer gives way to /tmp, so the root
        // is at most 39 + 9 = 48 characters long.
        std::string base = tmp != nullptr && *tmp != '\0' && std::strlen(tmp) < 40 ? tmp : "/tmp";
        std::string pattern = base + "/rsXXXXXX";
        // mkdtemp() writes the real name over the six X's in the string's own buffer, so from here
        // on pattern is the folder's path.
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp " + pattern);
        // Another user must reach the folders a run hands to it.
        chmod(pattern.c_str(), 0755);
        // Set only once the folder exists: after a failed mkdtemp() the next call tries again, and
        // the exit handler is registered once.
        g_root = pattern;
        std::atexit(remove_root);
    }
    return g_root;
}

// The counter is shared by all stems, so "m" and then "s" give m0 and s1; a number is not used
// twice in one process.
std::string new_folder(const std::string& stem) {
    static std::atomic<int> count{0};
    std::string dir = scratch_root() + "/" + stem + std::to_string(count++);
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// Binary mode keeps CR LF pairs and the zero bytes of a board as they are; trunc drops whatever a
// longer earlier file held.
void write_bytes(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), std::streamsize(bytes.size()));
}

// lstat() looks at the name itself, so a link whose target is gone still counts as existing, and
// nothing is opened.
bool file_exists(const std::string& path) {
    struct stat st{};
    return lstat(path.c_str(), &st) == 0;
}

// ---- seeds -------------------------------------------------------------------

uint64_t sweep_seed() {
    // The initialiser runs once, so every call in a process gives the same seed, random or not,
    // and the seed in a failure note is the one the run used.
    static const uint64_t seed = [] {
        // Base 0 in strtoull() takes decimal or 0x hexadecimal, and reads a leading 0 as octal.
        if (const char* s = std::getenv("ROAMNIK_SWEEP_SEED"); s != nullptr && *s != '\0')
            return uint64_t(std::strtoull(s, nullptr, 0));
        std::random_device rd;
        // Two 32-bit draws make 64 bits, of which the low 48 are kept: at most 15 decimal digits
        // in the note.
        return uint64_t((uint64_t(rd()) << 32 | rd()) & 0xFFFFFFFFFFFFull);
    }();
    return seed;
}

// Written in decimal without leading zeros, which sweep_seed() reads back as the same number.
std::string seed_note(uint64_t seed, int run) {
    return "seed " + std::to_string(seed) + " run " + std::to_string(run) +
           " (again: ROAMNIK_SWEEP_SEED=" + std::to_string(seed) + ")";
}

// The + 1 keeps run 0 of seed 0 from starting at z = 0, which the mixing steps would leave at 0.
// Each step can be undone and the multipliers are odd, so two runs of one seed never get the same
// value; overflow simply wraps in unsigned arithmetic.
uint64_t run_seed(uint64_t seed, int run) {
    // splitmix64 of the pair: neighbouring runs get unrelated streams.
    uint64_t z = seed + 0x9E3779B97F4A7C15ull * uint64_t(run + 1);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// ---- the BBS's files ---------------------------------------------------------

std::vector<std::string> split_lines(const std::string& text) {
    // "a\r\nb" and "a\r\nb\r\n" both give {a, b}: a final line end adds no empty line, while
    // "\r\n\r\n" gives two empty ones. A lone \n stays inside its line.
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find("\r\n", at);
        // The last piece has no line end of its own but still counts as a line.
        if (end == std::string::npos) {
            lines.push_back(text.substr(at));
            break;
        }
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

// The last line gets its end too. With "\r\n" as the end, split_lines() gives the same lines back,
// as long as none of them holds that pair itself.
std::string join_lines(const std::vector<std::string>& lines, const std::string& end) {
    std::string s;
    for (const std::string& l : lines) s += l + end;
    return s;
}

// The text is cut into lines so that a test can change one by its index before join_lines() puts
// them together, as the nodes test does with drop[3].
std::vector<std::string> drop_lines(const std::string& com_port, const std::string& name, const std::string& graphics,
                                    int minutes, int page_length) {
    e2e::DropFile d;
    d.com_port = com_port;
    d.name = name;
    d.graphics = graphics;
    d.minutes = minutes;
    d.page_length = page_length;
    return split_lines(d.text());
}

// The parameters do not stand in file order: interface is the second of them but goes into the
// fifth line, after irq and base. Tests that change a line by index must count in the order of the
// returned list.
std::vector<std::string> config_lines(const std::string& bbs_dir, const std::string& interface, const std::string& irq,
                                      const std::string& base, const std::string& segment, const std::string& io_port,
                                      const std::string& channel) {
    return {bbs_dir, "Test BBS", irq, base, interface, segment, io_port, channel};
}

// The backslash is escaped as well, so an escape in the result always stands for a byte and not
// for text that looked like one. The limit is tested before each byte, so the last escape may
// carry the text up to three characters past max before the dots.
std::string printable(const std::string& bytes, size_t max) {
    std::string out;
    for (size_t i = 0; i < bytes.size() && out.size() < max; ++i) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += char(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        }
    }
    if (out.size() >= max) out += "...";
    return out;
}

// ---- the scoreboard file -----------------------------------------------------

namespace {

// A record is the date at 0 to 8 with its terminator, the name at 9 to 40 and the points at 41 to
// 44: 9 + 32 + 4 = 45 bytes, and ten of them make 450.
constexpr size_t k_record_bytes = 45;
constexpr size_t k_records = 10;
constexpr size_t k_board_bytes = k_record_bytes * k_records;
constexpr size_t k_date_at = 0, k_name_at = 9, k_name_bytes = 32, k_points_at = 41;

// The points are stored low byte first, so the loop starts at the highest: B8 0B 00 00 reads as
// 0x0BB8 = 3000. The board must already be known to be long enough; the callers test its size
// first.
uint32_t points_at(const std::string& board, size_t record) {
    size_t at = record * k_record_bytes + k_points_at;
    uint32_t p = 0;
    // Without the cast to uint8_t a byte such as B8 could be a negative char, and its sign would
    // fill the upper bits.
    for (int i = 3; i >= 0; --i) p = p << 8 | uint8_t(board[at + size_t(i)]);
    return p;
}

// The length is tested before the characters are looked at, and the digits before std::stoi, which
// would throw on other text. The day is held only to 1 to 31, whatever the month: 02/31 passes.
std::string date_problem(const std::string& d) {
    // MM/DD/YY and the terminator.
    if (d.size() != 9 || d[8] != '\0' || d[2] != '/' || d[5] != '/') return "not MM/DD/YY";
    for (size_t i : {0, 1, 3, 4, 6, 7})
        if (!std::isdigit(static_cast<unsigned char>(d[i]))) return "not MM/DD/YY";
    int month = std::stoi(d.substr(0, 2)), day = std::stoi(d.substr(3, 2));
    if (month < 1 || month > 12 || day < 1 || day > 31) return "no such month or day";
    return "";
}

}  // namespace

std::string board_problem(const std::string& path) {
    struct stat st{};
    // No file is no problem: a game need not have left a board. The kind of file is settled before
    // reading, since opening a FIFO without a writer would wait for one; a symbolic link is not a
    // regular file to lstat() and is passed over as well.
    if (lstat(path.c_str(), &st) != 0) return "";
    if (!S_ISREG(st.st_mode)) return "";  // a FIFO or device put there on purpose
    std::string board = e2e::read_file(path);
    if (board.size() != k_board_bytes) return "the board holds " + std::to_string(board.size()) + " bytes, not 450";
    bool empty_seen = false;
    // The highest value, so the first record passes the order test. Equal points in neighbouring
    // records are allowed.
    uint32_t last = 0xFFFFFFFFu;
    for (size_t r = 0; r < k_records; ++r) {
        std::string rec = board.substr(r * k_record_bytes, k_record_bytes);
        std::string where = "record " + std::to_string(r) + " [" + printable(rec, 120) + "]: ";
        uint32_t points = points_at(board, r);
        if (points == 0) {
            // Zero points mark an empty record, and an empty record must be zero in all its 45
            // bytes.
            if (rec != std::string(k_record_bytes, '\0')) return where + "no points but not all zeros";
            empty_seen = true;
            continue;
        }
        // Used records stand together at the top, so once an empty one has been met the rest must
        // be empty too.
        if (empty_seen) return where + "a used record after an empty one";
        if (points > last) return where + "more points than the record above";
        last = points;
        if (std::string p = date_problem(rec.substr(k_date_at, 9)); !p.empty()) return where + "date " + p;
        // A name is any bytes: terminated, or filling its 32 bytes.
    }
    return "";
}

std::vector<BoardEntry> board_entries(const std::string& path) { return board_entries_of(e2e::read_file(path)); }

// A board of the wrong size gives no entries, the same as an empty one; board_problem() tells the
// two apart, so it is worth asking first. Empty records are left out, so an index in the result
// need not be a record number on an irregular board.
std::vector<BoardEntry> board_entries_of(const std::string& board) {
    std::vector<BoardEntry> out;
    if (board.size() != k_board_bytes) return out;
    for (size_t r = 0; r < k_records; ++r) {
        uint32_t points = points_at(board, r);
        if (points == 0) continue;
        BoardEntry e;
        const char* rec = board.data() + r * k_record_bytes;
        e.date = std::string(rec + k_date_at, strnlen(rec + k_date_at, 9));
        // A name that fills its 32 bytes has no terminator. strnlen() stops at the end of the
        // field, where strlen() would run on into the points.
        e.name = std::string(rec + k_name_at, strnlen(rec + k_name_at, k_name_bytes));
        e.points = points;
        out.push_back(e);
    }
    return out;
}

// The reverse of board_entries_of(). Entries keep the order given and are not sorted, those past
// the tenth are dropped, and records not filled stay all zeros, as board_problem() wants them.
std::string board_bytes(const std::vector<BoardEntry>& entries) {
    std::string board(k_board_bytes, '\0');
    for (size_t r = 0; r < entries.size() && r < k_records; ++r) {
        size_t at = r * k_record_bytes;
        // At most 8 characters, so the ninth byte stays zero as the terminator. Each replace()
        // puts in just as many bytes as it takes out; otherwise the later fields would shift.
        board.replace(at + k_date_at, std::min<size_t>(entries[r].date.size(), 8), entries[r].date.substr(0, 8));
        board.replace(at + k_name_at, std::min(entries[r].name.size(), k_name_bytes), entries[r].name.substr(0, k_name_bytes));
        // Low byte first, to match points_at(): 3000 becomes B8 0B 00 00.
        for (size_t i = 0; i < 4; ++i) board[at + k_points_at + i] = char(entries[r].points >> (8 * i));
    }
    return board;
}

// In local time. A run may pass midnight, so a test takes the date before and after and accepts
// either.
std::string board_date_today() {
    time_t now = time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char buf[32];
    // tm_year counts from 1900, so 126 becomes "26". The remainders hold each part to two digits
    // and the text to 8 characters.
    std::snprintf(buf, sizeof buf, "%02u/%02u/%02u", unsigned(tm.tm_mon + 1) % 100u, unsigned(tm.tm_mday) % 100u,
                  unsigned(tm.tm_year) % 100u);
    return buf;
}

// ---- checks after a run ------------------------------------------------------

std::string leftover_problem(const DoorProcess& door) {
    std::string p;
    errno = 0;
    // Signal 0 sends nothing and only asks whether the process exists. An error other than ESRCH,
    // such as EPERM, means that it does. A dead child not yet waited for still answers, so the
    // door must have been reaped before this check.
    if (kill(door.pid(), 0) == 0 || errno != ESRCH) p += "the door's pid " + std::to_string(door.pid()) + " is still there; ";
    errno = 0;
    // A negative pid asks about the whole process group. That finds the door's children because
    // options_for() starts the door in a group of its own, numbered by its pid.
    if (kill(-door.pid(), 0) == 0 || errno != ESRCH) {
        p += "processes are left in the door's group:";
        // Name them, from /proc.
        std::error_code ec;
        for (const auto& e : fs::directory_iterator("/proc", ec)) {
            std::string pid = e.path().filename().string();
            if (!std::all_of(pid.begin(), pid.end(), ::isdigit)) continue;
            std::string stat = e2e::read_file("/proc/" + pid + "/stat");
            // The program name stands in parentheses and may itself hold blanks or a ")", so the
            // fields are counted from the last one: in "12 (a) b) S 1 12" the state is S and the
            // group 12.
            size_t close = stat.rfind(')');
            if (close == std::string::npos) continue;
            // Skips the ")" and the blank after it; the next three fields are the state, the
            // parent and the process group.
            std::istringstream rest(stat.substr(close + 2));
            std::string state;
            long ppid = 0, pgrp = 0;
            rest >> state >> ppid >> pgrp;
            if (pgrp == door.pid()) p += " " + pid + " " + stat.substr(0, close + 1) + " " + state;
        }
    }
    return p;
}

// Compares the terminal's present modes with those saved in before. All differences go into one
// text, each flag word in octal with its old value, so a single failure shows everything that was
// left changed.
std::string modes_problem(const char* which, int fd, const termios& before) {
    termios after{};
    if (tcgetattr(fd, &after) != 0) return std::string(which) + ": modes cannot be read: " + std::strerror(errno);
    std::string p;
    auto flags = [&](const char* name, tcflag_t b, tcflag_t a) {
        if (a == b) return;
        char buf[96];
        std::snprintf(buf, sizeof buf, " %s %#o, was %#o;", name, unsigned(a), unsigned(b));
        p += buf;
    };
    flags("c_iflag", before.c_iflag, after.c_iflag);
    flags("c_oflag", before.c_oflag, after.c_oflag);
    flags("c_cflag", before.c_cflag, after.c_cflag);
    flags("c_lflag", before.c_lflag, after.c_lflag);
    if (!std::equal(std::begin(after.c_cc), std::end(after.c_cc), std::begin(before.c_cc))) p += " control characters changed;";
    return p.empty() ? "" : std::string(which) + " left as it was not:" + p;
}

// The marks are tried in list order, so the quote starts at the first mark of the list that
// occurs, not at the earliest place in the text.
std::string sanitizer_problem(const std::string& err) {
    for (const char* mark : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:", "AddressSanitizer:DEADLYSIGNAL"}) {
        size_t at = err.find(mark);
        if (at != std::string::npos) return "sanitizer report: " + printable(err.substr(at), 400);
    }
    return "";
}

// One name found is enough, upper or lower case alike. An empty list gives false, which is why
// refusal_problem() deals with that case before it asks.
bool mentions(const std::string& text, const std::vector<std::string>& names) {
    auto lower = [](std::string s) {
        // tolower() is undefined for negative values, which a plain char above 0x7F may have.
        for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    std::string l = lower(text);
    for (const std::string& n : names)
        if (l.find(lower(n)) != std::string::npos) return true;
    return false;
}

// A refusal must be one line: text, one newline, and that at the very end. The empty case comes
// first because back() needs a character, and the size test turns away a newline alone. With no
// names given, any such line will do.
std::string refusal_problem(const std::string& err, const std::vector<std::string>& names) {
    if (err.empty()) return "exit 1 without a word on standard error";
    if (err.back() != '\n' || std::count(err.begin(), err.end(), '\n') != 1 || err.size() < 2)
        return "exit 1 with other than one line on standard error: \"" + printable(err) + "\"";
    if (names.empty() || mentions(err, names)) return "";
    std::string want;
    for (const std::string& n : names) want += (want.empty() ? "" : " or ") + n;
    return "the reason on standard error names neither " + want + ": \"" + printable(err) + "\"";
}

std::string describe_exit(int code) {
    if (code < 0) return "no end (killed at the time-out)";
    // A signal's death is counted as 128 plus its number, so 139 reads as 139 (SIGSEGV). The
    // carrier-lost code also lies in that range but is an exit of the door's own, so it is printed
    // as a plain number.
    if (code > 128 && code != k_exit_carrier_lost) {
        const char* name = sigabbrev_np(code - 128);
        return std::to_string(code) + " (SIG" + (name ? name : "?") + ")";
    }
    return std::to_string(code);
}

// ---- a caller that plays from the screen -------------------------------------

const char* prompt_name(Prompt p) {
    switch (p) {
        case Prompt::none: return "no prompt";
        case Prompt::instructions: return "the instructions question";
        case Prompt::board_question: return "the scoreboard question";
        case Prompt::command: return "the command prompt";
        case Prompt::play_again: return "the play-again question";
        case Prompt::press_key: return "the press-a-key prompt";
        case Prompt::bribe_amount: return "the bribe amount";
    }
    return "?";
}

// Wants the whole stream since the start, not the newest piece: fed_ remembers how much the model
// has had, and only the rest is fed. A call without new bytes changes nothing.
void ScreenFollower::catch_up(const std::string& bytes) {
    if (bytes.size() <= fed_) return;
    model_.feed(std::string_view(bytes).substr(fed_));
    fed_ = bytes.size();
}

// The text left of the cursor. col is held to the row's width for a cursor that stands past the
// last column.
std::string ScreenFollower::cursor_line() const {
    return model_.row_ascii(model_.row).substr(0, size_t(std::min(model_.col, model_.cols)));
}

// Rows are searched one by one, so a text broken over two rows is not found.
bool ScreenFollower::shows(const std::string& text) const {
    for (int r = 0; r < model_.rows; ++r)
        if (model_.row_ascii(r).find(text) != std::string::npos) return true;
    return false;
}

namespace {

std::string trim_right(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

}  // namespace

Prompt prompt_at(const std::string& cursor_line) {
    // The prompts end in a blank, which a row read back from the screen
    // cannot tell from the empty cells after it.
    std::string line = trim_right(cursor_line);
    // Only the end of the line is compared. What stands before the prompt does not matter, but a
    // key echoed after it does: "What Do You Want To Do : S" is no prompt any more, so an answer
    // already on the screen is not given twice.
    auto ends = [&](const char* tail) {
        size_t n = std::strlen(tail);
        return line.size() >= n && line.compare(line.size() - n, n, tail) == 0;
    };
    if (ends("instructions? [Enter] = No :")) return Prompt::instructions;
    if (ends("play again [Enter] = No :")) return Prompt::play_again;
    if (ends("see the scoreboard?")) return Prompt::board_question;
    if (ends("What Do You Want To Do :")) return Prompt::command;
    if (ends("To Continue")) return Prompt::press_key;
    // The thug's name stands between the two parts, so they are tested separately; " with?" alone
    // would be too common an ending.
    if (ends(" with?") && line.find("How Much Do You Want To Bribe") != std::string::npos) return Prompt::bribe_amount;
    return Prompt::none;
}

Prompt prompt_on(const test::ScreenModel& screen) {
    std::string at_cursor = screen.row_ascii(screen.row).substr(0, size_t(std::min(screen.col, screen.cols)));
    Prompt p = prompt_at(at_cursor);
    // Only a row that is blank up to the cursor leads on to the rows above; any other text there
    // settles the matter.
    if (p != Prompt::none || !trim_right(at_cursor).empty()) return p;
    // The five-minute warning is printed wherever the cursor stands, so it
    // may follow the prompt it interrupts; the prompt still waits above it.
    bool warning = false;
    // Looks at up to six rows, so from cursor row 10 at rows 9 down to 4. Blank rows and the
    // warning itself are passed over, and the first other row decides.
    for (int r = screen.row - 1; r >= 0 && r >= screen.row - 6; --r) {
        std::string text = trim_right(screen.row_ascii(r));
        if (text.empty()) continue;
        if (text.find("Less Than 5 Minutes Left!") != std::string::npos) {
            warning = true;
            continue;
        }
        // Without a warning in between, a prompt above an empty row is one that has been answered
        // with Enter, and must not be taken for a waiting one.
        return warning ? prompt_at(text) : Prompt::none;
    }
    return Prompt::none;
}

namespace {

// Keys that reached the command prompt before the player saw it (a caller's
// chat keys still on their way when the sysop's terminal ended the chat):
// how many stand after "What Do You Want To Do : ", 0 for none or another
// line.
int stray_at_command(const test::ScreenModel& screen) {
    std::string line = trim_right(screen.row_ascii(screen.row).substr(0, size_t(std::min(screen.col, screen.cols))));
    // The blank at the end matters: the row has been trimmed, so a bare prompt does not contain
    // this text and counts as no stray keys.
    const std::string prompt = "What Do You Want To Do : ";
    size_t at = line.rfind(prompt);
    if (at == std::string::npos) return 0;
    size_t typed = line.size() - at - prompt.size();
    // One to four characters are taken for keys, so "... To Do : KS" gives 2; anything longer is
    // treated as some other text.
    return typed > 0 && typed <= 4 ? int(typed) : 0;
}

}  // namespace

Player::Player(DoorProcess& door, uint64_t seed, Style style) : door_(door), rng_(seed), style_(style) {}

// Until the side is known this is the caller's screen.
const ScreenFollower& Player::screen() const { return side_ == Side::console ? console_screen_ : caller_screen_; }

std::string Player::where() const {
    std::string s = "at \"" + printable(screen().cursor_line()) + "\" on the ";
    s += side_ == Side::console ? "console" : side_ == Side::caller ? "caller's screen" : "screens (no prompt yet)";
    return s;
}

// The marks are taken before the keys go out, so whatever the door sends in reply lies beyond
// them. pending() and advance() wait for bytes past the mark and would miss a reply counted in.
void Player::send(const std::string& keys) {
    caller_mark_ = door_.caller_bytes().size();
    console_mark_ = door_.console_bytes().size();
    ++answers_;
    if (side_ == Side::console)
        door_.send_console(keys);
    else
        door_.send_caller(keys);
}

std::string Player::command() {
    std::string c = pick_command();
    // The console's renderer sends only what changed: a command that changes
    // nothing (a shotgun out of rounds, twice) can leave the screen as it
    // was, and no new prompt to see. A kick always changes a strength.
    if (side_ == Side::console && c == last_command_ && c != "K\r" && c != "R\r") c = "K\r";
    // Keeps what is really sent, after the exchange above: three shotgun commands in a row go out
    // on the console as S, K, S.
    last_command_ = c;
    return c;
}

std::string Player::pick_command() {
    ++commands_;
    ++commands_this_game_;
    // With max_commands at 200, two hundred commands are chosen and the next one quits, so a game
    // cannot go on without end.
    if (commands_this_game_ > style_.max_commands) return "Q\r";
    if (!style_.varied) {
        // The count has already been raised, hence the - 1: an opening of "KRP" gives commands 1
        // to 3, and from the fourth the shotgun rule below decides.
        if (size_t(commands_this_game_) <= style_.opening.size())
            return std::string(1, style_.opening[size_t(commands_this_game_ - 1)]) + "\r";
        // The rounds are read from the status block on the screen: the shotgun while any are left,
        // then the foot.
        return screen().shows("Shotgun Rounds Left  : 0") ? "K\r" : "S\r";
    }
    struct Weighted {
        const char* keys;
        int weight;
    } table[] = {{"S\r", 30}, {"K\r", 25}, {"P\r", 12}, {"R\r", 8}, {"D\r", 8}, {"B\r", 5},
                 {"H\r", 4},  {"\r", 4},   {"X\r", 2},  {"q\r", 1}};
    // The weights add up to 99. A pick of 60 passes S (60 - 30 = 30) and K (30 - 25 = 5) and falls
    // within the 12 of P.
    int total = 0;
    for (const Weighted& w : table) total += w.weight;
    int pick = int(rng_() % uint64_t(total));
    for (const Weighted& w : table) {
        // Enter alone redraws the same status block: on the console that can
        // be no bytes at all (see command()).
        if (pick < w.weight && w.keys[0] == 'q' && !style_.random_quits) return "K\r";
        if (pick < w.weight) return side_ == Side::console && w.keys[0] == '\r' ? "H\r" : w.keys;
        pick -= w.weight;
    }
    // Each pick is below the total, so the loop has returned before this; the line only gives the
    // function an end.
    return "S\r";
}

// Finds out which screen the game is played on and then keeps to it, since the marks and the keys
// sent depend on the side.
bool Player::find_side() {
    if (side_ != Side::unknown) return true;
    // A remote call clears the caller's screen before its first prompt; a
    // local one never sends the caller anything.
    if (prompt_on(caller_screen_.model()) != Prompt::none) {
        side_ = Side::caller;
    } else if (door_.caller_bytes().empty() && prompt_on(console_screen_.model()) != Prompt::none) {
        // A prompt on the console alone is not proof of a local call, as the caller's bytes may
        // still be on their way. It must have stood for more than 300 ms with nothing sent to the
        // caller, which takes at least two looks; the first only starts the clock.
        auto now = Clock::now();
        if (!console_prompt_pending_) {
            console_prompt_pending_ = true;
            console_prompt_since_ = now;
        } else if (now - console_prompt_since_ > std::chrono::milliseconds(300)) {
            side_ = Side::console;
        }
    } else {
        // Any look that finds the condition broken starts the wait afresh.
        console_prompt_pending_ = false;
    }
    return side_ != Side::unknown;
}

// Sends nothing, so a test can ask all its players before letting any of them answer. Both screens
// are brought up to date, because the side may not be known yet.
Prompt Player::pending() {
    caller_screen_.catch_up(door_.caller_bytes());
    console_screen_.catch_up(door_.console_bytes());
    if (done_ || !find_side()) return Prompt::none;
    const std::string& bytes = side_ == Side::console ? door_.console_bytes() : door_.caller_bytes();
    size_t mark = side_ == Side::console ? console_mark_ : caller_mark_;
    // Nothing new since the last answer means that the prompt on the screen is the one already
    // answered.
    if (bytes.size() <= mark) return Prompt::none;
    return prompt_on(screen().model());
}

// Answers the waiting prompt, if there is one, and says whether keys were sent. It never waits, so
// it is called again and again while the door's output is being read.
bool Player::advance() {
    // After the last board question only the board's own key prompt is left
    // (when the board was there to show).
    if (done_ && (last_ != Prompt::board_question || side_ == Side::unknown)) return false;
    caller_screen_.catch_up(door_.caller_bytes());
    console_screen_.catch_up(door_.console_bytes());
    if (!find_side()) return false;
    const std::string& bytes = side_ == Side::console ? door_.console_bytes() : door_.caller_bytes();
    size_t mark = side_ == Side::console ? console_mark_ : caller_mark_;
    if (bytes.size() <= mark) return false;
    Prompt p = prompt_on(screen().model());
    // Stray keys at the command prompt are taken back before the command.
    std::string erase;
    if (p == Prompt::none && !done_) {
        // One backspace for each stray key, sent in front of the command: two strays and a kick go
        // out as "\b\bK\r". With no strays the prompt stays none.
        erase.assign(size_t(stray_at_command(screen().model())), '\b');
        if (!erase.empty()) p = Prompt::command;
    }
    if (p == Prompt::none || (done_ && p != Prompt::press_key)) return false;
    // After the last board question this becomes press_key, so the test at the top lets no second
    // key follow.
    last_ = p;
    // True once in one_in draws. The generator is touched only by a varied style that is not
    // quitting; otherwise nothing is drawn and the answer is false.
    auto maybe = [&](int one_in) { return style_.varied && !quitting_ && rng_() % uint64_t(one_in) == 0; };
    switch (p) {
        case Prompt::none: return false;
        case Prompt::instructions: send(maybe(4) ? "y\r" : "n\r"); break;
        case Prompt::board_question: {
            // maybe() stands first, so the generator moves on in the same way whether or not
            // look_at_boards is set.
            bool look = maybe(4) || (style_.look_at_boards && !quitting_);
            send(look ? "Y\r" : "N\r");
            // The question also comes before play has ended. Only after the "N" to another game,
            // which sets leaving_, is it the last one.
            if (leaving_) done_ = true;
            break;
        }
        case Prompt::command:
            if (style_.quit_at_once || quitting_) {
                ++commands_;
                // commands_ was raised just above, so a style that quits at once sends X as its
                // first command and Q from the second on.
                send(erase + (style_.quit_at_once && commands_ == 1 ? "X\r" : "Q\r"));
            } else {
                send(erase + command());
            }
            break;
        case Prompt::play_again:
            // Counted at the question, however the game ended; games_seen() puts out its games at
            // the same text, so the two counts can be compared. The reset below gives the next
            // game its own opening and its full number of commands.
            ++games_finished_;
            commands_this_game_ = 0;
            // The finished game is already counted, so with games at 1 the test is 1 < 1 and the
            // answer is "N".
            if (!quitting_ && !style_.quit_at_once && games_finished_ < style_.games) {
                send("Y\r");
            } else {
                send("N\r");
                leaving_ = true;
            }
            break;
        case Prompt::press_key:
            send(" ");
            break;
        case Prompt::bribe_amount: send(style_.bribe + "\r"); break;
    }
    return true;
}

// An empty board writes no scoreboard file, and leaves alone one that is already there.
void write_node(const std::string& dir, const std::vector<std::string>& drop, const std::string& board) {
    write_bytes(dir + "/ROAMNIK.CNF", join_lines(config_lines(dir)));
    write_bytes(dir + "/DOOR.SYS", join_lines(drop));
    if (!board.empty()) write_bytes(dir + "/ROAMNIK.DAT", board);
}

// Four records in falling order and six empty ones: a board that passes board_problem() and has
// room for new scores without pushing any out.
std::string sample_board() {
    return board_bytes({{"11/30/26", "ALICE AARDVARK", 3000},
                        {"12/01/26", "BOB BOBBINS", 2000},
                        {"12/02/26", "CAROL CAROLS", 900},
                        {"12/03/26", "DAVE DAVIES", 300}});
}

// ---- what a game scored, from what the caller was shown ----------------------

namespace {

// The caller's text without escape sequences and controls, in lines.
std::vector<std::string> plain_lines(const std::string& bytes) {
    // Starts with one empty line, so back() below is valid from the first byte. Cursor movements
    // are dropped, not carried out: the result is the text in the order it was sent, not as it
    // stood on the screen.
    std::vector<std::string> lines(1);
    for (size_t i = 0; i < bytes.size(); ++i) {
        char c = bytes[i];
        if (c == '\x1b') {
            if (i + 1 < bytes.size() && bytes[i + 1] == '[') {
                // Steps past "ESC [" and on to the final byte, 0x40 to 0x7E, which the outer loop
                // then passes: "\x1b[1;31mHi" leaves "Hi". A sequence cut off by the end of the
                // bytes just ends the loop.
                i += 2;
                while (i < bytes.size() && !(bytes[i] >= 0x40 && bytes[i] <= 0x7E)) ++i;
            }
            continue;
        }
        if (c == '\n') {
            lines.emplace_back();
        } else if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) {
            lines.back() += c;
        } else if (c == '\b' && !lines.back().empty()) {
            // A key taken back by a backspace leaves the line too, so a typed amount reads as it
            // was finally sent.
            lines.back().pop_back();
        }
    }
    return lines;
}

struct ThugKind {
    const char* name;
    // Also the strength the caller loses when this thug weakens him; see games_seen().
    int kind;
    int points;
};
constexpr ThugKind k_thugs[] = {{"Dirty Old Cockroach", 1, 100}, {"Rabid Dog", 2, 200}, {"Spaced-Out Pusher", 3, 300},
                                {"Ugly Mugger", 4, 400},         {"Rapist", 5, 500}};

// The whole name must match. Null means a name not in the table, and the callers have to allow for
// it.
const ThugKind* thug_named(const std::string& name) {
    for (const ThugKind& t : k_thugs)
        if (name == t.name) return &t;
    return nullptr;
}

// The items as the game counts them, 1 to 7; [0] unused.
constexpr const char* k_items[8] = {"", "Poop", "Bullet", "Shotgun Round", "Dollar", "Roach Motel", "Lindy's Cheescake",
                                    "Pooper Scooper"};
// Indexes into k_items; the two must stay in step. Items 5 to 7 are written as plain numbers
// below.
constexpr int k_poop = 1, k_bullet = 2, k_round = 3, k_dollar = 4;

// The item a text starts with (the longest name that fits), or 0.
int item_at(const std::string& text) {
    // Only the start is compared, so "Bullets" is found as "Bullet". The longest match must win:
    // "Pooper Scooper" also starts with "Poop", and the first match would count it as item 1.
    int best = 0;
    for (int i = 1; i <= 7; ++i)
        if (text.rfind(k_items[i], 0) == 0 && (best == 0 || std::strlen(k_items[i]) > std::strlen(k_items[best]))) best = i;
    return best;
}

// The status block's labels, with the item each shows (0: not an item).
struct StatusLabel {
    const char* label;
    // Above 0 an index into k_items; -2 is the strength and -3 the thug present. -1 marks a label
    // that is recognised as part of the block without its value being kept through this number.
    int item;
};
constexpr StatusLabel k_labels[] = {
    {"Current Location", -1}, {"Your Strength", -2}, {"Present Thug", -3},    {"Thug Strength", -1},
    {"Thugs Left On Street", -1}, {"Money Left", k_dollar}, {"Smelly Poops Left", k_poop},
    {"Bullets Left", k_bullet}, {"Shotgun Rounds Left", k_round}, {"Roach Motel", 5},
    {"Lindy's Cheescake", 6}, {"Pooper Scooper", 7}};

// games_seen() compares whole lines with these, odd spellings included, and takes each match for
// one round fired. A line that differed by a letter would show up as a wrong round count at the
// next status block.
const char* const k_shotgun_quips[] = {"Not too Bad!", "You hit an Old Lady!", "You Slaughtered Um!", "BLAMMO!",
                                       "Holy Dog Poop!", "You shot Yourself!", "Jeez Gorvan, Are you Tuff!",
                                       "Hope you have a Maid to clean up the Mess!",
                                       "Go ahead, make my day, says Drusk", "Do you have yo be so Brutal?",
                                       "Uhhhhh, You got Um REAL good!", "Hey, You're a good Shot"};

bool starts(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// Reads digits up to the first other character, so "12 Bullets" gives 12. No digit at that place,
// or a place past the end, gives 0.
int number_at(const std::string& s, size_t at) {
    int n = 0;
    while (at < s.size() && std::isdigit(static_cast<unsigned char>(s[at]))) n = n * 10 + (s[at++] - '0');
    return n;
}

}  // namespace

// Replays a call from its text. Events change a running strength and stock, and each status block
// is compared with them and then taken over. A game begins at its first "Current Location" and is
// put out at the play-again question, so one cut off before that question is not in the result.
std::vector<GameResult> games_seen(const std::string& caller_bytes) {
    std::vector<GameResult> games;
    bool in_game = false;
    GameResult g;
    int32_t strength = 0;
    int32_t items[8] = {};
    int kind = 0;
    bool synced = false;       // a status block has been read in this game
    bool in_block = false;
    // The block now being read is gathered apart from the running counts, which end_block() still
    // needs for its comparison.
    int32_t shown_strength = 0;
    int32_t shown[8] = {};
    long bribe_amount = 0;
    // The first block of a game has nothing to be compared with and only sets the counts.
    auto end_block = [&] {
        in_block = false;
        if (synced) {
            std::string diff;
            if (shown_strength != strength)
                diff += " strength " + std::to_string(strength) + " vs " + std::to_string(shown_strength);
            for (int i = 1; i <= 7; ++i)
                if (shown[i] != items[i])
                    diff += std::string(" ") + k_items[i] + " " + std::to_string(items[i]) + " vs " + std::to_string(shown[i]);
            // Only the first disagreement of a game is kept, for example " strength 45 vs 50", the
            // counted value before the shown one.
            if (!diff.empty() && g.problem.empty()) g.problem = "a status block disagrees with the texts before it:" + diff;
        }
        // The shown values are taken over even when they disagree, so one misread text does not
        // spoil every later block.
        strength = shown_strength;
        std::copy(std::begin(shown), std::end(shown), std::begin(items));
        synced = true;
    };
    for (const std::string& raw : plain_lines(caller_bytes)) {
        std::string line = raw;
        while (!line.empty() && line.back() == ' ') line.pop_back();
        // A status line: two blanks, a label, blanks, ": ", a value.
        bool status_line = false;
        if (starts(line, "  ")) {
            size_t colon = line.find(" : ");
            if (colon != std::string::npos) {
                std::string label = line.substr(2, colon - 2);
                while (!label.empty() && label.back() == ' ') label.pop_back();
                std::string value = line.substr(colon + 3);
                for (const StatusLabel& l : k_labels) {
                    if (label != l.label) continue;
                    status_line = true;
                    // The label that opens a block, and the game if none is running. The shown
                    // values are cleared here, so an item the block leaves out counts as 0.
                    if (label == "Current Location") {
                        if (!in_game) {
                            in_game = true;
                            g = GameResult{};
                            synced = false;
                        }
                        in_block = true;
                        shown_strength = 0;
                        std::fill(std::begin(shown), std::end(shown), 0);
                    } else if (l.item == -2) {
                        shown_strength = number_at(value, 0);
                    } else if (l.item == -3) {
                        const ThugKind* t = thug_named(value);
                        // Kept for the fights that follow: the text about being weakened does not
                        // name the thug.
                        kind = t != nullptr ? t->kind : 0;
                    } else if (l.item > 0) {
                        shown[l.item] = number_at(value, 0);
                    }
                }
            }
        }
        // The block must be closed before this line is read as an event, because the event changes
        // the counts that the block has just set.
        if (in_block && !status_line) end_block();
        if (!in_game || status_line) continue;
        if (line.find("Do you want to play again") != std::string::npos) {
            games.push_back(g);
            in_game = false;
            continue;
        }
        // "The " and " Is Dead!" are 4 + 9 = 13 characters, so a longer line has a name between
        // them: "The Rabid Dog Is Dead!" has 22, and the 9 from position 4 are "Rabid Dog", worth
        // 200 points.
        if (starts(line, "The ") && line.size() > 13 && line.compare(line.size() - 9, 9, " Is Dead!") == 0) {
            const ThugKind* t = thug_named(line.substr(4, line.size() - 13));
            if (t != nullptr) g.kill_points += t->points;
            else if (g.problem.empty()) g.problem = "a death of an unknown thug: " + line;
        } else if (starts(line, "On the street you found ")) {
            items[k_poop] += number_at(line, 24);
        } else if (size_t at = line.find("You inherit his stash which consists of "); at != std::string::npos) {
            // The length of the phrase searched for. A number, a blank and the item's name follow
            // it.
            at += 40;
            int n = number_at(line, at);
            size_t name_at = line.find(' ', at);
            int item = name_at == std::string::npos ? 0 : item_at(line.substr(name_at + 1));
            if (item != 0) items[item] += n;
            else if (g.problem.empty()) g.problem = "a stash of an unknown item: " + line;
        } else if (starts(line, "Someone has made off with one ")) {
            int item = item_at(line.substr(30));
            // An item not recognised is passed over here; the next status block would then show
            // the difference.
            if (item != 0) --items[item];
        } else if (std::find(std::begin(k_shotgun_quips), std::end(k_shotgun_quips), line) != std::end(k_shotgun_quips)) {
            --items[k_round];
        } else if (starts(line, "BANG!  You Fired Your MAGNUM!")) {
            --items[k_bullet];
        } else if (starts(line, "You Hurl a Smelly Poop at the ")) {
            --items[k_poop];
        } else if (starts(line, "Your Strength Has Increased")) {
            strength += 50;
        } else if (starts(line, "Oh No!  You slipped on a Smelly Dog Poop!")) {
            strength -= 5;
        } else if (starts(line, "You have been Weakened!")) {
            // The loss is the kind of the thug last shown, 1 to 5, and strength does not go below
            // 0.
            strength = std::max(0, strength - kind);
        } else if (size_t at = line.find("How Much Do You Want To Bribe The "); at != std::string::npos) {
            // The amount the caller typed follows the question on its line.
            size_t q = line.find(" with? ", at);
            // The 7 steps over " with? ". If nothing was typed, trimming has taken the last blank,
            // the text is not found and the amount is 0.
            bribe_amount = q == std::string::npos ? 0 : std::strtol(line.c_str() + q + 7, nullptr, 10);
        } else if (starts(line, "Your bribe was Accepted!")) {
            // The dollars go only when the bribe is accepted; a refused one leaves the remembered
            // amount unused.
            items[k_dollar] -= int32_t(bribe_amount);
        } else if (line.find("You Made It To Times Square Alive!") != std::string::npos) {
            g.won = true;
            // Only this first part is held at 0. Strength 50, 300 for kills, 4 poops, 2 rounds, 3
            // bullets, 20 dollars and one roach motel give 500 + 300 - 4 = 796, then 200 + 150 +
            // 60 + 1 + 50 more: 1257.
            int32_t score = std::max(0, strength * 10 + g.kill_points - items[k_poop]);
            score += items[k_round] * 100 + items[k_bullet] * 50 + items[k_dollar] * 3 + items[5] + items[6] + items[7] +
                     strength;
            g.score = uint32_t(score);
        } else if (line.find("!  You are Dead!") != std::string::npos) {
            g.died = true;
            // A dead caller keeps the points for his kills alone; strength and stock count for
            // nothing.
            g.score = uint32_t(g.kill_points);
        }
    }
    return games;
}

// The board as it should stand after one more score. It must come in falling order, because the
// place is found by walking down from the top.
std::vector<BoardEntry> with_score(std::vector<BoardEntry> board, const std::string& name, uint32_t points,
                                   const std::string& date) {
    // The name is compared exactly: "sysop" is entered, "SYSOP" is not.
    if (points == 0 || name == "SYSOP") return board;
    // The walk goes past equal points, so an older record stays above a new one: 900 put into
    // 3000, 2000, 900, 300 gets place 3, just before the 300.
    size_t place = 0;
    while (place < board.size() && board[place].points >= points) ++place;
    if (place >= 10) return board;
    board.insert(board.begin() + long(place), BoardEntry{date, name.substr(0, 32), points});
    if (board.size() > 10) board.resize(10);
    return board;
}

// ---- many doors at once ------------------------------------------------------

void run_jobs(const std::vector<std::unique_ptr<Job>>& jobs, int parallel) {
    // Jobs before next have been started. active holds plain pointers, as the jobs stay owned by
    // the caller's vector, which must not change during the run.
    size_t next = 0;
    std::vector<Job*> active;
    // Every job is looked at this often even when its door is quiet, for its
    // time-outs and its end; a door with something to read at once.
    constexpr auto k_sweep_every = std::chrono::milliseconds(40);
    auto last_sweep = Clock::now();
    while (next < jobs.size() || !active.empty()) {
        // Refills the free places in each round. parallel must be at least 1, or no job would
        // start and the outer loop would not end.
        while (int(active.size()) < parallel && next < jobs.size()) {
            Job* j = jobs[next++].get();
            j->start();
            active.push_back(j);
        }
        std::vector<pollfd> fds;
        // owner[k] is the place in active of the job that fds[k] belongs to. Both are built anew
        // in each round, because active changes at its end.
        std::vector<size_t> owner;
        for (size_t i = 0; i < active.size(); ++i)
            if (DoorProcess* d = active[i]->door())
                for (int fd : d->watched_fds()) {
                    fds.push_back({fd, POLLIN, 0});
                    owner.push_back(i);
                }
        // Waits at most 10 ms for any door to send something, so the loop neither spins nor sleeps
        // through a time-out.
        poll(fds.data(), nfds_t(fds.size()), 10);
        std::vector<bool> busy(active.size(), false);
        for (size_t k = 0; k < fds.size(); ++k)
            if (fds[k].revents != 0) busy[owner[k]] = true;
        bool sweep_all = Clock::now() - last_sweep >= k_sweep_every;
        if (sweep_all) last_sweep = Clock::now();
        std::vector<Job*> still;
        for (size_t i = 0; i < active.size(); ++i) {
            // A job without a door has no descriptor that could wake it, so it is looked at in
            // every round.
            if (busy[i] || sweep_all || active[i]->door() == nullptr) {
                // The door's output is read before the job looks at it, so the job decides on the
                // newest bytes.
                if (DoorProcess* d = active[i]->door()) d->pump_now();
                if (active[i]->poll()) continue;
            }
            still.push_back(active[i]);
        }
        active.swap(still);
    }
}

// Gathers all that is wrong after a run, not just the first thing. The door must have ended; a
// negative code stands for one killed at a time-out.
std::vector<std::string> end_problems(DoorProcess& door, int code, const std::vector<int>& allowed,
                                      const std::string& game_dir, bool check_modes) {
    std::vector<std::string> p;
    // A death by SIGIO reads as 157 too, but is no lost carrier.
    bool io_death = door.signalled() && code == k_exit_carrier_lost;
    // A door killed at a time-out has been reported by the caller already.
    if (code >= 0 && (io_death || std::find(allowed.begin(), allowed.end(), code) == allowed.end())) {
        std::string want;
        for (int a : allowed) want += (want.empty() ? "" : " or ") + std::to_string(a);
        const char* name = door.signalled() ? sigabbrev_np(code - 128) : nullptr;
        std::string how = door.signalled() ? "death by SIG" + std::string(name ? name : "?") : "exit " + describe_exit(code);
        p.push_back(how + ", the design gives " + want);
    }
    if (std::string s = leftover_problem(door); !s.empty()) p.push_back(s);
    if (check_modes) {
        // The caller may be on a socket, which has no terminal modes to compare.
        if (door.caller_fd() >= 0 && isatty(door.caller_fd()))
            if (std::string s = modes_problem("the caller's pty", door.caller_fd(), door.caller_modes_at_start()); !s.empty())
                p.push_back(s);
        if (door.console_fd() >= 0)
            if (std::string s = modes_problem("the console's pty", door.console_fd(), door.console_modes_at_start());
                !s.empty())
                p.push_back(s);
    }
    if (std::string s = sanitizer_problem(door.stderr_bytes()); !s.empty()) p.push_back(s);
    if (std::string s = board_problem(game_dir + "/ROAMNIK.DAT"); !s.empty()) p.push_back(s);
    return p;
}

const char* line_name(Line line) {
    switch (line) {
        case Line::socket: return "socket";
        case Line::socket_console: return "socket+console";
        case Line::stdio_pty: return "stdio pty";
        case Line::stdio_pty_console: return "stdio pty+console";
        case Line::local: return "local console";
    }
    return "?";
}

DoorProcess::Options options_for(Line line) {
    DoorProcess::Options o;
    // Another build of the door, to sweep it instead of this tree's.
    if (const char* door = std::getenv("ROAMNIK_SWEEP_DOOR"); door != nullptr && *door != '\0') o.program = door;
    // leftover_problem() looks for a group with the door's pid, so the door needs a group of its
    // own.
    o.own_process_group = true;
    // Read afterwards for sanitizer reports and for the reason of a refusal.
    o.capture_stderr = true;
    switch (line) {
        case Line::socket: break;
        case Line::socket_console: o.console = true; break;
        case Line::stdio_pty: o.caller_on_pty = true; break;
        case Line::stdio_pty_console:
            o.caller_on_pty = true;
            o.console = true;
            break;
        case Line::local:
            o.caller = false;
            o.console_on_stdio = true;
            break;
    }
    return o;
}

namespace {

// Looked for in the raw bytes as well as on the screen, so it counts even when the screen has
// moved on.
constexpr const char* k_first_prompt_text = "Do you need instructions?";

}  // namespace

void StartupJob::start() {
    dir_ = new_folder("s");
    // The case writes its files before the door starts and may still change its own line,
    // arguments and environment here; they are read only afterwards.
    case_.setup(dir_);
    DoorProcess::Options o = options_for(case_.line);
    o.args = case_.args;
    o.env.insert(o.env.end(), case_.env.begin(), case_.env.end());
    o.before_exec = case_.before_exec;
    door_ = std::make_unique<DoorProcess>(dir_, o);
    Style style;
    style.quit_at_once = true;
    player_ = std::make_unique<Player>(*door_, 1, style);
    // Both time-outs in poll() are counted from here.
    started_ = Clock::now();
}

// Works without a door or a player, whose parts then stay empty. While they exist it quotes the
// place on the screen and the last 160 bytes, so it has to be called before finish() lets them go.
void StartupJob::fail(const std::string& what) {
    std::string tail = door_ ? door_->caller_bytes() : "";
    if (tail.size() > 160) tail = tail.substr(tail.size() - 160);
    failures.push_back(case_.name + " [" + line_name(case_.line) + "]: " + what + "; " +
                       (player_ ? player_->where() : "") + "; the caller's last bytes \"" + printable(tail) + "\"");
}

bool StartupJob::poll() {
    if (!door_) return true;
    // Asked before the player's turn: a door that ends during this look is still treated as
    // running, and the next look does the closing work with its last bytes.
    bool alive = door_->running();
    player_->advance();
    // A prompt may come and go between two looks (a door out of time ends
    // at its first key poll): its text is enough.
    if (player_->any_prompt() || door_->caller_bytes().find(k_first_prompt_text) != std::string::npos ||
        door_->console_bytes().find(k_first_prompt_text) != std::string::npos)
        prompt_seen_ = true;
    // A case that is not to be played out ends by a lost line, once, as soon as a prompt has been
    // seen. A local call has no caller who could hang up.
    if (alive && prompt_seen_ && !hung_up_ && !case_.play && case_.line != Line::local) {
        hung_up_ = true;
        if (case_.line == Line::stdio_pty || case_.line == Line::stdio_pty_console)
            door_->signal(SIGHUP);  // the pty stays open, for its modes to be read
        else
            door_->hang_up_caller();
    }
    auto elapsed = Clock::now() - started_;
    if (alive) {
        auto limit = std::chrono::milliseconds(first_prompt_timeout_ms());
        if (!prompt_seen_ && elapsed > limit) {
            fail("neither a prompt nor an end within " + std::to_string(first_prompt_timeout_ms() / 1000) +
                 " s: a silent wait");
            // Comes after fail(), because finish() lets go of the door and the player whose output
            // the message quotes.
            finish(door_->wait_exit(0));
            return true;
        }
        if (prompt_seen_ && elapsed > limit + std::chrono::seconds(20)) {
            fail("no end 20 s after the first prompt, at " + std::string(prompt_name(player_->last_prompt())));
            finish(door_->wait_exit(0));
            return true;
        }
        return false;
    }
    // What was still in flight when the door ended.
    for (int i = 0; i < 3; ++i) door_->pump_now();
    // Once more for the bytes just read, so a prompt that arrived together with the end still
    // counts.
    player_->advance();
    if (player_->any_prompt()) prompt_seen_ = true;
    finish(door_->exit_code());
    return true;
}

// Judges the end of a run, with a negative code for a door killed at a time-out. That has been
// reported already, so the checks that would only repeat it ask for code >= 0.
void StartupJob::finish(int code) {
    if (code == k_exit_refused) {
        refused_ = true;
        if (case_.must_start) fail("refused usable files: \"" + printable(door_->stderr_bytes()) + "\"");
        // Checked even where a refusal is allowed: the door must still give its reason in one
        // line.
        if (std::string p = refusal_problem(door_->stderr_bytes(), case_.refusal_names); !p.empty()) fail(p);
    }
    if (case_.must_refuse && code != k_exit_refused && code >= 0) fail("started on files it cannot use");
    if (code == k_exit_normal && !prompt_seen_) {
        // A door out of time ends at its first key poll; the local screen
        // may never have been drawn by then.
        bool expired = door_->caller_bytes().find("Time Has Expired") != std::string::npos ||
                       door_->console_bytes().find("Time Has Expired") != std::string::npos;
        // Nothing sent to the caller and a console present: the game was on the console.
        bool local = door_->caller_bytes().empty() && door_->console_fd() >= 0;
        if (!expired && !local) fail("ended with 0 before any prompt");
    }
    bool expired = door_->caller_bytes().find("Time Has Expired") != std::string::npos;
    // Without a hang-up the door may play to its end or refuse its files. After one, only the lost
    // carrier is right, unless its time ran out first.
    std::vector<int> allowed = {k_exit_normal, k_exit_refused};
    // Out of time, the door may end before the hang-up reaches it.
    if (hung_up_) allowed = expired ? std::vector<int>{k_exit_carrier_lost, k_exit_normal} : std::vector<int>{k_exit_carrier_lost};
    // A door killed at the time-out had no chance to put its terminals back.
    for (const std::string& p : end_problems(*door_, code, allowed, dir_, code >= 0)) fail(p);
    // The case's own check runs while the door and the player still exist.
    if (case_.check && code >= 0)
        if (std::string p = case_.check(*door_, *player_); !p.empty()) fail(p);
    // The player goes first, as it was made on the door. Both are let go here and not with the
    // job, because the jobs stay in their list until the whole sweep is over.
    player_.reset();
    door_.reset();
}

void run_startup_cases(const std::string& sweep_name, std::vector<StartupCase> cases) {
    std::vector<std::unique_ptr<Job>> jobs;
    for (StartupCase& c : cases) jobs.push_back(std::make_unique<StartupJob>(std::move(c)));
    run_jobs(jobs, parallel_doors());
    int clean = 0, refused = 0;
    for (const auto& j : jobs) {
        if (j->failures.empty()) ++clean;
        // The cast holds because every job in this list was made as a StartupJob above.
        if (static_cast<StartupJob&>(*j).refused()) ++refused;
        for (const std::string& f : j->failures) ADD_FAILURE() << f;
    }
    std::cout << "[sweep] " << sweep_name << ": " << jobs.size() << " runs, " << clean << " as the design gives ("
              << refused << " refused with exit 1)\n";
}

int parallel_doors() { return 48; }

// Sanitizers slow a program down, so such a build gets nearly twice the time. Other limits are
// built on this one: the nodes test doubles it, and StartupJob adds 20 s.
int first_prompt_timeout_ms() { return SWEEP_SANITIZED ? 15000 : 8000; }

}  // namespace sweep

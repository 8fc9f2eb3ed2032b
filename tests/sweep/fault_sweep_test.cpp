// The door's files and disk going wrong under it: a read-only BBS or game
// folder, a disk that fills up (a file-size limit set before the door
// starts), a DOOR.SYS that vanishes while the door runs, and a scoreboard,
// configuration or DOOR.SYS that is a FIFO, a device or a folder. The door
// plays on, never dies of SIGXFSZ, never blocks or spins on such a file, says
// on standard error when a write failed, and leaves the board either as it
// was or with the new score, 450 valid bytes.
#include <gtest/gtest.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "sweep/sweep_support.h"

namespace {

using namespace sweep;
namespace fs = std::filesystem;

constexpr uid_t k_nobody = 65534;

// Read-only means something only to a door that is not root: as root the
// door runs as nobody, and what it may write is handed to nobody.
bool as_root() { return geteuid() == 0; }

std::function<void()> door_user() {
    if (!as_root()) return nullptr;
    return [] {
        setgroups(0, nullptr);
        if (setgid(k_nobody) != 0 || setuid(k_nobody) != 0) _exit(122);
    };
}

// What the door may write: the folder and what is in it.
void writable(const std::string& path) {
    if (!as_root()) return;
    if (chown(path.c_str(), k_nobody, k_nobody) != 0) throw std::runtime_error("chown " + path);
    if (fs::is_directory(path))
        for (const auto& e : fs::directory_iterator(path)) writable(e.path().string());
}

// What the door may only read.
void read_only(const std::string& path) {
    if (as_root()) {
        // Owned by root and not writable by others: closed to nobody.
        if (chown(path.c_str(), 0, 0) != 0) throw std::runtime_error("chown " + path);
        chmod(path.c_str(), fs::is_directory(path) ? 0755 : 0644);
        return;
    }
    chmod(path.c_str(), fs::is_directory(path) ? 0555 : 0444);
}

const std::vector<std::string> k_board_names = {"ROAMNIK.DAT", "board", "score"};

// A whole game played through a fault injected at one of its answers (or
// set up before the door starts).
struct GameCase {
    std::string name;
    Line line = Line::socket;
    // The game folder is the door's current folder; node the DOOR.SYS folder.
    std::function<void(const std::string& game, const std::string& node)> setup;
    std::function<void()> before_exec;
    std::vector<std::string> env;
    int fault_at_answer = -1;
    std::function<void(const std::string& game, const std::string& node)> fault;
    int quit_after = -1;  // the caller quits after this many answers (-1: plays the game out)
    Style style;
    // What the board must be afterwards: the one before, or that one with the
    // game's score; absent when it was absent and cannot be made.
    bool board_may_change = true;
    bool board_may_stay = false;  // the write may fail (then standard error says so)
    bool board_shown = false;     // the first board question shows the records the file held
    bool check_board = true;      // the board is a regular file to look at
};

class GameJob : public Job {
public:
    explicit GameJob(GameCase c) : case_(std::move(c)) {}

    void start() override {
        game_ = new_folder("f");
        node_ = game_ + "/node";
        fs::create_directories(node_);
        write_bytes(game_ + "/ROAMNIK.CNF", join_lines(config_lines(node_)));
        write_bytes(node_ + "/DOOR.SYS", join_lines(drop_lines(case_.line == Line::local ? "COM0:" : "COM1:")));
        case_.setup(game_, node_);
        // (Only a regular file is read here: a FIFO would block this process.)
        had_board_ = fs::is_regular_file(fs::symlink_status(game_ + "/ROAMNIK.DAT"));
        board_before_ = had_board_ ? e2e::read_file(game_ + "/ROAMNIK.DAT") : "";
        DoorProcess::Options o = options_for(case_.line);
        o.before_exec = case_.before_exec;
        o.env = case_.env;
        door_ = std::make_unique<DoorProcess>(game_, o);
        player_ = std::make_unique<Player>(*door_, 1, case_.style);
        started_ = Clock::now();
    }

    DoorProcess* door() override { return door_.get(); }

    bool poll() override {
        if (!door_) return true;
        if (!door_->running()) {
            for (int i = 0; i < 3; ++i) door_->pump_now();
            finish(door_->exit_code());
            return true;
        }
        if (player_->advance()) {
            if (!faulted_ && case_.fault && player_->answers() >= case_.fault_at_answer) {
                faulted_ = true;
                case_.fault(game_, node_);
            }
            if (case_.quit_after >= 0 && player_->answers() >= case_.quit_after) player_->quit_soon();
        }
        if (Clock::now() - started_ > std::chrono::milliseconds(first_prompt_timeout_ms() * 2)) {
            fail("no end in " + std::to_string(first_prompt_timeout_ms() * 2 / 1000) + " s: blocked or spinning, " +
                 player_->where());
            finish(door_->wait_exit(0));
            return true;
        }
        return false;
    }

private:
    void fail(const std::string& what) { failures.push_back(case_.name + " [" + line_name(case_.line) + "]: " + what); }

    void finish(int code) {
        for (const std::string& p : end_problems(*door_, code, {k_exit_normal}, game_, code >= 0))
            if (case_.check_board || p.find("board") == std::string::npos) fail(p);
        // (A door that died has been reported for it already.)
        if (code >= 0 && code <= 128 && !player_->done()) fail("the game was not played to its end, " + player_->where());
        std::vector<GameResult> games = games_seen(door_->caller_bytes());
        for (const GameResult& g : games)
            if (!g.problem.empty()) fail(g.problem);
        if (case_.board_shown && door_->caller_bytes().find("ALICE AARDVARK") == std::string::npos)
            fail("the board the file held was not shown");
        if (case_.check_board && code >= 0) check_board(games);
        player_.reset();
        door_.reset();
    }

    void check_board(const std::vector<GameResult>& games) {
        std::string path = game_ + "/ROAMNIK.DAT";
        std::string now = file_exists(path) ? e2e::read_file(path) : "";
        // A local game shows the caller's side nowhere but on the console,
        // which cannot be read back as text: its score is not known here.
        if (door_->caller_bytes().empty()) return;
        std::vector<BoardEntry> expected = had_board_ ? board_entries_of(board_before_) : std::vector<BoardEntry>{};
        for (const GameResult& g : games)
            if (g.won || g.died) expected = with_score(expected, "JOHN Q PUBLIC", g.score, board_date_today());
        std::string want = board_bytes(expected);
        bool scored = want != (had_board_ ? board_before_ : board_bytes({}));
        bool as_before = now == board_before_;
        // A new board is made with the score in it, or not at all; a board
        // with no score to take is made empty.
        bool as_wanted = now == want;
        if (!as_wanted && !as_before)
            fail("the board is neither as it was nor with the score: \"" + printable(now, 160) + "\"");
        if (as_wanted && scored && !case_.board_may_change) fail("the board changed, though it is read-only");
        if (as_before && scored) {
            if (!case_.board_may_stay)
                fail("the score was not written");
            else if (!mentions(door_->stderr_bytes(), k_board_names))
                fail("the score could not be written, and standard error does not say so: \"" +
                     printable(door_->stderr_bytes()) + "\"");
        }
    }

    GameCase case_;
    std::string game_, node_, board_before_;
    bool had_board_ = false;
    std::unique_ptr<DoorProcess> door_;
    std::unique_ptr<Player> player_;
    Clock::time_point started_{};
    bool faulted_ = false;
};

void run_game_cases(const std::string& sweep, std::vector<GameCase> cases) {
    std::vector<std::unique_ptr<Job>> jobs;
    for (GameCase& c : cases) jobs.push_back(std::make_unique<GameJob>(std::move(c)));
    run_jobs(jobs, parallel_doors());
    int clean = 0;
    for (const auto& j : jobs) {
        if (j->failures.empty()) ++clean;
        for (const std::string& f : j->failures) ADD_FAILURE() << f;
    }
    std::cout << "[sweep] " << sweep << ": " << jobs.size() << " runs, " << clean << " as the design gives\n";
}

Style whole_game() {
    Style s;
    s.look_at_boards = true;
    return s;
}

TEST(FaultSweep, ReadOnlyFolders) {
    std::vector<GameCase> cases;
    // (Remote calls only: a local game's score cannot be read back from its
    // screen.)
    for (Line line : {Line::socket, Line::stdio_pty}) {
        GameCase c;
        c.line = line;
        c.style = whole_game();
        c.before_exec = door_user();

        c.name = "read-only DOOR.SYS folder";
        c.setup = [](const std::string& game, const std::string& node) {
            writable(game);
            read_only(node + "/DOOR.SYS");
            read_only(node);
        };
        cases.push_back(c);

        c.name = "read-only game folder, no board";
        c.board_may_stay = true;
        c.setup = [](const std::string& game, const std::string&) { read_only(game); };
        cases.push_back(c);

        c.name = "read-only game folder and board";
        c.board_shown = true;
        c.board_may_change = false;
        c.setup = [](const std::string& game, const std::string&) {
            write_bytes(game + "/ROAMNIK.DAT", sample_board());
            read_only(game + "/ROAMNIK.DAT");
            read_only(game);
        };
        cases.push_back(c);

        // A board replaced whole (a new file renamed over it) may take the
        // score: the folder allows it.
        c.name = "read-only board in a writable folder";
        c.board_may_change = true;
        c.setup = [](const std::string& game, const std::string&) {
            write_bytes(game + "/ROAMNIK.DAT", sample_board());
            writable(game);
            read_only(game + "/ROAMNIK.DAT");
        };
        cases.push_back(c);

        c.name = "writable board in a read-only folder";
        c.board_may_change = true;
        c.board_may_stay = false;
        c.setup = [](const std::string& game, const std::string&) {
            write_bytes(game + "/ROAMNIK.DAT", sample_board());
            writable(game + "/ROAMNIK.DAT");
            read_only(game);
        };
        cases.push_back(c);
    }
    run_game_cases("read-only folders", std::move(cases));
}

// The limit is set in the door's process before it starts, as a full disk
// or a sysop's quota would set it.
std::function<void()> file_size_limit(rlim_t bytes) {
    return [bytes] {
        rlimit r{bytes, bytes};
        setrlimit(RLIMIT_FSIZE, &r);
    };
}

TEST(FaultSweep, FullDisk) {
    std::vector<GameCase> cases;
    int rotation = 0;
    const Line lines[] = {Line::socket, Line::stdio_pty};
    for (rlim_t limit : {0, 1, 100, 449, 450, 4096}) {
        for (bool board : {false, true}) {
            for (bool log : {false, true}) {
                if (log && limit > 0) continue;
                GameCase c;
                c.name = "file size limit " + std::to_string(limit) + (board ? ", a board" : ", no board") +
                         (log ? ", the call log on" : "");
                c.line = lines[rotation++ % 2];
                c.style = whole_game();
                c.before_exec = file_size_limit(limit);
                if (!log) c.env = {"ROAMNIK_LOG=none"};
                c.board_may_stay = limit < 450;
                c.setup = [board](const std::string& game, const std::string&) {
                    if (board) write_bytes(game + "/ROAMNIK.DAT", sample_board());
                };
                cases.push_back(c);
            }
        }
    }
    run_game_cases("full disk", std::move(cases));
}

TEST(FaultSweep, DropFileVanishesWhileTheDoorRuns) {
    std::vector<GameCase> cases;
    struct Vanish {
        const char* name;
        std::function<void(const std::string&, const std::string&)> fault;
    } ways[] = {
        {"DOOR.SYS removed", [](const std::string&, const std::string& node) { fs::remove(node + "/DOOR.SYS"); }},
        {"the DOOR.SYS folder removed", [](const std::string&, const std::string& node) { fs::remove_all(node); }},
        {"DOOR.SYS emptied", [](const std::string&, const std::string& node) { write_bytes(node + "/DOOR.SYS", ""); }},
        {"DOOR.SYS made a FIFO",
         [](const std::string&, const std::string& node) {
             fs::remove(node + "/DOOR.SYS");
             mkfifo((node + "/DOOR.SYS").c_str(), 0644);
         }},
        {"the configuration removed", [](const std::string& game, const std::string&) { fs::remove(game + "/ROAMNIK.CNF"); }},
    };
    int rotation = 0;
    const Line lines[] = {Line::socket, Line::stdio_pty, Line::local, Line::socket_console};
    for (const Vanish& v : ways) {
        for (int at : {1, 5}) {
            GameCase c;
            c.name = std::string(v.name) + " after answer " + std::to_string(at);
            c.line = lines[rotation++ % 4];
            c.style = whole_game();
            c.setup = [](const std::string&, const std::string&) {};
            c.fault_at_answer = at;
            c.fault = v.fault;
            c.quit_after = at + 4;
            cases.push_back(c);
        }
    }
    run_game_cases("vanishing files", std::move(cases));
}

TEST(FaultSweep, ScoreboardThatIsNoFile) {
    std::vector<GameCase> cases;
    struct Odd {
        const char* name;
        std::function<void(const std::string&)> make;
    } boards[] = {
        {"a FIFO", [](const std::string& p) { mkfifo(p.c_str(), 0666); }},
        {"/dev/zero", [](const std::string& p) { fs::create_symlink("/dev/zero", p); }},
        {"/dev/null", [](const std::string& p) { fs::create_symlink("/dev/null", p); }},
        {"/dev/urandom", [](const std::string& p) { fs::create_symlink("/dev/urandom", p); }},
        {"a folder", [](const std::string& p) { fs::create_directories(p); }},
        {"a dangling link", [](const std::string& p) { fs::create_symlink("no/such/file", p); }},
    };
    int rotation = 0;
    const Line lines[] = {Line::socket, Line::stdio_pty, Line::local};
    for (const Odd& b : boards) {
        {
            GameCase c;
            c.name = std::string("the scoreboard is ") + b.name;
            c.line = lines[rotation++ % 3];
            c.style = whole_game();
            c.check_board = false;
            auto make = b.make;
            c.setup = [make](const std::string& game, const std::string&) { make(game + "/ROAMNIK.DAT"); };
            cases.push_back(c);
        }
    }
    run_game_cases("scoreboard that is no file", std::move(cases));
}

TEST(FaultSweep, ConfigurationOrDropFileThatIsNoFile) {
    std::vector<StartupCase> cases;
    struct Odd {
        const char* name;
        std::function<void(const std::string&)> make;
    } kinds[] = {
        {"a FIFO", [](const std::string& p) { mkfifo(p.c_str(), 0666); }},
        {"/dev/zero", [](const std::string& p) { fs::create_symlink("/dev/zero", p); }},
        {"/dev/urandom", [](const std::string& p) { fs::create_symlink("/dev/urandom", p); }},
        {"a folder", [](const std::string& p) { fs::create_directories(p); }},
    };
    int rotation = 0;
    const Line lines[] = {Line::socket, Line::stdio_pty, Line::socket_console};
    for (const Odd& k : kinds) {
        for (bool config : {true, false}) {
            StartupCase c;
            c.name = std::string(config ? "ROAMNIK.CNF" : "DOOR.SYS") + " is " + k.name;
            c.line = lines[rotation++ % 3];
            c.must_start = false;
            c.must_refuse = true;
            c.refusal_names = {config ? "ROAMNIK.CNF" : "DOOR.SYS"};
            auto make = k.make;
            c.setup = [make, config](const std::string& dir) {
                if (config)
                    make(dir + "/ROAMNIK.CNF");
                else
                    write_bytes(dir + "/ROAMNIK.CNF", join_lines(config_lines(dir)));
                if (config)
                    write_bytes(dir + "/DOOR.SYS", join_lines(drop_lines()));
                else
                    make(dir + "/DOOR.SYS");
            };
            cases.push_back(c);
        }
    }
    // /dev/null is an empty file: the configuration is refused at its first
    // line, DOOR.SYS of nothing is read as no values.
    StartupCase c;
    c.name = "ROAMNIK.CNF is /dev/null";
    c.must_start = false;
    c.must_refuse = true;
    c.refusal_names = {"ROAMNIK.CNF", "line", "configuration"};
    c.setup = [](const std::string& dir) {
        fs::create_symlink("/dev/null", dir + "/ROAMNIK.CNF");
        write_bytes(dir + "/DOOR.SYS", join_lines(drop_lines()));
    };
    cases.push_back(c);
    c.name = "DOOR.SYS is /dev/null";
    c.must_refuse = false;
    c.setup = [](const std::string& dir) {
        write_bytes(dir + "/ROAMNIK.CNF", join_lines(config_lines(dir)));
        fs::create_symlink("/dev/null", dir + "/DOOR.SYS");
    };
    cases.push_back(c);
    run_startup_cases("configuration or DOOR.SYS that is no file", std::move(cases));
}

}  // namespace

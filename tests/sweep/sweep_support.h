// What the whole-door sweeps share: scratch folders, seeds, the checks made
// after every run (exit code, nothing left running, the terminals' modes,
// the scoreboard file), a caller that plays a scripted game by reading the
// screen, and a loop that drives many doors at once from one thread.
#pragma once

#include <termios.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "e2e/door_process.h"
#include "host/screen_model.h"

namespace sweep {

using e2e::DoorProcess;
using Clock = std::chrono::steady_clock;

constexpr int k_exit_normal = 0;
constexpr int k_exit_refused = 1;
constexpr int k_exit_carrier_lost = 157;

// ---- scratch folders ---------------------------------------------------------

// One folder of this test process under $TMPDIR (or /tmp), made with mkdtemp
// at first use, open to every user (a run may drop to another one), removed
// when the process ends.
const std::string& scratch_root();
// A new empty folder under the root: stem and a number, short.
std::string new_folder(const std::string& stem);
void write_bytes(const std::string& path, const std::string& bytes);
bool file_exists(const std::string& path);

// ---- seeds -------------------------------------------------------------------

// ROAMNIK_SWEEP_SEED when set, else a fresh random seed: the same seed plays
// the same scripts and injects at the same points.
uint64_t sweep_seed();
// "seed S, run N", to put in every failure so it can be played again.
std::string seed_note(uint64_t seed, int run);
// The seed of run N of a sweep.
uint64_t run_seed(uint64_t seed, int run);

// ---- the BBS's files ---------------------------------------------------------

// The lines of a text, split at CR LF, without their ends.
std::vector<std::string> split_lines(const std::string& text);
// Lines joined, each followed by end.
std::string join_lines(const std::vector<std::string>& lines, const std::string& end = "\r\n");
// The sample DOOR.SYS of the end-to-end tests, as its 52 lines.
std::vector<std::string> drop_lines(const std::string& com_port = "COM1:", const std::string& name = "JOHN Q PUBLIC",
                                    const std::string& graphics = "GR", int minutes = 60, int page_length = 24);
// The eight configuration lines for a DOOR.SYS folder.
std::vector<std::string> config_lines(const std::string& bbs_dir, const std::string& interface = "Standard",
                                      const std::string& irq = "4", const std::string& base = "3F8",
                                      const std::string& segment = "0", const std::string& io_port = "0",
                                      const std::string& channel = "0");
// Bytes shown in a failure: controls as \xNN, long texts cut.
std::string printable(const std::string& bytes, size_t max = 200);

// ---- the scoreboard file -----------------------------------------------------

struct BoardEntry {
    std::string date;
    std::string name;
    uint32_t points = 0;
};

// Empty when the file at path is absent (or no regular file: a FIFO or a
// device a run put there), or is 450 bytes of ten records in order (points never rising, empty records of zeros only after the used
// ones, dates MM/DD/YY, names terminated or the field's 32 wide); otherwise
// what is wrong with it.
std::string board_problem(const std::string& path);
// The used records of a valid board, best first.
std::vector<BoardEntry> board_entries(const std::string& path);
std::vector<BoardEntry> board_entries_of(const std::string& board);
// A board file of these records (best first), the rest empty.
std::string board_bytes(const std::vector<BoardEntry>& entries);
// Today's date as the board writes it.
std::string board_date_today();

// ---- checks after a run ------------------------------------------------------

// Empty when the door's pid and its process group are gone.
std::string leftover_problem(const DoorProcess& door);
// Empty when the terminal fd has the modes it had before.
std::string modes_problem(const char* which, int fd, const termios& before);
// Empty when bytes hold no sanitizer report.
std::string sanitizer_problem(const std::string& stderr_bytes);
// Empty when the door said why it ended with 1: one non-empty line on
// standard error, naming one of names (case-insensitive) when any are given.
std::string refusal_problem(const std::string& stderr_bytes, const std::vector<std::string>& names = {});
// Whether text names one of names, in any case.
bool mentions(const std::string& text, const std::vector<std::string>& names);
// How a code from wait_exit reads in a failure.
std::string describe_exit(int code);

// ---- a caller that plays from the screen -------------------------------------

enum class Prompt {
    none,
    instructions,   // "Do you need instructions? [Enter] = No : "
    board_question, // "Do you wish to see the scoreboard? "
    command,        // "[N mins] What Do You Want To Do : "
    play_again,     // "Do you want to play again [Enter] = No : "
    press_key,      // "Press [Any Key] To Continue "
    bribe_amount,   // "How Much Do You Want To Bribe The ... with? "
};
const char* prompt_name(Prompt p);

// What one side's bytes show, as a terminal would: the text left of the
// cursor, fed as the bytes arrive.
class ScreenFollower {
public:
    explicit ScreenFollower(int rows = 25) : model_(rows, 80) {}
    void catch_up(const std::string& bytes);
    std::string cursor_line() const;
    bool shows(const std::string& text) const;
    const test::ScreenModel& model() const { return model_; }

private:
    test::ScreenModel model_;
    size_t fed_ = 0;
};

// The prompt that ends this text before the cursor, if any.
Prompt prompt_at(const std::string& cursor_line);
// The prompt waiting on this screen: at the cursor, or above a five-minute
// warning printed after it.
Prompt prompt_on(const test::ScreenModel& screen);

// How the caller plays. Unless varied, the commands are the shotgun while it
// has rounds, else a kick.
struct Style {
    int games = 1;               // Yes to play again until this many games were played
    bool varied = false;         // every command, the instructions and boards now and then
    bool quit_at_once = false;   // an invalid command, then Quit, at the first command prompt
    int max_commands = 120;      // Quit after this many commands in one game
    bool random_quits = true;    // (varied) Quit now and then
    std::string opening;         // (varied off) the first commands of each game, one letter each
    std::string bribe = "150";   // the amount offered
    bool look_at_boards = false; // Yes to both scoreboard questions
};

// Plays the door's prompts on the side that shows them: the caller's line,
// or the sysop's console when the call is local (nothing ever reaches the
// caller). A prompt is answered once, when it is at the cursor and bytes
// have come since the last answer.
class Player {
public:
    Player(DoorProcess& door, uint64_t seed, Style style);
    // Answers the prompt shown now, when it is a new one; true when it sent.
    bool advance();
    // The prompt waiting now, new since the last answer, without answering it.
    Prompt pending();
    // From now on: Quit at the next command prompt, No to everything after.
    void quit_soon() { quitting_ = true; }
    int answers() const { return answers_; }
    int commands() const { return commands_; }
    int games_finished() const { return games_finished_; }
    // The last board question is answered (its key prompt may follow).
    bool done() const { return done_; }
    Prompt last_prompt() const { return last_; }
    bool any_prompt() const { return answers_ > 0 || last_ != Prompt::none; }
    bool local() const { return side_ == Side::console; }
    // The screen of the side being played.
    const ScreenFollower& screen() const;
    // The text before the cursor on the side being played.
    std::string where() const;

private:
    enum class Side { unknown, caller, console };
    void send(const std::string& keys);
    std::string command();
    std::string pick_command();
    bool find_side();

    DoorProcess& door_;
    std::mt19937_64 rng_;
    Style style_;
    Side side_ = Side::unknown;
    ScreenFollower caller_screen_{25};
    ScreenFollower console_screen_{25};
    size_t caller_mark_ = 0;
    size_t console_mark_ = 0;
    Clock::time_point console_prompt_since_{};
    bool console_prompt_pending_ = false;
    Prompt last_ = Prompt::none;
    int answers_ = 0;
    int commands_ = 0;
    int commands_this_game_ = 0;
    int games_finished_ = 0;
    bool quitting_ = false;
    bool leaving_ = false;  // No to another game: the last board question is next
    bool done_ = false;
    std::string last_command_;
};

// A folder laid out for one node: ROAMNIK.CNF naming it, DOOR.SYS of these
// lines; the scoreboard, when given, as ROAMNIK.DAT.
void write_node(const std::string& dir, const std::vector<std::string>& drop, const std::string& board = "");
// A board of four records, for scores to go between.
std::string sample_board();

// ---- what a game scored, from what the caller was shown ----------------------

// One finished game as the caller saw it. The score is worked out as the
// game does: a death scores the kill points; a win scores strength x 10 plus
// kill points less the poops left (not below 0), plus 100 a shotgun round,
// 50 a bullet, 3 a dollar, a point an item, plus the strength. Every status
// block is checked against what the texts since the last one added up to.
struct GameResult {
    bool won = false;
    bool died = false;
    int32_t kill_points = 0;
    uint32_t score = 0;       // what enters the board (0: nothing)
    std::string problem;      // a status block that disagreed, or an end not seen
};
// Each game in the caller's bytes that reached the play-again question.
std::vector<GameResult> games_seen(const std::string& caller_bytes);
// The board file after a score for name went in, as the door writes it.
std::vector<BoardEntry> with_score(std::vector<BoardEntry> board, const std::string& name, uint32_t points,
                                   const std::string& date);

// ---- many doors at once ------------------------------------------------------

// One door run: started by run_jobs, looked at whenever any door has shown
// something (and every few milliseconds), until it says it is over.
class Job {
public:
    virtual ~Job() = default;
    virtual void start() = 0;
    // True when the run is over and its checks are made.
    virtual bool poll() = 0;
    virtual DoorProcess* door() = 0;
    // Each problem found, ready to print (the run's name and seed in it).
    std::vector<std::string> failures;
};

// Runs every job, at most parallel at once, until each is over.
void run_jobs(const std::vector<std::unique_ptr<Job>>& jobs, int parallel);

// The standard end of a run: what is wrong with how the door ended, given
// the codes the design allows here. Looks at the exit, what is left running,
// the ptys' modes (when check_modes and the pty is still open), the sanitizer
// and the board in game_dir.
std::vector<std::string> end_problems(DoorProcess& door, int code, const std::vector<int>& allowed,
                                      const std::string& game_dir, bool check_modes);

// How the caller reaches the door in a run.
enum class Line {
    socket,             // a socketpair on fd 3, no console (a headless node)
    socket_console,     // the same, with the sysop's console on a pty
    stdio_pty,          // a pty on fd 0/1 as the controlling terminal
    stdio_pty_console,  // the same, with the sysop's console on another pty
    local,              // no caller: the console on a pty on fd 0/1 (COM0:)
};
const char* line_name(Line line);
DoorProcess::Options options_for(Line line);

// A door started on files the case writes, which must either refuse them
// (exit 1, one line on standard error) or show its first prompt in time.
// Then, when the case plays, the caller says an invalid command, quits and
// declines the rest, and the door must end with 0; otherwise the call ends
// there (the caller hangs up, or a pty's door gets the SIGHUP a BBS sends)
// and the door must end with 157. The usual end checks follow.
struct StartupCase {
    std::string name;
    std::function<void(const std::string& dir)> setup;  // the run's folder: the door's current folder
    Line line = Line::socket;
    bool must_start = true;                     // the files are usable: refusing them is a fault
    bool must_refuse = false;                   // the files are unusable: starting on them is a fault
    bool play = true;                           // (a local call always plays: it has no caller to hang up)
    std::vector<std::string> refusal_names;     // what the reason for an exit 1 must name, any of
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::function<void()> before_exec;
    // A further check of the finished run; empty when it holds.
    std::function<std::string(const DoorProcess&, const Player&)> check;
};

class StartupJob : public Job {
public:
    explicit StartupJob(StartupCase c) : case_(std::move(c)) {}
    void start() override;
    bool poll() override;
    DoorProcess* door() override { return door_.get(); }
    bool refused() const { return refused_; }

private:
    void fail(const std::string& what);
    void finish(int code);
    StartupCase case_;
    std::string dir_;
    std::unique_ptr<DoorProcess> door_;
    std::unique_ptr<Player> player_;
    Clock::time_point started_{};
    bool prompt_seen_ = false;
    bool refused_ = false;
    bool hung_up_ = false;
};

// Runs the cases, adds a test failure for each problem, and prints a line of
// figures: runs, and how many ended as the design gives.
void run_startup_cases(const std::string& sweep_name, std::vector<StartupCase> cases);

// How many doors to run at once: more in the plain build, whose doors are
// cheap to start.
int parallel_doors();
// How long a door may take to show its first prompt or end, in ms: a guard
// against a door that waits in silence, generous for the sanitizers.
int first_prompt_timeout_ms();

}  // namespace sweep

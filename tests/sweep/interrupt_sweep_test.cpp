// A scripted game interrupted at seeded points: the caller hangs up, or the
// door is sent a signal, after a chosen answer (at once, when the door's
// reply has begun, or a few milliseconds later), on every line kind, at the
// local console, and in the middle of a chat. A hang-up, SIGHUP, SIGTERM and SIGXCPU
// end the door as a lost carrier (157); SIGKILL leaves a board that is still
// 450 valid bytes; any other signal is ignored or ends the door with its
// terminals put back. Nothing is ever left running.
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "sweep/sweep_support.h"

namespace {

using namespace sweep;

constexpr const char* k_f10 = "\x1b[21~";  // the sysop's chat key
constexpr const char* k_chat_greeting = "Hi, This Is ";

enum class Fault {
    hang_up,
    signal,
    console_gone,  // the sysop's terminal (a window of its own, not the door's controlling one) closes
};

std::string sig_name(int sig) {
    if (sig >= SIGRTMIN && sig <= SIGRTMAX) return "SIGRTMIN+" + std::to_string(sig - SIGRTMIN);
    const char* abbrev = sigabbrev_np(sig);
    return std::string("SIG") + (abbrev != nullptr ? abbrev : std::to_string(sig).c_str());
}

enum class When {
    at_once,         // right after the answer went
    reply_begun,     // when the door's first bytes after it have come
    later,           // a few milliseconds after it
};

struct FaultRun {
    std::string sweep;
    int run = 0;
    uint64_t seed = 0;
    Line line = Line::socket;
    Fault fault = Fault::hang_up;
    int sig = 0;
    int at_answer = 0;
    bool at_farewell = false;  // the caller quits at once, and the fault meets the farewell
    When when = When::at_once;
    int delay_ms = 0;
    bool chat = false;   // the sysop opens a chat at the command prompt first
    int chat_keys = 0;   // what the caller types in it before the fault
};

std::string describe(const FaultRun& r) {
    std::string what = r.fault == Fault::hang_up ? "hang-up" : r.fault == Fault::console_gone ? "console closed" : sig_name(r.sig);
    const char* when[] = {"at once", "once the reply began", "a moment later"};
    std::string s = r.sweep + ": " + what + " [" + line_name(r.line) + "]";
    if (r.at_farewell)
        s += " in the farewell";
    else if (r.chat)
        s += " in chat after " + std::to_string(r.chat_keys) + " keys";
    else
        s += " after answer " + std::to_string(r.at_answer) + " " + when[int(r.when)];
    if (r.when == When::later && !r.chat) s += " (" + std::to_string(r.delay_ms) + " ms)";
    return s + ", " + seed_note(r.seed, r.run);
}

bool ends_the_door(const FaultRun& r) {
    return r.fault == Fault::hang_up ||
           (r.fault == Fault::signal && (r.sig == SIGHUP || r.sig == SIGTERM || r.sig == SIGXCPU || r.sig == SIGKILL));
}

class FaultJob : public Job {
public:
    explicit FaultJob(FaultRun r) : run_(std::move(r)), rng_(run_seed(run_.seed, run_.run)) {}

    void start() override {
        dir_ = new_folder("g");
        std::string port = run_.line == Line::local ? "COM0:" : "COM1:";
        // Most callers without ANSI, whose screens cost the door less.
        write_node(dir_, drop_lines(port, "JOHN Q PUBLIC", run_.run % 4 == 0 ? "GR" : "NG"), sample_board());
        DoorProcess::Options o = options_for(run_.line);
        if (run_.fault == Fault::console_gone) o.console_is_controlling = false;
        door_ = std::make_unique<DoorProcess>(dir_, o);
        Style style;
        style.varied = true;
        style.games = 2;
        style.max_commands = 40;
        player_ = std::make_unique<Player>(*door_, rng_(), style);
        if (run_.at_farewell) player_->quit_soon();
        started_ = Clock::now();
    }

    DoorProcess* door() override { return door_.get(); }
    bool injected() const { return injected_; }
    bool in_farewell() const { return in_farewell_; }
    bool was_running() const { return was_running_; }
    int answers_at_fault() const { return answers_at_fault_; }

    bool poll() override {
        if (!door_) return true;
        bool alive = door_->running();
        if (!alive) {
            for (int i = 0; i < 3; ++i) door_->pump_now();
            finish(door_->exit_code());
            return true;
        }
        auto now = Clock::now();
        int guard_ms = first_prompt_timeout_ms();
        if (!injected_) {
            if (now - started_ > std::chrono::milliseconds(guard_ms * 3)) {
                fail("the script stalled before the fault, " + player_->where());
                finish(door_->wait_exit(0));
                return true;
            }
            step_before_fault(now);
            return false;
        }
        if (ends_the_door(run_)) {
            if (now - injected_at_ > std::chrono::milliseconds(guard_ms)) {
                fail("still running " + std::to_string(guard_ms / 1000) + " s after the fault, " + player_->where());
                finish(door_->wait_exit(0));
                return true;
            }
            return false;
        }
        // An ignored signal: the game goes on, and ends as the caller quits.
        player_->advance();
        if (now - injected_at_ > std::chrono::milliseconds(guard_ms * 2)) {
            fail("no end after the signal and a Quit, " + player_->where());
            finish(door_->wait_exit(0));
            return true;
        }
        return false;
    }

private:
    void step_before_fault(Clock::time_point now) {
        if (run_.chat) {
            step_chat(now);
            return;
        }
        if (armed_) {
            const std::string& bytes = player_->local() ? door_->console_bytes() : door_->caller_bytes();
            bool go = run_.when == When::at_once || (run_.when == When::reply_begun && bytes.size() > mark_) ||
                      (run_.when == When::later && now - armed_at_ >= std::chrono::milliseconds(run_.delay_ms));
            if (go) inject(false);
            return;
        }
        if (player_->done()) {
            // The script ended first: the fault meets the farewell.
            inject(true);
            return;
        }
        if (player_->advance() && !run_.at_farewell && player_->answers() >= run_.at_answer) {
            armed_ = true;
            armed_at_ = now;
            mark_ = (player_->local() ? door_->console_bytes() : door_->caller_bytes()).size();
            if (run_.when == When::at_once) inject(false);
        }
    }

    void step_chat(Clock::time_point now) {
        if (!chatting_) {
            if (player_->done()) {
                inject(true);
                return;
            }
            if (player_->answers() >= run_.at_answer && player_->pending() == Prompt::command) {
                chat_mark_ = door_->caller_bytes().size();
                door_->send_console(k_f10);
                chatting_ = true;
                return;
            }
            player_->advance();
            return;
        }
        if (door_->caller_bytes().find(k_chat_greeting, chat_mark_) == std::string::npos) {
            if (now - started_ > std::chrono::milliseconds(first_prompt_timeout_ms() * 2)) {
                fail("no chat greeting after F10");
                finish(door_->wait_exit(0));
            }
            return;
        }
        if (typed_ < run_.chat_keys) {
            // A word or a line end now and then, from the caller or the sysop.
            static const char keys[] = "abcdefghij klmnopqrstuvwxyz\r";
            char k = keys[rng_() % (sizeof keys - 1)];
            if (rng_() % 3 == 0)
                door_->send_console(std::string(1, k));
            else
                door_->send_caller(std::string(1, k));
            ++typed_;
            return;
        }
        inject(false);
    }

    void inject(bool farewell) {
        in_farewell_ = farewell;
        was_running_ = door_->running();
        injected_ = true;
        injected_at_ = Clock::now();
        answers_at_fault_ = player_->answers();
        if (run_.fault == Fault::hang_up)
            door_->hang_up_caller();
        else if (run_.fault == Fault::console_gone)
            door_->close_console();
        else
            door_->signal(run_.sig);
        if (!ends_the_door(run_)) {
            // The sysop ends the chat, if there is still a console to do it.
            if (chatting_ && run_.fault != Fault::console_gone) door_->send_console("\x1b");
            player_->quit_soon();
        }
    }

    void fail(const std::string& what) { failures.push_back(describe(run_) + ": " + what); }

    void finish(int code) {
        std::vector<int> allowed;
        if (run_.fault == Fault::console_gone)
            // The game goes on for the caller, who then quits.
            allowed = {k_exit_normal};
        else if (run_.fault == Fault::hang_up || run_.sig == SIGHUP || run_.sig == SIGTERM || run_.sig == SIGXCPU)
            allowed = {k_exit_carrier_lost};
        else if (run_.sig == SIGKILL)
            allowed = {128 + SIGKILL};
        else
            // Ignored (the caller then quits), or an end with the terminals
            // put back, which the modes check below sees.
            allowed = {k_exit_normal, k_exit_refused, k_exit_carrier_lost, 128 + run_.sig};
        // A fault that meets the farewell may come after the door's last act.
        if (in_farewell_ || !was_running_) allowed.push_back(k_exit_normal);
        // The script may end (and a local door with it) before the point
        // drawn for the fault: then the door just ends as after a game.
        if (!injected_) allowed = {k_exit_normal};
        bool modes = code >= 0 && run_.sig != SIGKILL;
        for (const std::string& p : end_problems(*door_, code, allowed, dir_, modes)) fail(p);
        player_.reset();
        door_.reset();
    }

    FaultRun run_;
    std::mt19937_64 rng_;
    std::string dir_;
    std::unique_ptr<DoorProcess> door_;
    std::unique_ptr<Player> player_;
    Clock::time_point started_{}, armed_at_{}, injected_at_{};
    bool armed_ = false, injected_ = false, in_farewell_ = false, was_running_ = false;
    bool chatting_ = false;
    size_t mark_ = 0, chat_mark_ = 0;
    int typed_ = 0;
    int answers_at_fault_ = -1;
};

// A run at a seeded point of the script.
FaultRun seeded_run(const std::string& sweep, int run, Line line, Fault fault, int sig, int max_answer) {
    FaultRun r;
    r.sweep = sweep;
    r.run = run;
    r.seed = sweep_seed();
    r.line = line;
    r.fault = fault;
    r.sig = sig;
    std::mt19937_64 rng(run_seed(r.seed, run) ^ 0x5157ull);
    r.at_answer = int(rng() % uint64_t(max_answer + 1));
    r.when = When(rng() % 3);
    r.delay_ms = int(rng() % 30);
    return r;
}

void run_faults(const std::string& sweep, std::vector<FaultRun> runs) {
    std::vector<std::unique_ptr<Job>> jobs;
    for (FaultRun& r : runs) jobs.push_back(std::make_unique<FaultJob>(std::move(r)));
    run_jobs(jobs, parallel_doors());
    int injected = 0, farewell = 0, clean = 0;
    std::vector<int> points;
    for (const auto& j : jobs) {
        const FaultJob& f = static_cast<const FaultJob&>(*j);
        if (f.injected() && f.was_running()) ++injected;
        if (f.injected()) points.push_back(f.answers_at_fault());
        if (f.in_farewell()) ++farewell;
        if (j->failures.empty()) ++clean;
        for (const std::string& s : j->failures) ADD_FAILURE() << s;
    }
    std::sort(points.begin(), points.end());
    std::cout << "[sweep] " << sweep << ": " << jobs.size() << " runs, " << injected << " faults met a running door ("
              << farewell << " in the farewell";
    if (!points.empty())
        std::cout << "; after " << points.front() << " to " << points.back() << " answers, median "
                  << points[points.size() / 2];
    std::cout << "), " << clean << " ended as the design gives; seed " << sweep_seed() << "\n";
}

TEST(InterruptSweep, CallerHangsUpAtSeededPoints) {
    const Line lines[] = {Line::socket, Line::socket_console, Line::stdio_pty, Line::stdio_pty_console};
    std::vector<FaultRun> runs;
    for (int i = 0; i < 52; ++i) {
        FaultRun r = seeded_run("hang-up", i, lines[i % 4], Fault::hang_up, 0, 24);
        if (r.line == Line::socket_console && (i / 4) % 2 == 0) {
            r.chat = true;
            r.chat_keys = int(run_seed(r.seed, i) % 12);
        }
        r.at_farewell = !r.chat && i % 13 == 12;
        runs.push_back(r);
    }
    run_faults("caller hangs up", std::move(runs));
}

void signal_sweep(int sig, int points) {
    const Line lines[] = {Line::socket, Line::stdio_pty, Line::local, Line::socket_console, Line::stdio_pty_console};
    std::vector<FaultRun> runs;
    for (int i = 0; i < points; ++i) {
        FaultRun r = seeded_run(sig_name(sig), i, lines[i % 5], Fault::signal, sig, 24);
        // Every other run with a console goes into a chat first.
        if (r.line == Line::socket_console && (i / 5) % 2 == 0) {
            r.chat = true;
            r.chat_keys = int(run_seed(r.seed, i) % 12);
        }
        r.at_farewell = !r.chat && i % 13 == 12;
        runs.push_back(r);
    }
    run_faults(sig_name(sig) + " at seeded points", std::move(runs));
}

TEST(InterruptSweep, HangUpSignalAtSeededPoints) { signal_sweep(SIGHUP, 52); }
TEST(InterruptSweep, TerminateSignalAtSeededPoints) { signal_sweep(SIGTERM, 52); }
TEST(InterruptSweep, KillAtSeededPoints) { signal_sweep(SIGKILL, 52); }

// The sysop's own terminal window closing, in a chat and outside one: the
// caller plays on.
TEST(InterruptSweep, ConsoleClosesAtSeededPoints) {
    std::vector<FaultRun> runs;
    for (int i = 0; i < 16; ++i) {
        FaultRun r = seeded_run("console closed", i, i % 4 == 3 ? Line::stdio_pty_console : Line::socket_console,
                                Fault::console_gone, 0, 20);
        if (i % 2 == 0) {
            r.chat = true;
            r.chat_keys = int(run_seed(r.seed, i) % 10);
        }
        runs.push_back(r);
    }
    run_faults("console closed", std::move(runs));
}

// Signals whose default is to end a process: each must be ignored, or end
// the door with its terminals put back.
TEST(InterruptSweep, OtherSignalsAreIgnoredOrEndWithTheTerminalsRestored) {
    std::vector<FaultRun> runs;
    int run = 0;
    auto add = [&](int sig, const std::vector<Line>& lines, int points) {
        for (Line line : lines) {
            for (int i = 0; i < points; ++i) {
                FaultRun r = seeded_run("other signals", run++, line, Fault::signal, sig, 20);
                if (line == Line::socket_console && run % 2 == 0) {
                    r.chat = true;
                    r.chat_keys = int(run_seed(r.seed, run) % 8);
                }
                runs.push_back(r);
            }
        }
    };
    const std::vector<Line> all = {Line::stdio_pty, Line::local, Line::socket_console, Line::stdio_pty_console,
                                   Line::socket};
    for (int sig : {SIGUSR1, SIGUSR2, SIGALRM, SIGXFSZ, SIGVTALRM, SIGPROF}) add(sig, all, 2);
    std::vector<int> more = {SIGINT, SIGQUIT, SIGPIPE, SIGTRAP, SIGSYS, SIGABRT, SIGSTKFLT, SIGPWR, SIGXCPU, SIGRTMIN,
                             SIGRTMAX};
    // The sanitizers report a fault signal as a fault of their own.
    if (!SWEEP_SANITIZED) more.insert(more.end(), {SIGSEGV, SIGBUS, SIGFPE, SIGILL});
    for (int sig : more) add(sig, {Line::stdio_pty, Line::local}, 1);
    // And a few whose default is to do nothing, which must stay so.
    for (int sig : {SIGWINCH, SIGCHLD, SIGCONT, SIGURG}) add(sig, {Line::stdio_pty, Line::socket_console}, 1);
    run_faults("other signals", std::move(runs));
}

}  // namespace

// Fakes for the machine's host interfaces: a clock the test sets, a line of
// byte queues with carrier and CTS switches, a console of cells and keys, and
// a system whose terminate() throws, so a test sees the door's exit code.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "pc/host_link.h"

namespace fake {

struct ExitCalled {
    int code;
};

class Clock : public pc::Clock {
public:
    // 2026-12-22 12:00:00 UTC unless set; local time is UTC.
    int64_t now = 1'797'940'800LL * 1'000'000;
    // Called once for each wait, before time jumps to the deadline; a test
    // may feed input here (and the wait ends at once when it does).
    std::function<bool()> on_wait;
    int waits = 0;

    // How far the system clock has been set away from the time that passed
    // (now): the calendar shows it, the running clock does not.
    int64_t calendar_step = 0;

    int64_t now_us() override { return now + calendar_step; }
    int64_t running_us() override { return now; }
    std::tm local_time(int64_t s) override {
        std::time_t t = static_cast<std::time_t>(s);
        std::tm tm{};
        gmtime_r(&t, &tm);
        return tm;
    }
    // The wait lasts the span it was given, as the real one does, even when
    // on_wait sets the calendar.
    bool wait_until(int64_t deadline_us, std::span<const int>) override {
        ++waits;
        int64_t span = deadline_us - now_us();
        if (on_wait && on_wait()) return true;
        if (span > 0) now += span;
        return false;
    }
    void advance_seconds(int64_t s) { now += s * 1'000'000; }
    // The system clock set forward (or back, negative) by s seconds.
    void step_calendar_seconds(int64_t s) { calendar_step += s * 1'000'000; }
};

class Line : public pc::Line {
public:
    std::deque<uint8_t> incoming;
    std::string sent;      // what the door flushed to the caller
    std::string pending;   // written, not yet flushed
    bool dcd = true;
    bool cts = true;
    int flushes = 0;
    uint32_t rate = 0;
    bool dtr = false, rts = false;

    void type(const std::string& s) { incoming.insert(incoming.end(), s.begin(), s.end()); }
    size_t read(uint8_t* buffer, size_t max) override {
        size_t n = 0;
        while (n < max && !incoming.empty()) {
            buffer[n++] = incoming.front();
            incoming.pop_front();
        }
        return n;
    }
    void write(const uint8_t* bytes, size_t count) override {
        pending.append(reinterpret_cast<const char*>(bytes), count);
    }
    void flush() override {
        if (!pending.empty()) ++flushes;
        sent += pending;
        pending.clear();
    }
    std::string all() const { return sent + pending; }
    bool carrier() override { return dcd; }
    bool clear_to_send() override { return cts; }
    void set_rate(uint32_t bps) override { rate = bps; }
    void set_modem_control(bool d, bool r) override { dtr = d, rts = r; }
};

class Console : public pc::Console {
public:
    std::vector<uint8_t> cells = std::vector<uint8_t>(4000, 0);
    int row = 0, col = 0;
    bool visible = false;
    int presents = 0;
    int beeps = 0;
    std::deque<uint16_t> keys;

    void present(std::span<const uint8_t> c, int r, int cl, bool v) override {
        cells.assign(c.begin(), c.end());
        row = r, col = cl, visible = v;
        ++presents;
    }
    bool read_key(uint16_t& k) override {
        if (keys.empty()) return false;
        k = keys.front();
        keys.pop_front();
        return true;
    }
    void beep() override { ++beeps; }
    // The text of one row as characters, without attributes.
    std::string row_text(int r) const {
        std::string s;
        for (int c = 0; c < 80; ++c) s += char(cells[(r * 80 + c) * 2]);
        return s;
    }
};

class System : public pc::System {
public:
    std::vector<std::string> execs;
    int exec_result = 0;
    std::function<void()> on_exec;
    int locks = 0, unlocks = 0, commits = 0;

    [[noreturn]] void terminate(int code) override { throw ExitCalled{code}; }
    int lock_file(std::FILE*, bool) override { ++locks; return 0; }
    int unlock_file(std::FILE*) override { ++unlocks; return 0; }
    int commit_file(std::FILE* f) override { ++commits; return std::fflush(f); }
    int exec(const char* program, const char* tail) override {
        execs.push_back(std::string(program) + " " + tail);
        if (on_exec) on_exec();
        return exec_result;
    }
};

}  // namespace fake

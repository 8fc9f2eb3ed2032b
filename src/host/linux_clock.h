// The real clock: calendar time, local time of day, and a wait on a set of
// descriptors that a termination signal also ends.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <vector>

#include "pc/host_link.h"

namespace host {

// Which handles the machine's waits found readable, so that a line need not
// ask the host between them.
class ReadyNotes {
public:
    // Whether a wait since the last ask found fd readable (or hung up); the
    // answer is taken, so the next ask says no until a wait finds it again.
    virtual bool take_ready(int fd) = 0;

protected:
    ~ReadyNotes() = default;
};

class LinuxClock : public pc::Clock, public ReadyNotes {
public:
    int64_t now_us() override;
    // CLOCK_BOOTTIME: never set, and it goes on while the machine sleeps, as
    // the caller's minutes do.
    int64_t running_us() override;
    std::tm local_time(int64_t calendar_seconds) override;
    bool wait_until(int64_t deadline_us, std::span<const int> handles) override;

    // A device whose handle stays quiet almost always asks this instead of
    // asking the system, and so costs nothing between waits.
    bool take_ready(int fd) override;

private:
    void note_ready(const pollfd* fds, nfds_t count);
    // The handles a wait found readable and nobody has asked about since.
    std::vector<int> ready_;
};

// Termination signals (SIGHUP, SIGTERM, SIGXCPU) end the door as a lost carrier does:
// the handler marks the lines hung up and wakes any wait. Should the door
// still run 0.8 s later (stuck in a file read, a lock, a write), the process
// ends from the signal path with 157, its terminals restored and the
// sysop's shell ended too. Every other signal that would end the process
// and does not mean a fault is ignored.
void install_door_signals();
// True once SIGHUP or SIGTERM arrived.
bool hangup_signalled();
// Which of the two came first, 0 before either.
int hangup_signal();
// The signal that ends the call as itself: 0 when none came, after SIGHUP
// (the caller is gone, whoever says so and whether the line has dropped yet)
// and when the caller's line has hung up too; else SIGTERM, someone's kill
// while the line was up. Asked at the end (async-signal-safe, it never waits),
// the same answer every time after.
int ending_signal();
// What the signal path does just before it ends the process (the call
// log's end line), given ending_signal()'s answer; it must be
// async-signal-safe.
void set_last_words(void (*last_words)(int signal_number) noexcept);
// Milliseconds since that signal, or -1 before it.
int64_t ms_since_hangup();
// The process group of the sysop's shell while it runs (0 when none), so
// that a hang-up ends it with the door.
void set_shell_group(pid_t group);

}  // namespace host

// The real clock: calendar time, local time of day, and a wait on a set of
// descriptors that a termination signal also ends.
#pragma once

#include <poll.h>

#include "pc/host_link.h"

namespace host {

class LinuxClock : public pc::Clock {
public:
    int64_t now_us() override;
    std::tm local_time(int64_t calendar_seconds) override;
    bool wait_until(int64_t deadline_us, std::span<const int> handles) override;

    // Whether a wait since the last ask found fd readable (or hung up); the
    // answer is taken, so the next ask says no until a wait finds it again.
    // A device whose handle stays quiet almost always asks this instead of
    // asking the system, and so costs nothing between waits.
    bool take_ready(int fd);

private:
    void note_ready(const pollfd* fds, nfds_t count);
    static constexpr int k_max_ready = 8;
    int ready_[k_max_ready] = {-1, -1, -1, -1, -1, -1, -1, -1};
};

// Termination signals (SIGHUP, SIGTERM) end the door as a lost carrier does:
// the handler marks the lines hung up and wakes any wait.
void install_door_signals();
// True once SIGHUP or SIGTERM arrived.
bool hangup_signalled();

}  // namespace host

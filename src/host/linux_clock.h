// The real clock: calendar time, local time of day, and a wait on a set of
// descriptors that a termination signal also ends.
#pragma once

#include "pc/host_link.h"

namespace host {

class LinuxClock : public pc::Clock {
public:
    int64_t now_us() override;
    std::tm local_time(int64_t calendar_seconds) override;
    bool wait_until(int64_t deadline_us, std::span<const int> handles) override;
};

// Termination signals (SIGHUP, SIGTERM) end the door as a lost carrier does:
// the handler marks the lines hung up and wakes any wait.
void install_door_signals();
// True once SIGHUP or SIGTERM arrived.
bool hangup_signalled();

}  // namespace host

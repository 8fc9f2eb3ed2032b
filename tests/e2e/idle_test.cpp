// A door waiting at a prompt sleeps: nothing wakes it but the caller, the
// sysop, a signal or a limit that falls due, and none falls due within the
// first minute of a 60-minute call. Counted as the voluntary context
// switches the kernel reports for the process (each time it goes back to
// sleep), which do not depend on the machine's speed or load: a door that
// looked at the clock twice a second would show six. The switches the
// scheduler forces on a running process count the machine's load, not the
// door's wakeups, and are left out.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "e2e/door_process.h"

namespace {

long sleeps(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
    }
    return -1;
}

TEST(IdleDoor, SleepsAtAPromptWithAndWithoutASysopTerminal) {
    for (bool console : {false, true}) {
        SCOPED_TRACE(console ? "a sysop's terminal" : "no sysop terminal");
        std::string dir = e2e::make_folder(console ? "idle_console" : "idle_headless");
        e2e::write_file(dir + "/ROAMNIK.CNF", e2e::config_text(dir));
        e2e::write_file(dir + "/DOOR.SYS", e2e::DropFile{}.text());
        e2e::DoorProcess::Options options;
        options.console = console;
        e2e::DoorProcess door(dir, options);
        ASSERT_TRUE(door.wait_caller("instructions?"));
        // The start-up's last drawing and flushes settle first: the door
        // has gone to sleep once it stays asleep for half a second (on a
        // loaded machine that may take a few tries).
        long before = sleeps(door.pid());
        for (int tries = 0; tries < 20; ++tries) {
            door.wait_until([] { return false; }, 500);
            long now = sleeps(door.pid());
            if (now == before) break;
            before = now;
        }
        door.wait_until([] { return false; }, 3000);
        long after = sleeps(door.pid());
        EXPECT_LE(after - before, 1) << "woken " << after - before << " times in three quiet seconds";
        // Still there and still answering.
        size_t mark = door.caller_bytes().size();
        door.send_caller("Y");
        EXPECT_TRUE(door.wait_until([&] { return door.caller_bytes().find('Y', mark) != std::string::npos; }));
        door.signal(SIGTERM);
        door.wait_exit();
    }
}

}  // namespace

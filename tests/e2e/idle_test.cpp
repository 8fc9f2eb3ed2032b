// A door waiting at a prompt sleeps: nothing wakes it but the caller, the
// sysop, a signal or a limit that falls due, and none falls due within the
// first minute of a 60-minute call. Counted as the context switches the
// kernel reports for the process, which do not depend on the machine's
// speed: a door that looked at the clock twice a second would show six.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "e2e/door_process.h"

namespace {

long context_switches(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    long total = 0;
    while (std::getline(status, line)) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) total += std::stol(line.substr(24));
        if (line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) total += std::stol(line.substr(27));
    }
    return total;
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
        // The start-up's last drawing and flushes settle first.
        door.wait_until([] { return false; }, 300);
        long before = context_switches(door.pid());
        door.wait_until([] { return false; }, 3000);
        long after = context_switches(door.pid());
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

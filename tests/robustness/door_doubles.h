// Doubles of what the door's output, line input, scoreboard and chat reach
// below them (the local screen, the caller's line, the key source, the
// watchdogs, the page check), for this folder's door tests. They record
// what they are given; the key source plays a script.
#pragma once

#include <deque>
#include <filesystem>
#include <string>

#include "host/linux_disk.h"
#include "pc/machine.h"
#include "support/fake_host.h"
#include "sysop/sysop.h"
#include "temp_dir.h"

namespace robustness {

// The key source ran out of script: the code under test waited for more.
struct ScriptExhausted {};

struct DoorRecorder {
    std::string screen;  // every byte given to local_putc
    std::string caller;  // every byte sent to the caller
    std::deque<KeyCode> keys;
    std::filesystem::path root;  // where door_resolve_path puts DOS names
    // Chat's two sides in the order their keys come: while the next one is
    // the sysop's, local_key_waiting says a key waits and door_get_key
    // takes it; while it is the caller's, com_getc takes it. Empty: no local
    // key waits and the caller's line is empty.
    struct Arrival {
        bool sysop;
        KeyCode key;
    };
    std::deque<Arrival> arrivals;
};

extern DoorRecorder rec;

// The door's records as at program load, a plain-text remote caller, an
// empty recorder; DOS names resolve under root.
void reset_door(const std::filesystem::path& root = {});

struct DoorMachine {
    fake::Clock clock;  // Tue 22 Dec 2026
    fake::System system;
    host::LinuxDisk disk;  // the test's scratch folders on the real disk
    pc::Machine machine{clock, system, nullptr, &disk};
    DoorMachine() { pc::bind(&machine); }
    ~DoorMachine() { pc::bind(nullptr); }
};

}  // namespace robustness

// Doubles of what the door's output, input and scoreboard reach below them
// (the local screen, the caller's line, the key source, the watchdogs, the
// page check, start-up and exit), shared by the door and game tests. They
// record what they are given; the key source plays a script.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "host/linux_disk.h"
#include "pc/machine.h"
#include "support/fake_host.h"
#include "sysop/sysop.h"

namespace door_test {

// The key source ran out of script: the code under test waited for more.
struct ScriptExhausted {};

struct Key {
    KeyCode code;
    // Runs when the key is taken, before it is returned: the moment the
    // code under test is waiting at a prompt.
    std::function<void()> on_take;
};

struct Recorder {
    std::string screen;                   // every byte given to local_putc
    std::string shown;                    // those the local screen showed
    std::vector<std::string> local_puts;  // texts given to local_puts
    std::string caller;                   // every byte sent to the caller
    std::vector<std::string> com_calls;   // "putc:x" or "puts:text", one per call
    std::vector<size_t> more_checks;      // caller.size() at each page check
    std::vector<size_t> screen_at_puts;   // screen.size() at each com_puts
    int inactivity_checks = 0;
    int purges = 0;
    int carrier_checks = 0;
    int delay_ticks = 0;  // door_delay's ticks, summed
    int cursor_shows = 0;
    int inits = 0;
    std::vector<std::string> config_paths;
    std::deque<Key> keys;
    std::filesystem::path root;  // where door_resolve_path puts DOS names
};

extern Recorder rec;

// Back to the records of program load and an empty recorder; the machine's
// file system root for resolved names is `root`.
void reset(const std::filesystem::path& root = {});

// Caller settings as DOOR.SYS would give them, and route_mode to match.
void set_caller(bool local, bool ansi);

// Queues keys: each character of text as its code (Enter is '\r').
void type(const std::string& text);
void press(KeyCode code, std::function<void()> on_take = {});

// What the caller and the screen got since the last take, then forgets it.
std::string take_caller();

// A fresh folder under the system's temporary folder, removed at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path file(const std::string& name) const { return path_ / name; }
    void write(const std::string& name, const std::string& bytes) const;
    std::string read(const std::string& name) const;

private:
    std::filesystem::path path_;
};

// A virtual PC on fake host parts, bound for the program's calls.
struct BoundMachine {
    fake::Clock clock;
    fake::System system;
    host::LinuxDisk disk;  // the test's scratch folders on the real disk
    pc::Machine machine{clock, system, nullptr, &disk};
    BoundMachine() { pc::bind(&machine); }
};

}  // namespace door_test

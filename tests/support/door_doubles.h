// Doubles of what the door's output, input, scoreboard and chat reach below
// them (the local screen, the caller's line, the key source, the watchdogs,
// the page check, start-up and exit), for the tests built on the door's real
// output: door/, game/, robustness/ and the fuzz targets. They record what
// they are given in one recorder. Keys come two ways: a script the key
// source plays, one key a poll; and arrivals of the sysop's and the caller's
// keys in the order they come, as chat meets them.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/bound_machine.h"
#include "support/temp_dir.h"
#include "sysop/sysop.h"

namespace support {

// The key source ran out of script: the code under test waited for more.
struct ScriptExhausted {};

struct Key {
    Key(KeyCode c, std::function<void()> take = {}) : code(c), on_take(std::move(take)) {}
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
    // The key source's script: door_get_key takes the next, one a poll, so
    // none is ever waiting behind an empty poll.
    std::deque<Key> keys;
    // Chat's two sides in the order their keys come: while the next one is
    // the sysop's, local_key_waiting says a key waits and door_get_key
    // takes it (before the script); while it is the caller's, com_getc
    // takes it. Empty: no local key waits and the caller's line is empty.
    struct Arrival {
        bool sysop;
        KeyCode key;
    };
    std::deque<Arrival> arrivals;
    std::filesystem::path root;  // where door_resolve_path puts DOS names
};

extern Recorder rec;

// Back to the door's records as at program load (a local caller) and an
// empty recorder; DOS names resolve under root.
void reset(const std::filesystem::path& root = {});
// The same with a plain-text remote caller.
void reset_remote(const std::filesystem::path& root = {});

// Caller settings as DOOR.SYS would give them, and route_mode to match.
void set_caller(bool local, bool ansi);

// Queues keys: each character of text as its code (Enter is '\r').
void type(const std::string& text);
void press(KeyCode code, std::function<void()> on_take = {});

// What the caller got since the last take, then forgets it.
std::string take_caller();

}  // namespace support

// The one place where the program meets the host: builds the virtual PC,
// wires the caller's line to the port the door is configured for (as a
// sysop sets a card's jumpers), picks the sysop's terminal, then runs the
// door's own entry flow, which ends through DOS function 4Ch.
#include "host/entry.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "door/door.h"
#include "game/game.h"
#include "host/door_wiring.h"
#include "host/file_lock.h"
#include "host/line.h"
#include "host/linux_clock.h"
#include "host/shell_runner.h"
#include "host/terminal_console.h"
#include "host/terminal_restore.h"
#include "host/watch_client.h"
#include "host/watch_server.h"
#include "pc/machine.h"
#include "pc/services.h"

namespace host {

namespace {

class DoorSystem : public pc::System {
public:
    std::unique_ptr<TerminalConsole> console;
    DoorWiring wiring;

    [[noreturn]] void terminate(int code) override {
        watch_door_ending(code);  // Watching: a watcher gets its terminal back and the reason.
        std::fflush(nullptr);
        // Devices first (they flush the line), then the line, then the
        // sysop's terminal: each puts back what it changed.
        wiring.release();
        console.reset();
        restore_all();
        _exit(code);
    }
    int lock_file(std::FILE* file, bool exclusive) override { return host::lock_file(file, exclusive); }
    int unlock_file(std::FILE* file) override { return host::unlock_file(file); }
    int commit_file(std::FILE* file) override { return host::commit_file(file); }
    int exec(const char* program, const char* command_tail) override {
        (void)command_tail;
        if (!console) return -1;  // headless: there is no one to type into a shell
        return run_interactive(program, console.get());
    }
};

// The configuration path the door will use, when it is one it accepts.
const char* config_path(int argc, char** argv) {
    const char* path = argc >= 2 ? argv[1] : "ROAMNIK.CNF";
    return std::strlen(path) <= 51 ? path : nullptr;
}

}  // namespace

int run_door(int argc, char** argv) {
    // Watching: the sysop's side (watch_client.h).
    if (argc >= 2 && std::strcmp(argv[1], "--watch") == 0) return run_watch(argc, argv);

    install_door_signals();
    restore_on_fatal_signals();

    static LinuxClock clock;
    static DoorSystem system;
    static pc::Machine machine(clock, system);
    pc::bind(&machine);
    static auto services = pc::install_services(machine);
    if (const char* m = std::getenv("ROAMNIK_MULTITASKER"); m && std::strcmp(m, "absent") == 0)
        machine.multitasker_present = false;

    // Read the door's own files once to learn how the machine is wired;
    // a failure here is the same failure the door reports itself, with the
    // same message, so it may as well be reported now.
    bool local_call = false;
    if (const char* path = config_path(argc, argv)) {
        std::fclose(door_read_config(path));
        if (door_read_dropfile() == 0) {
            local_call = door_info.local_mode != 0;
            if (!local_call) system.wiring.attach(machine, door_config, door_info);
        }
    }

    // A local call plays on this terminal; a remote one is headless unless
    // the sysop names a terminal. (A door that will refuse to start keeps
    // the terminal as it is, so its message stays readable.)
    const char* console_name = std::getenv("ROAMNIK_CONSOLE");
    bool want_console = console_name ? std::strcmp(console_name, "none") != 0 : local_call;
    if (want_console) {
        std::string error;
        system.console = TerminalConsole::open(console_name ? console_name : "", error, &clock);
        if (!system.console) {
            std::fprintf(stderr, "Roamnik: cannot use the sysop's terminal: %s\n", error.c_str());
            system.terminate(1);
        }
        machine.set_console(system.console.get());
    } else if (local_call || system.wiring.line() != nullptr) {
        // Watching: a door with no console waits for a sysop (watch_server.h).
        watch_start(machine, clock, system.console, door_info.node);
    }

    roamnik_main(argc, argv);
}

}  // namespace host

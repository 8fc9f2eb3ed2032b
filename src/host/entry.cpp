// The one place where the program meets the host: builds the virtual PC,
// wires the caller's line to the port the door is configured for (as a
// sysop sets a card's jumpers), picks the sysop's terminal, then runs the
// door's own entry flow, which ends through DOS function 4Ch.
#include "host/entry.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "door/door.h"
#include "game/game.h"
#include "host/call_log.h"
#include "host/door_wiring.h"
#include "host/line/line.h"
#include "host/linux_clock.h"
#include "host/linux_disk.h"
#include "host/watch/shell_runner.h"
#include "host/terminal/terminal_console.h"
#include "host/terminal/terminal_restore.h"
#include "host/watch/watch_server.h"
#include "pc/machine.h"
#include "pc/services.h"

namespace host {

namespace {

// After a hang-up signal, a remote door first sees its carrier drop and ends
// through its own lost-carrier path; this long after, or at once for a call
// with no line (a local one), the machine ends it.
constexpr int64_t k_carrier_path_ms = 200;

class DoorSystem : public pc::System {
public:
    std::unique_ptr<TerminalConsole> console;
    DoorWiring wiring;
    // The reason for an exit with 1 has been given on standard error.
    bool reason_given = false;
    pc::Machine* machine = nullptr;
    LinuxClock* clock = nullptr;
    // The sysop's shell runs: its relay ends it before the door ends.
    bool shell_running = false;

    [[noreturn]] void terminate(int code) override {
        // A reason given already is the real one (a file the door could not
        // read, out of descriptors, say): what failed after it is its echo.
        if (code == 1 && !reason_given && door_end_message[0] == '\0') explain_port_failure();
        call_log_end(code, ending_signal());
        watch_door_ending(code);  // Watching: a watcher gets its terminal back and the reason.
        std::fflush(nullptr);
        // Devices first (they flush the line), then the line, then the
        // sysop's terminal: each puts back what it changed.
        wiring.release();
        console.reset();
        restore_all();
        _exit(code);
    }
    // Zero pages of their own, page-aligned as real-mode memory is laid
    // out: a page that is never touched costs no resident memory, and the
    // one page of text video memory a door shows is one page.
    uint8_t* allocate_memory(size_t size) override {
        void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        return p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
    }
    void free_memory(uint8_t* memory, size_t size) override { ::munmap(memory, size); }
    bool stop_requested() override {
        if (!hangup_signalled() || shell_running) return false;
        return wiring.line() == nullptr || ms_since_hangup() >= k_carrier_path_ms;
    }
    void explain_port_failure();
    int exec(const char* program, const char* command_tail) override {
        (void)command_tail;
        if (!console) return -1;  // headless: there is no one to type into a shell
        ShellContext context;
        context.machine = machine;
        context.clock = clock;
        context.caller_gone = [this] {
            pc::Line* line = wiring.line();
            return line != nullptr && !line->carrier();
        };
        shell_running = true;
        int status = run_interactive(program, console.get(), context);
        shell_running = false;
        return status;
    }
};

// An exit with 1 that no reader has explained can only be a port that would
// not open: the wiring knows why when it refused the settings.
void DoorSystem::explain_port_failure() {
    if (!wiring.attached()) return;
    if (!wiring.refusal().empty()) {
        door_fail_message("%s", wiring.refusal().c_str());
        return;
    }
    static const char* const k_interfaces[] = {"Standard", "DigiBoard", "INT14/EBIOS"};
    int16_t kind = door_config.com_interface;
    door_fail_message("%s line 1: \"COM%d\": Cannot Open Communications Port! (the %s interface of %s "
                      "line 5 did not answer at %u bits a second)",
                      door_dropfile_path, door_info.com_index + 1,
                      kind >= 0 && kind <= 2 ? k_interfaces[kind] : "?", door_config_name,
                      unsigned(door_info.dte_rate));
}

// The configuration path the door will use.
const char* config_path(int argc, char** argv) { return argc >= 2 ? argv[1] : "ROAMNIK.CNF"; }

}  // namespace

void log_last_words(int signal_number) noexcept { call_log_end_from_signal(157, signal_number); }

// The line kind for the call log.
std::string line_kind(bool local_call) {
    if (local_call) return "local";
    CallerLine line;
    std::string error;
    caller_line(line, error);
    return line.text;
}

int run_door(int argc, char** argv) {
    install_door_signals();
    set_last_words(&log_last_words);
    restore_on_fatal_signals();

    static LinuxClock clock;
    static DoorSystem system;
    static LinuxDisk disk;
    static pc::Machine machine(clock, system, nullptr, &disk);
    pc::bind(&machine);
    system.machine = &machine;
    system.clock = &clock;
    static auto services = pc::install_services(machine);
    if (const char* m = std::getenv("ROAMNIK_MULTITASKER"); m && std::strcmp(m, "absent") == 0)
        machine.multitasker_present = false;

    // Read the door's own files once to learn how the machine is wired;
    // a failure here is the same failure the door reports itself, with the
    // same message, so it may as well be reported now.
    bool local_call = false;
    bool door_info_read = false;
    fold_ports_for_line();
    if (const char* path = config_path(argc, argv)) {
        pc::fclose(door_read_config(path));
        if (door_read_dropfile() == 0) {
            door_info_read = true;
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
            door_fail_message("cannot use the sysop's terminal: %s", error.c_str());
            system.reason_given = true;
            system.terminate(1);
        }
        machine.set_console(system.console.get());
    } else if (local_call || system.wiring.line() != nullptr) {
        // Watching: a door with no console waits for a sysop (watch_server.h).
        watch_start(machine, clock, system.console, door_info.node);
    }

    if (door_info_read) call_log_start(line_kind(local_call), door_dropfile_name);
    roamnik_main(argc, argv);
}

}  // namespace host

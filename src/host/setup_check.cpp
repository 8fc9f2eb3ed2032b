/*
 * Reads the configuration and the drop file with the door's own readers, prints what they say, and
 * gives a verdict on whether the door could start. run_check binds a temporary pc::Machine for the
 * readers, which fill the shared door_config and door_info that the show functions then print. The
 * configuration has to be read first, because it names the folder of DOOR.SYS. Faults found on the
 * way are gathered in a list so that one run reports them together, but a reader that refuses its
 * file ends the process at once through CheckSystem::terminate.
 */
#include "host/setup_check.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "door/door.h"
#include "host/call_log.h"
#include "host/door_wiring.h"
#include "host/file_lock.h"
#include "host/line.h"
#include "host/linux_clock.h"
#include "pc/machine.h"
#include "pc/multiport.h"

namespace host {

namespace {

constexpr const char* k_default_config = "ROAMNIK.CNF";
constexpr const char* k_default_board = "ROAMNIK.DAT";
// The door's entry takes a configuration path of at most this many
// characters (a longer one would be cut short and name another file).
constexpr size_t k_config_path_chars = 51;
constexpr int k_path_size = 4096;

// The process behind the door's readers. A reader that refuses a file has
// printed its message and asks DOS to end the program: the check then
// gives its verdict and ends with the same code.
class CheckSystem : public pc::System {
public:
    // Must be set before each reader is called: terminate() has no other way to tell which file
    // was refused.
    std::string reading;  // the file being read, for the verdict

    // _exit() runs no destructors and flushes no stdio buffers, so stdout is flushed by hand;
    // without that the report would be lost when it goes to a pipe or a file.
    [[noreturn]] void terminate(int code) override {
        std::printf("\nNot ready: %s cannot be used.\n", reading.c_str());
        std::fflush(stdout);
        std::fprintf(stderr, "roamnik: %s cannot be used\n", reading.c_str());
        _exit(code);
    }
    // The host:: prefix is needed here and in the next two: without it the name would find the
    // member itself and the call would never end.
    int lock_file(std::FILE* file, bool exclusive) override { return host::lock_file(file, exclusive); }
    int unlock_file(std::FILE* file) override { return host::unlock_file(file); }
    int commit_file(std::FILE* file) override { return host::commit_file(file); }
    // Reports failure without running anything, so a check starts no other program.
    int exec(const char*, const char*) override { return -1; }
};

void show(const char* what, const std::string& value) { std::printf("%-16s%s\n", what, value.c_str()); }

// lexically_normal() works on the text alone, so a file that is not there yet still gets a full
// path, and symbolic links are not followed. If the current folder cannot be had, the path is
// shown as given.
std::string absolute(const std::string& path) {
    std::error_code ec;
    std::filesystem::path p = std::filesystem::absolute(path, ec);
    return ec ? path : p.lexically_normal().string();
}

// With an error code passed in, a path that cannot be looked at does not throw; it counts as not
// there.
bool exists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

// Example: 0x3F8 gives "3F8h", the way PC manuals write port addresses.
std::string hex(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "%Xh", value);
    return text;
}

// A DOS name (the door's own) resolved as the door resolves it.
std::string resolved(const char* dos_path) {
    char real_path[k_path_size];
    door_resolve_path(dos_path, real_path, sizeof real_path);
    return real_path;
}

std::string line_in_words(const LineSetting& line) {
    switch (line.kind) {
        case LineSetting::Kind::stdio:
            return "stdio: the caller on standard input and output";
        case LineSetting::Kind::fd:
            return "fd " + std::to_string(line.fd) + ": an inherited socket or terminal, bytes as they are";
        case LineSetting::Kind::fd_telnet:
            return "fd " + std::to_string(line.fd) + " carrying the telnet protocol";
        case LineSetting::Kind::telnet_listen:
            return "wait for one telnet caller on " + line.address + " port " + std::to_string(line.port);
        case LineSetting::Kind::device:
            return "the serial device " + line.path;
    }
    return "?";
}

const char* interface_name(int interface) {
    switch (interface) {
        case Standard: return "Standard";
        case DigiBoard: return "DigiBoard";
        case Int14: return "INT14/EBIOS";
        default: return "?";
    }
}

// The port, interface and channel lines; a port the door could not open
// adds its reason to problems.
void show_port(std::vector<std::string>& problems) {
    // com_index counts from 0, so index 0 is shown as COM1 and index 4 as COM5, which is past the
    // door's four ports.
    const int com_number = door_info.com_index + 1;
    const std::string com = "COM" + std::to_string(com_number);
    const bool local = door_info.local_mode != 0;
    switch (door_config.com_interface) {
        case Standard: {
            ComPort port{};
            if (local) {
                show("Port:", "none: a local call (COM0:), played on the sysop's terminal");
            } else if (com_port(door_config, door_info.com_index, port)) {
                show("Port:", com + ", base " + hex(port.base) + ", IRQ " + std::to_string(port.irq));
            } else {
                show("Port:", com + " (not a port the door can open)");
                // com_port() only says no, so the reason is worked out here: a number above 4 is
                // the drop file's doing, anything else is put down to the IRQ in the
                // configuration.
                problems.push_back(com_number > 4 ? "DOOR.SYS line 1 names " + com + "; the door has COM1 to COM4"
                                                  : com + " needs an IRQ of 0 to 7 on configuration line 3");
            }
            show("Interface:", "Standard (a UART)");
            show("Channel:", "none (a UART carries one line)");
            break;
        }
        case DigiBoard: {
            show("Port:", local ? "none: a local call (COM0:)" : com + " on DOOR.SYS line 1 (not used: the channel is)");
            show("Interface:", "DigiBoard, memory segment " + hex(door_config.digi_address) + ", I/O port " +
                                   hex(door_config.digi_io_port));
            // Channels count from 1, so 0 is refused as well as a number above k_channels. A local
            // call uses no channel, and a bad one is then shown without being a problem.
            const int channel = door_config.digi_channel;
            show("Channel:", std::to_string(channel) + " of " + std::to_string(pc::MultiportAdapter::k_channels));
            if (!local && (channel < 1 || channel > pc::MultiportAdapter::k_channels))
                problems.push_back("configuration line 8 names channel " + std::to_string(channel) +
                                   "; the adapter has 1 to " + std::to_string(pc::MultiportAdapter::k_channels));
            break;
        }
        case Int14:
            show("Port:", local ? "none: a local call (COM0:)"
                                : com + " on DOOR.SYS line 1 (not used: the driver's port number is)");
            show("Interface:", "INT14/EBIOS (a resident serial driver)");
            // The same digi_channel field that holds the DigiBoard's channel is the driver's port
            // number under this interface.
            show("Channel:", "INT 14h port " + std::to_string(door_config.digi_channel));
            break;
        default:
            show("Interface:", interface_name(door_config.com_interface));
            break;
    }
}

void show_line(bool local, std::vector<std::string>& problems) {
    const char* setting = std::getenv("ROAMNIK_LINE");
    const std::string source =
        setting != nullptr ? "; ROAMNIK_LINE=" + std::string(setting) : "; ROAMNIK_LINE not set";
    LineSetting line;
    std::string error;
    // An unset variable is parsed as empty text, which means stdio. The parse comes before local
    // is looked at, so a malformed setting is a problem for a local call too.
    if (!parse_line_setting(setting != nullptr ? setting : "", line, error)) {
        show("Line:", "cannot be had" + source);
        problems.push_back("ROAMNIK_LINE: " + error);
        return;
    }
    show("Line:", line_in_words(line) + source + (local ? " (not used for a local call)" : ""));
}

// The default depends on the call: with the variable unset, a local call has this terminal as the
// sysop's screen and a remote call has none. An explicit "none" counts for both.
void show_console(bool local) {
    const char* setting = std::getenv("ROAMNIK_CONSOLE");
    std::string words;
    if (setting == nullptr)
        words = local ? "this terminal (ROAMNIK_CONSOLE not set)" : "none (ROAMNIK_CONSOLE not set)";
    else if (std::strcmp(setting, "none") == 0)
        words = "none (ROAMNIK_CONSOLE=none)";
    else
        words = std::string(setting) + " (ROAMNIK_CONSOLE)";
    show("Sysop's screen:", words);
}

}  // namespace

// Returns 0 when ready and 1 when not. A reader that refuses its file does not come back here: the
// process then ends with the reader's own code.
int run_check(const std::string& config_path_given) {
    const std::string config_path = config_path_given.empty() ? k_default_config : config_path_given;
    // Tested before any reader sees the path: 51 characters pass, 52 are refused.
    if (config_path.size() > k_config_path_chars) {
        std::printf("Not ready: the configuration path is longer than %zu characters: %s\n", k_config_path_chars,
                    config_path.c_str());
        std::fprintf(stderr, "roamnik: configuration path too long\n");
        return 1;
    }

    LinuxClock clock;
    CheckSystem system;
    pc::Machine machine(clock, system);
    // The machine lives on this function's stack, so each return below first binds nullptr;
    // otherwise the global binding would outlive it.
    pc::bind(&machine);

    show("Configuration:", absolute(resolved(config_path.c_str())));
    std::fflush(stdout);
    system.reading = "the configuration file " + config_path;
    // The reader hands back the open file; only what it stored in door_config is wanted, so the
    // file is closed straight away.
    std::fclose(door_read_config(config_path.c_str()));
    show("BBS folder:", std::string(door_config.bbs_dir) + " (line 1)");
    show("BBS name:", std::string(door_config.bbs_name) + " (line 2)");

    // The drop file's name as door_read_dropfile builds it.
    std::snprintf(work_buffer, k_work_buffer_size, "%s\\DOOR.SYS", door_config.bbs_dir);
    const std::string drop_path = absolute(resolved(work_buffer));
    system.reading = "DOOR.SYS " + drop_path;
    // A result other than 0 comes back to be reported here, whereas a refusal through terminate()
    // is reported there under the name set just above.
    if (door_read_dropfile() != 0) {
        show("DOOR.SYS:", drop_path + " (cannot be read)");
        std::printf("\nNot ready: Could Not Read DOOR.SYS (configuration line 1 names its folder).\n");
        std::fprintf(stderr, "roamnik: cannot read DOOR.SYS %s\n", drop_path.c_str());
        pc::bind(nullptr);
        return 1;
    }
    show("DOOR.SYS:", drop_path);

    std::vector<std::string> problems;
    // Warnings are printed but leave the verdict alone; a single entry in problems makes it "Not
    // ready".
    std::vector<std::string> warnings;
    const bool local = door_info.local_mode != 0;
    show("Caller:", std::string(door_info.user_name) + " (called " + door_info.first_name + "), node " +
                        std::to_string(door_info.node));
    if (door_info.user_name[0] == '\0') warnings.push_back("DOOR.SYS line 10 gives no caller's name");
    show("Minutes:", std::to_string(door_info.minutes_allowed) + " left");
    if (door_info.minutes_allowed <= 0) warnings.push_back("no minutes left: the door would end at once");
    show("ANSI:", door_info.ansi != 0 ? "yes (colours and cursor moves)" : "no (plain text)");
    show_port(problems);
    show_line(local, problems);
    show_console(local);

    const std::string board = absolute(resolved(k_default_board));
    // A missing scoreboard is normal before the first score, so it is noted and is not a problem.
    show("Scoreboard:", board + (exists(board) ? "" : " (not there yet: the first score makes it)"));
    const std::string log = call_log_path();
    show("Call log:", log.empty() ? "none (ROAMNIK_LOG=none)" : absolute(log));
    pc::bind(nullptr);

    for (const std::string& w : warnings) std::printf("Warning: %s.\n", w.c_str());
    if (!problems.empty()) {
        std::printf("\n");
        // Each problem goes to stdout as part of the report and to stderr with the program's name,
        // so a caller that keeps only stderr still learns the reasons.
        for (const std::string& p : problems) {
            std::printf("Not ready: %s.\n", p.c_str());
            std::fprintf(stderr, "roamnik: %s\n", p.c_str());
        }
        return 1;
    }
    std::printf("\nReady: the door would start for this caller.\n");
    return 0;
}

}  // namespace host

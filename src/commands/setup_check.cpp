#include "commands/setup_check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "door/door.h"
#include "host/call_log.h"
#include "host/door_wiring.h"
#include "host/file_lock.h"
#include "host/line/line.h"
#include "host/linux_clock.h"
#include "host/linux_disk.h"
#include "host/terminal/terminal_console.h"
#include "pc/machine.h"
#include "pc/multiport.h"
#include "pc/services.h"

namespace commands {

// What this command takes from the host.
using host::ComPort;
using host::com_port;
using host::DoorWiring;
using host::LineSetting;
using host::LinuxClock;
using host::TerminalConsole;
using host::call_log_open;
using host::call_log_path;
using host::probe_line;

namespace {

constexpr const char* k_default_config = "ROAMNIK.CNF";
constexpr const char* k_default_board = "ROAMNIK.DAT";

// The process behind the door's readers. A reader that refuses a file has
// printed its message (and its reason, on standard error) and asks DOS to
// end the program: the check then gives its verdict and ends with the same
// code.
class CheckSystem : public pc::System {
public:
    std::string reading;  // the file being read, for the verdict

    [[noreturn]] void terminate(int code) override {
        std::printf("\nNot ready: %s.\n", door_end_message[0] != '\0' ? door_end_message
                                                                       : (reading + " cannot be used").c_str());
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(code);
    }
    int exec(const char*, const char*) override { return -1; }
};

// The door's disk, but the check writes no file, and a lock is waited for.
class CheckDisk : public host::LinuxDisk {
public:
    int lock(int handle, bool exclusive) override { return host::lock_file(stream(handle), exclusive); }
    int replace_file(const char*, const void*, size_t, bool) override {
        errno = EROFS;
        return -1;
    }
};

// Values come from the node's files and settings: shown as text, so a
// control byte in a folder's name cannot restyle the sysop's terminal.
std::string as_text(const std::string& value) {
    std::string shown(value.size() * 4 + 1, '\0');
    door_escape_text(value.c_str(), shown.data(), shown.size());
    shown.resize(std::strlen(shown.c_str()));
    return shown;
}

void show(const char* what, const std::string& value) { std::printf("%-16s%s\n", what, as_text(value).c_str()); }

// The path from the root, "." and ".." taken out as written (no links
// followed), as the sysop would type it.
std::string absolute(const std::string& path) {
    std::string whole = path;
    if (path.empty() || path[0] != '/') {
        char cwd[4096];
        if (::getcwd(cwd, sizeof cwd) == nullptr) return path;
        whole = std::string(cwd) + "/" + path;
    }
    std::vector<std::string> parts;
    for (size_t at = 0; at <= whole.size();) {
        size_t slash = whole.find('/', at);
        if (slash == std::string::npos) slash = whole.size();
        std::string part = whole.substr(at, slash - at);
        at = slash + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    std::string out;
    for (const std::string& part : parts) out += "/" + part;
    return out.empty() ? "/" : out;
}

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

std::string hex(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "%Xh", value);
    return text;
}

// A DOS name (the door's own) resolved as the door resolves it.
std::string resolved(const char* dos_path) {
    char real_path[k_dos_path_size];
    if (door_resolve_path(dos_path, real_path, sizeof real_path) != 0) return dos_path;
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

// The port, interface and channel lines; settings the door's wiring would
// refuse (its own check, on a machine like the door's) add the reason.
void show_port(const pc::Machine& machine, std::vector<std::string>& problems) {
    const std::string com = "COM" + std::to_string(door_port_named != 0 ? door_port_named : door_info.com_index + 1);
    const bool local = door_info.local_mode != 0;
    if (!local) {
        DoorWiring wiring;
        if (wiring.refuse_settings(machine, door_config, door_info)) problems.push_back(wiring.refusal());
    }
    switch (door_config.com_interface) {
        case Standard: {
            if (local) {
                show("Port:", "none: a local call (COM0:), played on the sysop's terminal");
            } else if (door_info.com_index < 0 || door_info.com_index > 3) {
                show("Port:", com + " (not a port the door has)");
            } else {
                ComPort port = com_port(door_config, door_info.com_index);
                const std::string folded = host::folded_port_note(door_config);
                show("Port:", "COM" + std::to_string(door_info.com_index + 1) + ", base " + hex(port.base) + ", IRQ " +
                                  std::to_string(port.irq) + (folded.empty() ? "" : " (" + folded + ")"));
            }
            show("Interface:", "Standard (a UART)");
            show("Channel:", "none (a UART carries one line)");
            break;
        }
        case DigiBoard:
            show("Port:", local ? "none: a local call (COM0:)" : com + " from " + door_dropfile_name + " (not used: the channel is)");
            show("Interface:", "DigiBoard, memory segment " + hex(door_config.digi_address) + ", I/O port " +
                                   hex(door_config.digi_io_port));
            show("Channel:", std::to_string(door_config.digi_channel) + " of " +
                                 std::to_string(pc::MultiportAdapter::k_channels));
            break;
        case Int14:
            show("Port:", local ? "none: a local call (COM0:)"
                                : com + " from " + door_dropfile_name + " (not used: the driver's port number is)");
            show("Interface:", "INT14/EBIOS (a resident serial driver)");
            show("Channel:", "INT 14h port " + std::to_string(door_config.digi_channel));
            break;
        default:
            show("Interface:", interface_name(door_config.com_interface));
            break;
    }
}

// The line as the door would have it: for a remote call whose port
// settings hold, it is opened (a telnet port bound) and closed again, so
// that a descriptor that is not open, a device that is not a terminal or a
// port that cannot be bound is found now rather than by the caller.
void show_line(bool local, bool probe, std::vector<std::string>& problems) {
    host::CallerLine line;
    std::string error;
    if (!host::caller_line(line, error)) {
        show("Line:", "cannot be had; " + line.source);
        if (!local) problems.push_back("no caller's line (" + line.source + "): " + error);
        return;
    }
    show("Line:", line_in_words(line.setting) + "; " + line.source + (local ? " (not used for a local call)" : ""));
    if (!local && probe && !probe_line(line.setting, error))
        problems.push_back("no caller's line (" + line.source + "): " + error);
}

// The sysop's terminal the door would open, looked at without changing it.
void show_console(bool local, std::vector<std::string>& problems) {
    const char* setting = std::getenv("ROAMNIK_CONSOLE");
    const bool wanted = setting != nullptr ? std::strcmp(setting, "none") != 0 : local;
    std::string error;
    if (wanted && !TerminalConsole::probe(setting != nullptr ? setting : "", error))
        problems.push_back("cannot use the sysop's terminal: " + error);
    std::string words;
    if (setting == nullptr)
        words = local ? "this terminal (ROAMNIK_CONSOLE not set)" : "none (ROAMNIK_CONSOLE not set)";
    else if (std::strcmp(setting, "none") == 0)
        words = "none (ROAMNIK_CONSOLE=none)";
    else
        words = std::string(setting) + " (ROAMNIK_CONSOLE)";
    show("Sysop's screen:", words);
}

// Whether the door could append to the log: an existing one is opened as
// the door opens it (never waiting) and closed; for a missing one, whether
// its folder would take it (nothing is made).
bool log_writable(const std::string& path, std::string& why) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 || errno != ENOENT) {
        int fd = call_log_open(path, why, false);
        if (fd >= 0) ::close(fd);
        return fd >= 0;
    }
    size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    if (::access(folder.c_str(), W_OK | X_OK) == 0) return true;
    why = "cannot write the call log " + as_text(path) + ": " + std::strerror(errno);
    return false;
}

}  // namespace

int run_check(const std::string& config_path_given) {
    const std::string config_path = config_path_given.empty() ? k_default_config : config_path_given;

    // A machine like the door's, so the wiring's check sees the same
    // devices; nothing is attached to it.
    LinuxClock clock;
    CheckSystem system;
    CheckDisk disk;
    pc::Machine machine(clock, system, nullptr, &disk);
    pc::bind(&machine);
    auto services = pc::install_services(machine);
    host::fold_ports_for_line();

    show("Configuration:", absolute(resolved(config_path.c_str())));
    std::fflush(stdout);
    system.reading = "the configuration file " + config_path;
    pc::fclose(door_read_config(config_path.c_str()));
    show("BBS folder:", std::string(door_config.bbs_dir) + " (line 1)");
    show("BBS name:", std::string(door_config.bbs_name) + " (line 2)");

    system.reading = "the drop file";
    if (door_read_dropfile() != 0) {
        // The door's own words for it, and the file it looked for.
        show("Drop file:", absolute(door_dropfile_path) + " (" + door_dropfile_name + ", cannot be read: " +
                               door_dropfile_error + ")");
        std::printf("\nNot ready: Could Not Read %s (configuration line 1 names it or its folder).\n",
                    as_text(door_dropfile_name).c_str());
        std::fprintf(stderr, "Roamnik: Could Not Read %s %s: %s\n", as_text(door_dropfile_name).c_str(),
                     door_dropfile_path, door_dropfile_error);
        services.reset();
        pc::bind(nullptr);
        return 1;
    }
    show("Drop file:", absolute(door_dropfile_path) + " (" + door_dropfile_name + ")");
    show("Taken:", door_dropfile_fields());

    std::vector<std::string> problems;
    std::vector<std::string> warnings;
    const bool local = door_info.local_mode != 0;
    show("Caller:", std::string(door_info.user_name) + " (called " + door_info.first_name + "), node " +
                        std::to_string(door_info.node));
    if (door_info.user_name[0] == '\0') warnings.push_back(std::string(door_dropfile_name) + " gives no caller's name");
    show("Sysop:", door_info.sysop_name[0] != '\0' ? door_info.sysop_name : "Sysop (the file gives no name)");
    show("Minutes:", std::to_string(door_info.minutes_allowed) + " left");
    if (door_info.minutes_allowed <= 0) warnings.push_back("no minutes left: the door would end at once");
    show("ANSI:", door_info.ansi != 0 ? "yes (colours and cursor moves)" : "no (plain text)");
    show_port(machine, problems);
    show_line(local, problems.empty(), problems);
    show_console(local, problems);

    const std::string board = absolute(resolved(k_default_board));
    show("Scoreboard:", board + (exists(board) ? "" : " (not there yet: the first score makes it)"));
    const std::string log = call_log_path();
    show("Call log:", log.empty() ? "none (ROAMNIK_LOG=none)" : absolute(log));
    if (!log.empty()) {
        // The door plays on without a log it cannot write: a warning.
        std::string why;
        if (!log_writable(log, why)) warnings.push_back(why + "; the door would play on without it");
    }
    services.reset();
    pc::bind(nullptr);

    for (const std::string& w : warnings) std::printf("Warning: %s.\n", w.c_str());
    if (!problems.empty()) {
        std::printf("\n");
        for (const std::string& p : problems) {
            std::printf("Not ready: %s.\n", p.c_str());
            std::fprintf(stderr, "Roamnik: %s\n", p.c_str());
        }
        return 1;
    }
    std::printf("\nReady: the door would start for this caller.\n");
    return 0;
}

}  // namespace commands

/*
 * Turns the door's configuration and drop file into one open caller's line with one emulated
 * serial device on it: a UART, a multiport card or an INT 14h driver. fold_ports_for_line() must
 * run before the drop file is read, caller_line() after it, since that one works from the globals
 * the reading fills. attach() checks the settings first, then finds and opens the line, then
 * builds the device on it; a failure in the first two steps leaves its reason in refusal_ and no
 * device. release() takes it all down in the reverse order.
 */
#include "host/door_wiring.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "comm/com.h"
#include "host/line/fd_line.h"
#include "host/line/line.h"
#include "host/linux_clock.h"
#include "pc/int14_driver.h"
#include "pc/multiport.h"
#include "pc/uart16550.h"

namespace host {

namespace {

// I/O ports one UART occupies from its base up; refuse_settings() tests the whole span, not the
// base alone.
constexpr uint16_t k_uart_ports = 8;
// IRQs the door's UART driver can unmask on the one interrupt controller;
// 0 and 1 are the timer's and the keyboard's.
constexpr int k_first_uart_irq = 2;
constexpr int k_last_uart_irq = 7;
constexpr int k_channels = pc::MultiportAdapter::k_channels;
// The multiport adapter's 64 KiB window must lie in the first megabyte,
// clear of the interrupt vectors and the BIOS data (0000h-04FFh linear)
// and of text video memory (B0000h-BFFFFh).
constexpr uint32_t k_window_bytes = 0x10000;
constexpr uint32_t k_low_memory_end = 0x500;
constexpr uint32_t k_video_start = 0xB0000;
constexpr uint32_t k_video_end = 0xC0000;
constexpr uint32_t k_memory_end = 0x100000;

// Port or segment the way the refusals quote it: 1016 gives "3F8h".
std::string hex(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "%Xh", value);
    return text;
}

std::string config_line(int line) { return std::string(door_config_name) + " line " + std::to_string(line); }

// Where the port rate comes from: DOOR.SYS line 5, or line 2 when line 5
// names none. Both are read as 16-bit numbers, as the door reads them.
std::string rate_line() { return std::string(door_dropfile_path) + " line 5 (or 2), the port rate"; }
// Closes the bracket that both rate refusals open with "(it takes", so it cannot stand alone. The
// number is what 16 bits keep: 115200 - 65536 = 49664.
const std::string k_rate_note = "; a rate above 65535 is read as 16 bits, 115200 as 49664)";

}  // namespace

// ROAMNIK_LINE wins over the drop file, and set but empty counts as not set. source is filled in
// before anything on that path can fail, because attach() quotes it in the refusal. Nothing is
// opened here, so the call log can ask again for the line's text.
bool caller_line(CallerLine& line, std::string& error_out) {
    line = CallerLine{};
    const char* setting = std::getenv("ROAMNIK_LINE");
    if (setting != nullptr && setting[0] != '\0') {
        line.text = setting;
        line.source = "ROAMNIK_LINE=" + line.text;
        return parse_line_setting(line.text, line.setting, error_out);
    }
    // Kinds other than 1 and 2 hand over no descriptor; the empty setting given to the parser then
    // stands for stdio.
    const int16_t kind = door_dropfile_line_kind;
    if (kind != 1 && kind != 2) {
        line.text = "stdio";
        line.source = "ROAMNIK_LINE not set";
        return parse_line_setting("", line.setting, error_out);
    }
    const int fd = door_dropfile_handle;
    const std::string file = door_dropfile_name;
    const std::string number = std::to_string(fd);
    const char* what = kind == 2 ? " (telnet)" : " (serial)";
    line.source = file + " line 1 kind " + std::to_string(kind) + ", line 2 descriptor " +
                  (fd < 0 ? std::string("none") : number) + what;
    if (fd < 0) {
        error_out = "no device: " + file + " line 2 holds no descriptor number";
        return false;
    }
    if (!FdLine::descriptor_open(fd, error_out)) return false;
    struct stat st {};
    // A failed fstat counts as "not a socket", so the descriptor must then pass as a terminal or
    // be refused.
    const bool socket = ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
    const bool terminal = ::isatty(fd) != 0;
    if (kind == 2) {
        if (!socket && !terminal) {
            error_out = "no device: descriptor " + number + " is not a socket or a terminal";
            return false;
        }
        // Goes through the same parser as a sysop's own setting: descriptor 5 becomes
        // "fd:5,telnet", just as if ROAMNIK_LINE had said so.
        line.text = "fd:" + number + ",telnet";
        return parse_line_setting(line.text, line.setting, error_out);
    }
    if (!terminal) {
        error_out = "no device: descriptor " + number + " is not a serial line (a terminal)";
        return false;
    }
    // The same device, opened again as a serial line of the door's own.
    line.setting.kind = LineSetting::Kind::device;
    // The setting is filled in directly, without the parser; the text set next, such as "fd:5
    // (serial)", is for people to read.
    line.setting.path = "/proc/self/fd/" + number;
    line.text = "fd:" + number + " (serial)";
    return true;
}

// The default case takes every index other than 0 and 1, so the range must be checked before;
// attach() relies on refuse_settings() for that. COM3 and COM4 share the one configured base and
// IRQ.
ComPort com_port(const DoorConfig& config, int com_index) {
    switch (com_index) {
        case 0: return {0x3F8, 4};
        case 1: return {0x2F8, 3};
        default: return {config.com_base, config.com_irq};
    }
}

void fold_ports_for_line() {
    // On standard I/O, a descriptor or telnet the COM port names no hardware.
    const char* text = std::getenv("ROAMNIK_LINE");
    // A setting that does not parse counts as no device and its error is dropped here;
    // caller_line() parses it again later and reports it.
    LineSetting setting;
    std::string error;
    bool device = parse_line_setting(text != nullptr ? text : "", setting, error) &&
                  setting.kind == LineSetting::Kind::device;
    door_port_fold = device ? 0 : 1;
}

// door_port_named is 0 when no port was folded. The other interfaces get no note, as they do not
// take their place from the COM number.
std::string folded_port_note(const DoorConfig& config) {
    if (door_port_named == 0 || config.com_interface != Standard) return {};
    return "COM" + std::to_string(door_port_named) + " driven as COM1: the line is no serial device";
}

// True means refused, and the first failing check gives the reason. refusal_ is written only on a
// refusal, so false leaves it as it was.
bool DoorWiring::refuse_settings(const pc::Machine& machine, const DoorConfig& config, const DoorInfo& info) {
    auto refuse = [&](const std::string& where, const std::string& value, const std::string& why) {
        refusal_ = where + ": \"" + value + "\": " + why;
        return true;
    };
    switch (config.com_interface) {
        case Standard: {
            std::string dropfile_line = std::string(door_dropfile_path) + " line 1";
            std::string port_name = "COM" + std::to_string(info.com_index + 1);
            if (info.com_index < 0 || info.com_index > 3)
                return refuse(dropfile_line, port_name, "no such port: the door drives COM1 to COM4");
            if (info.com_index < 2) return false;
            ComPort port = com_port(config, info.com_index);
            if (port.irq < k_first_uart_irq || port.irq > k_last_uart_irq)
                return refuse(config_line(3), std::to_string(port.irq),
                              "no IRQ for " + port_name + ": it must be 2 to 7");
            if (uint32_t(port.base) + k_uart_ports > 0x10000)
                return refuse(config_line(4), hex(port.base), "no UART base for " + port_name);
            for (uint16_t p = port.base; p < port.base + k_uart_ports; ++p) {
                if (machine.port_mapped(p))
                    return refuse(config_line(4), hex(port.base),
                                  "the UART of " + port_name + " would sit on the machine's own devices at " +
                                      hex(p));
            }
            return false;
        }
        case DigiBoard: {
            // Segment to linear address, with end one past the window. A000h gives A0000h to
            // B0000h and just clears video memory; A001h ends at B0010h and is refused.
            uint32_t start = uint32_t(config.digi_address) * 16;
            uint32_t end = start + k_window_bytes;
            if (start < k_low_memory_end || end > k_memory_end || (start < k_video_end && end > k_video_start))
                return refuse(config_line(6), hex(config.digi_address),
                              "the multiport window cannot sit there (0050h to A000h, or C000h to F000h)");
            if (machine.port_mapped(config.digi_io_port))
                return refuse(config_line(7), hex(config.digi_io_port),
                              "the multiport I/O port is taken by the machine's own devices");
            if (config.digi_channel < 1 || config.digi_channel > k_channels)
                return refuse(config_line(8), std::to_string(config.digi_channel),
                              "no such multiport channel: it must be 1 to 8");
            if (digi_speed_code(info.dte_rate) < 0)
                return refuse(rate_line(), std::to_string(info.dte_rate),
                              "the multiport adapter cannot be set to this rate (it takes 50 to 57600 from a fixed "
                              "list" + k_rate_note);
            return false;
        }
        case Int14:
            if (int14_speed_code(info.dte_rate) < 0)
                return refuse(rate_line(), std::to_string(info.dte_rate),
                              "the INT 14h driver cannot be set to this rate (it takes 300, 1200 to 57600" + k_rate_note);
            return false;
        // An unknown interface is not refused: attach() opens the line but puts no device on it.
        default:
            return false;
    }
}

DoorWiring::DoorWiring() = default;
DoorWiring::~DoorWiring() { release(); }

void DoorWiring::attach(pc::Machine& machine, const DoorConfig& config, const DoorInfo& info) {
    // Set before any check, so attached() means that wiring was tried, not that it worked; the
    // port failure message in entry.cpp depends on this to find the refusal.
    attached_ = true;
    if (refuse_settings(machine, config, info)) return;
    CallerLine caller;
    std::string error;
    // Both failures meet in the test below: without a setting line_ stays null, and error holds
    // the reason from whichever step failed.
    if (caller_line(caller, error)) line_ = open_line(caller.setting, error);
    if (!line_) {
        // The door itself only says it cannot open the port; the sysop
        // learns why.
        refusal_ = "no caller's line (" + caller.source + "): " + error;
        return;
    }
    // The line asks the host only when the machine's wait found it readable.
    if (auto* clock = dynamic_cast<LinuxClock*>(&machine.clock()))
        if (auto* fd_line = dynamic_cast<FdLine*>(line_.get())) fd_line->follow_waits(*clock);
    switch (config.com_interface) {
        case Standard: {
            ComPort port = com_port(config, info.com_index);
            uart_ = pc::attach_uart16550(machine, *line_, port.base, port.irq);
            break;
        }
        case DigiBoard: {
            // The card sits where lines 6 and 7 say; the caller is on the
            // channel line 8 names (1-based there, 0-based on the card).
            pc::MultiportAdapter::Options options;
            options.segment = config.digi_address;
            options.io_port = config.digi_io_port;
            options.line_channel = config.digi_channel - 1;
            multiport_ = std::make_unique<pc::MultiportAdapter>(machine, *line_, options);
            break;
        }
        case Int14:
            // The configured channel is passed on as it stands, not lowered by one as for the
            // multiport card.
            int14_ = std::make_unique<pc::Int14Driver>(machine, *line_, uint16_t(config.digi_channel));
            break;
        default:
            break;
    }
}

// The devices were built on a reference to the line, so the line must go last. terminate() has to
// call this itself, since _exit runs no destructors. A second call, or one after a local call that
// attached nothing, finds null pointers and does nothing.
void DoorWiring::release() {
    if (line_) line_->flush();
    uart_.reset();
    int14_.reset();
    multiport_.reset();
    line_.reset();
}

}  // namespace host

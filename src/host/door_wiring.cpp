#include "host/door_wiring.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "comm/com.h"
#include "host/line.h"
#include "pc/int14_driver.h"
#include "pc/multiport.h"
#include "pc/uart16550.h"

namespace host {

namespace {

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

std::string hex(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "%Xh", value);
    return text;
}

std::string config_line(int line) { return std::string(door_config_name) + " line " + std::to_string(line); }

// Where the port rate comes from: DOOR.SYS line 5, or line 2 when line 5
// names none. Both are read as 16-bit numbers, as the door reads them.
std::string rate_line() { return std::string(door_dropfile_path) + " line 5 (or 2), the port rate"; }
const std::string k_rate_note = "; a rate above 65535 is read as 16 bits, 115200 as 49664)";

}  // namespace

ComPort com_port(const DoorConfig& config, int com_index) {
    switch (com_index) {
        case 0: return {0x3F8, 4};
        case 1: return {0x2F8, 3};
        default: return {config.com_base, config.com_irq};
    }
}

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
        default:
            return false;
    }
}

DoorWiring::DoorWiring() = default;
DoorWiring::~DoorWiring() { release(); }

void DoorWiring::attach(pc::Machine& machine, const DoorConfig& config, const DoorInfo& info) {
    attached_ = true;
    if (refuse_settings(machine, config, info)) return;
    const char* setting = std::getenv("ROAMNIK_LINE");
    std::string error;
    line_ = open_line(setting ? setting : "", error);
    if (!line_) {
        // The door itself only says it cannot open the port; the sysop
        // learns why.
        refusal_ = std::string("no caller's line (ROAMNIK_LINE=") + (setting ? setting : "stdio") +
                   "): " + error;
        return;
    }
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
            int14_ = std::make_unique<pc::Int14Driver>(machine, *line_, uint16_t(config.digi_channel));
            break;
        default:
            break;
    }
}

void DoorWiring::release() {
    if (line_) line_->flush();
    uart_.reset();
    int14_.reset();
    multiport_.reset();
    line_.reset();
}

}  // namespace host

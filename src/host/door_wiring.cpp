#include "host/door_wiring.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/line.h"
#include "pc/int14_driver.h"
#include "pc/multiport.h"
#include "pc/uart16550.h"

namespace host {

// COM1 and COM2 sit where every PC has them; COM3 and COM4 where the
// configuration says (lines 3 and 4).
bool com_port(const DoorConfig& config, int com_index, ComPort& out) {
    switch (com_index) {
        case 0: out = {0x3F8, 4}; return true;
        case 1: out = {0x2F8, 3}; return true;
        case 2:
        case 3:
            if (config.com_irq < 0 || config.com_irq > 7) return false;
            out = {config.com_base, config.com_irq};
            return true;
        default: return false;
    }
}

DoorWiring::DoorWiring() = default;
DoorWiring::~DoorWiring() { release(); }

void DoorWiring::attach(pc::Machine& machine, const DoorConfig& config, const DoorInfo& info) {
    const char* setting = std::getenv("ROAMNIK_LINE");
    std::string error;
    line_ = open_line(setting ? setting : "", error);
    if (!line_) {
        // The door itself only says it cannot open the port; the sysop's
        // log gets the reason.
        std::fprintf(stderr, "Roamnik: no caller's line (ROAMNIK_LINE=%s): %s\n",
                     setting ? setting : "stdio", error.c_str());
        return;
    }
    switch (config.com_interface) {
        case Standard: {
            ComPort port{};
            if (com_port(config, info.com_index, port))
                uart_ = pc::attach_uart16550(machine, *line_, port.base, port.irq);
            break;
        }
        case DigiBoard: {
            // The card sits where lines 6 and 7 say; the caller is on the
            // channel line 8 names (1-based there, 0-based on the card).
            // (A channel the card does not have is refused by the door itself.)
            pc::MultiportAdapter::Options options;
            options.segment = config.digi_address;
            options.io_port = config.digi_io_port;
            bool on_card = config.digi_channel >= 1 && config.digi_channel <= pc::MultiportAdapter::k_channels;
            options.line_channel = on_card ? config.digi_channel - 1 : 0;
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

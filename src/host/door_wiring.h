// The serial hardware the virtual PC gets for a remote call, chosen the way
// a sysop sets jumpers: the caller's line (ROAMNIK_LINE) on the port that
// DOOR.SYS and the configuration name, and nothing else.
#pragma once

#include <memory>

#include "door/door.h"
#include "pc/host_link.h"
#include "pc/machine.h"

namespace pc {
class Uart16550;
class Int14Driver;
class MultiportAdapter;
}

namespace host {

struct ComPort {
    uint16_t base;
    int irq;
};

// Where the UART of COMn (com_index n - 1) sits for this configuration;
// false for a port the door cannot have.
bool com_port(const DoorConfig& config, int com_index, ComPort& out);

class DoorWiring {
public:
    DoorWiring();
    ~DoorWiring();
    // Opens the line and attaches the device for the configured interface.
    // When the line cannot be had nothing is attached, so the door finds no
    // port and says so.
    void attach(pc::Machine& machine, const DoorConfig& config, const DoorInfo& info);
    // Detaches the devices and closes the line (flushing what it holds).
    void release();
    pc::Line* line() const { return line_.get(); }

private:
    std::unique_ptr<pc::Line> line_;
    std::unique_ptr<pc::Uart16550> uart_;
    std::unique_ptr<pc::Int14Driver> int14_;
    std::unique_ptr<pc::MultiportAdapter> multiport_;
};

}  // namespace host

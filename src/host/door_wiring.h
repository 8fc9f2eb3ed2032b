// The serial hardware the virtual PC gets for a remote call, chosen the way
// a sysop sets jumpers: the caller's line (ROAMNIK_LINE) on the port that
// DOOR.SYS and the configuration name, and nothing else.
#pragma once

#include <memory>
#include <string>

#include "door/door.h"
#include "host/line/line.h"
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

// Where the UART of COMn (com_index n - 1) sits: COM1 and COM2 where every
// PC has them, COM3 and COM4 where configuration lines 4 and 3 say.
ComPort com_port(const DoorConfig& config, int com_index);

// The caller's line of a remote call: ROAMNIK_LINE when it is set; else
// the descriptor a DOOR32.SYS hands over (line kind 2 carrying telnet, as
// fd:N,telnet; kind 1 a serial line); else stdio. text is the line in
// ROAMNIK_LINE's words, source where it came from. False with the reason
// when it cannot be had: a setting of the wrong form, or a handed-over
// descriptor that is not an open socket or terminal (a serial line: a
// terminal).
struct CallerLine {
    LineSetting setting;
    std::string text;
    std::string source;
};
bool caller_line(CallerLine& line, std::string& error_out);

class DoorWiring {
public:
    DoorWiring();
    ~DoorWiring();
    // Opens the line and attaches the device for the configured interface.
    // When the line cannot be had, or the settings name a port that cannot
    // work on this machine (no such COM port, an IRQ the interrupt
    // controller does not have, a base or a memory window on top of the
    // machine's own devices), nothing is attached, so the door finds no
    // port and ends with 1; refusal() then says why, in one line.
    void attach(pc::Machine& machine, const DoorConfig& config, const DoorInfo& info);
    const std::string& refusal() const { return refusal_; }
    // The settings check alone, opening nothing (roamnik --check asks it):
    // true when attach() would refuse them, with refusal() saying why.
    bool refuse_settings(const pc::Machine& machine, const DoorConfig& config, const DoorInfo& info);
    bool attached() const { return attached_; }
    // Detaches the devices and closes the line (flushing what it holds).
    void release();
    pc::Line* line() const { return line_.get(); }

private:
    std::string refusal_;
    bool attached_ = false;
    std::unique_ptr<pc::Line> line_;
    std::unique_ptr<pc::Uart16550> uart_;
    std::unique_ptr<pc::Int14Driver> int14_;
    std::unique_ptr<pc::MultiportAdapter> multiport_;
};

// Before the drop file is read: a port past COM4 is driven as COM1 unless
// the caller's line is a serial device (door_port_fold).
void fold_ports_for_line();
// What a port past COM4 driven as COM1 comes to, for the call log and
// --check ("COM12 driven as COM1: the line is no serial device"); empty
// when the port is driven as the drop file names it.
std::string folded_port_note(const DoorConfig& config);

}  // namespace host

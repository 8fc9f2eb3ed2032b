// The BIOS and DOS of the virtual PC: handlers installed in the vector table
// of a machine, with the data they keep in the BIOS data area and in video
// memory, as a DOS program expects to find them.
#pragma once

#include <cstdint>

#include "pc/machine.h"

namespace pc {

struct BiosOptions {
    uint16_t crtc_port = 0x3D4;           // the BIOS data word 0040:0063
    bool display_combination = true;      // INT 10h 1Ah answers (with VGA)
    uint8_t display_code = 8;             // VGA with colour display
    bool shadow_buffer = false;           // INT 10h FEh answers with a buffer
    uint16_t shadow_segment = 0;
};

// INT 10h (video), 16h (keyboard), 1Ah (timer tick), 15h (multitasker
// pause), 1Bh/23h (break handlers that do nothing) and 21h (DOS), plus the
// CRT status port and the keyboard feed from the console. Installs into the
// machine's vector table and BIOS data area; keep the returned object alive
// as long as the machine runs.
class Services;
std::unique_ptr<Services> install_services(Machine& machine, const BiosOptions& options = {});

}  // namespace pc

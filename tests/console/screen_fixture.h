// A virtual PC with its BIOS on fake host parts, bound for the program's
// calls, and a local console detected on it.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "console/local.h"
#include "door/door.h"
#include "pc/bios_data.h"
#include "pc/machine.h"
#include "pc/services.h"
#include "support/fake_host.h"

namespace console_test {

class Screen {
public:
    explicit Screen(const pc::BiosOptions& options = {}) {
        pc::bind(&machine);
        services = pc::install_services(machine, options);
        std::memset(&local_console, 0, sizeof local_console);
        door_info = DoorInfo{};
        status_drawing = 0;
        route_mode = 0;
        local_video_detect();
        local_console.local_attribute = 0x07;
    }
    ~Screen() { pc::bind(nullptr); }

    uint16_t cell(int row, int col) { return machine.read16(local_console.video_segment, uint16_t(row * 160 + col * 2)); }
    uint8_t attribute(int row, int col) { return uint8_t(cell(row, col) >> 8); }
    std::string text(int row, int col, int length) {
        std::string s;
        for (int i = 0; i < length; ++i) s += char(cell(row, col + i) & 0xFF);
        return s;
    }
    // Each row filled with its own letter ('A' for row 0 ... 'Y' for row 24).
    void fill_rows() {
        for (int r = 0; r < 25; ++r)
            for (int c = 0; c < 80; ++c)
                machine.write16(local_console.video_segment, uint16_t(r * 160 + c * 2), uint16_t(0x0700 | ('A' + r)));
    }
    std::string feed(const std::string& bytes) {
        std::string results;
        for (unsigned char c : bytes) results += char('0' + local_putc(c));
        return results;
    }
    // The BIOS cursor of page 0.
    int bios_row() { return machine.read8(pc::bios::k_data_segment, pc::bios::k_cursor_pos_page0 + 1); }
    int bios_col() { return machine.read8(pc::bios::k_data_segment, pc::bios::k_cursor_pos_page0); }

    fake::Clock clock;
    fake::System system;
    fake::Console console;
    pc::Machine machine{clock, system, &console};
    std::unique_ptr<pc::Services> services;
};

inline pc::BiosOptions cga_options() {
    pc::BiosOptions o;
    o.display_code = 2;
    return o;
}

}  // namespace console_test

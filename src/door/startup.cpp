// Door start-up and the return to the BBS.
#include <cstdio>
#include <cstring>

#include "comm/com.h"
#include "console/local.h"
#include "door/door.h"
#include "pc/pc.h"
#include "sysop/sysop.h"

uint8_t desqview = 0;
uint8_t door_exiting = 0;

void local_screen_reset() {
    pc::Registers r;
    r.ah() = 0x06;  // scroll up: AL=0 clears the window
    r.al() = 0x00;
    r.bh() = 0x07;
    r.cx() = 0x0000;
    r.dx() = 0x184F;  // row 24, column 79
    pc::int86(0x10, r);
    pc::Registers c;
    c.ah() = 0x02;  // cursor to the top left of page 0
    c.bh() = 0x00;
    c.dx() = 0x0000;
    pc::int86(0x10, c);
}

int door_detect_desqview() {
    pc::Registers r;
    r.ax() = 0x2B01;  // DOS set date with DESQ in CX:DX: plain DOS refuses with AL=FFh
    r.cx() = 0x4445;
    r.dx() = 0x5351;
    pc::int86(0x21, r);
    if (r.al() != 0xFF) {
        desqview = 1;
        return r.bx();
    }
    return 0;
}

void door_set_display() {
    local_attribute = uint8_t(door_info.bbs_color);
    local_video_detect();
    local_set_route();
    door_random_seed();
}

int door_init() {
    local_screen_reset();
    door_info.start_time = pc::running_time();
    std::tm now = pc::local_time(pc::calendar_time());
    std::snprintf(door_info.time_entered, sizeof door_info.time_entered, "%02d:%02d", now.tm_hour,
                  now.tm_min);
    if (door_read_dropfile() == 1) {
        pc::fprintf(pc::standard_output(), "\n\nCould Not Read %s", door_dropfile_name);
        pc::fflush(pc::standard_output());
        door_fail_message("%s line 1: \"%s\": Could Not Read %s (%s): %s", door_config_name,
                          door_config.bbs_dir, door_dropfile_name, door_dropfile_path, door_dropfile_error);
        pc::dos_exit(1);
    }
    console_color_detect();
    break_keys_disable();
    door_open_port();
    door_set_display();
    door_detect_desqview();
    local_cursor_show();
    if (door_info.local_mode == 0) {
        com_set_rts(1);
        if (door_info.ansi)
            com_puts("\x1b[2J");
        else
            com_putc(0x0C);
    }
    status_line_show(0);
    return 0;
}

void door_exit(int16_t code) {
    // The farewell runs the page check, which runs the time check: an exit
    // that began because time was up would otherwise begin again at every
    // line feed it prints. A carrier lost meanwhile still ends it with -99.
    bool farewell = code != -99 && door_exiting == 0;
    door_exiting = 1;
    if (farewell) {
        // A port that would not open ends the door before the local screen
        // was found: find it now, or the farewell's cells land at segment 0,
        // on the interrupt vectors, and never show.
        if (local_console.video_segment == 0) {
            local_attribute = uint8_t(door_info.bbs_color);
            local_video_detect();
        }
        door_color(k_bright_yellow);
        door_newline(2);
        std::snprintf(work_buffer, sizeof work_buffer, "Returning to %s.\r\n", door_config.bbs_name);
        door_message(work_buffer, 0, 1);
        if (door_info.local_mode == 0) door_delay(36);
    }
    break_key_restore();
    if (door_info.local_mode == 0 && door_config.com_interface == Standard) uart_close();
    local_screen_reset();
    pc::dos_exit(code);
}

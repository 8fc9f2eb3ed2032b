// Video and keyboard primitives over the BIOS: which adapter and where its
// text memory is, the hardware cursor, the output route, the local keys.
#include <cstdint>

#include "console/local.h"
#include "door/door.h"
#include "pc/pc.h"

namespace {

constexpr uint8_t k_int_video = 0x10;
constexpr uint8_t k_video_cursor_shape = 0x01;
constexpr uint8_t k_video_set_cursor = 0x02;
constexpr uint8_t k_video_get_cursor = 0x03;
constexpr uint8_t k_video_display_combination = 0x1A;
constexpr uint8_t k_video_shadow_buffer = 0xFE;

constexpr uint8_t k_int_keyboard = 0x16;
constexpr uint8_t k_keyboard_read = 0x00;
constexpr uint8_t k_keyboard_status = 0x01;

constexpr uint16_t k_bios_data_segment = 0x0040;
constexpr uint16_t k_bios_crtc_port = 0x63;
constexpr uint16_t k_colour_crtc = 0x3D4;
constexpr uint16_t k_colour_segment = 0xB800;
constexpr uint16_t k_mono_segment = 0xB000;

// Display combination codes that never snow: EGA (4 colour, 5 mono) and
// VGA (7 mono, 8 colour). Codes above 12 are not a known adapter.
constexpr uint8_t k_dcc_last_known = 12;

// Start line with bit 5 set: the CRTC shows no cursor.
constexpr uint16_t k_cursor_off = 0x2000;

}  // namespace

// Needs to run before anything is drawn: the port, segment and snow flag set here decide how each
// cell is written.
void local_video_detect() {
    LocalConsole& lc = local_console;
    pc::Registers where;
    where.ah() = k_video_get_cursor;
    where.bh() = 0;
    pc::int86(k_int_video, where);
    lc.local_cursor = {where.dh(), where.dl()};

    lc.crtc_port = pc::peekw(k_bios_data_segment, k_bios_crtc_port);
    lc.video_segment = lc.crtc_port == k_colour_crtc ? k_colour_segment : k_mono_segment;
    lc.snow_free = 0;
    if (lc.video_segment == k_mono_segment) {
        lc.snow_free = 1;
    } else {
        pc::Registers dcc;
        dcc.ah() = k_video_display_combination;
        dcc.al() = 0x00;
        pc::int86(k_int_video, dcc);
        // A BIOS that knows this call returns 0x1A in AL. Without that answer snow_free stays 0,
        // so cells take the slower path that waits for a retrace.
        if (dcc.al() == 0x1A && dcc.bl() <= k_dcc_last_known) {
            uint8_t code = dcc.bl();
            if (code == 4 || code == 5 || code == 7 || code == 8) lc.snow_free = 1;
        }
    }

    // A multitasker may answer with the segment of its own screen buffer; otherwise ES comes back
    // unchanged. This comes last because the mono test above compares against the hardware
    // segment.
    pc::Registers shadow;
    shadow.ah() = k_video_shadow_buffer;
    shadow.es = lc.video_segment;
    shadow.di = 0;
    pc::int86(k_int_video, shadow);
    lc.video_segment = shadow.es;
}

// local_mode wins over ansi. Colours need ansi to be exactly 1, so another non-zero value gives
// route 1 with colours off. Call again after changing either field, as local_puts does around its
// text.
void local_set_route() {
    if (door_info.local_mode)
        route_mode = 0;
    else if (door_info.ansi)
        route_mode = 1;
    else
        route_mode = 2;
    local_console.colours_on = door_info.ansi == 1 ? 1 : 0;
}

void local_cursor_show() {
    pc::Registers r;
    r.ah() = k_video_cursor_shape;
    // Cursor scan lines: the bottom two of an 8-line colour cell, or near the foot of a 14-line
    // mono cell.
    bool colour = local_console.crtc_port == k_colour_crtc;
    r.ch() = colour ? 6 : 12;
    r.cl() = colour ? 7 : 13;
    pc::int86(k_int_video, r);
    local_console.cursor_shown = 1;
    // Output made while the cursor was hidden may have changed only local_cursor, so the hardware
    // cursor has to catch up.
    local_cursor_move();
}

void local_cursor_hide() {
    pc::Registers r;
    r.ah() = k_video_cursor_shape;
    r.cx() = k_cursor_off;
    pc::int86(k_int_video, r);
    local_console.cursor_shown = 0;
}

void local_cursor_move() {
    pc::Registers r;
    r.ah() = k_video_set_cursor;
    r.bh() = 0;
    r.dh() = local_console.local_cursor.row;
    r.dl() = local_console.local_cursor.col;
    pc::int86(k_int_video, r);
}

// Leaves the key in the buffer. A waiting key whose word is 0 gives -1, since 0 means no key.
int local_key_waiting() {
    pc::Registers r;
    r.ah() = k_keyboard_status;
    pc::int86(k_int_keyboard, r);
    if (r.zero) return 0;
    return r.ax() == 0 ? -1 : int(r.ax());
}

int local_read_key() {
    pc::Registers r;
    r.ah() = k_keyboard_read;
    pc::int86(k_int_keyboard, r);
    // Waits for a key. One without a character returns 0x100 plus its scan code: F1, scan code
    // 0x3B, gives 0x13B.
    return r.al() != 0 ? r.al() : 0x100 + r.ah();
}

// The local screen: the ANSI interpreter that writes into text video memory,
// and the video and keyboard primitives under it.
#pragma once

#include <cstdint>

struct CursorPos {
    uint8_t row;
    uint8_t col;
};

struct LocalConsole {
    CursorPos local_cursor;
    uint8_t local_attribute;
    uint8_t in_escape;
    uint8_t in_csi;
    uint8_t param_index;
    uint8_t params[10];
    CursorPos saved_cursor;
    uint8_t colours_on;
    uint8_t cursor_shown;
    uint8_t snow_free;
    uint16_t crtc_port;
    uint16_t video_segment;
};

extern LocalConsole local_console;
// Set while the status line or its clock is drawn (owned by the status line).
extern uint8_t status_drawing;

// Shorthand for the attribute every Part of the door sets and reads.
inline uint8_t& local_attribute = local_console.local_attribute;

int local_putc(uint8_t c);
// The character c at the cursor, whatever it is (a control byte as its
// picture), the cursor moved on; nothing interpreted.
void local_put_glyph(uint8_t c);
void local_puts(const char* s);
void local_clear_window();

void local_video_detect();
void local_set_route();
void local_cursor_show();
void local_cursor_hide();
void local_cursor_move();
int local_key_waiting();
int local_read_key();

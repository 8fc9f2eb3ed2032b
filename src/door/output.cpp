// Output to both screens: every character is shown locally first, then sent
// to the caller as route_mode says (all at once for an ANSI caller, shown
// characters one by one for a plain-text caller, nothing in local mode).

#include "comm/com.h"
#include "console/local.h"
#include "door/door.h"

uint8_t route_mode = 0;

namespace {

constexpr uint8_t k_route_ansi = 1;
constexpr uint8_t k_route_plain = 2;

constexpr uint8_t k_line_feed = 0x0A;
constexpr uint8_t k_form_feed = 0x0C;  // a plain terminal's clear-screen code
constexpr uint8_t k_bell = 0x07;

}  // namespace

void door_print(const char* text) {
    for (const char* p = text; *p != '\0'; ++p) {
        uint8_t c = uint8_t(*p);
        int absorbed = local_putc(c);
        if (route_mode == k_route_plain && absorbed == 0) com_putc(c);
    }
    // One block for an ANSI caller: the driver can hand it to the line at once.
    if (route_mode == k_route_ansi) com_puts(text);
}

void door_putc(uint8_t c) {
    int absorbed = local_putc(c);
    if (door_info.local_mode == 0) {
        if (route_mode == k_route_ansi) {
            com_putc(c);
        } else if (route_mode == k_route_plain) {
            if (absorbed != 0) return;
            com_putc(c);
        }
    }
    if (c == k_line_feed) door_more_check();
}

void door_put_shown(uint8_t c) {
    local_put_glyph(c);
    if (door_info.local_mode == 0 && (route_mode == k_route_ansi || route_mode == k_route_plain)) com_putc(c);
}

void door_color(const char* sequence) {
    if (door_info.ansi != 0) door_print(sequence);
}

void door_newline(uint8_t n) {
    for (unsigned i = 0; i < n; ++i) {
        door_print("\r\n");
        door_more_check();
    }
}

void door_message(const char* text, uint8_t bell, uint8_t newline) {
    door_print(text);
    if (newline == 1) door_newline(1);
    // The bell is for the caller only; the sysop is not beeped at.
    if (bell == 1 && door_info.local_mode == 0) com_putc(k_bell);
}

void door_clear_screen() {
    if (door_info.local_mode == 0) {
        if (door_info.ansi != 0)
            com_puts("\x1b[2J");
        else
            com_putc(k_form_feed);
    }
    local_puts("\x1b[2J");
}

// The screen handling around the DOS shell: a hook on the BIOS video
// interrupt keeps cursor placements, teletype output and scrolls inside rows
// 0 to 22 so the status rows survive the shell; the console's colour is set
// for the shell and put back after it. Also the Ctrl-C and Ctrl-Break
// handlers that keep either key from ending the door.
#include <cstdint>

#include "console/local.h"
#include "pc/pc.h"
#include "sysop/sysop.h"

namespace {

constexpr uint8_t k_int_video = 0x10;
constexpr uint8_t k_int_ctrl_break = 0x1B;  // the BIOS keyboard handler calls it on Ctrl-Break
constexpr uint8_t k_int_ctrl_c = 0x23;      // DOS calls it when it sees Ctrl-C
constexpr uint8_t k_int_dos = 0x21;

constexpr uint8_t k_video_set_cursor = 0x02;   // DH row, DL column, BH page
constexpr uint8_t k_video_get_cursor = 0x03;   // returns DH row, DL column
constexpr uint8_t k_video_scroll_up = 0x06;    // AL lines (0 clears), BH blank attribute, CX..DX corners
constexpr uint8_t k_video_read_cell = 0x08;    // returns AL character, AH attribute
constexpr uint8_t k_video_write_cell = 0x09;   // AL character, BL attribute, CX count
constexpr uint8_t k_video_write_char = 0x0A;   // AL character, the cell keeps its attribute
constexpr uint8_t k_video_teletype = 0x0E;     // AL character at the cursor, which moves on

constexpr uint8_t k_dos_char_out = 0x02;  // DL through the console device

constexpr uint8_t k_cr = 13;
constexpr uint8_t k_lf = 10;
constexpr uint8_t k_first_glyph = 27;  // controls below this go to the BIOS as they came

constexpr uint8_t k_plain_attribute = 0x07;
constexpr uint8_t k_bright = 8;

// PC colour number (blue 1, green 2, red 4) to its ANSI SGR number.
constexpr uint8_t k_ansi_foreground[8] = {30, 34, 32, 36, 31, 35, 33, 37};
constexpr uint8_t k_ansi_background[8] = {40, 44, 42, 46, 41, 45, 43, 47};

struct ShellCapture {
    uint8_t top = 0;
    uint8_t left = 0;
    uint8_t bottom = 22;
    uint8_t right = 79;
    uint8_t window_attribute = k_plain_attribute;
    uint8_t startup_attribute = k_plain_attribute;
    uint8_t reentry = 0;
    // Where the door keeps status_drawing, for the hook to find from
    // interrupt context inside another program.
    const volatile uint8_t* door_drawing = nullptr;
    pc::Vector previous_video{};
    bool installed = false;
    pc::Vector previous_break{};
    bool break_saved = false;
};

ShellCapture capture;

void previous(pc::Registers& r) { pc::call_vector(capture.previous_video, r); }

// The hook's own scroll: through INT 10h with the count raised, so that it
// passes the hook unchanged.
void scroll_window() {
    pc::Registers r;
    r.ah() = k_video_scroll_up;
    r.al() = 1;
    r.bh() = capture.window_attribute;
    r.ch() = capture.top;
    r.cl() = capture.left;
    r.dh() = capture.bottom;
    r.dl() = capture.right;
    ++capture.reentry;
    pc::int86(k_int_video, r);
    --capture.reentry;
}

void set_cursor(pc::Registers& r) {
    int row = r.dh();
    int col = r.dl();
    if (col < capture.left) {
        col = capture.left;
    } else if (col > capture.right) {
        col = capture.left;
        ++row;
    }
    if (row < capture.top) {
        row = capture.top;
    } else if (row > capture.bottom) {
        scroll_window();
        row = capture.bottom;
        col = capture.left;
    }
    r.dh() = uint8_t(row);
    r.dl() = uint8_t(col);
    previous(r);
}

void teletype(pc::Registers& r) {
    uint8_t ch = r.al();
    pc::Registers where;
    where.ah() = k_video_get_cursor;
    where.bh() = 0;
    previous(where);
    int row = where.dh();
    int col = where.dl();
    if (ch == k_cr) {
        col = 0;
    } else if (ch == k_lf) {
        ++row;
    } else if (ch < k_first_glyph) {
        previous(r);
        return;
    } else {
        pc::Registers put;
        put.ah() = k_video_write_char;
        put.al() = ch;
        put.bh() = 0;
        put.cx() = 1;
        previous(put);
        ++col;
    }
    // Through INT 10h itself, not the count raised: the cursor rules wrap
    // at the right edge and scroll at the bottom of the window.
    pc::Registers move;
    move.ah() = k_video_set_cursor;
    move.bh() = 0;
    move.dh() = uint8_t(row > 0xFF ? 0xFF : row);
    move.dl() = uint8_t(col > 0xFF ? 0xFF : col);
    pc::int86(k_int_video, move);
}

void shell_video_hook(pc::Registers& r, void* context) {
    (void)context;
    if (capture.reentry != 0 || (capture.door_drawing != nullptr && *capture.door_drawing != 0)) {
        previous(r);
        return;
    }
    switch (r.ah()) {
    case k_video_set_cursor:
        set_cursor(r);
        break;
    case k_video_scroll_up:
        // A clear of the whole screen clears only the window.
        r.bh() = capture.window_attribute;
        r.ch() = capture.top;
        r.cl() = capture.left;
        r.dh() = capture.bottom;
        r.dl() = capture.right;
        previous(r);
        break;
    case k_video_write_cell:
        // The program's colour becomes the colour its scrolls blank in.
        capture.window_attribute = r.bl();
        previous(r);
        break;
    case k_video_teletype:
        teletype(r);
        break;
    default:
        previous(r);
        break;
    }
}

// Ctrl-C and Ctrl-Break: clear carry and return, so DOS carries on and the
// door is not ended.
void break_ignored(pc::Registers& r, void*) { r.carry = false; }

pc::Vector hook_vector() { return {&shell_video_hook, &capture}; }

int append_decimal(char* out, int at, unsigned value) {
    char digits[4];
    int n = 0;
    do {
        digits[n++] = char('0' + value % 10);
        value /= 10;
    } while (value != 0 && n < int(sizeof digits));
    while (n > 0) out[at++] = digits[--n];
    return at;
}

}  // namespace

void shell_hook_install() {
    capture.door_drawing = &status_drawing;
    pc::Vector current = pc::dos_get_vector(k_int_video);
    // Installed twice, the hook would chain to itself.
    if (current == hook_vector()) return;
    capture.previous_video = current;
    capture.installed = true;
    pc::dos_set_vector(k_int_video, hook_vector());
}

void shell_hook_remove() {
    if (capture.installed) pc::dos_set_vector(k_int_video, capture.previous_video);
    capture.installed = false;
    shell_color_set(uint8_t(capture.startup_attribute & 0x0F), uint8_t((capture.startup_attribute >> 4) & 0x07));
}

void shell_window_set(uint8_t top, uint8_t left, uint8_t bottom, uint8_t right) {
    capture.top = top;
    capture.left = left;
    capture.bottom = bottom;
    capture.right = right;
}

void shell_color_set(uint8_t foreground, uint8_t background) {
    uint8_t f = uint8_t(foreground & 0x0F);
    uint8_t b = uint8_t(background & 0x07);
    char sequence[20];
    int n = 0;
    sequence[n++] = '\x1b';
    sequence[n++] = '[';
    uint8_t colour = f;
    if (colour >= k_bright) {
        sequence[n++] = '1';
        sequence[n++] = ';';
        colour = uint8_t(colour - k_bright);
    }
    n = append_decimal(sequence, n, k_ansi_foreground[colour]);
    sequence[n++] = ';';
    n = append_decimal(sequence, n, k_ansi_background[b]);
    sequence[n++] = 'm';
    sequence[n++] = '$';  // the end of a DOS string
    sequence[n] = '\0';
    capture.window_attribute = uint8_t(f + b * 16);
    pc::dos_print_string(sequence);
}

void shell_window_clear() {
    pc::Registers clear;
    clear.ah() = k_video_scroll_up;
    clear.al() = 0;
    clear.bh() = k_plain_attribute;
    clear.ch() = 0;
    clear.cl() = 0;
    clear.dh() = 22;
    clear.dl() = 79;
    pc::int86(k_int_video, clear);
    pc::Registers home;
    home.ah() = k_video_set_cursor;
    home.bh() = 0;
    home.dx() = 0;
    pc::int86(k_int_video, home);
}

void console_color_detect() {
    pc::Registers where;
    where.ah() = k_video_get_cursor;
    where.bh() = 0;
    pc::int86(k_int_video, where);
    uint8_t row = where.dh();
    uint8_t col = where.dl();

    pc::Registers read;
    read.ah() = k_video_read_cell;
    read.bh() = 0;
    pc::int86(k_int_video, read);

    // The console device writes the same character back in its own colour.
    pc::Registers out;
    out.ah() = k_dos_char_out;
    out.dl() = read.al();
    pc::int86(k_int_dos, out);

    pc::Registers back;
    back.ah() = k_video_set_cursor;
    back.bh() = 0;
    back.dh() = row;
    back.dl() = col;
    pc::int86(k_int_video, back);

    pc::Registers again;
    again.ah() = k_video_read_cell;
    again.bh() = 0;
    pc::int86(k_int_video, again);
    capture.startup_attribute = again.ah();
}

void break_keys_disable() {
    capture.previous_break = pc::dos_get_vector(k_int_ctrl_break);
    capture.break_saved = true;
    pc::Vector ignored{&break_ignored, nullptr};
    pc::dos_set_vector(k_int_ctrl_c, ignored);
    pc::dos_set_vector(k_int_ctrl_break, ignored);
}

void break_key_restore() {
    // A vector never taken is not ours to put back.
    if (capture.break_saved) pc::dos_set_vector(k_int_ctrl_break, capture.previous_break);
}

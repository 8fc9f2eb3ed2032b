// The sysop's status line on the two bottom rows of the local screen: the
// caller page with its once-a-minute clock, the keys page and the caller's
// details page. Drawn only locally, through the emulator, with the scroll
// held off by status_drawing.
#include <cstdio>
#include <cstring>
#include <ctime>

#include "console/local.h"
#include "door/door.h"
#include "pc/pc.h"
#include "sysop/sysop.h"

uint8_t status_drawing = 0;
uint8_t clock_shown = 0;

namespace {

constexpr uint8_t k_status_attribute = 0x70;  // black on light grey

constexpr uint8_t k_int_video = 0x10;
constexpr uint8_t k_video_set_cursor = 0x02;
constexpr uint8_t k_video_get_cursor = 0x03;
constexpr uint8_t k_video_write_char = 0x0A;  // character only, the cell keeps its attribute

constexpr uint8_t k_clock_row = 23;
constexpr uint8_t k_clock_first_column = 74;
constexpr int k_clock_length = 5;  // hh:mm
constexpr int32_t k_clock_period_seconds = 60;

// The emulator wraps as soon as column 79 is written, and the CR LF after a
// first row would then step below row 24: a first row stops one short of it.
// A second row has no line end, so it may fill all 80 columns; its wrap
// below row 24 writes nothing and the cursor is put back after it.
constexpr int k_first_row_columns = 79;
constexpr int k_second_row_columns = 80;

// The formatting area: the connect-rate text in its last 50 bytes, each row
// in its first 200.
constexpr int k_area_size = 250;
constexpr int k_row_size = 200;
constexpr int k_rate_size = 50;
char area[k_area_size];
char* const row_text = area;
char* const rate_text = area + k_area_size - k_rate_size;
// A row after clipping: at most 80 glyphs, its colour sequences and CR LF.
char clipped[k_row_size + 3];

// On the running clock: the minute between refreshes is a minute however
// the system clock is set; the time shown is the system clock's.
int32_t last_refresh = 0;
bool first_call = true;

// The local time of day as hh:mm (the first five characters of hh:mm:ss).
void current_hh_mm(char out[6]) {
    std::tm now = pc::local_time(pc::calendar_time());
    char full[16];
    std::snprintf(full, sizeof full, "%02d:%02d:%02d", now.tm_hour, now.tm_min, now.tm_sec);
    std::memcpy(out, full, k_clock_length);
    out[k_clock_length] = '\0';
}

// Copies a formatted row, keeping at most as many glyphs as fit on its
// screen row; ESC [ ... sequences pass whole and take no column, as the
// emulator takes them. Ends the copy with CR LF when asked (a first row).
const char* clip_row(const char* text, bool line_end) {
    const int max_columns = line_end ? k_first_row_columns : k_second_row_columns;
    int out = 0;
    int columns = 0;
    const int room = k_row_size;
    for (const char* p = text; *p != '\0' && out < room;) {
        if (*p == '\x1b' && p[1] == '[') {
            const char* end = p + 2;
            while (*end != '\0' && !(*end >= 0x40 && *end <= 0x7E)) ++end;
            if (*end != '\0') ++end;
            int length = int(end - p);
            if (out + length > room) break;
            std::memcpy(clipped + out, p, size_t(length));
            out += length;
            p = end;
            continue;
        }
        if (columns < max_columns) {
            clipped[out++] = *p;
            ++columns;
        }
        ++p;
    }
    if (line_end) {
        clipped[out++] = '\r';
        clipped[out++] = '\n';
    }
    clipped[out] = '\0';
    return clipped;
}

void show_row(bool line_end) { local_puts(clip_row(row_text, line_end)); }

void connect_rate() {
    if (door_info.local_mode != 0)
        std::snprintf(rate_text, k_rate_size, "(Local)");
    else if (door_info.baud_rate > 9600)
        std::snprintf(rate_text, k_rate_size, "(%5u)", unsigned(door_info.baud_rate));
    else
        std::snprintf(rate_text, k_rate_size, "(%4u) ", unsigned(door_info.baud_rate));
}

void caller_page(const char* hh_mm) {
    std::snprintf(row_text, k_row_size, "%2d %s %-35s                     %s  %c%c%s%c%s%c%c",
                  door_info.node, rate_text, door_info.user_name, door_info.time_entered, hh_mm[0],
                  hh_mm[1], "\x1b[30;47;5m", ':', "\x1b[0;30;47m", hh_mm[3], hh_mm[4]);
    show_row(true);
    std::snprintf(row_text, k_row_size,
                  " %s  TO = %4ld    Level = %3d    U = %4ld    D = %4ld        [End]=Keys",
                  door_info.last_call_date, long(door_info.times_on), door_info.security_level,
                  long(door_info.uploads), long(door_info.downloads));
    show_row(false);
    clock_shown = 1;
}

void keys_page() {
    std::snprintf(row_text, k_row_size, "%s",
                  "            [F5] = Dos Shell        [F8] = Twit            [F10] = Chat");
    show_row(true);
    std::snprintf(row_text, k_row_size, "%s",
                  "          [Home] = User Info      [CF10] = Answer Page      [\x18\x19] = Time");
    show_row(false);
    clock_shown = 0;
}

void details_page() {
    std::snprintf(row_text, k_row_size, " %-29s   Home : %-13s   Bus : %-13s", door_info.city,
                  door_info.home_phone, door_info.work_phone);
    show_row(true);
    // The password is never drawn: one '*' stands for each of its characters.
    char mask[sizeof door_info.password];
    size_t length = strnlen(door_info.password, sizeof door_info.password - 1);
    std::memset(mask, '*', length);
    mask[length] = '\0';
    std::snprintf(row_text, k_row_size, " Pwrd : %-12s     Subscription : %s       Page : %d", mask,
                  door_info.expiration_date, door_info.page_length);
    show_row(false);
    clock_shown = 0;
}

void video_call(pc::Registers& r) { pc::int86(k_int_video, r); }

}  // namespace

void status_line_show(int page) {
    char hh_mm[k_clock_length + 1];
    current_hh_mm(hh_mm);
    status_drawing = 1;
    local_attribute = k_status_attribute;
    local_puts("\x1b[s");
    local_puts("\x1b[24;1H\x1b[K\x1b[25;1H\x1b[K");
    local_puts("\x1b[24;1H");
    connect_rate();
    if (page == 0)
        caller_page(hh_mm);
    else if (page == 2)
        keys_page();
    else if (page == 4)
        details_page();
    local_puts("\x1b[u");
    status_drawing = 0;
    local_attribute = uint8_t(door_info.bbs_color);
}

namespace {

// The next refresh, for the multitasker: a door waiting at a prompt
// sleeps until then.
void clock_wake_time() {
    if (clock_shown != 0) pc::set_wake_time(int32_t(uint32_t(last_refresh) + k_clock_period_seconds));
}

}  // namespace

void status_clock_update() {
    int32_t now = pc::running_time();
    if (first_call) {
        last_refresh = now;
        first_call = false;
        clock_wake_time();
        return;
    }
    if (clock_shown == 0) return;
    // Unsigned wrap, signed test: a span that comes out negative is no time.
    int32_t passed = int32_t(uint32_t(now) - uint32_t(last_refresh));
    if (passed < k_clock_period_seconds) {
        clock_wake_time();
        return;
    }
    last_refresh = now;
    clock_wake_time();

    char hh_mm[k_clock_length + 1];
    current_hh_mm(hh_mm);
    status_drawing = 1;
    pc::Registers where;
    where.ah() = k_video_get_cursor;
    where.bh() = 0;
    video_call(where);
    uint8_t saved_row = where.dh();
    uint8_t saved_col = where.dl();
    local_cursor_hide();
    for (int i = 0; i < k_clock_length; ++i) {
        pc::Registers move;
        move.ah() = k_video_set_cursor;
        move.bh() = 0;
        move.dh() = k_clock_row;
        move.dl() = uint8_t(k_clock_first_column + i);
        video_call(move);
        pc::Registers put;
        put.ah() = k_video_write_char;
        put.al() = uint8_t(hh_mm[i]);
        put.bh() = 0;
        put.cx() = 1;
        video_call(put);
    }
    pc::Registers back;
    back.ah() = k_video_set_cursor;
    back.bh() = 0;
    back.dh() = saved_row;
    back.dl() = saved_col;
    video_call(back);
    local_cursor_show();
    status_drawing = 0;
}

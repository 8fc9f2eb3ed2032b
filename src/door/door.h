// The door layer: the configuration and caller records, output to both
// screens, line input and prompts, the page check, random numbers, start-up,
// exit and the watchdogs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "pc/pc.h"

// ---- records -------------------------------------------------------------

enum ComInterface : int16_t { Standard = 0, DigiBoard = 1, Int14 = 2 };

// The longest path the system takes, with its terminator.
constexpr int k_dos_path_size = 4096;

struct DoorConfig {
    // Holds any folder the system can name: a folder cut short would be
    // another node's.
    char bbs_dir[k_dos_path_size];
    char bbs_name[100];
    int16_t com_irq;
    uint16_t com_base;
    int16_t com_interface;
    uint16_t digi_address;
    uint16_t digi_io_port;
    int16_t digi_channel;
};

struct DoorInfo {
    int16_t local_mode;
    int16_t com_index;
    int16_t node;
    int16_t security_level;
    int16_t minutes_allowed;
    int16_t ansi;
    int16_t page_length;
    int16_t bbs_color;
    uint16_t baud_rate;
    uint16_t dte_rate;
    int32_t times_on;
    int32_t uploads;
    int32_t downloads;
    char user_name[60];
    char first_name[30];
    char city[40];
    char home_phone[20];
    char work_phone[20];
    char password[30];
    char last_call_date[12];
    char expiration_date[12];
    char sysop_name[50];
    int16_t minutes_left;
    int16_t time_adjust;
    char time_entered[12];
    int16_t warn_state;
    // On the running clock (pc::running_time), so that setting the system
    // clock neither ends a call nor lengthens it: when the call started, and
    // when the inactivity limit last started counting.
    int32_t start_time;
    int32_t last_key_time;
};

extern DoorConfig door_config;
extern DoorInfo door_info;

// One shared scratch text for the file readers, the seed text and the farewell.
constexpr int k_work_buffer_size = 250;
extern char work_buffer[k_work_buffer_size];

// ---- colours ---------------------------------------------------------------

inline constexpr const char* k_black = "\x1b[0;30m";
inline constexpr const char* k_red = "\x1b[0;31m";
inline constexpr const char* k_green = "\x1b[0;32m";
inline constexpr const char* k_yellow = "\x1b[0;33m";
inline constexpr const char* k_blue = "\x1b[0;34m";
inline constexpr const char* k_magenta = "\x1b[0;35m";
inline constexpr const char* k_cyan = "\x1b[0;36m";
inline constexpr const char* k_white = "\x1b[0;37m";
inline constexpr const char* k_bright_black = "\x1b[0;1;30m";
inline constexpr const char* k_bright_red = "\x1b[0;1;31m";
inline constexpr const char* k_bright_green = "\x1b[0;1;32m";
inline constexpr const char* k_bright_yellow = "\x1b[0;1;33m";
inline constexpr const char* k_bright_blue = "\x1b[0;1;34m";
inline constexpr const char* k_bright_magenta = "\x1b[0;1;35m";
inline constexpr const char* k_bright_cyan = "\x1b[0;1;36m";
inline constexpr const char* k_bright_white = "\x1b[0;1;37m";

// ---- output ----------------------------------------------------------------

// 0 local screen only, 1 caller with ANSI, 2 caller without ANSI.
extern uint8_t route_mode;

void door_print(const char* text);
void door_putc(uint8_t c);
void door_color(const char* sequence);
void door_newline(uint8_t n);
void door_message(const char* text, uint8_t bell, uint8_t newline);
void door_clear_screen();

// ---- input -----------------------------------------------------------------

void door_clear_field(char* buffer, int16_t len);
void door_input(char* buffer);
void door_press_key();
void door_erase(int16_t n);
char* door_trim(char* text);
void door_idle();

// ---- page check --------------------------------------------------------------

extern int16_t line_count;
extern uint8_t nonstop;
void door_more_check();

// ---- random numbers ------------------------------------------------------------

struct RandomState {
    int32_t table[98];  // entries 1..97 used
    int a;
    int b;
    int32_t last;
};
extern RandomState random_state;

void door_random_seed();
// Seeds from a given seed text (the clock-built text in door_random_seed).
void door_random_seed_text(const char* seed_text);
int32_t door_random_next();
int16_t door_random(int16_t lo, int16_t hi);

// ---- scoreboard file --------------------------------------------------------

struct ScoreRecord {
    char date[9];
    char name[32];
    uint8_t points[4];  // unsigned 32-bit, least significant byte first
};
static_assert(sizeof(ScoreRecord) == 45);

void score_add(const char* file_name, uint32_t points);
// Replaces the control bytes and DEL of a text of at most size bytes (up to
// its NUL) with '?', so that a name from outside cannot restyle or clear
// the screen of a caller who is shown it.
inline void door_make_showable(char* text, size_t size) {
    for (size_t i = 0; i < size && text[i] != '\0'; ++i) {
        if (uint8_t(text[i]) < 0x20 || uint8_t(text[i]) == 0x7F) text[i] = '?';
    }
}
// Shows the board: 0, 1 when there is none to show, 2 when another program
// held it locked for k_board_wait_seconds (the caller has been told).
int score_show(const char* file_name, const char* title);
// How long a game waits for the board that another node (or a backup, or
// a stuck process) holds locked before it gives up on it; --scores waits
// as long.
constexpr int k_board_wait_seconds = 10;

// A text from outside (a path, a configuration line, a setting) as text for
// the sysop's log and terminal: UTF-8 stays as it is, while control bytes,
// DEL, the C1 controls and bytes that are no UTF-8 become \xHH, so that no
// line feed splits a line and no ESC reaches a terminal. Writes at most
// size bytes with the NUL, cut at a whole character. Async-signal-safe.
inline void door_escape_text(const char* in, char* out, size_t size) {
    if (size == 0) return;
    static const char k_hex[] = "0123456789abcdef";
    size_t used = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(in);
    while (*p != 0) {
        unsigned char c = *p;
        size_t length = 1;
        bool plain = c >= 0x20 && c < 0x7F;
        if (c >= 0xC2 && c <= 0xF4) {
            length = c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
            // The second byte's range rules out overlong forms, surrogates
            // and code points past U+10FFFF.
            unsigned char low = c == 0xE0 ? 0xA0 : c == 0xF0 ? 0x90 : 0x80;
            unsigned char high = c == 0xED ? 0x9F : c == 0xF4 ? 0x8F : 0xBF;
            plain = p[1] >= low && p[1] <= high;
            for (size_t i = 2; plain && i < length; ++i) plain = (p[i] & 0xC0) == 0x80;
            if (plain && c == 0xC2 && p[1] < 0xA0) plain = false;  // U+0080-U+009F: C1 controls
            if (!plain) length = 1;
        }
        size_t needed = plain ? length : 4;
        if (used + needed >= size) break;
        if (plain) {
            for (size_t i = 0; i < length; ++i) out[used++] = char(p[i]);
        } else {
            out[used++] = '\\';
            out[used++] = 'x';
            out[used++] = k_hex[c >> 4];
            out[used++] = k_hex[c & 0x0F];
        }
        p += length;
    }
    out[used] = '\0';
}

// ---- configuration, drop file, start-up, exit ---------------------------------

pc::File* door_read_config(const char* path);
int door_read_dropfile();
// The drop file the last read opened (or tried), and why it could not be
// read, for the sysop.
extern char door_dropfile_path[k_dos_path_size];
extern const char* door_dropfile_error;
// Configuration line 1 names the drop file itself, or its folder; in a
// folder the first of DOOR.SYS, DOOR32.SYS, CHAIN.TXT and DORINFO1.DEF (or
// the one DORINFOn.DEF) there is read, in any letter case.
enum class DropFileKind : int16_t { door_sys, door32_sys, chain_txt, dorinfo_def };
extern DropFileKind door_dropfile_kind;
// Its name in capitals ("DOOR.SYS", "DORINFO2.DEF"), for the door's messages.
extern char door_dropfile_name[24];
// What the reader took from which of its lines, in words, for the sysop.
const char* door_dropfile_fields();
// DOOR32.SYS lines 1 and 2: the caller's line kind (0 local, 1 serial,
// 2 telnet; -1 for the other files) and the descriptor the caller is on
// (-1 when line 2 holds no descriptor number).
extern int16_t door_dropfile_line_kind;
extern int32_t door_dropfile_handle;
// The configuration file's path as given, for the sysop's messages.
extern const char* door_config_name;
int door_init();
[[noreturn]] void door_exit(int16_t code);
// Set once door_exit has begun: nothing the farewell prints may start the
// exit again (the page check's time check and sysop keys stand still).
extern uint8_t door_exiting;
void door_set_display();
int door_detect_desqview();
void local_screen_reset();
extern uint8_t desqview;

// A DOS file name as the program gives it (backslashes, any letter case)
// turned into the name of the file that exists on this system, or the name
// as written with '/' separators when no such file exists yet.
// Writes at most size bytes including the NUL. Returns 0, or 1 when the
// name does not fit: out is then empty, never a name cut short (which could
// be some other file's).
int door_resolve_path(const char* dos_path, char* out, int size);

// ---- how the call ended ------------------------------------------------------

// Set where the door decides to end, for the sysop's call log: "quit",
// "won", "died", "time up", "inactivity", "twit", "carrier lost", or
// "error" with its message.
extern const char* door_end_reason;
constexpr int k_end_message_size = 512;
extern char door_end_message[k_end_message_size];
// The scores recorded in this call, "1200, 45".
constexpr int k_scores_size = 128;
extern char door_scores[k_scores_size];
// An error that ends the door: one line "Roamnik: <text>" on standard
// error, kept as the call's end.
void door_fail_message(const char* format, ...) __attribute__((format(printf, 1, 2)));
void door_note_score(uint32_t points);

// ---- watchdogs -------------------------------------------------------------

void door_check_time();
void door_check_inactivity();
void door_delay(uint16_t ticks);

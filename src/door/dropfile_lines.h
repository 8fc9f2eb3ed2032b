// The drop-file readers' shared line reader: one line at a time into
// line_text (its line end dropped, a very long line read to its end and
// cut), and the fields taken from it, cut to their size, as every reader
// takes them (one number rule, one name rule, one port rule).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "door/door.h"
#include "door/dos_text.h"
#include "pc/pc.h"

namespace dropfile_lines {

// Whole-line fields take at most this many characters (a DOS whole-line
// read of 98 with its line end); longer lines are read to their end and cut.
constexpr int k_line_chars = 97;
// What is kept of any one line: far more than a field needs, so a word or a
// number at its start is never cut, and a line of megabytes costs nothing.
constexpr int k_line_keep = 512;
constexpr size_t k_name_chars = 32;
constexpr size_t k_city_chars = 30;
constexpr size_t k_password_chars = 20;
constexpr uint16_t k_yes_rate = 19200;  // line 5 "Y": the port is locked at 19200
// Minutes left beyond a signed 16-bit count ("65535" for a sysop, say) mean
// "as long as you like": the most the door can count.
constexpr int32_t k_most_minutes = 32767;

inline char line_text[k_line_keep + 1];

inline bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }

// The next line into line_text without its line end. False when the file
// has ended before it (no such line).
inline bool next_line(pc::File* file) {
    int n = 0;
    int c = door_text_getc(file);
    if (c == EOF) {
        line_text[0] = '\0';
        return false;
    }
    for (; c != EOF && c != '\n'; c = door_text_getc(file)) {
        if (n < k_line_keep) line_text[n++] = char(c);
    }
    line_text[n] = '\0';
    return true;
}

// Copies at most max_chars characters of text into a field of size bytes,
// never past the field, and ends it with a NUL.
inline void copy_cut(char* field, size_t size, const char* text, size_t max_chars) {
    size_t n = std::strlen(text);
    if (n > max_chars) n = max_chars;
    if (n > size - 1) n = size - 1;
    std::memcpy(field, text, n);
    field[n] = '\0';
}

template <size_t N>
void copy_cut(char (&field)[N], const char* text, size_t max_chars = N - 1) {
    copy_cut(field, N, text, max_chars);
}

// The first word of the line: characters up to the first blank.
template <size_t N>
void first_word(char (&field)[N]) {
    const char* p = line_text;
    while (*p != '\0' && is_blank(*p)) ++p;
    size_t n = 0;
    while (p[n] != '\0' && !is_blank(p[n])) ++n;
    if (n > N - 1) n = N - 1;
    std::memcpy(field, p, n);
    field[n] = '\0';
}

// A line's number into a field; a line without one leaves it as it was.
template <typename T>
void number(T& field) {
    int32_t v = 0;
    if (door_text_parse_int32(line_text, v) == 1) field = T(std::make_unsigned_t<T>(uint32_t(v)));
}

// Line 1: "COMn:". The digits after the three-letter prefix give the port;
// COM0: is a call at the local console.
inline void read_port() {
    char port[16];
    first_word(port);
    int number = 0;
    size_t length = std::strlen(port);
    for (size_t i = 3; i < 6 && i < length && port[i] >= '0' && port[i] <= '9'; ++i)
        number = number * 10 + (port[i] - '0');
    door_port_named = 0;
    if (door_port_fold && number > 4) {
        door_port_named = int16_t(number);
        number = 1;
    }
    door_info.local_mode = number == 0 ? 1 : 0;
    door_info.com_index = int16_t(number == 0 ? 0 : number - 1);
}

// Line 5: the rate the port is programmed with. N means "the connect rate",
// Y a locked port at 19200, else the rate itself.
inline void read_port_rate() {
    char word[16];
    first_word(word);
    uint16_t rate = 0;
    if (word[0] == 'N') {
        rate = door_info.baud_rate;
    } else if (word[0] == 'Y') {
        rate = k_yes_rate;
    } else if (door_text_parse_uint16(word, rate) != 1 || rate == 0) {
        rate = door_info.baud_rate;
    }
    door_info.dte_rate = rate;
}

// Line 10: the full name, and its first word as "John" for the game's texts.
inline void read_name() {
    char whole[k_line_chars + 1];
    copy_cut(whole, line_text);
    copy_cut(door_info.user_name, whole, k_name_chars);
    const char* p = door_info.user_name;
    while (*p == ' ' || *p == '\t' || *p == '\v' || *p == '\f' || *p == '\n') ++p;
    size_t n = 0;
    while (p[n] != '\0' && p[n] != ' ' && p[n] != '\t' && p[n] != '\v' && p[n] != '\f' && p[n] != '\n') ++n;
    if (n > sizeof door_info.first_name - 1) n = sizeof door_info.first_name - 1;
    std::memcpy(door_info.first_name, p, n);
    door_info.first_name[n] = '\0';
    for (char* c = door_info.first_name; *c != '\0'; ++c) {
        if (*c >= 'A' && *c <= 'Z') *c = char(*c - 'A' + 'a');
    }
    char& first = door_info.first_name[0];
    if (first >= 'a' && first <= 'z') first = char(first - 'a' + 'A');
    // An ESC sequence in a user record must not reach the screens of the
    // callers who are shown the name (on the board, say).
    door_make_showable(door_info.user_name, sizeof door_info.user_name);
    door_make_showable(door_info.first_name, sizeof door_info.first_name);
}

// A whole-line field: the line as the BBS wrote it, cut to the field.
template <size_t N>
void whole_line(char (&field)[N], size_t max_chars = N - 1) {
    copy_cut(field, line_text, max_chars < size_t(k_line_chars) ? max_chars : size_t(k_line_chars));
}

// Line 4: a node number beyond a 16-bit count (32768, 65536) is held to
// the count's range, not wrapped into another node's number (-32768, 0).
// The digits are counted here, as the number's reader would take them, so
// that no count of any width wraps ("4294967297" is not node 1).
inline void read_node() {
    int32_t node = 0;
    if (door_text_parse_clamped(line_text, INT16_MIN, INT16_MAX, node) != 1) return;  // no number: as it was
    door_info.node = int16_t(node);
}

// A negative count of minutes is none left.
inline void read_minutes() {
    int32_t minutes = 0;
    if (door_text_parse_clamped(line_text, 0, k_most_minutes, minutes) != 1) return;
    door_info.minutes_allowed = int16_t(minutes);
}


// Which file, the readers of the three besides DOOR.SYS, and what every
// reader does to the record at the end (dropfile_kinds.cpp).
int choose_dropfile();
int read_other_dropfile(pc::File* file);
void make_record_showable();

}  // namespace dropfile_lines

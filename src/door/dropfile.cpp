// DOOR.SYS, the 52-line drop file the BBS writes for the caller.
//
// The file is read one line at a time and each field is taken from its own
// line: a line a BBS leaves empty (WWIV's last-call date on a caller's
// second call) gives an empty field, or leaves a number as it was, and the
// next field still comes from the next line.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "door/door.h"
#include "door/dos_text.h"

char door_dropfile_path[k_dos_path_size];
const char* door_dropfile_error = "";

namespace {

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

char line_text[k_line_keep + 1];

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }

// The next line into line_text without its line end. False when the file
// has ended before it (no such line).
bool next_line(std::FILE* file) {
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
void copy_cut(char* field, size_t size, const char* text, size_t max_chars) {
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
void read_port() {
    char port[16];
    first_word(port);
    int number = 0;
    size_t length = std::strlen(port);
    for (size_t i = 3; i < 6 && i < length && port[i] >= '0' && port[i] <= '9'; ++i)
        number = number * 10 + (port[i] - '0');
    door_info.local_mode = number == 0 ? 1 : 0;
    door_info.com_index = int16_t(number == 0 ? 0 : number - 1);
}

// Line 5: the rate the port is programmed with. N means "the connect rate",
// Y a locked port at 19200, else the rate itself.
void read_port_rate() {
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
void read_name() {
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
void read_node() {
    int32_t node = 0;
    if (door_text_parse_clamped(line_text, INT16_MIN, INT16_MAX, node) != 1) return;  // no number: as it was
    door_info.node = int16_t(node);
}

// A negative count of minutes is none left.
void read_minutes() {
    int32_t minutes = 0;
    if (door_text_parse_clamped(line_text, 0, k_most_minutes, minutes) != 1) return;
    door_info.minutes_allowed = int16_t(minutes);
}

}  // namespace

int door_read_dropfile() {
    std::memset(door_info.user_name, 0, 45);
    std::memset(door_info.city, 0, 35);
    std::memset(door_info.password, 0, 22);

    // The folder, one backslash and DOOR.SYS, as a DOS program builds it.
    char dos_path[k_dos_path_size + 16];
    std::snprintf(dos_path, sizeof dos_path, "%s\\DOOR.SYS", door_config.bbs_dir);
    door_dropfile_path[0] = '\0';
    if (door_resolve_path(dos_path, door_dropfile_path, sizeof door_dropfile_path) != 0) {
        copy_cut(door_dropfile_path, dos_path);
        door_dropfile_error = "the path is longer than the system allows";
        return 1;
    }
    std::FILE* file = door_text_open(door_dropfile_path, &door_dropfile_error);
    if (file == nullptr) return 1;

    // Lines 1 to 35: a line that is not there leaves its field as it was.
    for (int line = 1; line <= 35 && next_line(file); ++line) {
        switch (line) {
        case 1: read_port(); break;
        case 2: number(door_info.baud_rate); break;  // 38400 and up keep their bits
        case 4: read_node(); break;
        case 5: read_port_rate(); break;
        case 10: read_name(); break;
        case 11: whole_line(door_info.city, k_city_chars); break;
        case 12: whole_line(door_info.home_phone); break;
        case 13: whole_line(door_info.work_phone); break;
        case 14: whole_line(door_info.password, k_password_chars); break;
        case 15: number(door_info.security_level); break;
        case 16: number(door_info.times_on); break;
        case 17: first_word(door_info.last_call_date); break;
        case 19: read_minutes(); break;
        case 20: {
            char mode[8];
            first_word(mode);
            door_info.ansi = std::strcmp(mode, "GR") == 0 ? 1 : 0;
            break;
        }
        case 21: number(door_info.page_length); break;
        case 25: first_word(door_info.expiration_date); break;
        case 28: number(door_info.uploads); break;
        case 29: number(door_info.downloads); break;
        case 35: first_word(door_info.sysop_name); break;
        default: break;  // read and dropped
        }
    }
    // Lines 36 to 52, which older BBSes do not write; of them only the BBS
    // colour is kept.
    for (int line = 36; line <= 52 && next_line(file); ++line) {
        if (line == 41) number(door_info.bbs_color);
    }

    // The caller's record reaches the sysop's status line through the local
    // screen's ANSI interpreter: an ESC there must not clear or repaint it.
    door_make_showable(door_info.city, sizeof door_info.city);
    door_make_showable(door_info.home_phone, sizeof door_info.home_phone);
    door_make_showable(door_info.work_phone, sizeof door_info.work_phone);
    door_make_showable(door_info.last_call_date, sizeof door_info.last_call_date);
    door_make_showable(door_info.expiration_date, sizeof door_info.expiration_date);
    std::fclose(file);
    return 0;
}

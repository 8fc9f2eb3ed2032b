// DOOR.SYS, the 52-line drop file the BBS writes for the caller.
#include <cstdio>
#include <cstring>

#include "door/door.h"
#include "door/dos_text.h"

namespace {

// Whole-line reads take at most this many characters, the line end included.
constexpr int k_line_chars = 98;
constexpr int k_path_size = 4096;
constexpr size_t k_name_chars = 32;
constexpr size_t k_city_chars = 30;
constexpr size_t k_password_chars = 20;
constexpr uint16_t k_yes_rate = 19200;  // line 5 "Y": the port is locked at 19200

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

// A whole line into work_buffer without its last character (the line end).
// False at the end of the file, with work_buffer left as it was.
bool whole_line(std::FILE* file) {
    int n = door_text_line(file, work_buffer, k_line_chars + 1);
    if (n < 0) return false;
    work_buffer[n - 1] = '\0';
    return true;
}

void rest_of_line(std::FILE* file) { door_text_rest(file, work_buffer, k_line_chars + 1); }

bool word(std::FILE* file) { return door_text_word(file, work_buffer, k_work_buffer_size) == 1; }

void drop_int16(std::FILE* file) {
    int16_t v = 0;
    door_text_int16(file, v);
}

void drop_int32(std::FILE* file) {
    int32_t v = 0;
    door_text_int32(file, v);
}

// Line 1: "COMn:". The digits after the three-letter prefix give the port;
// COM0: is a call at the local console.
void read_port(std::FILE* file) {
    if (!word(file)) return;
    int number = 0;
    // A word of three characters or fewer has no digits: what lies past its
    // NUL is left over from the path built in the same buffer.
    size_t length = std::strlen(work_buffer);
    for (size_t i = 3; i < 6 && i < length && work_buffer[i] >= '0' && work_buffer[i] <= '9'; ++i)
        number = number * 10 + (work_buffer[i] - '0');
    door_info.local_mode = number == 0 ? 1 : 0;
    door_info.com_index = int16_t(number == 0 ? 0 : number - 1);
}

// Line 5: the rate the port is programmed with. N means "the connect rate",
// Y a locked port at 19200, else the rate itself.
void read_port_rate(std::FILE* file) {
    if (!word(file)) return;
    uint16_t rate = 0;
    if (work_buffer[0] == 'N') {
        rate = door_info.baud_rate;
    } else if (work_buffer[0] == 'Y') {
        rate = k_yes_rate;
    } else if (door_text_parse_uint16(work_buffer, rate) != 1 || rate == 0) {
        rate = door_info.baud_rate;
    }
    door_info.dte_rate = rate;
}

// Line 10: the full name, and its first word as "John" for the game's texts.
void read_name(std::FILE* file) {
    if (!whole_line(file)) return;
    copy_cut(door_info.user_name, work_buffer, k_name_chars);
    const char* p = door_info.user_name;
    while (*p == ' ' || *p == '\t' || *p == '\v' || *p == '\f' || *p == '\n') ++p;
    size_t n = 0;
    while (p[n] != '\0' && p[n] != ' ' && p[n] != '\t' && p[n] != '\v' && p[n] != '\f' && p[n] != '\n') ++n;
    if (n == 0) return;
    if (n > sizeof door_info.first_name - 1) n = sizeof door_info.first_name - 1;
    std::memcpy(door_info.first_name, p, n);
    door_info.first_name[n] = '\0';
    for (char* c = door_info.first_name; *c != '\0'; ++c) {
        if (*c >= 'A' && *c <= 'Z') *c = char(*c - 'A' + 'a');
    }
    char& first = door_info.first_name[0];
    if (first >= 'a' && first <= 'z') first = char(first - 'a' + 'A');
}

// Lines 36 to 52, which older BBSes do not write: reading stops at the first
// line that is not there.
void read_optional_lines(std::FILE* file) {
    for (int line = 36; line <= 40; ++line) {
        if (!whole_line(file)) return;
    }
    if (door_text_int16(file, door_info.bbs_color) == EOF) return;  // 41
    int16_t credits = 0;
    if (door_text_int16(file, credits) == EOF) return;  // 42
    rest_of_line(file);
    for (int line = 43; line <= 45; ++line) {
        if (!whole_line(file)) return;
    }
    int16_t v16 = 0;
    if (door_text_int16(file, v16) == EOF) return;  // 46
    if (door_text_int16(file, v16) == EOF) return;  // 47
    int32_t v32 = 0;
    if (door_text_int32(file, v32) == EOF) return;  // 48
    if (door_text_int32(file, v32) == EOF) return;  // 49
    rest_of_line(file);
    if (!whole_line(file)) return;                  // 50
    if (door_text_int32(file, v32) == EOF) return;  // 51
    door_text_int32(file, v32);                     // 52
}

}  // namespace

int door_read_dropfile() {
    std::memset(door_info.user_name, 0, 45);
    std::memset(door_info.city, 0, 35);
    std::memset(door_info.password, 0, 22);

    std::snprintf(work_buffer, k_work_buffer_size, "%s\\DOOR.SYS", door_config.bbs_dir);
    char real_path[k_path_size];
    door_resolve_path(work_buffer, real_path, sizeof real_path);
    std::FILE* file = door_text_open(real_path);
    if (file == nullptr) return 1;

    read_port(file);                                  // 1
    // A 16-bit read: 38400 and up keep their bits as an unsigned rate.
    door_text_uint16(file, door_info.baud_rate);      // 2
    drop_int16(file);                                 // 3
    door_text_int16(file, door_info.node);            // 4
    read_port_rate(file);                             // 5
    for (int line = 6; line <= 9; ++line) word(file);
    rest_of_line(file);
    read_name(file);                                  // 10
    if (whole_line(file)) copy_cut(door_info.city, work_buffer, k_city_chars);              // 11
    if (whole_line(file)) copy_cut(door_info.home_phone, work_buffer);                      // 12
    if (whole_line(file)) copy_cut(door_info.work_phone, work_buffer);                      // 13
    if (whole_line(file)) copy_cut(door_info.password, work_buffer, k_password_chars);      // 14
    door_text_int16(file, door_info.security_level);  // 15
    door_text_int32(file, door_info.times_on);        // 16
    door_text_word(file, door_info.last_call_date, sizeof door_info.last_call_date);  // 17
    word(file);                                       // 18
    door_text_int16(file, door_info.minutes_allowed); // 19
    if (word(file)) door_info.ansi = std::strcmp(work_buffer, "GR") == 0 ? 1 : 0;  // 20
    door_text_int16(file, door_info.page_length);     // 21
    word(file);                                       // 22
    rest_of_line(file);
    door_text_skip_line(file);                        // 23: conference numbers, commas and all
    word(file);                                       // 24
    door_text_word(file, door_info.expiration_date, sizeof door_info.expiration_date);  // 25
    drop_int32(file);                                 // 26
    word(file);                                       // 27
    door_text_int32(file, door_info.uploads);         // 28
    door_text_int32(file, door_info.downloads);       // 29
    drop_int32(file);                                 // 30
    drop_int32(file);                                 // 31
    rest_of_line(file);
    whole_line(file);                                 // 32
    word(file);                                       // 33
    word(file);                                       // 34
    door_text_word(file, door_info.sysop_name, sizeof door_info.sysop_name);  // 35
    rest_of_line(file);
    read_optional_lines(file);

    std::fclose(file);
    return 0;
}

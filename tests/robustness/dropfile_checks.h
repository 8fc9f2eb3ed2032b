// What a DOOR.SYS record must be whatever the file held, shared by the
// robustness test and the fuzz target: every text field ends inside its
// field, within its character limit, with no line end, CR or end-of-file
// mark (and no blank in a word); the first name is a capitalised word; the
// flags are 0 or 1; the shared scratch text stays terminated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "door/door.h"
#include "property.h"

namespace robustness::dropfile {

inline bool blank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

template <size_t N>
void check_text(const char (&field)[N], const char* name, size_t max, bool word) {
    const size_t n = strnlen(field, N);
    PROPERTY_CHECK(n < N, std::string(name) + " runs past its field");
    PROPERTY_CHECK(n <= max, std::string(name) + " holds " + std::to_string(n) + " characters");
    for (size_t i = 0; i < n; ++i) {
        const char c = field[i];
        PROPERTY_CHECK(c != '\n' && c != '\r' && c != '\x1a', std::string(name) + ": " + shown(std::string(field, n)));
        if (word) PROPERTY_CHECK(!blank(c), std::string(name) + " holds a blank: " + shown(std::string(field, n)));
    }
}

inline void check_sound_record(const DoorInfo& d) {
    check_text(d.user_name, "user_name", 32, false);
    check_text(d.first_name, "first_name", sizeof d.first_name - 1, true);
    check_text(d.city, "city", 30, false);
    check_text(d.home_phone, "home_phone", sizeof d.home_phone - 1, false);
    check_text(d.work_phone, "work_phone", sizeof d.work_phone - 1, false);
    check_text(d.password, "password", 20, false);
    check_text(d.last_call_date, "last_call_date", sizeof d.last_call_date - 1, true);
    check_text(d.expiration_date, "expiration_date", sizeof d.expiration_date - 1, true);
    check_text(d.sysop_name, "sysop_name", sizeof d.sysop_name - 1, true);
    PROPERTY_CHECK(strnlen(work_buffer, sizeof work_buffer) < sizeof work_buffer, "work_buffer runs past its end");
    // The first word of the name, lower case behind its first letter.
    const std::string first(d.first_name, strnlen(d.first_name, sizeof d.first_name));
    PROPERTY_CHECK(!(d.first_name[0] >= 'a' && d.first_name[0] <= 'z'), "first_name " + shown(first));
    for (size_t i = 1; i < first.size(); ++i) {
        PROPERTY_CHECK(!(first[i] >= 'A' && first[i] <= 'Z'), "first_name " + shown(first));
    }
    PROPERTY_CHECK(d.local_mode == 0 || d.local_mode == 1, "local_mode " + std::to_string(d.local_mode));
    PROPERTY_CHECK(d.ansi == 0 || d.ansi == 1, "ansi " + std::to_string(d.ansi));
    PROPERTY_CHECK(d.minutes_allowed >= 0, "minutes_allowed " + std::to_string(d.minutes_allowed));
}

}  // namespace robustness::dropfile

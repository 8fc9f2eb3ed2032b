// How the call ended, kept where the door decides to end, for the sysop's
// call log; and the one-line reasons for the sysop on standard error.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "door/door.h"

const char* door_end_reason = "";
char door_end_message[k_end_message_size];
char door_scores[k_scores_size];

void door_fail_message(const char* format, ...) {
    char raw[k_end_message_size];
    std::va_list args;
    va_start(args, format);
    std::vsnprintf(raw, sizeof raw, format, args);
    va_end(args);
    // The message quotes paths and lines from outside: shown as text, it
    // stays one line on the sysop's terminal and in the log.
    char shown[k_end_message_size];
    door_escape_text(raw, shown, sizeof shown);
    // The first reason is the real one: whatever fails after it fails
    // because of it.
    if (door_end_message[0] == '\0') std::memcpy(door_end_message, shown, sizeof shown);
    door_end_reason = "error";
    pc::fprintf(pc::standard_error(), "Roamnik: %s\n", shown);
    pc::fflush(pc::standard_error());
}

void door_note_score(uint32_t points) {
    size_t used = std::strlen(door_scores);
    std::snprintf(door_scores + used, sizeof door_scores - used, "%s%lu", used ? ", " : "",
                  static_cast<unsigned long>(points));
}

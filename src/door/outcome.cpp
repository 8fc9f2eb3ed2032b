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
    std::va_list args;
    va_start(args, format);
    std::vsnprintf(door_end_message, sizeof door_end_message, format, args);
    va_end(args);
    door_end_reason = "error";
    std::fprintf(stderr, "Roamnik: %s\n", door_end_message);
    std::fflush(stderr);
}

void door_note_score(uint32_t points) {
    size_t used = std::strlen(door_scores);
    std::snprintf(door_scores + used, sizeof door_scores - used, "%s%lu", used ? ", " : "",
                  static_cast<unsigned long>(points));
}

// The door's own eight-line configuration file.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "door/door.h"
#include "door/dos_text.h"
#include "pc/pc.h"

const char* door_config_name = "";

namespace {

// Rest-of-line and whole-line reads take at most this many characters.
constexpr int k_line_chars = 99;

// The reason for the sysop, in one line on standard error, beside the
// message the caller's side gets on standard output.
void explain(int line, const char* value, const char* what) {
    // A value of thousands of characters is shown by its start.
    constexpr int k_value_shown = 120;
    char shown[k_value_shown + 1];
    std::snprintf(shown, sizeof shown, "%s", value);
    door_make_showable(shown, sizeof shown);  // the sysop's terminal and the log take it as text
    bool long_value = std::strlen(value) > size_t(k_value_shown);
    door_fail_message("%s line %d: \"%s%s\": %s", door_config_name, line, shown, long_value ? "..." : "",
                      what);
}

[[noreturn]] void config_fail(pc::File* file, const char* message) {
    if (file != nullptr) pc::fclose(file);
    pc::fputs(message, pc::standard_output());
    pc::fflush(pc::standard_output());
    pc::fflush(pc::standard_error());
    pc::dos_exit(1);
}

// Throws away what is left of the line a formatted read stopped on; true
// when there was something, false at the end of the file.
bool rest_of_line(pc::File* file) { return door_text_rest(file, work_buffer, k_line_chars + 1) >= 0; }

// Line 1: the folder of DOOR.SYS, one word, or in double quotes when its
// name holds a space. False when it does not fit the field: a folder cut
// short would name another node's folder.
bool read_bbs_dir(pc::File* file) {
    char* out = door_config.bbs_dir;
    const int size = int(sizeof door_config.bbs_dir);
    int c = door_text_getc(file);
    while (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f') c = door_text_getc(file);
    if (c == EOF) return true;
    int n = 0;
    bool cut = false;
    auto keep = [&](int ch) {
        if (n < size - 1)
            out[n++] = char(ch);
        else
            cut = true;
    };
    if (c == '"') {
        // Up to the closing quote, or the line end when there is none.
        for (c = door_text_getc(file); c != EOF && c != '"' && c != '\n'; c = door_text_getc(file)) keep(c);
        if (c == '\n') pc::ungetc(c, file);
    } else {
        for (; c != EOF && !std::isspace(c); c = door_text_getc(file)) keep(c);
        if (c != EOF) pc::ungetc(c, file);
    }
    out[n] = '\0';
    return !cut;
}

}  // namespace

pc::File* door_read_config(const char* path) {
    door_config_name = path;
    char real_path[k_dos_path_size];
    pc::File* file = nullptr;
    const char* why = nullptr;
    if (door_resolve_path(path, real_path, sizeof real_path) != 0)
        why = "the path is longer than the system allows";
    else
        file = door_text_open(real_path, &why);
    if (file == nullptr) {
        pc::printf("\n\nCould Not Read %s\n", path);
        pc::fflush(pc::standard_output());
        door_fail_message("Could Not Read %s: %s", path, why);
        pc::dos_exit(1);
    }

    if (!read_bbs_dir(file)) {
        char limit[64];
        std::snprintf(limit, sizeof limit, "the folder is longer than %d characters",
                      int(sizeof door_config.bbs_dir) - 1);
        explain(1, door_config.bbs_dir, limit);
        config_fail(file, "\n\nLine 1 of Configuration File is Invalid - Need BBS Directory\n\n");
    }
    if (!rest_of_line(file)) {
        explain(1, door_config.bbs_dir, "the file ends before the BBS folder's line end");
        config_fail(file, "\n\nLine 1 of Configuration File is Invalid - Need BBS Directory\n\n");
    }

    int n = door_text_line(file, door_config.bbs_name, k_line_chars + 1);
    if (n < 0) {
        explain(2, "", "the file ends before the BBS name");
        config_fail(file, "\n\nLine 2 of Configuration File is Invalid - Need BBS Name\n\n");
    }
    door_config.bbs_name[n - 1] = '\0';

    door_text_int16(file, door_config.com_irq);
    rest_of_line(file);
    door_text_hex16(file, door_config.com_base);
    rest_of_line(file);

    n = door_text_line(file, work_buffer, k_line_chars + 1);
    int kind = n < 0 ? 0 : std::toupper(static_cast<unsigned char>(work_buffer[0]));
    switch (kind) {
    case 'S': door_config.com_interface = Standard; break;
    case 'D': door_config.com_interface = DigiBoard; break;
    case 'I': door_config.com_interface = Int14; break;
    default:
        if (n < 0) {
            explain(5, "", "the file ends before the interface");
        } else {
            work_buffer[std::strcspn(work_buffer, "\r\n")] = '\0';
            explain(5, work_buffer, "the interface must be Standard, DigiBoard or INT14/EBIOS");
        }
        config_fail(file,
                    "\n\nLine 5 of Configuration File is Invalid - Need COM Interface\n"
                    "\n    Standard, DigiBoard, or INT14/EBIOS\n\n");
    }

    door_text_hex16(file, door_config.digi_address);
    if (!rest_of_line(file)) {
        explain(6, "", "the file ends before the multiport address's line end");
        config_fail(file, "\n\nLine 6 of Configuration File is Invalid - Need 0 or DigiBoard Address\n\n");
    }
    door_text_hex16(file, door_config.digi_io_port);
    if (!rest_of_line(file)) {
        explain(7, "", "the file ends before the multiport I/O port's line end");
        config_fail(file, "\n\nLine 7 of Configuration File is Invalid - Need 0 or DigiBoard I/O Port\n\n");
    }
    door_text_int16(file, door_config.digi_channel);
    if (!rest_of_line(file)) {
        explain(8, "", "the file ends before the channel's line end");
        config_fail(file, "\n\nLine 8 of Configuration File is Invalid - Need 0 or DigiBoard Channel #\n\n");
    }

    return file;
}

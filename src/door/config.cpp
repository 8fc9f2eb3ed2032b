// The door's own eight-line configuration file.
#include <cctype>
#include <cstdio>

#include "door/door.h"
#include "door/dos_text.h"
#include "pc/pc.h"

namespace {

// Rest-of-line and whole-line reads take at most this many characters.
constexpr int k_line_chars = 99;
constexpr int k_path_size = 4096;

[[noreturn]] void config_fail(std::FILE* file, const char* message) {
    if (file != nullptr) std::fclose(file);
    std::fputs(message, stdout);
    std::fflush(stdout);
    pc::dos_exit(1);
}

// Throws away what is left of the line a formatted read stopped on; true
// when there was something, false at the end of the file.
bool rest_of_line(std::FILE* file) { return door_text_rest(file, work_buffer, k_line_chars + 1) >= 0; }

}  // namespace

std::FILE* door_read_config(const char* path) {
    char real_path[k_path_size];
    door_resolve_path(path, real_path, sizeof real_path);
    std::FILE* file = door_text_open(real_path);
    if (file == nullptr) {
        std::printf("\n\nCould Not Read %s\n", path);
        std::fflush(stdout);
        pc::dos_exit(1);
    }

    door_text_word(file, door_config.bbs_dir, sizeof door_config.bbs_dir);
    if (!rest_of_line(file))
        config_fail(file, "\n\nLine 1 of Configuration File is Invalid - Need BBS Directory\n\n");

    int n = door_text_line(file, door_config.bbs_name, k_line_chars + 1);
    if (n < 0) config_fail(file, "\n\nLine 2 of Configuration File is Invalid - Need BBS Name\n\n");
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
        config_fail(file,
                    "\n\nLine 5 of Configuration File is Invalid - Need COM Interface\n"
                    "\n    Standard, DigiBoard, or INT14/EBIOS\n\n");
    }

    door_text_hex16(file, door_config.digi_address);
    if (!rest_of_line(file))
        config_fail(file, "\n\nLine 6 of Configuration File is Invalid - Need 0 or DigiBoard Address\n\n");
    door_text_hex16(file, door_config.digi_io_port);
    if (!rest_of_line(file))
        config_fail(file, "\n\nLine 7 of Configuration File is Invalid - Need 0 or DigiBoard I/O Port\n\n");
    door_text_int16(file, door_config.digi_channel);
    if (!rest_of_line(file))
        config_fail(file, "\n\nLine 8 of Configuration File is Invalid - Need 0 or DigiBoard Channel #\n\n");

    return file;
}

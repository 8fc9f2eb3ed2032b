// DOOR.SYS, the 52-line drop file the BBS writes for the caller.
//
// The file is read one line at a time and each field is taken from its own
// line: a line a BBS leaves empty (WWIV's last-call date on a caller's
// second call) gives an empty field, or leaves a number as it was, and the
// next field still comes from the next line.
#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "door/door.h"
#include "door/dropfile_lines.h"

uint8_t door_port_fold = 0;
int16_t door_port_named = 0;
char door_dropfile_path[k_dos_path_size];
const char* door_dropfile_error = "";
DropFileKind door_dropfile_kind = DropFileKind::door_sys;
char door_dropfile_name[24] = "DOOR.SYS";
int16_t door_dropfile_line_kind = -1;
int32_t door_dropfile_handle = -1;

using namespace dropfile_lines;

int door_read_dropfile() {
    std::memset(door_info.user_name, 0, 45);
    std::memset(door_info.city, 0, 35);
    std::memset(door_info.password, 0, 22);

    if (choose_dropfile() != 0) return 1;
    pc::File* file = door_text_open(door_dropfile_path, &door_dropfile_error);
    if (file == nullptr) return 1;
    if (door_dropfile_kind != DropFileKind::door_sys) return read_other_dropfile(file);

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

    make_record_showable();
    pc::fclose(file);
    return 0;
}

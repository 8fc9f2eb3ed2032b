// Which drop file the door reads (the one line 1 names, or the first of
// DOOR.SYS, DOOR32.SYS, CHAIN.TXT and DORINFO1.DEF in its folder), and the
// readers of the three besides DOOR.SYS, into the same caller's record.
#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "door/dropfile_lines.h"

namespace dropfile_lines {

char dropfile_error_text[200];
char chain_fields[200];

constexpr const char* k_kind_names[] = {"DOOR.SYS", "DOOR32.SYS", "CHAIN.TXT", "DORINFO1.DEF"};

// The reason a file the door opened cannot be used, for the sysop.
__attribute__((format(printf, 1, 2))) int refuse_file(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::vsnprintf(dropfile_error_text, sizeof dropfile_error_text, format, args);
    va_end(args);
    door_dropfile_error = dropfile_error_text;
    return 1;
}

char upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

// The node a DORINFOn.DEF name carries ("DORINFO12.DEF" 12), or -1 for any
// other name.
int dorinfo_node(const char* name) {
    const char* prefix = "DORINFO";
    size_t i = 0;
    for (; prefix[i] != '\0'; ++i)
        if (upper(name[i]) != prefix[i]) return -1;
    int32_t node = 0;
    size_t digits = 0;
    for (; name[i] >= '0' && name[i] <= '9'; ++i, ++digits) node = std::min<int32_t>(node * 10 + (name[i] - '0'), 1 << 20);
    if (digits == 0 || upper(name[i]) != '.' || upper(name[i + 1]) != 'D' || upper(name[i + 2]) != 'E' ||
        upper(name[i + 3]) != 'F' || name[i + 4] != '\0')
        return -1;
    return node;
}

// The kind a file's name says, in any letter case; false for a name that is
// none of the four.
bool kind_of_name(const char* name, DropFileKind& kind) {
    for (int k = 0; k < 3; ++k) {
        size_t i = 0;
        while (name[i] != '\0' && upper(name[i]) == k_kind_names[k][i]) ++i;
        if (name[i] == '\0' && k_kind_names[k][i] == '\0') {
            kind = DropFileKind(k);
            return true;
        }
    }
    if (dorinfo_node(name) < 0) return false;
    kind = DropFileKind::dorinfo_def;
    return true;
}

void name_the_kind(DropFileKind kind, const char* file_name) {
    if (kind == DropFileKind::dorinfo_def) {
        std::snprintf(door_dropfile_name, sizeof door_dropfile_name, "DORINFO%d.DEF", dorinfo_node(file_name));
    } else {
        copy_cut(door_dropfile_name, k_kind_names[int(kind)]);
    }
}

struct DorinfoSearch {
    int count = 0;
    int lowest_node = -1;
    char name[24] = "";  // "DORINFO" and digits: longer names are no node's
};

// The DORINFOn.DEF files of a folder: how many, and the one of the lowest
// node.
void look_for_dorinfo(const char* entry, void* context) {
    auto& search = *static_cast<DorinfoSearch*>(context);
    int node = dorinfo_node(entry);
    if (node < 0 || std::strlen(entry) >= sizeof search.name) return;
    ++search.count;
    if (search.lowest_node < 0 || node < search.lowest_node) {
        search.lowest_node = node;
        copy_cut(search.name, entry);
    }
}

// Sets door_dropfile_path, door_dropfile_kind and door_dropfile_name from
// configuration line 1. 1 when no file can be named (the path is too long,
// or a folder holds two DORINFOn.DEF files and no DORINFO1.DEF).
int choose_dropfile() {
    door_dropfile_kind = DropFileKind::door_sys;
    copy_cut(door_dropfile_name, "DOOR.SYS");
    door_dropfile_line_kind = -1;
    door_dropfile_handle = -1;
    door_dropfile_path[0] = '\0';
    char dos_path[k_dos_path_size + 32];
    auto too_long = [&] {
        copy_cut(door_dropfile_path, dos_path);
        door_dropfile_error = "the path is longer than the system allows";
        return 1;
    };
    char named[k_dos_path_size];
    std::snprintf(dos_path, sizeof dos_path, "%s", door_config.bbs_dir);
    if (door_resolve_path(dos_path, named, sizeof named) != 0) return too_long();
    // The drop file itself: anything there that is not a folder, or a
    // missing file of one of the four names.
    const char* slash = std::strrchr(named, '/');
    const char* base = slash != nullptr ? slash + 1 : named;
    pc::PathKind there = pc::dos_path_kind(named);
    DropFileKind kind = DropFileKind::door_sys;
    if (there != pc::PathKind::folder && (there != pc::PathKind::missing || kind_of_name(base, kind))) {
        copy_cut(door_dropfile_path, named);
        if (!kind_of_name(base, kind)) {
            copy_cut(door_dropfile_name, base);
            return refuse_file("%s", "configuration line 1 names no folder and no drop file the door reads "
                                     "(DOOR.SYS, DOOR32.SYS, CHAIN.TXT, DORINFOn.DEF)");
        }
        door_dropfile_kind = kind;
        name_the_kind(kind, base);
        return 0;
    }
    // A folder: the first of the names that is there, in any letter case.
    // With none, DOOR.SYS is the one the door could not read.
    for (int k = 0; k < 4; ++k) {
        std::snprintf(dos_path, sizeof dos_path, "%s\\%s", door_config.bbs_dir, k_kind_names[k]);
        if (door_resolve_path(dos_path, door_dropfile_path, sizeof door_dropfile_path) != 0) return too_long();
        if (pc::dos_path_kind(door_dropfile_path, false) == pc::PathKind::missing) continue;
        door_dropfile_kind = DropFileKind(k);
        copy_cut(door_dropfile_name, k_kind_names[k]);
        return 0;
    }
    DorinfoSearch search;
    if (there == pc::PathKind::folder) pc::dos_list_folder(named, &look_for_dorinfo, &search);
    if (search.count == 0) {
        std::snprintf(dos_path, sizeof dos_path, "%s\\DOOR.SYS", door_config.bbs_dir);
        if (door_resolve_path(dos_path, door_dropfile_path, sizeof door_dropfile_path) != 0) return too_long();
        return 0;  // the open says why it is not there
    }
    std::snprintf(dos_path, sizeof dos_path, "%s\\%s", door_config.bbs_dir, search.name);
    if (door_resolve_path(dos_path, door_dropfile_path, sizeof door_dropfile_path) != 0) return too_long();
    door_dropfile_kind = DropFileKind::dorinfo_def;
    name_the_kind(DropFileKind::dorinfo_def, search.name);
    // Two nodes' files and no way to tell which caller is this one's.
    if (search.count > 1)
        return refuse_file("the folder holds %d DORINFOn.DEF files: name this node's on configuration line 1",
                           search.count);
    return 0;
}

// The caller's record reaches the sysop's status line through the local
// screen's ANSI interpreter: an ESC there must not clear or repaint it.
void make_record_showable() {
    door_make_showable(door_info.city, sizeof door_info.city);
    door_make_showable(door_info.home_phone, sizeof door_info.home_phone);
    door_make_showable(door_info.work_phone, sizeof door_info.work_phone);
    door_make_showable(door_info.last_call_date, sizeof door_info.last_call_date);
    door_make_showable(door_info.expiration_date, sizeof door_info.expiration_date);
}

// A line that holds a whole number and nothing else, held to 32 bits rather
// than wrapped, so that no count of digits comes out as another number (a
// line kind 0, a port 1). False for anything else.
bool whole_number(const char* text, int32_t& out) {
    const char* p = text;
    while (is_blank(*p)) ++p;
    if (*p < '0' || *p > '9') return false;
    int64_t value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) value = std::min<int64_t>(value * 10 + (*p - '0'), INT32_MAX);
    while (is_blank(*p)) ++p;
    if (*p != '\0') return false;
    out = int32_t(value);
    return true;
}

bool is_whole_number(const char* text) {
    int32_t ignored = 0;
    return whole_number(text, ignored);
}

// A number line read the way DOOR.SYS reads its minutes (line 19): the
// text goes through the same reader, so both files follow one rule.
void minutes_from_text(const char* text) {
    char kept[k_line_keep + 1];
    copy_cut(kept, line_text);
    copy_cut(line_text, text);
    read_minutes();
    copy_cut(line_text, kept);
}

// "1 and up colour" for DOOR32.SYS line 10 and DORINFO1.DEF line 10: a
// number, or a word as some BBSes write it ("ANSI").
void read_emulation() {
    char word[16];
    first_word(word);
    for (char& c : word) c = upper(c);
    int32_t level = 0;
    if (door_text_parse_int32(line_text, level) == 1) {
        door_info.ansi = level >= 1 ? 1 : 0;
        return;
    }
    const char* colour_words[] = {"ANSI", "AVATAR", "AVT", "RIP", "MAX", "GR", "COLOR", "COLOUR"};
    door_info.ansi = 0;
    for (const char* w : colour_words)
        if (std::strcmp(word, w) == 0) door_info.ansi = 1;
}

// DOOR32.SYS, 11 lines: 1 line kind, 2 handle, 3 rate, 4 BBS, 5 record,
// 6 real name, 7 alias, 8 security level, 9 minutes, 10 emulation, 11 node.
int read_door32(pc::File* file) {
    door_dropfile_line_kind = -2;  // line 1 not read yet
    for (int line = 1; line <= 11 && next_line(file); ++line) {
        switch (line) {
        case 1: {
            int32_t kind = -1;
            whole_number(line_text, kind);
            if (kind < 0 || kind > 2)
                return refuse_file("line 1: \"%.40s\": no such line kind (0 local, 1 serial, 2 telnet)", line_text);
            door_dropfile_line_kind = int16_t(kind);
            door_info.local_mode = kind == 0 ? 1 : 0;
            door_info.com_index = 0;
            break;
        }
        case 2: {
            int32_t handle = -1;
            if (whole_number(line_text, handle)) door_dropfile_handle = handle;
            break;
        }
        case 3: {
            number(door_info.baud_rate);
            int32_t rate = 0;
            // A rate past 16 bits leaves the port at the speed it has.
            if (door_text_parse_int32(line_text, rate) == 1 && rate > 0 && rate <= 0xFFFF)
                door_info.dte_rate = uint16_t(rate);
            break;
        }
        case 6: read_name(); break;
        case 8: number(door_info.security_level); break;
        case 9: read_minutes(); break;
        case 10: read_emulation(); break;
        case 11: read_node(); break;
        default: break;
        }
    }
    if (door_dropfile_line_kind == -2) return refuse_file("%s", "line 1 is missing: it gives the line kind");
    return 0;
}

// CHAIN.TXT, WWIV's own: 2 alias, 3 real name, 8 last call, 10 screen rows,
// 11 security level, 14 ANSI, 15 remote (0 at the local console), 16
// seconds left; then, after the folders and the log files, the rate ("KB"
// at the local console), the COM port, the BBS and the sysop. WWIV 5
// writes one log file name where the older layout has two, so the rate
// is on line 20 or 21: wherever the first rate-like line is.
int read_chain(pc::File* file) {
    char later[12][64] = {};  // lines 20 to 31
    char alias[k_line_chars + 1] = "";
    bool named = false;
    for (int line = 1; line <= 31 && next_line(file); ++line) {
        switch (line) {
        case 2: copy_cut(alias, line_text); break;
        case 3:
            named = line_text[0] != '\0';
            if (named) read_name();
            break;
        case 8: first_word(door_info.last_call_date); break;
        case 10: number(door_info.page_length); break;
        case 11: number(door_info.security_level); break;
        case 14: {
            int32_t ansi = 0;
            door_info.ansi = door_text_parse_int32(line_text, ansi) == 1 && ansi != 0 ? 1 : 0;
            break;
        }
        case 15: {
            int32_t remote = 1;
            if (whole_number(line_text, remote) && remote == 0) door_info.local_mode = 1;
            break;
        }
        case 16: {
            // Seconds, as "    3540.00" too.
            const char* p = line_text;
            while (is_blank(*p)) ++p;
            bool negative = *p == '-';
            if (*p == '-' || *p == '+') ++p;
            if (*p < '0' || *p > '9') break;
            int64_t seconds = 0;
            for (; *p >= '0' && *p <= '9'; ++p) seconds = std::min<int64_t>(seconds * 10 + (*p - '0'), INT32_MAX);
            char minutes[24];
            std::snprintf(minutes, sizeof minutes, "%lld", (long long)((negative ? -seconds : seconds) / 60));
            minutes_from_text(minutes);
            break;
        }
        default:
            if (line >= 20) copy_cut(later[line - 20], line_text);
            break;
        }
    }
    if (!named && alias[0] != '\0') {
        copy_cut(line_text, alias);
        read_name();
    }
    auto rate_like = [](const char* text) {
        char word[8];
        size_t n = 0;
        while (is_blank(*text)) ++text;
        while (n < sizeof word - 1 && text[n] != '\0' && !is_blank(text[n])) {
            word[n] = upper(text[n]);
            ++n;
        }
        word[n] = '\0';
        return std::strcmp(word, "KB") == 0 || is_whole_number(text);
    };
    const int at = rate_like(later[0]) ? 0 : 1;  // the rate's line, less 20
    std::snprintf(chain_fields, sizeof chain_fields,
                  "lines 3 caller (else 2), 10 page length, 14 ANSI, 15 local, 16 seconds left, %d rate, %d port, "
                  "%d sysop (%s); no node",
                  20 + at, 21 + at, 23 + at, at == 0 ? "one log file, as WWIV 5 writes" : "two log files");
    const char* rate = later[at];
    copy_cut(line_text, rate);
    number(door_info.baud_rate);
    door_info.dte_rate = door_info.baud_rate;
    int32_t port = -1;
    if (whole_number(later[at + 1], port)) {
        door_port_named = 0;
        if (port == 0) {
            door_info.local_mode = 1;
        } else if (door_port_fold && port > 4) {
            // As DOOR.SYS's port: on a line that is no serial device, COM1.
            door_port_named = int16_t(std::min<int32_t>(port, INT16_MAX));
            door_info.com_index = 0;
        } else {
            door_info.com_index = int16_t(std::min<int32_t>(port, INT16_MAX) - 1);
        }
    }
    copy_cut(line_text, later[at + 3]);
    first_word(door_info.sysop_name);
    copy_cut(line_text, later[at + 7]);
    number(door_info.uploads);
    copy_cut(line_text, later[at + 9]);
    number(door_info.downloads);
    if (door_info.local_mode != 0) door_info.com_index = 0;
    return 0;
}

// DORINFO1.DEF: 1 BBS, 2 and 3 the sysop's first and last name, 4 COM port
// (COM0 local), 5 rate ("2400 BAUD,N,8,1"), 6 networked, 7 and 8 the
// caller's first and last name, 9 city, 10 graphics, 11 security level,
// 12 minutes. The node is in the file's name.
int read_dorinfo(pc::File* file) {
    char first[k_line_chars + 1] = "";
    for (int line = 1; line <= 12 && next_line(file); ++line) {
        switch (line) {
        case 2: first_word(door_info.sysop_name); break;
        case 4: read_port(); break;
        case 5:
            number(door_info.baud_rate);
            door_info.dte_rate = door_info.baud_rate;
            break;
        case 7:
            copy_cut(first, line_text);
            read_name();
            break;
        case 8: {
            // A BBS that writes aliases leaves the last name empty.
            char whole[2 * k_line_chars + 2];
            std::snprintf(whole, sizeof whole, "%.*s%s%.*s", k_line_chars, first, line_text[0] != '\0' ? " " : "",
                          k_line_chars, line_text);
            copy_cut(line_text, whole);
            read_name();
            break;
        }
        case 9: whole_line(door_info.city, k_city_chars); break;
        case 10: read_emulation(); break;
        case 11: number(door_info.security_level); break;
        case 12: read_minutes(); break;
        default: break;
        }
    }
    char node[16];
    std::snprintf(node, sizeof node, "%d", dorinfo_node(door_dropfile_name));
    copy_cut(line_text, node);
    read_node();
    return 0;
}

int read_other_dropfile(pc::File* file) {
    int result = 0;
    switch (door_dropfile_kind) {
    case DropFileKind::door32_sys: result = read_door32(file); break;
    case DropFileKind::chain_txt: result = read_chain(file); break;
    case DropFileKind::dorinfo_def: result = read_dorinfo(file); break;
    default: break;
    }
    make_record_showable();
    pc::fclose(file);
    return result;
}

}  // namespace dropfile_lines

const char* door_dropfile_fields() {
    switch (door_dropfile_kind) {
    case DropFileKind::door_sys:
        return "lines 1 port, 2 and 5 rates, 4 node, 10 caller, 19 minutes, 20 ANSI, 21 page length, 35 sysop";
    case DropFileKind::door32_sys:
        return "lines 1 line kind, 2 handle, 3 rate, 6 caller, 9 minutes, 10 emulation, 11 node; no sysop's name";
    case DropFileKind::chain_txt:
        return dropfile_lines::chain_fields;
    case DropFileKind::dorinfo_def:
        return "lines 2 sysop, 4 port, 5 rate, 7 and 8 caller, 9 city, 10 graphics, 12 minutes; the node from "
               "the file's name";
    }
    return "";
}

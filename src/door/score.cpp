// The top-ten scoreboard file: ten 45-byte records, best first, no header.
// Several BBS nodes may run the door from the same folder at once, so the
// read-change-write of a new score holds an exclusive lock on the file and a
// reader holds a shared one. The new board replaces the old in one step
// (written beside it, then renamed over it), so the file on the disk is
// always a whole board, the old one or the new one, whatever stops the
// door and however full the disk is. Only the viewer never writes.
//
// A board another program holds locked (a stuck node, a backup) is tried
// again at every timer tick while the door keeps the caller's line served:
// what it has queued goes out, a lost carrier ends the call at once, and
// after k_board_wait_seconds the door gives up on the board and plays on.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "comm/com.h"
#include "door/door.h"
#include "pc/bios_data.h"
#include "pc/pc.h"

namespace {

constexpr int k_records = 10;
constexpr size_t k_file_bytes = k_records * sizeof(ScoreRecord);
constexpr size_t k_name_field = sizeof(ScoreRecord::name);
// The one name that never enters the board: the sysop trying the door out.
constexpr const char* k_excluded_name = "SYSOP";
constexpr const char* k_dash_line = "------------------------------------------------------";
// A writer that replaced the file between our open and our lock sends us
// to the new file; this many rounds is far more than any queue of nodes.
constexpr int k_open_rounds = 1000;
// The BIOS clock ticks 18.2 times a second.
constexpr uint32_t k_board_wait_ticks = uint32_t(k_board_wait_seconds) * 182 / 10;
// A tick count that moves further than this in one short wait was set
// (the clock stepped, or midnight passed): it counts as one tick.
constexpr uint16_t k_most_ticks_a_wait = 18;

using Board = ScoreRecord[k_records];

uint32_t points_of(const ScoreRecord& r) {
    return uint32_t(r.points[0]) | uint32_t(r.points[1]) << 8 | uint32_t(r.points[2]) << 16 |
           uint32_t(r.points[3]) << 24;
}

void set_points(ScoreRecord& r, uint32_t points) {
    for (int i = 0; i < 4; ++i) r.points[i] = uint8_t(points >> (8 * i));
}

// Whole records only: a record cut short by the end of the file counts as empty.
void read_board(pc::File* f, Board& board) {
    std::memset(board, 0, sizeof board);
    size_t got = pc::fread(board, sizeof(ScoreRecord), k_records, f);
    if (got < size_t(k_records))
        std::memset(&board[got], 0, (k_records - got) * sizeof(ScoreRecord));
}

bool file_exists(const char* path) {
    pc::File* f = pc::fopen(path, "rb");
    if (f != nullptr) {
        pc::fclose(f);
        return true;
    }
    return errno == EACCES;
}

// A FIFO or a device in the board's place would block or never end.
bool usable(const char* path) {
    pc::PathKind kind = pc::dos_path_kind(path);
    return kind == pc::PathKind::missing || kind == pc::PathKind::file;
}

// The tick count at 0040:006Ch, as door_delay's BIOS reads left it.
uint16_t bios_ticks() { return pc::peekw(pc::bios::k_data_segment, pc::bios::k_timer_ticks); }

// The lock, tried once a tick while another program holds it, for up to
// k_board_wait_ticks. 0, or -1 with errno set: EWOULDBLOCK when the board
// stayed locked.
int lock_waiting(pc::File* f, bool exclusive) {
    uint32_t waited = 0;
    uint16_t last = bios_ticks();
    while (true) {
        if (pc::dos_lock_file(f, exclusive) == 0) return 0;
        if (errno != EWOULDBLOCK) return -1;
        if (waited >= k_board_wait_ticks) {
            errno = EWOULDBLOCK;
            return -1;
        }
        if (door_info.local_mode == 0) com_check_carrier();
        // The BIOS read sleeps to the next tick and sends what is queued.
        door_delay(1);
        uint16_t now = bios_ticks();
        uint16_t step = uint16_t(now - last);
        waited += step == 0 || step > k_most_ticks_a_wait ? 1u : step;
        last = now;
    }
}

// The board, open for reading and locked, and still the file its name
// names once the lock is ours (a writer may have renamed a new board over
// it meanwhile). nullptr when it cannot be opened, or is still locked by
// another program after the wait (busy is then set).
pc::File* open_locked(const char* path, bool exclusive, bool& busy) {
    busy = false;
    for (int round = 0; round < k_open_rounds; ++round) {
        pc::File* f = pc::fopen(path, "rb");
        if (f == nullptr) return nullptr;
        if (lock_waiting(f, exclusive) != 0) {
            int error = errno;
            busy = error == EWOULDBLOCK;
            pc::fclose(f);
            errno = error;
            return nullptr;
        }
        if (pc::dos_same_file(f, path)) return f;
        pc::dos_unlock_file(f);
        pc::fclose(f);
    }
    return nullptr;
}

void score_lost(const char* path, uint32_t points, const char* why) {
    pc::fprintf(pc::standard_error(), "Roamnik: the score of %lu points is not recorded: %s: %s\n",
                static_cast<unsigned long>(points), path, why);
    pc::fflush(pc::standard_error());
}

}  // namespace

void score_add(const char* file_name, uint32_t points) {
    char date[sizeof(ScoreRecord::date)];
    std::tm today = pc::local_time(pc::calendar_time());
    std::snprintf(date, sizeof date, "%02u/%02u/%02u", unsigned(today.tm_mon + 1) % 100u,
                  unsigned(today.tm_mday) % 100u, unsigned(today.tm_year) % 100u);
    if (std::strcmp(door_info.user_name, k_excluded_name) == 0) return;

    char path[k_dos_path_size];
    if (door_resolve_path(file_name, path, sizeof path) != 0) {
        score_lost(file_name, points, "the path is longer than the system allows");
        return;
    }
    if (!usable(path)) {
        score_lost(path, points, "it is not a regular file");
        return;
    }
    if (!file_exists(path)) {
        // Linked into place only if still missing, so a node that finds it
        // missing at the same moment as another cannot wipe the other's score.
        Board empty{};
        if (pc::dos_replace_file(path, empty, sizeof empty, true) < 0)
            pc::fprintf(pc::standard_error(), "Roamnik: cannot make the scoreboard %s: %s\n", path,
                        std::strerror(errno));
    }

    // A board the sysop made read-only stays as it is, though its folder
    // would take a new one.
    if (pc::File* writable = pc::fopen(path, "r+b")) {
        pc::fclose(writable);
    } else {
        score_lost(path, points, std::strerror(errno));
        return;
    }
    bool busy = false;
    pc::File* f = open_locked(path, true, busy);
    if (f == nullptr) {
        char why[80];
        std::snprintf(why, sizeof why, "another program held it locked for %d seconds", k_board_wait_seconds);
        score_lost(path, points, busy ? why : std::strerror(errno));
        return;
    }
    Board board;
    read_board(f, board);
    int place = 0;
    while (place < k_records && points_of(board[place]) >= points) ++place;
    if (place < k_records) {
        std::memmove(&board[place + 1], &board[place], (k_records - 1 - place) * sizeof(ScoreRecord));
        ScoreRecord& r = board[place];
        std::memset(&r, 0, sizeof r);
        std::memcpy(r.date, date, sizeof r.date);
        // A name of the field's full width is kept without a terminator.
        std::memcpy(r.name, door_info.user_name, strnlen(door_info.user_name, k_name_field));
        door_make_showable(r.name, sizeof r.name);
        set_points(r, points);
    }
    // All ten records go back, also when nothing changed.
    if (pc::dos_replace_file(path, board, k_file_bytes, false) != 0)
        score_lost(path, points, std::strerror(errno));
    else if (place < k_records)
        door_note_score(points);
    pc::dos_unlock_file(f);
    pc::fclose(f);
}

int score_show(const char* file_name, const char* title) {
    door_clear_screen();
    char path[k_dos_path_size];
    if (door_resolve_path(file_name, path, sizeof path) != 0) return 1;
    if (!usable(path)) {
        pc::fprintf(pc::standard_error(), "Roamnik: the scoreboard %s is not a regular file\n", path);
        return 1;
    }
    // Read under the lock, print after it: printing can wait on the sysop
    // (a DOS shell, a chat), and a writer must not wait that long.
    bool busy = false;
    pc::File* f = open_locked(path, false, busy);
    if (f == nullptr && busy) {
        pc::fprintf(pc::standard_error(), "Roamnik: the scoreboard %s is not shown: another program held it locked for %d seconds\n",
                    path, k_board_wait_seconds);
        pc::fflush(pc::standard_error());
        door_color(k_bright_white);
        door_message("The scoreboard is busy just now; try it again later.", 0, 1);
        return 2;
    }
    if (f == nullptr) return 1;
    Board board;
    read_board(f, board);
    pc::dos_unlock_file(f);
    pc::fclose(f);

    door_color(k_bright_cyan);
    door_message(title, 0, 1);
    door_color(k_bright_white);
    door_message(k_dash_line, 0, 1);
    door_color(k_bright_green);
    char line[k_work_buffer_size];
    std::snprintf(line, sizeof line, "%-34s%-10s%10s", "Name", "Date", "Points");
    door_message(line, 0, 1);
    door_color(k_bright_white);
    door_message(k_dash_line, 0, 1);
    door_color(k_bright_yellow);

    for (ScoreRecord& r : board) {
        uint32_t points = points_of(r);
        if (points == 0) continue;
        // A name recorded by an older door may still hold control bytes.
        door_make_showable(r.name, sizeof r.name);
        door_make_showable(r.date, sizeof r.date);
        // Precisions keep a field without its terminator inside its record.
        std::snprintf(line, sizeof line, "%-34.*s%-10.*s%10lu", int(sizeof r.name), r.name,
                      int(sizeof r.date), r.date, static_cast<unsigned long>(points));
        door_message(line, 0, 1);
    }
    door_newline(1);
    door_press_key();
    return 0;
}

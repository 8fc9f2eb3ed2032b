// The top-ten scoreboard file: ten 45-byte records, best first, no header.
// Several BBS nodes may run the door from the same folder at once, so the
// read-change-write of a new score holds an exclusive lock on the file and a
// reader holds a shared one; the ten records always go back in one write and
// are committed to disk before the lock is let go.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "door/door.h"
#include "pc/pc.h"

namespace {

constexpr int k_records = 10;
constexpr size_t k_file_bytes = k_records * sizeof(ScoreRecord);
constexpr int k_path_size = 260;
constexpr size_t k_name_field = sizeof(ScoreRecord::name);
// The one name that never enters the board: the sysop trying the door out.
constexpr const char* k_excluded_name = "SYSOP";
constexpr const char* k_dash_line = "------------------------------------------------------";

using Board = ScoreRecord[k_records];

uint32_t points_of(const ScoreRecord& r) {
    return uint32_t(r.points[0]) | uint32_t(r.points[1]) << 8 | uint32_t(r.points[2]) << 16 |
           uint32_t(r.points[3]) << 24;
}

void set_points(ScoreRecord& r, uint32_t points) {
    for (int i = 0; i < 4; ++i) r.points[i] = uint8_t(points >> (8 * i));
}

// Whole records only: a record cut short by the end of the file counts as empty.
void read_board(std::FILE* f, Board& board) {
    std::memset(board, 0, sizeof board);
    size_t got = std::fread(board, sizeof(ScoreRecord), k_records, f);
    if (got < size_t(k_records))
        std::memset(&board[got], 0, (k_records - got) * sizeof(ScoreRecord));
}

bool file_exists(const char* path) {
    std::FILE* f = std::fopen(path, "rb");
    if (f != nullptr) {
        std::fclose(f);
        return true;
    }
    return errno == EACCES;
}

// A new board of ten empty records. The file is made only if it is not
// there ("x"), so a node that finds it missing at the same moment as another
// cannot wipe what the other has just written; and the empty records go in
// only while the file is still empty.
void create_board(const char* path) {
    std::FILE* f = std::fopen(path, "w+bx");
    if (f == nullptr) return;
    pc::dos_lock_file(f, true);
    std::fseek(f, 0, SEEK_END);
    if (std::ftell(f) == 0) {
        Board empty{};
        std::fwrite(empty, sizeof empty, 1, f);
        std::fflush(f);
        pc::dos_commit_file(f);
    }
    pc::dos_unlock_file(f);
    std::fclose(f);
}

}  // namespace

void score_add(const char* file_name, uint32_t points) {
    char date[sizeof(ScoreRecord::date)];
    std::tm today = pc::local_time(pc::calendar_time());
    std::snprintf(date, sizeof date, "%02u/%02u/%02u", unsigned(today.tm_mon + 1) % 100u,
                  unsigned(today.tm_mday) % 100u, unsigned(today.tm_year) % 100u);
    if (std::strcmp(door_info.user_name, k_excluded_name) == 0) return;

    char path[k_path_size];
    door_resolve_path(file_name, path, sizeof path);
    if (!file_exists(path)) create_board(path);

    std::FILE* f = std::fopen(path, "r+b");
    if (f == nullptr) return;
    pc::dos_lock_file(f, true);
    Board board;
    read_board(f, board);
    int place = 0;
    while (place < k_records && points_of(board[place]) >= points) ++place;
    std::rewind(f);
    if (place < k_records) {
        std::memmove(&board[place + 1], &board[place], (k_records - 1 - place) * sizeof(ScoreRecord));
        ScoreRecord& r = board[place];
        std::memset(&r, 0, sizeof r);
        std::memcpy(r.date, date, sizeof r.date);
        // A name of the field's full width is kept without a terminator.
        std::memcpy(r.name, door_info.user_name, strnlen(door_info.user_name, k_name_field));
        set_points(r, points);
    }
    std::fwrite(board, k_file_bytes, 1, f);
    std::fflush(f);
    pc::dos_commit_file(f);
    pc::dos_unlock_file(f);
    std::fclose(f);
}

int score_show(const char* file_name, const char* title) {
    door_clear_screen();
    char path[k_path_size];
    door_resolve_path(file_name, path, sizeof path);
    std::FILE* f = std::fopen(path, "r+b");
    if (f == nullptr) return 1;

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

    // Read under the lock, print after it: printing can wait on the sysop
    // (a DOS shell, a chat), and a writer must not wait that long.
    Board board;
    pc::dos_lock_file(f, false);
    read_board(f, board);
    pc::dos_unlock_file(f);
    for (const ScoreRecord& r : board) {
        uint32_t points = points_of(r);
        if (points == 0) continue;
        // Precisions keep a field without its terminator inside its record.
        std::snprintf(line, sizeof line, "%-34.*s%-10.*s%10lu", int(sizeof r.name), r.name,
                      int(sizeof r.date), r.date, static_cast<unsigned long>(points));
        door_message(line, 0, 1);
    }
    std::fclose(f);
    door_newline(1);
    door_press_key();
    return 0;
}

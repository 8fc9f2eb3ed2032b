#include "commands/scores_report.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "door/door.h"
#include "host/terminal/cp437.h"
#include "host/file_lock.h"
#include "host/linux_disk.h"
#include "pc/machine.h"

namespace commands {

// What this command takes from the host.
using host::cp437_utf8;
using host::lock_file_within;
using host::same_file;
using host::unlock_file;

namespace {

constexpr int k_records = 10;
constexpr size_t k_board_bytes = k_records * sizeof(ScoreRecord);
// A writer that renames a new board over the one just opened sends the
// reader to the new one; this many rounds is far more than any queue.
constexpr int k_open_rounds = 1000;
constexpr const char* k_default_board = "ROAMNIK.DAT";

// The game's board screen: its title, rules and colours.
constexpr const char* k_title = "Top 10 Roamnik of New York City";
constexpr const char* k_dash_line = "------------------------------------------------------";
constexpr int k_name_width = 34;
constexpr int k_date_width = 10;
constexpr int k_points_width = 10;

struct Entry {
    std::string name;  // PC character set, control bytes already '?'
    std::string date;
    unsigned long points;
};

// A field up to its terminator, or all of it when it has none.
std::string field_text(const char* field, size_t size) {
    std::string text(field, strnlen(field, size));
    door_make_showable(text.data(), text.size());
    return text;
}

std::vector<Entry> read_entries(std::string_view board) {
    std::vector<Entry> entries;
    for (int i = 0; i < k_records; ++i) {
        size_t at = size_t(i) * sizeof(ScoreRecord);
        if (at + sizeof(ScoreRecord) > board.size()) break;
        ScoreRecord r;
        std::memcpy(&r, board.data() + at, sizeof r);
        unsigned long points = (unsigned long)r.points[0] | (unsigned long)r.points[1] << 8 |
                               (unsigned long)r.points[2] << 16 | (unsigned long)r.points[3] << 24;
        if (points == 0) continue;
        entries.push_back({field_text(r.name, sizeof r.name), field_text(r.date, sizeof r.date), points});
    }
    return entries;
}

std::string utf8(const std::string& pc_text) {
    std::string out;
    for (char c : pc_text) out += cp437_utf8(static_cast<unsigned char>(c));
    return out;
}

// UTF-8 text padded with blanks to width characters (each PC byte is one).
std::string padded_utf8(const std::string& pc_text, int width) {
    std::string out = utf8(pc_text);
    if (int(pc_text.size()) < width) out.append(size_t(width) - pc_text.size(), ' ');
    return out;
}

std::string printf_line(const char* format, const char* a, const char* b, const char* c) {
    char line[128];
    std::snprintf(line, sizeof line, format, a, b, c);
    return line;
}

std::string header(const char* line_end) {
    std::string out;
    out += k_title;
    out += line_end;
    out += k_dash_line;
    out += line_end;
    out += printf_line("%-34s%-10s%10s", "Name", "Date", "Points");
    out += line_end;
    out += k_dash_line;
    out += line_end;
    return out;
}

std::string text_report(const std::vector<Entry>& entries) {
    std::string out = header("\n");
    for (const Entry& e : entries) {
        out += padded_utf8(e.name, k_name_width);
        out += padded_utf8(e.date, k_date_width);
        char points[32];
        std::snprintf(points, sizeof points, "%*lu", k_points_width, e.points);
        out += points;
        out += '\n';
    }
    return out;
}

std::string ansi_report(const std::vector<Entry>& entries) {
    std::string out;
    out += k_bright_cyan;
    out += k_title;
    out += "\r\n";
    out += k_bright_white;
    out += k_dash_line;
    out += "\r\n";
    out += k_bright_green;
    out += printf_line("%-34s%-10s%10s", "Name", "Date", "Points");
    out += "\r\n";
    out += k_bright_white;
    out += k_dash_line;
    out += "\r\n";
    out += k_bright_yellow;
    for (const Entry& e : entries) {
        char line[128];
        std::snprintf(line, sizeof line, "%-34s%-10s%10lu", e.name.c_str(), e.date.c_str(), e.points);
        out += line;
        out += "\r\n";
    }
    // What follows the report on the caller's screen starts in plain colours.
    out += "\x1b[0m";
    return out;
}

// A JSON string of PC text: control bytes are '?' already, so only the
// quote and the backslash need escapes.
std::string json_string(const std::string& pc_text) {
    std::string out = "\"";
    for (char c : pc_text) {
        if (c == '"' || c == '\\') out += '\\';
        out += cp437_utf8(static_cast<unsigned char>(c));
    }
    out += '"';
    return out;
}

std::string json_report(const std::vector<Entry>& entries) {
    if (entries.empty()) return "[]\n";
    std::string out = "[\n";
    for (size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        out += "  {\"name\": " + json_string(e.name) + ", \"date\": " + json_string(e.date) +
               ", \"points\": " + std::to_string(e.points) + "}";
        out += i + 1 < entries.size() ? ",\n" : "\n";
    }
    out += "]\n";
    return out;
}

}  // namespace

bool parse_score_format(std::string_view name, ScoreFormat& out) {
    if (name == "text") {
        out = ScoreFormat::text;
    } else if (name == "ansi") {
        out = ScoreFormat::ansi;
    } else if (name == "json") {
        out = ScoreFormat::json;
    } else {
        return false;
    }
    return true;
}

std::string format_scores(std::string_view board, ScoreFormat format) {
    std::vector<Entry> entries = read_entries(board);
    switch (format) {
        case ScoreFormat::text: return text_report(entries);
        case ScoreFormat::ansi: return ansi_report(entries);
        case ScoreFormat::json: return json_report(entries);
    }
    return {};
}

namespace {

int cannot_read(std::FILE* err, const char* path, int error) {
    std::fprintf(err, "Roamnik: cannot read the scoreboard %s: %s\n", path, std::strerror(error));
    return 1;
}

}  // namespace

int run_scores(const std::string& path, ScoreFormat format, std::FILE* out, std::FILE* err) {
    char real_path[k_dos_path_size];
    const char* name = path.empty() ? k_default_board : path.c_str();
    // The door's rules for a DOS name, on this system's files.
    host::LinuxDisk disk;
    pc::bind_disk(&disk);
    int too_long = door_resolve_path(name, real_path, sizeof real_path);
    pc::bind_disk(nullptr);
    if (too_long != 0) {
        std::fprintf(err, "Roamnik: the scoreboard's path is too long: %s\n", name);
        return 1;
    }
    // Under the lock only the read: a node finishing a game waits on it.
    std::string board(k_board_bytes, '\0');
    size_t got = 0;
    for (int round = 0;; ++round) {
        // Read-only, and only a plain file: a FIFO or a device given by
        // mistake would hold a job that prints the board for a web page
        // forever.
        int fd = open(real_path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            std::fprintf(err, "Roamnik: no scoreboard %s: %s\n", real_path, std::strerror(errno));
            return 1;
        }
        struct stat st {};
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            std::fprintf(err, "Roamnik: %s is not a scoreboard file\n", real_path);
            close(fd);
            return 1;
        }
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        std::FILE* f = fdopen(fd, "rb");
        if (f == nullptr) {
            close(fd);
            return cannot_read(err, real_path, errno);
        }
        // A board locked by a node that is stuck, or by a backup, is waited
        // for as long as a game waits for it, and the wait is said.
        struct Waiting {
            std::FILE* err;
            const char* path;
        } waiting{err, real_path};
        auto say_waiting = [](void* context) {
            auto* w = static_cast<Waiting*>(context);
            std::fprintf(w->err, "Roamnik: the scoreboard %s is locked by another program; waiting up to %d seconds\n",
                         w->path, k_board_wait_seconds);
            std::fflush(w->err);
        };
        if (lock_file_within(f, false, k_board_wait_seconds * 1000, say_waiting, &waiting) != 0) {
            int error = errno;
            std::fclose(f);
            if (error == EWOULDBLOCK) {
                std::fprintf(err, "Roamnik: cannot read the scoreboard %s: another program held it locked for %d seconds\n",
                             real_path, k_board_wait_seconds);
                return 1;
            }
            return cannot_read(err, real_path, error);
        }
        // A node that wrote a score meanwhile has put a new board in this
        // one's place: read that one.
        if (!same_file(f, real_path) && round < k_open_rounds) {
            unlock_file(f);
            std::fclose(f);
            continue;
        }
        got = std::fread(board.data(), 1, board.size(), f);
        bool failed = std::ferror(f) != 0;
        int error = errno;
        unlock_file(f);
        std::fclose(f);
        if (failed) return cannot_read(err, real_path, error);
        break;
    }
    board.resize(got);

    std::string report = format_scores(board, format);
    if (std::fwrite(report.data(), 1, report.size(), out) != report.size() || std::fflush(out) != 0) {
        std::fprintf(err, "Roamnik: cannot write the scores: %s\n", std::strerror(errno));
        return 1;
    }
    return 0;
}

}  // namespace commands

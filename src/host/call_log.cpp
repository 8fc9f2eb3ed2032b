#include "host/call_log.h"

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "door/door.h"

namespace host {

namespace {

constexpr const char* k_default_log = "ROAMNIK.LOG";
constexpr size_t k_line_size = 1024;

int g_log_fd = -1;
bool g_opened = false;
// A write that failed once (a full disk, the file-size limit) is reported
// once, and the log is left alone from then on: a line cut short must not
// have the next one glued to it.
std::atomic<bool> g_write_failed{false};
// The log's path as text, for the report from the signal path.
char g_shown_path[k_line_size / 2];
bool g_started = false;
std::atomic<bool> g_ended{false};
long g_utc_offset_s = 0;  // for the signal path, which cannot ask for the local time

// A small formatter that a signal handler may use: appends to a fixed line.
struct LineText {
    char text[k_line_size];
    size_t used = 0;
    void add(const char* s) noexcept {
        while (*s != '\0' && used < sizeof text - 2) text[used++] = *s++;
    }
    void add_number(long long v) noexcept {
        char digits[24];
        int n = 0;
        bool negative = v < 0;
        unsigned long long u = negative ? 0ULL - (unsigned long long)v : (unsigned long long)v;
        do {
            digits[n++] = char('0' + u % 10);
            u /= 10;
        } while (u != 0);
        if (negative) add("-");
        char out[2] = {0, 0};
        while (n > 0) {
            out[0] = digits[--n];
            add(out);
        }
    }
    // A text from outside (a path, a setting, a message holding them) as
    // text: control bytes, DEL and bytes that are no UTF-8 are shown as
    // \xHH, so no line feed splits the line and no ESC reaches a terminal.
    void add_text(const char* s) noexcept {
        char escaped[k_line_size];
        door_escape_text(s, escaped, sizeof escaped);
        add(escaped);
    }
    void add_two(int v) noexcept {
        char two[3] = {char('0' + v / 10 % 10), char('0' + v % 10), 0};
        add(two);
    }
    // A text from outside, its control bytes and quotes made harmless.
    void add_quoted(const char* s) noexcept {
        add("\"");
        for (; *s != '\0' && used < sizeof text - 3; ++s) {
            char c = *s;
            if (uint8_t(c) < 0x20 || uint8_t(c) == 0x7F || c == '"') c = '?';
            text[used++] = c;
        }
        add("\"");
    }
    // YYYY-MM-DD HH:MM:SS from seconds since 1970 already moved to local
    // time, by the civil calendar (no library call).
    void add_stamp(long long local_seconds) noexcept {
        long long days = local_seconds / 86400;
        long long rest = local_seconds % 86400;
        if (rest < 0) {
            rest += 86400;
            --days;
        }
        days += 719468;
        long long era = (days >= 0 ? days : days - 146096) / 146097;
        long long doe = days - era * 146097;
        long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
        long long year = yoe + era * 400;
        long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
        long long mp = (5 * doy + 2) / 153;
        int day = int(doy - (153 * mp + 2) / 5 + 1);
        int month = int(mp < 10 ? mp + 3 : mp - 9);
        if (month <= 2) ++year;
        add_number(year);
        add("-");
        add_two(month);
        add("-");
        add_two(day);
        add(" ");
        add_two(int(rest / 3600));
        add(":");
        add_two(int(rest / 60 % 60));
        add(":");
        add_two(int(rest % 60));
    }
    void start_line(long utc_offset) noexcept {
        struct timespec now {};
        clock_gettime(CLOCK_REALTIME, &now);
        add_stamp((long long)now.tv_sec + utc_offset);
        add(" node ");
        if (g_started)
            add_number(door_info.node);
        else
            add("-");
        add(" ");
    }
    void write_out() noexcept {
        text[used++] = '\n';
        // One write on a file opened for appending: lines of several nodes
        // never mix.
        if (g_log_fd < 0 || g_write_failed.load()) return;
        ssize_t n = ::write(g_log_fd, text, used);
        if (n == ssize_t(used)) return;
        int error = n < 0 ? errno : ENOSPC;  // a short write: the disk or the size limit
        if (g_write_failed.exchange(true)) return;
        report_unwritable(error);
    }
    // "Roamnik: cannot write the call log PATH: REASON; ..." on standard
    // error, from the main flow or the signal path alike.
    static void report_unwritable(int error) noexcept {
        LineText report;
        report.add("Roamnik: cannot write the call log ");
        report.add(g_shown_path);
        report.add(": ");
        report.add(write_error_text(error));
        report.add("; the door plays on without it\n");
        (void)!::write(STDERR_FILENO, report.text, report.used);
    }
    static const char* write_error_text(int error) noexcept {
        // strerror is not async-signal-safe; these are the reasons a write
        // to a regular file fails.
        switch (error) {
            case ENOSPC: return "No space left on device";
            case EFBIG: return "File too large";
            case EDQUOT: return "Disk quota exceeded";
            case EIO: return "Input/output error";
            case EROFS: return "Read-only file system";
            case EBADF: return "Bad file descriptor";
            default: return "the write failed";
        }
    }
};

const char* signal_name(int s) noexcept {
    switch (s) {
        case SIGHUP: return "SIGHUP";
        case SIGTERM: return "SIGTERM";
        default: return "a signal";
    }
}

long local_offset_now() {
    time_t t = time(nullptr);
    struct tm local {};
    localtime_r(&t, &local);
    return local.tm_gmtoff;
}

void open_log() {
    if (g_opened) return;
    g_opened = true;
    g_utc_offset_s = local_offset_now();
    std::string path = call_log_path();
    if (path.empty()) return;
    door_escape_text(path.c_str(), g_shown_path, sizeof g_shown_path);
    std::string why;
    g_log_fd = call_log_open(path, why);
    if (g_log_fd < 0) {
        std::fprintf(stderr, "Roamnik: %s; the door plays on without it\n", why.c_str());
        std::fflush(stderr);
    }
}

// The exit code of a call ended by a hang-up, the caller's or a signal's.
constexpr int k_hangup_exit_code = 157;

void end_line(LineText& line, int exit_code, int signal_number) noexcept {
    line.add("end ");
    // An ending the door had begun (its farewell under way) when the line
    // dropped or the signal came is what ended the call; the hang-up follows.
    bool began = door_exiting != 0 && door_end_reason[0] != '\0' &&
                 std::strcmp(door_end_reason, "carrier lost") != 0;
    if (began || signal_number == 0) {
        if (std::strcmp(door_end_reason, "error") == 0 && door_end_message[0] != '\0') {
            line.add("error: ");
            line.add_text(door_end_message);
        } else if (door_end_reason[0] != '\0') {
            line.add(door_end_reason);
        } else {
            line.add(exit_code == k_hangup_exit_code ? "carrier lost" : "unknown");
        }
    }
    if (signal_number != 0) {
        line.add(began ? ", then signal " : "signal ");
        line.add(signal_name(signal_number));
    } else if (began && exit_code == k_hangup_exit_code) {
        line.add(", then carrier lost");
    }
    line.add(" exit ");
    line.add_number(exit_code);
    if (door_scores[0] != '\0') {
        line.add(" scores ");
        line.add(door_scores);
    }
    line.write_out();
}

}  // namespace

std::string call_log_path() {
    const char* setting = std::getenv("ROAMNIK_LOG");
    if (setting != nullptr && setting[0] != '\0') {
        if (std::strcmp(setting, "none") == 0) return {};
        return setting;
    }
    char path[k_dos_path_size];
    if (door_resolve_path(k_default_log, path, sizeof path) != 0) return k_default_log;
    return path;
}

static const char* file_kind(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a plain file";
}

int call_log_open(const std::string& path, std::string& why, bool create) {
    char shown[k_line_size / 2];
    door_escape_text(path.c_str(), shown, sizeof shown);
    auto refuse = [&](const std::string& reason) {
        why = "cannot write the call log " + std::string(shown) + ": " + reason;
        return -1;
    };
    auto not_regular = [&](mode_t mode) {
        return refuse(std::string("it is ") + file_kind(mode) +
                      ", not a regular file (ROAMNIK_LOG=none keeps no log)");
    };
    // Looked at before it is opened: opening a FIFO or a device can wait,
    // or do something of its own (a tape rewinds).
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return not_regular(st.st_mode);
    // O_NONBLOCK: should a FIFO have taken its place meanwhile, the open
    // fails at once rather than waiting for a reader.
    int flags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (create ? O_CREAT : 0);
    int fd = ::open(path.c_str(), flags, 0644);
    if (fd < 0) {
        if (errno == ENXIO && ::stat(path.c_str(), &st) == 0) return not_regular(st.st_mode);
        return refuse(std::strerror(errno));
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return not_regular(st.st_mode);
    }
    return fd;
}

void call_log_start(const std::string& line_kind, const char* drop_file) {
    open_log();
    g_started = true;
    LineText line;
    line.start_line(g_utc_offset_s);
    line.add("start ");
    line.add_quoted(door_info.user_name);
    line.add(" from ");
    line.add_text(drop_file);
    line.add(" line ");
    line.add_text(line_kind.c_str());
    line.write_out();
}

void call_log_note(const std::string& text) {
    open_log();
    LineText line;
    line.start_line(g_utc_offset_s);
    line.add_text(text.c_str());
    line.write_out();
}

void call_log_end(int exit_code, int signal_number) {
    // The signal path's alarm, which writes this line itself unless it is
    // written already, waits until it is: else an alarm between taking the
    // line and writing it would end the door with no end line at all.
    sigset_t alarm, saved;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    ::sigprocmask(SIG_BLOCK, &alarm, &saved);
    if (!g_ended.exchange(true)) {
        open_log();
        g_utc_offset_s = local_offset_now();
        LineText line;
        line.start_line(g_utc_offset_s);
        end_line(line, exit_code, signal_number);
    }
    ::sigprocmask(SIG_SETMASK, &saved, nullptr);
}

void call_log_end_from_signal(int exit_code, int signal_number) noexcept {
    if (g_ended.exchange(true)) return;
    LineText line;
    line.start_line(g_utc_offset_s);
    end_line(line, exit_code, signal_number);
}

}  // namespace host

// Puts a TerminalConsole on a terminal for the end-to-end tests:
//   console_probe NAME show          draw the test screen, show keys, 'q' ends
//   console_probe NAME hang          draw the test screen, then wait for a signal
//   console_probe NAME shell PROGRAM draw, run PROGRAM interactively, show its
//                                    status, then show keys as in "show"
// NAME is what ROAMNIK_CONSOLE would hold. A console that cannot be had
// prints why on standard error and exits 2.
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "host/watch/shell_runner.h"
#include "host/terminal/terminal_console.h"

namespace {

std::vector<uint8_t> g_cells(4000, 0);

void text(int row, int col, const std::string& s, uint8_t attribute) {
    for (size_t i = 0; i < s.size() && col + int(i) < 80; ++i) {
        size_t at = size_t(row * 80 + col + int(i)) * 2;
        g_cells[at] = uint8_t(s[i]);
        g_cells[at + 1] = attribute;
    }
}

void draw_test_screen() {
    for (size_t i = 0; i < g_cells.size(); i += 2) g_cells[i] = ' ', g_cells[i + 1] = 0x07;
    text(0, 0, "Hello, sysop", 0x1E);
    text(2, 5, "\x01\x03\xb0\xdb\x7f", 0x8C);
    text(23, 0, std::string(80, ' '), 0x70);
    text(24, 0, std::string(80, ' '), 0x70);
    text(24, 0, "STATUS LINE", 0x70);
    text(24, 79, "Z", 0x4F);
}

int64_t now_us() {
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    return int64_t(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000;
}

int show_keys(host::TerminalConsole& console) {
    std::string shown = "KEYS";
    while (true) {
        uint16_t key;
        while (console.read_key(key)) {
            char buf[8];
            std::snprintf(buf, sizeof buf, " %04X", key);
            shown += buf;
            text(5, 0, shown, 0x07);
            console.present(g_cells, 10, 20, true);
            if ((key & 0xFF) == 'q') return 0;
        }
        int64_t deadline = console.key_deadline_us();
        int timeout_ms = -1;
        if (deadline != INT64_MAX) {
            int64_t left = deadline - now_us();
            timeout_ms = left <= 0 ? 0 : int((left + 999) / 1000);
        }
        struct pollfd p {console.wait_handle(), POLLIN, 0};
        if (p.fd < 0) return 3;  // the terminal went away
        ::poll(&p, 1, timeout_ms);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 64;
    std::string mode = argv[2];
    std::string error;
    auto console = host::TerminalConsole::open(argv[1], error);
    if (!console) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    draw_test_screen();
    console->present(g_cells, 10, 20, true);
    if (mode == "hang") {
        while (true) ::pause();
    }
    if (mode == "shell" && argc > 3) {
        int rc = host::run_interactive(argv[3], console.get(), host::ShellContext{});
        text(6, 0, "RC " + std::to_string(rc), 0x07);
        console->present(g_cells, 10, 20, true);
    }
    return show_keys(*console);
}

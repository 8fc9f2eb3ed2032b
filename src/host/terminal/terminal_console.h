// The sysop's terminal as the PC's screen and keyboard, reached either
// directly (a terminal device: raw mode, ANSI drawn by the renderer) or
// across a watcher's socket (the screen sent as cells, the keys received as
// the watcher's terminal typed them). What is shown is a grid of cells the
// size of the sysop's terminal: the 80x25 video memory in its top left, or,
// while the sysop's shell runs, the shell's emulated terminal above the two
// status rows (watch/shell_screen.h). Only the renderer's own bytes ever
// reach a terminal, and only what changed since the last screen it took.
//
// A terminal is put in raw mode (no echo, no line editing, no signal keys,
// so Ctrl-C arrives as 03h; 8 bits clean) and given back as it was on every
// way out: destruction, exit(), fatal and termination signals (through the
// restore stack of terminal_restore.h).
//
// The door never waits on the sysop's side. Output is written without
// blocking; what is not taken waits (one screen at most) until the
// terminal or socket can take more, and the door's wait wakes for that
// (wait_handle() is then ready). Meanwhile no new screen is sent: the
// screens it missed are skipped, and once it has taken everything it gets
// the current screen, against the last one it was sent.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <sys/types.h>
#include <termios.h>

#include "host/terminal/key_decoder.h"
#include "host/terminal/screen_render.h"
#include "host/terminal/cell_grid.h"
#include "host/terminal/terminal_restore.h"
#include "host/watch/watch_protocol.h"
#include "pc/host_link.h"

namespace host {

class ShellScreen;

class TerminalConsole : public pc::Console {
public:
    // The status line's two rows stay below a shell's window.
    static constexpr int k_status_rows = 2;
    // Ctrl-], typed in the sysop's shell, ends the shell whatever it does
    // (on a watcher's terminal it is the detach byte, which ends it too).
    static constexpr uint8_t k_shell_end_byte = 0x1D;

    // Opens the terminal a ROAMNIK_CONSOLE value names: "tty" (the
    // controlling terminal), a terminal device path, or "" / "stdio" for the
    // terminal on fds 0 and 1. ("none" means no console at all and is not
    // handled here.) On failure returns nullptr and says why in error, in
    // words for the sysop: no such device, not a terminal, or smaller than
    // 80x25. Times come from clock (the machine's), or the system's calendar
    // clock when clock is nullptr.
    static std::unique_ptr<TerminalConsole> open(std::string_view name, std::string& error,
                                                 pc::Clock* clock = nullptr);
    // What open() checks before it changes anything (the device opens, it
    // is a terminal of at least 80x25 whose settings can be read), for
    // roamnik --check: true, or false with error as open() would say it.
    // Nothing is written to the terminal and its settings stay as they are.
    static bool probe(std::string_view name, std::string& error);
    // The same for a terminal already open on in_fd/out_fd, which stay open
    // afterwards.
    static std::unique_ptr<TerminalConsole> open_fds(int in_fd, int out_fd, std::string& error,
                                                     pc::Clock* clock = nullptr);
    // Takes over fd, a terminal device: it is closed with the console, or
    // at once when the console cannot start. description names the
    // terminal in error messages.
    static std::unique_ptr<TerminalConsole> adopt_fd(int fd, std::string_view description,
                                                     std::string& error, pc::Clock* clock = nullptr);
    // A watcher's terminal of columns x rows across the connected socket fd
    // (watch_protocol.h), which stays the caller's to close.
    static std::unique_ptr<TerminalConsole> over_socket(int fd, int columns, int rows,
                                                        pc::Clock* clock = nullptr);

    ~TerminalConsole() override;
    TerminalConsole(const TerminalConsole&) = delete;
    TerminalConsole& operator=(const TerminalConsole&) = delete;

    void present(std::span<const uint8_t> cells, int cursor_row, int cursor_col,
                 bool cursor_visible) override;
    // Once the terminal has gone away, hands over one Esc: whatever the sysop
    // had begun (a chat) ends as if the sysop had left it.
    bool read_key(uint16_t& keystroke) override;
    void beep() override;
    // Ready when keys came, when output that waits can go on, or when the
    // sysop's side hung up; -1 once it has, so nobody waits on a dead one.
    int wait_handle() const override;
    // The same while the sysop's shell runs (wait_handle() is -1 then, as
    // the console reads no keys itself), for the shell's relay.
    int shell_wait_handle() const;
    int64_t key_deadline_us() const override;

    // Draws a grid received from elsewhere (a door, for `roamnik --watch`),
    // cut to the terminal's size, as the console draws its own screens.
    void draw(const CellGrid& grid);

    // The sysop's shell (shell_runner.h): from now on the screen is the
    // emulator's cells above the status rows, and no key is read by the
    // console itself (shell_input() takes them). The emulator is the
    // caller's and lives until end_shell().
    void begin_shell(ShellScreen* screen);
    // Takes the terminal back: the door's screen again, drawn whole.
    void end_shell();
    // The emulator's screen changed: sent when the terminal can take it.
    void shell_changed() { refresh(); }
    // The shell's window: as wide as the sysop's terminal and as high as
    // the rows above the status rows.
    int window_columns() const { return columns_; }
    int window_rows() const { return rows_ > k_status_rows ? rows_ - k_status_rows : 1; }
    // The sysop's terminal's size as last seen.
    int screen_columns() const { return columns_; }
    int screen_rows() const { return rows_; }
    // True once when the sysop's terminal changed its size since the last ask.
    bool take_resize();
    // While in the shell: up to max bytes the sysop typed, without waiting
    // (0 when none). The detach byte is caught here as read_key() catches
    // it, and a terminal that hung up counts as lost; both return -1.
    ssize_t shell_input(uint8_t* buffer, size_t max);
    // Ctrl-] came in the shell (on a terminal without a detach byte).
    bool shell_end_requested() const { return shell_end_; }
    // Any bytes typed, without waiting, as they came (for `roamnik --watch`,
    // which relays them): 0 when none, -1 once the terminal hung up.
    ssize_t read_bytes(uint8_t* buffer, size_t max);
    // Sends what waits as far as the other side takes it now.
    void retry_output();

    // A byte that, typed at the terminal, asks for the terminal back: it is
    // caught before the key decoder sees it, the bytes after it are dropped,
    // and the console counts as lost from then on. -1 (the default): none.
    void set_detach_byte(int byte) { detach_byte_ = byte; }
    bool detach_requested() const { return detach_requested_; }
    // The terminal's owner took it back (a watcher left): from now on it is
    // treated as a terminal that hung up.
    void hang_up() { lost_ = true; }
    // Hung up, unwritable, given back or taken back; and whether read_key()
    // has handed over the Esc that tells the door so.
    bool lost() const { return lost_; }
    // Bytes the sysop typed that the console has read from its terminal
    // but nobody has taken yet (a look at the terminal's size reads them
    // too): whoever relays keys must take them before it sleeps, since the
    // terminal itself no longer shows them as readable.
    bool typed_waiting() const { return !typed_.empty(); }
    bool loss_told() const { return loss_told_; }
    // Since when output has waited with the other side taking none of it
    // (calendar microseconds), or 0 when nothing waits. Over a socket, what
    // a screen the watcher has not said it drew counts too.
    int64_t stalled_since_us() const {
        int64_t since = pending_.empty() ? 0 : stalled_since_us_;
        if (undrawn_since_us_ != 0 && (since == 0 || undrawn_since_us_ < since)) since = undrawn_since_us_;
        return since;
    }
    bool output_waiting() const { return !pending_.empty(); }
    // Over a socket: one last line (watch_protocol.h) behind what waits,
    // sent as far as the socket takes it now; nothing is sent after it.
    void send_last(const std::string& line);
    // Puts the terminal back as it was (the destructor does it otherwise).
    // False when the terminal took no more output, so the string that undoes
    // the screen's modes may not have reached it.
    bool give_back();

    // The terminal's settings as the console found them (the sysop's own;
    // a watcher's are the door's own defaults).
    const struct termios& original_modes() const { return original_; }
    int input_fd() const { return in_fd_; }
    int output_fd() const { return out_fd_; }
    bool in_shell() const { return shell_ != nullptr; }

private:
    TerminalConsole(int in_fd, int out_fd, bool owns_fd, bool socket, pc::Clock* clock);
    static std::unique_ptr<TerminalConsole> start(int in_fd, int out_fd, bool owns_fd,
                                                  const std::string& description,
                                                  std::string& error, pc::Clock* clock);
    // A terminal on both, of at least 80x25, whose settings can be read.
    static bool usable(int in_fd, int out_fd, const std::string& description, std::string& error);
    int64_t now_us() const;
    bool write_out(std::string_view bytes);
    // Writes what waits, as much as the other side takes now; then the
    // current screen when one was missed.
    void flush_pending();
    bool set_raw();
    // The screen as it is now, sent unless output still waits.
    void refresh();
    void compose();
    // Takes what the sysop's side has sent into typed_, without waiting.
    void pull_input();
    void take_message(char type, const std::string& payload);
    void set_size(int columns, int rows);
    // Whether the wait handle also wakes for room to write.
    void want_writable(bool want);
    // The bytes typed up to the detach byte (which makes the console lost).
    size_t take_typed(uint8_t* buffer, size_t max);

    int in_fd_;
    int out_fd_;
    bool owns_fd_;
    bool socket_;
    pc::Clock* clock_;
    int wait_fd_ = -1;  // epoll: input, and room to write while output waits
    bool wants_writable_ = false;
    struct termios original_ {};
    bool have_original_ = false;
    RestoreId termios_step_ = -1;
    RestoreId reset_step_ = -1;
    bool lost_ = false;  // the terminal hung up or cannot be written
    bool loss_told_ = false;  // the Esc that tells the door was handed over
    int detach_byte_ = -1;
    bool detach_requested_ = false;
    ShellScreen* shell_ = nullptr;
    bool shell_end_ = false;
    int columns_ = 80;
    int rows_ = 25;
    bool resized_ = false;
    ScreenFrame video_;
    bool have_video_ = false;
    CellGrid screen_;
    CellGrid sent_;
    bool have_sent_ = false;
    bool missed_ = false;  // a screen was skipped while output waited
    std::string out_buffer_;
    std::string pending_;  // written but not yet taken
    size_t pending_limit_ = 0;
    CellGrid external_;  // a grid to draw from elsewhere (draw())
    bool have_external_ = false;
    std::string typed_;    // bytes typed, not yet taken
    WatchReader reader_{std::string{k_watch_keys, k_watch_size, k_watch_drawn}};
    int64_t stalled_since_us_ = 0;
    int64_t undrawn_since_us_ = 0;  // a screen sent that the watcher has not drawn yet
    bool given_back_ = false;
    KeyDecoder decoder_;
};

}  // namespace host

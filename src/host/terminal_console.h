// The sysop's terminal as the PC's screen and keyboard: video memory drawn
// with the PC character set and colours (only what changed since the last
// refresh, in one write), and the terminal's keys decoded into BIOS
// keystrokes. The terminal is put in raw mode (no echo, no line editing, no
// signal keys, so Ctrl-C arrives as 03h; 8 bits clean) and given back as it
// was on every way out: destruction, exit(), fatal and termination signals
// (through the restore stack of terminal_restore.h).
//
// The door never waits on this terminal. Output is written without
// blocking; what the terminal does not take waits in a bounded buffer and
// goes when it drains (tried again every k_output_retry_us). Meanwhile no
// new screen is drawn: the screens the terminal missed are skipped, and
// once it has taken everything it gets the current screen, drawn against
// the last one it was sent. The game goes on at the caller's pace.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <sys/types.h>
#include <termios.h>

#include "host/key_decoder.h"
#include "host/screen_render.h"
#include "host/terminal_restore.h"
#include "pc/host_link.h"

namespace host {

class TerminalConsole : public pc::Console {
public:
    // The rows (1-based, inclusive) a DOS shell's output is kept to; the
    // status line below them survives.
    static constexpr int k_shell_top_row = 1;
    static constexpr int k_shell_bottom_row = 23;
    // At most this much output waits for a terminal that is not taking it
    // (a whole screen is far less); more is dropped, and the next screen is
    // drawn whole.
    static constexpr size_t k_pending_max = 64 * 1024;
    // Waiting output is tried again this often.
    static constexpr int64_t k_output_retry_us = 50'000;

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
    // Takes over fd, a terminal handed to the door (a watcher's): it is
    // closed with the console, or at once when the console cannot start.
    // description names the terminal in error messages.
    static std::unique_ptr<TerminalConsole> adopt_fd(int fd, std::string_view description,
                                                     std::string& error, pc::Clock* clock = nullptr);

    ~TerminalConsole() override;
    TerminalConsole(const TerminalConsole&) = delete;
    TerminalConsole& operator=(const TerminalConsole&) = delete;

    void present(std::span<const uint8_t> cells, int cursor_row, int cursor_col,
                 bool cursor_visible) override;
    // Once the terminal has gone away, hands over one Esc: whatever the sysop
    // had begun (a chat) ends as if the sysop had left it.
    bool read_key(uint16_t& keystroke) override;
    void beep() override;
    // -1 once the terminal has hung up, so nobody waits on a dead fd.
    int wait_handle() const override;
    // The decoder's deadline, or the next try of output the terminal has
    // not taken yet.
    int64_t key_deadline_us() const override;

    // Hands the terminal to an interactive program that the door relays
    // (shell_runner.h): output kept to rows top_row..bottom_row (1-based)
    // by a scroll region, the cursor at the region's top, the terminal still
    // raw, so every key the sysop types reaches the program's own
    // pseudo-terminal as it was typed. Until end_shell() nothing is drawn
    // and no key is read by the console itself.
    void begin_shell(int top_row, int bottom_row);
    // Takes the terminal back: raw mode, the whole screen scrolls again, and
    // the next present() redraws every cell.
    void end_shell();
    // While in the shell: the program's output, as it is, to the terminal;
    // with status_rows, the two status rows of the last frame are drawn
    // again afterwards (the cursor and colours put back as they were).
    void shell_output(std::string_view bytes, bool status_rows);
    // While in the shell: up to max bytes the sysop typed, without waiting
    // (0 when none). The detach byte is caught here as read_key() catches
    // it, and a terminal that hung up counts as lost; both return -1.
    ssize_t shell_input(uint8_t* buffer, size_t max);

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
    bool loss_told() const { return loss_told_; }
    // Since when output has waited with the terminal taking none of it
    // (calendar microseconds), or 0 when nothing waits.
    int64_t stalled_since_us() const { return pending_.empty() ? 0 : stalled_since_us_; }
    // Output the terminal has not taken yet, and another try at it: a shell
    // relayed to the terminal waits for it to drain instead of losing bytes.
    bool output_waiting() const { return !pending_.empty(); }
    void retry_output() { flush_pending(); }
    // Puts the terminal back as it was (the destructor does it otherwise).
    // False when the terminal took no more output, so the string that undoes
    // the screen's modes may not have reached it.
    bool give_back();

    // The terminal's settings as the console found them (the sysop's own).
    const struct termios& original_modes() const { return original_; }
    int input_fd() const { return in_fd_; }
    int output_fd() const { return out_fd_; }
    bool in_shell() const { return in_shell_; }

private:
    TerminalConsole(int in_fd, int out_fd, bool owns_fd, pc::Clock* clock);
    static std::unique_ptr<TerminalConsole> start(int in_fd, int out_fd, bool owns_fd,
                                                  const std::string& description,
                                                  std::string& error, pc::Clock* clock);
    // A terminal on both, of at least 80x25, whose settings can be read.
    static bool usable(int in_fd, int out_fd, const std::string& description, std::string& error);
    int64_t now_us() const;
    bool write_out(std::string_view bytes);
    // Writes what waits, as much as the terminal takes now.
    void flush_pending();
    bool set_raw();

    int in_fd_;
    int out_fd_;
    bool owns_fd_;
    pc::Clock* clock_;
    struct termios original_ {};
    bool have_original_ = false;
    RestoreId termios_step_ = -1;
    RestoreId reset_step_ = -1;
    bool lost_ = false;  // the terminal hung up or cannot be written
    bool loss_told_ = false;  // the Esc that tells the door was handed over
    int detach_byte_ = -1;
    bool detach_requested_ = false;
    bool in_shell_ = false;
    bool have_frame_ = false;
    ScreenFrame last_;
    ScreenFrame next_;
    std::string out_buffer_;
    std::string pending_;  // written but not yet taken by the terminal
    int64_t stalled_since_us_ = 0;
    int64_t last_try_us_ = 0;
    bool given_back_ = false;
    KeyDecoder decoder_;
};

}  // namespace host

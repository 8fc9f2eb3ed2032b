// The watch socket's messages once a watcher is attached (the request and
// its answer before are lines of text, watch_server.h). Each message is a
// type byte, its payload's length (4 bytes, little-endian) and the payload:
//
//   door to watcher
//     'S' a screen: columns, rows, cursor row, cursor column (2 bytes each),
//         whether the cursor shows (1 byte), then rows: the row's number
//         (2 bytes) and each of its cells (code point, 4 bytes; foreground;
//         background; flags, 1 byte each). Only rows that changed since
//         the screen before are sent; a new size starts from blank cells.
//     'L' a line of text: "DETACHED <why>" or "ENDED <exit code> <why>".
//     'B' (empty) the bell: the caller paged the sysop, say.
//   watcher to door
//     'K' the bytes the sysop typed, as the terminal sent them.
//     'Z' the watcher's terminal size: columns, rows (2 bytes each).
//     'A' (empty) the screens sent so far are drawn and its terminal has
//         taken them: the door sends no screen while one is not, and lets
//         go of a watcher that has not said so for 20 seconds.
//
// A reader takes messages from bytes cut anywhere and refuses, for good,
// a message that is longer than it may be or of a type it does not take
// (the door takes a watcher's, a watcher a door's); a screen is
// applied only when every field is in range.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/terminal/cell_grid.h"

namespace host {

// No line of the protocol is longer, its line end included.
inline constexpr size_t k_watch_line_max = 200;
inline constexpr char k_watch_screen = 'S';
inline constexpr char k_watch_line = 'L';
inline constexpr char k_watch_bell = 'B';
inline constexpr char k_watch_keys = 'K';
inline constexpr char k_watch_size = 'Z';
inline constexpr char k_watch_drawn = 'A';
inline constexpr size_t k_watch_header_bytes = 5;
inline constexpr size_t k_watch_keys_max = 4096;
inline constexpr size_t k_watch_cell_bytes = 7;

// Whether a message of the type exists, and the longest payload it may have.
bool watch_type_known(char type);
size_t watch_payload_max(char type);

void watch_message(char type, std::string_view payload, std::string& out);
// The screen message that turns a watcher showing `sent` (nullptr: nothing
// yet, or another size) into one showing `now`; nothing when they are the same.
void watch_screen_message(const CellGrid* sent, const CellGrid& now, std::string& out);
void watch_size_message(int columns, int rows, std::string& out);

// Applies a screen message to grid; false, grid as it was or blank, and
// why when a field is out of range.
bool watch_apply_screen(std::string_view payload, CellGrid& grid, std::string& why);
bool watch_read_size(std::string_view payload, int& columns, int& rows);

class WatchReader {
public:
    // A reader of the messages of the types named (the door takes keys,
    // sizes and drawn; a watcher screens and lines); any other fails it.
    explicit WatchReader(std::string_view accepted) : accepted_(accepted) {}
    // Appends bytes that came; the reader holds at most one message.
    void feed(const char* bytes, size_t n) { buffer_.append(bytes, n); }
    // The next whole message: true with its type and payload. False when
    // none has come whole yet, or (failed() then true) when what came is
    // no message at all.
    bool next(char& type, std::string& payload);
    bool failed() const { return failed_; }
    // How many more bytes may be fed before a message must come whole.
    size_t room() const;

private:
    std::string accepted_;
    std::string buffer_;
    bool failed_ = false;
};

}  // namespace host

// The small interfaces through which the virtual PC reaches the real world.
// host/ implements them for Linux; tests replace them with fakes
// (tests/support/fake_host.h). Nothing here knows about file descriptors
// beyond an int to wait on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <span>
#include <string>

#include "pc/pc.h"

namespace pc {

// The caller's line as a UART or a serial driver sees it: a byte stream with
// modem lines. Reads never block; writes are collected and leave on flush().
class Line {
public:
    virtual ~Line() = default;
    // Takes up to max received bytes; returns how many (0 when none waits).
    virtual size_t read(uint8_t* buffer, size_t max) = 0;
    // Queues bytes for the caller.
    virtual void write(const uint8_t* bytes, size_t count) = 0;
    // Sends what write() queued.
    virtual void flush() = 0;
    // DCD: the caller is still there.
    virtual bool carrier() = 0;
    // CTS: the modem accepts data.
    virtual bool clear_to_send() = 0;
    // The door programs the line; a socket ignores it, a serial port follows.
    virtual void set_rate(uint32_t bits_per_second) { (void)bits_per_second; }
    virtual void set_modem_control(bool dtr, bool rts) { (void)dtr, (void)rts; }
    // A descriptor that becomes readable when read() has bytes or the
    // carrier changes; -1 when there is none.
    virtual int wait_handle() const { return -1; }
    // Bytes the line has already taken from the host and not yet handed
    // out: its handle will not say so, so a device that would take them
    // must not let the machine sleep on it.
    virtual bool input_waiting() const { return false; }
};

// The sysop's screen and keyboard. present() shows 80x25 cells of video
// memory (character byte, attribute byte); read_key() hands over BIOS
// keystrokes (scan code high, ASCII low) as the keyboard interrupt would.
class Console {
public:
    virtual ~Console() = default;
    virtual void present(std::span<const uint8_t> cells, int cursor_row, int cursor_col,
                         bool cursor_visible) = 0;
    virtual bool read_key(uint16_t& keystroke) = 0;
    virtual void beep() {}
    virtual int wait_handle() const { return -1; }
    // When a key sequence is half read (a lone Esc, say), the moment at
    // which read_key() will decide it without more bytes; INT64_MAX for none.
    virtual int64_t key_deadline_us() const { return INT64_MAX; }
};

// Time, and the one way the machine may wait for the outside world.
class Clock {
public:
    virtual ~Clock() = default;
    // Calendar time in microseconds since 1970 (UTC). It steps when the
    // system clock is set.
    virtual int64_t now_us() = 0;
    // Microseconds on a clock that never steps (setting the date or a time
    // server's correction does not move it), from an arbitrary origin: what
    // spans of time are measured on. Only differences mean anything.
    virtual int64_t running_us() { return now_us(); }
    virtual std::tm local_time(int64_t calendar_seconds) = 0;
    // Blocks until one of the handles is readable or the deadline (calendar
    // time) passes; the wait lasts deadline - now_us() however the calendar
    // steps meanwhile.
    // True when it ended early (input, or a signal that wants attention).
    virtual bool wait_until(int64_t deadline_us, std::span<const int> handles) = 0;
};

// Process-level services behind DOS: end, memory, starting a program.
class System {
public:
    virtual ~System() = default;
    [[noreturn]] virtual void terminate(int code) = 0;
    // True when the process has been told to end (the sysop's terminal
    // closed, a kill): the machine then ends the program at its next call,
    // as a lost carrier does, whatever the program is waiting for.
    virtual bool stop_requested() { return false; }
    // The machine's real-mode memory, size bytes of zeros, and its return.
    // This default takes it from the heap; the host's gives pages that cost
    // nothing until they are written.
    virtual uint8_t* allocate_memory(size_t size) { return new uint8_t[size](); }
    virtual void free_memory(uint8_t* memory, size_t size) {
        (void)size;
        delete[] memory;
    }
    virtual int exec(const char* program, const char* command_tail) = 0;
};

// The disk and the working folder as DOS reaches them, in the host's path
// form ('/' between the parts): files by handle (open, read, write, close:
// functions 3Dh, 3Fh, 40h, 3Eh), file sharing (5Ch) and commit (68h), what
// a path names (43h), a folder's entries (4Eh, 4Fh), the working folder
// (47h, 3Bh). Handles 1 and 2 are always open for writing: standard output
// and standard error. A call that fails returns -1 (or says so as its
// comment tells) with the reason, an errno value, in errno, as the C
// library's calls do.
class Disk {
public:
    static constexpr int k_standard_output = 1;
    static constexpr int k_standard_error = 2;
    // How a file is opened: to read it, to read and write it as it is, or
    // made empty (created when missing) to be written.
    enum class Access { read, read_write, create };

    virtual ~Disk() = default;
    // A handle of 5 or more (0 to 4 are DOS's standard handles), or -1.
    virtual int open(const char* path, Access access) = 0;
    // Bytes read (0 at the end of the file), or -1.
    virtual long read(int handle, void* bytes, size_t max) = 0;
    // Bytes written; a write reaches the file (or the terminal) before it
    // returns. -1 when nothing could be written.
    virtual long write(int handle, const void* bytes, size_t count) = 0;
    virtual int close(int handle) = 0;
    // Locks the whole file (shared or exclusive). A lock another program
    // holds may be refused at once (-1, errno EWOULDBLOCK), as DOS answers
    // a lock violation: the program waits a moment and tries again.
    virtual int lock(int handle, bool exclusive) = 0;
    virtual int unlock(int handle) = 0;
    // The file's bytes on the disk itself when it returns 0.
    virtual int commit(int handle) = 0;
    // Whether an open file is still the one that path names (a replace may
    // have put a new file there since it was opened).
    virtual bool same_file(int handle, const char* path) = 0;
    // Puts size bytes in the place of the file that path names, in one step:
    // whoever opens it finds the old file or the new one, never a mix, and a
    // write that fails (a full disk, a file-size limit) leaves the old one.
    // With only_if_missing a file that is already there is left alone.
    // Returns 0, 1 when only_if_missing found the file, -1 on failure.
    virtual int replace_file(const char* path, const void* bytes, size_t size, bool only_if_missing) = 0;
    // What path names; for missing, the reason in *reason when given.
    virtual PathKind path_kind(const char* path, bool follow_links, int* reason) = 0;
    // Calls each(name, context) for every entry of the folder but "." and
    // "..", in the order the folder lists them. 0, or an errno value.
    virtual int list_folder(const char* folder, void (*each)(const char* name, void* context),
                            void* context) = 0;
    // The working folder from the root ("/home/bbs"), "" when it cannot be told.
    virtual std::string working_folder() = 0;
    // 0, or -1 when path names no folder that can be entered.
    virtual int change_folder(const char* path) = 0;
};

}  // namespace pc

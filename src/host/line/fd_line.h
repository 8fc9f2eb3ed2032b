// A caller's line over host descriptors: a socket, a pipe or a terminal.
// Reads never block. Input comes into a small buffer of the line's own in
// one read() when the host may have some: after a wait that found the line
// readable (follow_waits), while the last read filled the buffer, and at a
// look every half second; the devices' reads and carrier questions between
// those are served without asking the host. The buffer is refilled only
// once the devices have taken all of it, so what they leave waits in the
// host, and a device that holds its line back (RTS low) holds it back here
// too. Writes collect in a fixed buffer that leaves in as few write() calls
// as the host allows. The carrier drops for good on EOF, a read or write
// error, a hang-up seen by poll, a socket whose peer has closed (whatever
// it sent before: nobody is there to answer), a peer that stops reading for
// longer than the write stall bound, or the process-wide hang-up flag
// (host/line.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <termios.h>

#include "host/terminal/terminal_restore.h"
#include "pc/host_link.h"

namespace host {

class ReadyNotes;

// Raw mode on a terminal for as long as this lives: no echo, no canonical
// input, no signal keys, no output processing, 8 bits clean. The snapshot is
// also on the emergency restore stack, so a fatal signal puts it back too.
class RawTerminal {
public:
    RawTerminal() = default;
    ~RawTerminal() { restore(); }
    RawTerminal(const RawTerminal&) = delete;
    RawTerminal& operator=(const RawTerminal&) = delete;

    // Returns false with errno set when fd is no terminal or refuses.
    // local_modem: CLOCAL on (ignore the modem lines) or off (follow DCD).
    bool enter(int fd, bool local_modem = true);
    void restore() noexcept;
    bool active() const { return fd_ >= 0; }

private:
    int fd_ = -1;
    struct termios saved_ {};
    RestoreId restore_id_ = -1;
};

class FdLine : public pc::Line {
public:
    static constexpr size_t k_output_buffer_bytes = 4096;
    static constexpr size_t k_input_buffer_bytes = 256;
    // How often the line looks at the host unasked: a line the devices have
    // stopped waiting on (they hold it back) still has its hang-up seen.
    static constexpr int k_look_interval_ms = 500;
    // How long flush() waits for a peer that accepts nothing before the line
    // counts as lost. Any progress starts the wait again, so a slow line is
    // fine; a reader that stopped is not.
    static constexpr int k_default_write_stall_ms = 20'000;

    // fd:N. The descriptor stays the process's; the line reads and writes it
    // through its own non-blocking view. A terminal goes raw while the line
    // lives. nullptr and a message when N is not open.
    static std::unique_ptr<FdLine> open_descriptor(int fd, std::string& error_out);
    // Whether fd is an open descriptor the door could use as a line; false
    // with the door's own words for it otherwise. Changes nothing.
    static bool descriptor_open(int fd, std::string& error_out);
    // stdio: input from in_fd, output to out_fd (0 and 1 outside tests).
    static std::unique_ptr<FdLine> open_stdio(std::string& error_out, int in_fd = 0,
                                              int out_fd = 1);

    ~FdLine() override;
    FdLine(const FdLine&) = delete;
    FdLine& operator=(const FdLine&) = delete;

    size_t read(uint8_t* buffer, size_t max) override;
    void write(const uint8_t* bytes, size_t count) override;
    void flush() override;
    bool carrier() override;
    bool clear_to_send() override { return true; }
    // None once the carrier is lost: nothing more can change, and a
    // descriptor at its end stays readable for ever.
    int wait_handle() const override { return lost_ ? -1 : in_.fd; }
    bool input_waiting() const override { return input_start_ != input_end_; }

    void set_write_stall_ms(int ms) { write_stall_ms_ = ms; }
    // From now on the host is read only when one of the machine's waits
    // found the line readable (or as said above); without it, whenever the
    // devices ask and the line's buffer is empty.
    void follow_waits(ReadyNotes& waits) { waits_ = &waits; }
    void set_look_interval_ms(int ms) { look_interval_ms_ = ms; }
    // System calls made for input so far (reads and looks).
    uint64_t input_calls() const { return input_calls_; }
    // Makes this the line that line_dropped() (host/line.h) looks at, until
    // it closes.
    void publish();
    // Bytes written but not yet handed to the host.
    size_t pending_output() const { return output_used_; }

protected:
    // One direction of the line: the descriptor used, whether it is ours to
    // close, and what must be undone on it.
    struct End {
        int fd = -1;
        bool owned = false;      // a reopened view that we close
        bool socket = false;     // recv/send with MSG_DONTWAIT | MSG_NOSIGNAL
        int restore_flags = -1;  // file status flags to put back, when we set O_NONBLOCK
    };

    FdLine() = default;
    // Takes a descriptor the line owns outright (an accepted socket, an
    // opened device): it is closed with the line.
    void adopt(int fd, bool socket);
    // Makes a non-blocking view of an inherited descriptor.
    bool attach(End& end, int fd, std::string& error_out);

    // Raw bytes, without any protocol, from the line's buffer.
    size_t read_raw(uint8_t* buffer, size_t max);
    // Reads into the line's buffer when the host may have bytes, and looks
    // for a hang-up when a look is due.
    void refresh();
    void queue_raw(const uint8_t* bytes, size_t count);
    void lose_carrier();
    bool lost() const { return lost_; }
    // Looks at the descriptors without reading: a hang-up or error ends the
    // line; a socket whose peer has closed with nothing left to read does too.
    void probe();

    End in_;
    End out_;
    RawTerminal raw_in_;
    RawTerminal raw_out_;

private:
    void close_end(End& end) noexcept;
    bool wait_writable(int timeout_ms);

    std::array<uint8_t, k_output_buffer_bytes> output_{};
    size_t output_used_ = 0;
    std::array<uint8_t, k_input_buffer_bytes> input_{};
    size_t input_start_ = 0;
    size_t input_end_ = 0;
    bool host_may_have_ = true;  // a wait found the line readable, or the last read filled the buffer
    ReadyNotes* waits_ = nullptr;
    int look_interval_ms_ = k_look_interval_ms;
    int64_t last_look_ms_ = INT64_MIN / 2;
    uint64_t input_calls_ = 0;
    bool lost_ = false;
    int write_stall_ms_ = k_default_write_stall_ms;
    bool published_ = false;
};

}  // namespace host

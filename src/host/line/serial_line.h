// A serial device (or a pty) as the caller's line: raw 8N1 at the nearest
// speed to what the door programs, DCD and CTS from the modem lines. A device
// without modem lines (a pty) has carrier while it is open and not hung up,
// and CTS always set.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <termios.h>

#include "host/line/fd_line.h"

namespace host {

class SerialLine : public FdLine {
public:
    static std::unique_ptr<SerialLine> open(const std::string& path, std::string& error_out);
    // Opens the device as open() does and closes it again, changing none of
    // its settings: true when open() would get past opening it.
    static bool probe(const std::string& path, std::string& error_out);

    bool carrier() override;
    bool clear_to_send() override;
    void set_rate(uint32_t bits_per_second) override;
    void set_modem_control(bool dtr, bool rts) override;

    bool has_modem_lines() const { return modem_lines_; }
    // The termios speed closest to a rate, and that speed in bits per second.
    static speed_t nearest_speed(uint32_t bits_per_second, uint32_t* actual_bps = nullptr);

private:
    SerialLine() = default;
    // The modem lines, asked of the device at most once a millisecond: the
    // drivers look at DCD and CTS on every port access, and a line that
    // changes is seen within that millisecond anyway.
    bool modem_bits(int& bits);

    bool modem_lines_ = false;
    int bits_ = 0;
    int64_t bits_read_us_ = INT64_MIN / 2;
    uint32_t rate_bps_ = 0;
};

}  // namespace host

/*
 * Opens a terminal device without blocking and turns it into a line whose carrier, clear-to-send,
 * speed and DTR/RTS follow the real port. Opening asks once whether the device answers for modem
 * lines, and that answer steers the rest: without them, carrier falls back to the base class
 * check, clear-to-send is constantly true and DTR/RTS requests are dropped. Carrier and
 * clear-to-send share one cached reading of the modem bits, and a failed reading ends the call.
 */
#include "host/line/serial_line.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace host {
namespace {

struct Speed {
    uint32_t bps;
    speed_t code;
};

// B0 is not here: on a terminal it means "hang up".
constexpr Speed k_speeds[] = {
    {50, B50},          {75, B75},          {110, B110},        {134, B134},
    {150, B150},        {200, B200},        {300, B300},        {600, B600},
    {1200, B1200},      {1800, B1800},      {2400, B2400},      {4800, B4800},
    {9600, B9600},      {19200, B19200},    {38400, B38400},    {57600, B57600},
    {115200, B115200},  {230400, B230400},  {460800, B460800},  {500000, B500000},
    {576000, B576000},  {921600, B921600},  {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

}  // namespace

// The strict comparison keeps the earlier, slower entry on a tie: 28800 is 9600 away from both
// 19200 and 38400, and gives 19200. A rate of 0 gives 50. Widening to 64 bits keeps the
// differences from wrapping below zero.
speed_t SerialLine::nearest_speed(uint32_t bits_per_second, uint32_t* actual_bps) {
    const Speed* best = &k_speeds[0];
    for (const Speed& s : k_speeds) {
        if (std::llabs(int64_t(s.bps) - bits_per_second) <
            std::llabs(int64_t(best->bps) - bits_per_second))
            best = &s;
    }
    if (actual_bps) *actual_bps = best->bps;
    return best->code;
}

namespace {

// The device open for reading and writing, and a terminal; -1 with the
// reason otherwise.
int open_terminal_device(const std::string& path, std::string& error_out) {
    // O_NONBLOCK also keeps open() from waiting for DCD on a modem port.
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error_out = "no device: " + path + ": " + std::strerror(errno);
        return -1;
    }
    if (!isatty(fd)) {
        ::close(fd);
        error_out = "no device: " + path + " is not a serial device";
        return -1;
    }
    return fd;
}

}  // namespace

bool SerialLine::probe(const std::string& path, std::string& error_out) {
    int fd = open_terminal_device(path, error_out);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

std::unique_ptr<SerialLine> SerialLine::open(const std::string& path, std::string& error_out) {
    int fd = open_terminal_device(path, error_out);
    if (fd < 0) return nullptr;
    std::unique_ptr<SerialLine> line(new SerialLine);
    line->adopt(fd, false);
    int bits = 0;
    // This must come before raw mode is entered, since its result decides whether the kernel is to
    // ignore DCD.
    line->modem_lines_ = ioctl(fd, TIOCMGET, &bits) == 0;
    // With modem lines the kernel follows DCD (CLOCAL off): a drop hangs the
    // port up, which the reads and writes then see as well.
    if (!line->raw_in_.enter(fd, !line->modem_lines_)) {
        error_out = "no device: " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    return line;
}

bool SerialLine::modem_bits(int& bits) {
    struct timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    int64_t now = int64_t(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000;
    // The starting stamp of INT64_MIN / 2 makes the first call read the device, and the
    // subtraction still fits in 64 bits.
    if (now - bits_read_us_ >= 1000) {
        if (ioctl(in_.fd, TIOCMGET, &bits_) != 0) {
            lose_carrier();
            return false;
        }
        bits_read_us_ = now;
    }
    bits = bits_;
    return true;
}

bool SerialLine::carrier() {
    // Asked first, so a line already lost is not queried again.
    if (!FdLine::carrier()) return false;
    if (!modem_lines_) return true;
    int bits = 0;
    return modem_bits(bits) && (bits & TIOCM_CD);
}

bool SerialLine::clear_to_send() {
    if (!modem_lines_) return true;
    int bits = 0;
    return modem_bits(bits) && (bits & TIOCM_CTS);
}

void SerialLine::set_rate(uint32_t bits_per_second) {
    uint32_t actual = 0;
    speed_t code = nearest_speed(bits_per_second, &actual);
    // The table speed is compared, not the requested one, so 115000 after 115200 leaves the port
    // alone. No entry is 0, so the first call gets past this test.
    if (actual == rate_bps_ || lost()) return;
    struct termios t {};
    if (tcgetattr(in_.fd, &t) != 0) return;
    cfsetispeed(&t, code);
    cfsetospeed(&t, code);
    // Remembered only on success, so a refused change is tried again at the next call.
    if (tcsetattr(in_.fd, TCSANOW, &t) == 0) rate_bps_ = actual;
}

void SerialLine::set_modem_control(bool dtr, bool rts) {
    if (!modem_lines_ || lost()) return;
    // The two masks split DTR and RTS between them: dtr true with rts false sets DTR, then clears
    // RTS, leaving the other modem bits untouched.
    int on = (dtr ? TIOCM_DTR : 0) | (rts ? TIOCM_RTS : 0);
    int off = (dtr ? 0 : TIOCM_DTR) | (rts ? 0 : TIOCM_RTS);
    if (on) ioctl(in_.fd, TIOCMBIS, &on);
    if (off) ioctl(in_.fd, TIOCMBIC, &off);
}

}  // namespace host

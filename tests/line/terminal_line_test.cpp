// The lines that sit on terminals: stdio on a pty, and a device path.
#include <functional>

#include <fcntl.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "host/line/fd_line.h"
#include "host/line/line.h"
#include "host/line/serial_line.h"
#include "host/line/telnet_line.h"
#include "host/terminal/terminal_restore.h"
#include "line_test_support.h"

namespace {

using namespace line_test;
using namespace std::string_literals;

// Equal means the four flag words and the output speed match; control characters and the input
// speed are not compared.
bool same_mode(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && cfgetospeed(&a) == cfgetospeed(&b);
}

// The ASSERT here returns from this helper alone, so a caller carries on after tcgetattr fails.
void expect_raw(int fd) {
    termios t{};
    ASSERT_EQ(tcgetattr(fd, &t), 0);
    EXPECT_EQ(t.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u) << "echo, lines or signal keys";
    EXPECT_EQ(t.c_oflag & OPOST, 0u) << "output processing";
    EXPECT_EQ(t.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP | IXON), 0u) << "input translation";
    // CS8 is a value inside the CSIZE mask, so one comparison proves both eight data bits and
    // PARENB clear.
    EXPECT_EQ(t.c_cflag & (CSIZE | PARENB), tcflag_t(CS8)) << "8 bits clean";
}

// Holds both ends of a fresh pty and the slave's mode from before a line is opened on it, the
// baseline for the restore checks. The hang-up flag is shared by the lines, so it is cleared
// before and after each test; left set, it would drop carrier in the next one.
class TerminalLineTest : public ::testing::Test {
protected:
    void SetUp() override {
        host::line_hangup_reset();
        auto [master, slave] = pty_pair();
        master_ = std::move(master);
        slave_ = std::move(slave);
        ASSERT_EQ(tcgetattr(slave_.get(), &cooked_), 0);
        // Had the pty started raw, the raw and restore checks would pass without proving anything.
        ASSERT_NE(cooked_.c_lflag & ICANON, 0u) << "a new pty starts cooked";
    }
    void TearDown() override { host::line_hangup_reset(); }
    std::string slave_path() const { return ::ptsname(master_.get()); }

    Fd master_, slave_;
    termios cooked_{};
};

TEST_F(TerminalLineTest, StdioOnAPtyGoesRawAndComesBack) {
    std::string error;
    auto line = host::FdLine::open_stdio(error, slave_.get(), slave_.get());
    ASSERT_NE(line, nullptr) << error;
    expect_raw(slave_.get());
    // Ctrl-C, CR and DEL reach the door as bytes, not as a signal or a line.
    const std::string keys = "k\x03\r\x7f\x1a\x1b[A\xff"s;
    // Cooked, 0x03 and 0x1A would be signal keys, CR would turn into LF, DEL would erase, and
    // ISTRIP would cut 0xFF to 0x7F.
    send_all(master_.get(), keys);
    EXPECT_EQ(line_read_exactly(*line, keys.size()), keys);
    line_write(*line, "a\r\nb\n\xb0");
    line->flush();
    // Exactly the six bytes written are taken first, so a CR added before the bare LF, or an echo
    // of the keys, shows up here or in the drain below.
    EXPECT_EQ(read_exactly(master_.get(), 6), "a\r\nb\n\xb0");
    EXPECT_EQ(drain(master_.get()), "") << "no echo, no CR added";
    line.reset();
    termios after{};
    ASSERT_EQ(tcgetattr(slave_.get(), &after), 0);
    EXPECT_TRUE(same_mode(after, cooked_));
}

// The way out that runs no destructor (a fatal signal, exit()).
TEST_F(TerminalLineTest, TheEmergencyRestoreAlsoPutsTheTerminalBack) {
    std::string error;
    auto line = host::FdLine::open_stdio(error, slave_.get(), slave_.get());
    ASSERT_NE(line, nullptr) << error;
    // The line is still alive here, so the mode can only have come back through this call and not
    // through its destructor.
    host::restore_all();
    termios after{};
    ASSERT_EQ(tcgetattr(slave_.get(), &after), 0);
    EXPECT_TRUE(same_mode(after, cooked_));
}

TEST_F(TerminalLineTest, MasterHangUpDropsCarrier) {
    for (bool through_read : {true, false}) {
        SCOPED_TRACE(through_read ? "seen by read" : "seen by carrier");
        // Each pass closes the master, so the next needs a new pty. The previous pass's line is
        // already destroyed when its slave is replaced.
        SetUp();
        std::string error;
        auto line = host::FdLine::open_stdio(error, slave_.get(), slave_.get());
        ASSERT_NE(line, nullptr) << error;
        ASSERT_TRUE(line->carrier());
        master_.reset();
        uint8_t b[8];
        // One pass lets a read meet the hang-up first; the other asks for carrier with no read
        // before it, so carrier() must find out by itself.
        if (through_read) {
            EXPECT_EQ(line->read(b, sizeof b), 0u);
        }
        EXPECT_FALSE(line->carrier());
        line_write(*line, "more");
        line->flush();
        // Output written after the carrier is lost must not stay queued, or a caller waiting for
        // it to drain would never finish.
        EXPECT_EQ(line->pending_output(), 0u);
    }
}

TEST_F(TerminalLineTest, ADevicePathIsARawLineAtTheProgrammedRate) {
    std::string error;
    auto line = host::open_line(slave_path(), error);
    ASSERT_NE(line, nullptr) << error;
    auto* serial = dynamic_cast<host::SerialLine*>(line.get());
    ASSERT_NE(serial, nullptr);
    EXPECT_FALSE(serial->has_modem_lines()) << "a pty has no modem lines";
    // The line was opened by path, but terminal modes belong to the device, so the fixture's own
    // slave descriptor sees them.
    expect_raw(slave_.get());
    EXPECT_TRUE(line->carrier());
    EXPECT_TRUE(line->clear_to_send());

    // Rates without a termios code go to the nearest one: 10000 is 600 from 9600 but 9200 from
    // 19200, and 100000 is 15200 from 115200 but 42400 from 57600.
    const struct {
        uint32_t asked;
        speed_t set;
    } rates[] = {{2400, B2400}, {9600, B9600}, {10000, B9600}, {38400, B38400},
                 {100000, B115200}, {300, B300}};
    for (const auto& r : rates) {
        SCOPED_TRACE(r.asked);
        line->set_rate(r.asked);
        termios t{};
        ASSERT_EQ(tcgetattr(slave_.get(), &t), 0);
        EXPECT_EQ(cfgetospeed(&t), r.set);
        EXPECT_EQ(cfgetispeed(&t), r.set);
    }
    line->set_modem_control(true, true);  // nothing to raise on a pty; must not fail the line
    EXPECT_TRUE(line->carrier());

    // Sent after the rate changes, so this also shows that set_rate kept the terminal raw.
    send_all(master_.get(), "\r\n\x03");
    EXPECT_EQ(line_read_exactly(*line, 3), "\r\n\x03");
    line_write(*line, "x\n");
    line->flush();
    EXPECT_EQ(read_exactly(master_.get(), 2), "x\n");

    // The last rate set was 300, and same_mode compares the output speed, so closing has to undo
    // the rate as well as the flags.
    line.reset();
    termios after{};
    ASSERT_EQ(tcgetattr(slave_.get(), &after), 0);
    EXPECT_TRUE(same_mode(after, cooked_));

    line = host::open_line(slave_path(), error);
    ASSERT_NE(line, nullptr) << error;
    EXPECT_TRUE(line->carrier());
    master_.reset();
    EXPECT_FALSE(line->carrier());
}

// Checks the rounding without a terminal. 2200 goes up to 2400 (200 away, against 400 for 1800),
// while 14400 lies 4800 from both 9600 and 19200 and the tie goes to the lower. Requests beyond
// either end of the range take the end speed, up to the largest 32-bit value.
TEST(SerialSpeed, NearestTermiosSpeedAndNeverHangUp) {
    const struct {
        uint32_t asked;
        uint32_t actual;
        speed_t code;
    } cases[] = {
        {0, 50, B50},  // B0 would drop DTR
        {1, 50, B50},
        {110, 110, B110},
        {1300, 1200, B1200},
        {2200, 2400, B2400},
        {14400, 9600, B9600},
        {30000, 38400, B38400},
        {57600, 57600, B57600},
        {115200, 115200, B115200},
        {4'000'000, 4'000'000, B4000000},
        {4'294'967'295u, 4'000'000, B4000000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asked);
        // Cleared for each case, so a result left from the one before cannot pass.
        uint32_t actual = 0;
        EXPECT_EQ(host::SerialLine::nearest_speed(c.asked, &actual), c.code);
        EXPECT_EQ(actual, c.actual);
    }
}

// Every kind of line hears the hang-up signal.
TEST_F(TerminalLineTest, TheHangUpFlagDropsCarrierOnEveryKind) {
    auto [ours, peer] = socket_pair();
    auto [telnet_ours, telnet_peer] = socket_pair();
    host::TelnetListener listener;
    std::string error;
    // Port 0 lets the kernel pick a free port, which listener.port() then reports.
    ASSERT_TRUE(listener.listen("127.0.0.1", 0, error)) << error;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(listener.port());
    Fd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // The kernel completes this connection from the listen backlog, so it does not block although
    // accept_one runs later on the same thread.
    ASSERT_EQ(::connect(client.get(), reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    auto [serial_master, serial_slave] = pty_pair();

    // The peer is a borrowed descriptor; its owner is declared earlier and so outlives this array
    // and the lines in it.
    struct Kind {
        const char* name;
        std::unique_ptr<pc::Line> line;
        int peer;  // where the caller would type
    } kinds[] = {
        {"fd", host::open_line("fd:" + std::to_string(ours.get()), error), peer.get()},
        {"fd telnet", host::open_line("fd:" + std::to_string(telnet_ours.get()) + ",telnet", error),
         telnet_peer.get()},
        {"telnet listen", listener.accept_one(error), client.get()},
        {"stdio", host::FdLine::open_stdio(error, slave_.get(), slave_.get()), master_.get()},
        {"device", host::open_line(std::string(::ptsname(serial_master.get())), error),
         serial_master.get()},
    };
    // Carrier must be up on each line first, or its absence after the signal would prove nothing.
    for (Kind& k : kinds) {
        SCOPED_TRACE(k.name);
        ASSERT_NE(k.line, nullptr) << error;
        EXPECT_TRUE(k.line->carrier());
    }
    host::line_hangup_signal();
    for (Kind& k : kinds) {
        SCOPED_TRACE(k.name);
        // A byte is made available before the read, so a result of 0 comes from the hang-up flag
        // and not from an idle line.
        send_all(k.peer, "k");
        uint8_t b[8];
        EXPECT_FALSE(k.line->carrier());
        EXPECT_EQ(k.line->read(b, sizeof b), 0u);
        EXPECT_TRUE(k.line->clear_to_send());
    }
}

}  // namespace

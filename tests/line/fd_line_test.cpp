#include "host/line/fd_line.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

#include <gtest/gtest.h>

#include "host/line/line.h"
#include "host/linux_clock.h"
#include "line_test_support.h"

namespace {

using namespace line_test;
using namespace std::string_literals;

// The caller on the far side of a socketpair, the door's line on this side.
class FdLineTest : public ::testing::Test {
protected:
    void open(int type = SOCK_STREAM) {
        auto [ours, peer] = socket_pair(type);
        ours_ = std::move(ours);
        peer_ = std::move(peer);
        std::string error;
        line_ = host::FdLine::open_descriptor(ours_.get(), error);
        ASSERT_NE(line_, nullptr) << error;
    }
    void SetUp() override { host::line_hangup_reset(); }
    void TearDown() override { host::line_hangup_reset(); }

    Fd ours_, peer_;
    std::unique_ptr<host::FdLine> line_;
};

TEST_F(FdLineTest, EveryByteValuePassesBothWaysUnchanged) {
    open();
    std::string all;
    for (int i = 0; i < 256; ++i) all += char(i);
    // The s suffix keeps the NUL inside the literal; without it the string would end after the
    // second CR. That makes 256 + 10 = 266 bytes, with CR LF, CR NUL and a doubled 0xFF among
    // them, which a raw line must not fold.
    all += "\r\n\r\0\x1b[2J\xff\xff"s;
    send_all(peer_.get(), all);
    EXPECT_EQ(line_read_exactly(*line_, all.size()), all);
    line_write(*line_, all);
    line_->flush();
    EXPECT_EQ(drain(peer_.get()), all);
    EXPECT_TRUE(line_->carrier());
    EXPECT_TRUE(line_->clear_to_send());
    EXPECT_EQ(line_->wait_handle(), ours_.get());
}

// A packet socketpair keeps one record per send(), so the peer sees how
// many writes the line made.
TEST_F(FdLineTest, WritesCollectUntilFlushAndLeaveInOneWrite) {
    open(SOCK_SEQPACKET);
    line_write(*line_, "\x1b[1;1H");
    line_write(*line_, "Strength: 50");
    line_write(*line_, "\r\n");
    char record[8192];
    EXPECT_LT(::recv(peer_.get(), record, sizeof record, MSG_DONTWAIT), 0) << "sent before flush";
    line_->flush();
    ssize_t n = ::recv(peer_.get(), record, sizeof record, MSG_DONTWAIT);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(record, size_t(n)), "\x1b[1;1HStrength: 50\r\n");
    EXPECT_LT(::recv(peer_.get(), record, sizeof record, MSG_DONTWAIT), 0) << "more than one write";
    line_->flush();  // nothing queued: nothing sent
    EXPECT_LT(::recv(peer_.get(), record, sizeof record, MSG_DONTWAIT), 0);
}

TEST_F(FdLineTest, AFullBufferLeavesWithoutWaitingForFlush) {
    open(SOCK_SEQPACKET);
    // Ten bytes more than the buffer holds, so the line has to send one full buffer on its own and
    // keep 10. record must be at least as large as that buffer, since recv() cuts a longer packet
    // short.
    std::string big(host::FdLine::k_output_buffer_bytes + 10, 'x');
    line_write(*line_, big);
    char record[8192];
    ssize_t n = ::recv(peer_.get(), record, sizeof record, MSG_DONTWAIT);
    EXPECT_EQ(n, ssize_t(host::FdLine::k_output_buffer_bytes));
    EXPECT_EQ(line_->pending_output(), 10u);
}

TEST_F(FdLineTest, PeerClosingDropsCarrier) {
    for (bool through_read : {true, false}) {
        SCOPED_TRACE(through_read ? "seen by read" : "seen by carrier");
        open();
        ASSERT_TRUE(line_->carrier());
        peer_.reset();
        uint8_t b[16];
        // With read() skipped, carrier() has to discover the closed peer by itself.
        if (through_read) {
            EXPECT_EQ(line_->read(b, sizeof b), 0u);
        }
        EXPECT_FALSE(line_->carrier());
        EXPECT_EQ(line_->read(b, sizeof b), 0u);
    }
}

// A caller who closed is gone, whatever it sent before: its bytes must not
// keep the call up (a door holding them back, the sysop in the shell, would
// never get to the end of them and never see the hang-up).
TEST(FdLinePeerClosed, IsGoneWithItsBytesUnread) {
    for (bool tcp : {false, true}) {
        SCOPED_TRACE(tcp ? "tcp" : "socketpair");
        auto [ours, peer] = tcp ? tcp_pair() : socket_pair();
        std::string error;
        auto line = host::FdLine::open_descriptor(ours.get(), error);
        ASSERT_NE(line, nullptr) << error;
        line->set_look_interval_ms(0);  // every question looks
        send_all(peer.get(), std::string(3000, 'x'));
        peer.reset();
        // TCP's end of stream arrives just behind the bytes.
        for (int i = 0; i < 1000 && line->carrier(); ++i) ::usleep(1000);
        EXPECT_FALSE(line->carrier());
        uint8_t b[8];
        EXPECT_EQ(line->read(b, sizeof b), 0u);
    }
}

// Followed by the machine's waits, the line asks the host only after a
// wait found it readable; what that one read brought is handed out without
// asking again.
TEST_F(FdLineTest, TheHostIsReadOnlyAfterAWaitFoundTheLineReadable) {
    struct Notes : host::ReadyNotes {
        bool ready = false;
        bool take_ready(int) override { return std::exchange(ready, false); }
    } notes;
    open();
    line_->follow_waits(notes);
    line_->set_look_interval_ms(1 << 30);
    uint8_t b[64];
    EXPECT_EQ(line_->read(b, sizeof b), 0u);  // the start: one look, one read
    uint64_t calls = line_->input_calls();
    send_all(peer_.get(), "keys");
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(line_->read(b, sizeof b), 0u);
        EXPECT_TRUE(line_->carrier());
    }
    EXPECT_EQ(line_->input_calls(), calls) << "no wait found it readable: nothing asked";
    notes.ready = true;
    std::string got;
    for (int i = 0; i < 100; ++i) {
        size_t n = line_->read(b, 1);
        got.append(reinterpret_cast<char*>(b), n);
        EXPECT_TRUE(line_->carrier());
    }
    EXPECT_EQ(got, "keys");
    EXPECT_EQ(line_->input_calls(), calls + 1) << "one read for the wakeup";
}

TEST(FdLineTcp, ConnectionResetDropsCarrier) {
    for (bool through_read : {true, false}) {
        SCOPED_TRACE(through_read ? "seen by read" : "seen by carrier");
        auto [ours, peer] = tcp_pair();
        std::string error;
        auto line = host::FdLine::open_descriptor(ours.get(), error);
        ASSERT_NE(line, nullptr) << error;
        linger hard{1, 0};  // close() sends RST instead of FIN
        ASSERT_EQ(::setsockopt(peer.get(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard), 0);
        peer.reset();
        uint8_t b[8];
        if (through_read) {
            EXPECT_EQ(line->read(b, sizeof b), 0u);
        }
        EXPECT_FALSE(line->carrier());
    }
}

// No SIGPIPE here: the test process would die of it.
TEST_F(FdLineTest, PeerClosingMidOutputDropsCarrierAndTheRestIsDropped) {
    open();
    line_write(*line_, "first screen");
    line_->flush();
    peer_.reset();
    std::string screen(100'000, 'y');
    line_write(*line_, screen);
    line_->flush();
    EXPECT_FALSE(line_->carrier());
    line_write(*line_, screen);
    EXPECT_EQ(line_->pending_output(), 0u);
}

TEST_F(FdLineTest, APeerThatStopsReadingEndsTheLineInsteadOfBlocking) {
    open();
    line_->set_write_stall_ms(0);  // the bound itself is not what is tested
    std::string flood(4 << 20, 'z');  // far beyond the socket buffers
    line_write(*line_, flood);
    line_->flush();
    EXPECT_FALSE(line_->carrier());
    EXPECT_EQ(line_->pending_output(), 0u);
}

TEST_F(FdLineTest, AMegabyteFloodIsReadInTheChunksAskedFor) {
    open();
    ASSERT_EQ(::fcntl(peer_.get(), F_SETFL, O_NONBLOCK), 0);
    std::string flood(1 << 20, '\0');
    // Mixing in i >> 8 makes neighbouring 256-byte blocks differ: i = 0 gives 0 and i = 256 gives
    // 1, so a lost or repeated block shows up in the comparison.
    for (size_t i = 0; i < flood.size(); ++i) flood[i] = char((i * 7) ^ (i >> 8));
    std::string got;
    size_t sent = 0;
    uint8_t buffer[64];
    while (got.size() < flood.size()) {
        if (sent < flood.size()) {
            ssize_t n = ::send(peer_.get(), flood.data() + sent, flood.size() - sent, MSG_DONTWAIT);
            if (n > 0) sent += size_t(n);
        }
        size_t n = line_->read(buffer, sizeof buffer);
        ASSERT_LE(n, sizeof buffer);
        // With everything sent, a read of 0 ends the loop, so lost bytes fail the size check below
        // instead of spinning forever.
        if (n == 0 && sent == flood.size()) break;
        got.append(reinterpret_cast<char*>(buffer), n);
    }
    EXPECT_EQ(got.size(), flood.size());
    EXPECT_TRUE(got == flood);
    EXPECT_TRUE(line_->carrier());
}

TEST_F(FdLineTest, TheHangUpFlagDropsCarrierAndStopsOutput) {
    open();
    host::line_hangup_signal();
    EXPECT_FALSE(line_->carrier());
    // These bytes do reach the socket, but read() must not hand them over once the flag is up,
    // unlike a peer's close, where waiting bytes come first.
    send_all(peer_.get(), "k\r");
    uint8_t b[8];
    EXPECT_EQ(line_->read(b, sizeof b), 0u);
    line_write(*line_, "goodbye");
    line_->flush();
    EXPECT_EQ(drain(peer_.get()), "");
}

// stdio on pipes: the line makes its own non-blocking view, so the
// descriptors it was handed (and the BBS shares) keep their flags.
TEST(StdioLine, PipesPassBytesAndKeepTheirFlags) {
    int in[2], out[2];
    ASSERT_EQ(::pipe(in), 0);
    ASSERT_EQ(::pipe(out), 0);
    Fd in_read(in[0]), in_write(in[1]), out_read(out[0]), out_write(out[1]);
    // O_NONBLOCK belongs to the open file description, which inherited and duplicated descriptors
    // share, so setting it on these would change it for the other holders too. The flags are noted
    // here and compared after traffic has passed.
    int in_flags = ::fcntl(in_read.get(), F_GETFL);
    int out_flags = ::fcntl(out_write.get(), F_GETFL);
    std::string error;
    auto line = host::FdLine::open_stdio(error, in_read.get(), out_write.get());
    ASSERT_NE(line, nullptr) << error;
    uint8_t b[8];
    EXPECT_EQ(line->read(b, sizeof b), 0u) << "an empty pipe must not block";
    send_all(in_write.get(), "k\r");
    EXPECT_EQ(line_read_exactly(*line, 2), "k\r");
    line_write(*line, "K\r\n");
    line->flush();
    EXPECT_EQ(read_exactly(out_read.get(), 3), "K\r\n");
    EXPECT_EQ(::fcntl(in_read.get(), F_GETFL), in_flags);
    EXPECT_EQ(::fcntl(out_write.get(), F_GETFL), out_flags);
    // This is the pipe's only write end, so closing it turns an empty pipe into end of file:
    // read() gives 0 as before, and carrier() tells the two apart.
    in_write.reset();  // the BBS side goes away
    EXPECT_EQ(line->read(b, sizeof b), 0u);
    EXPECT_FALSE(line->carrier());
}

}  // namespace

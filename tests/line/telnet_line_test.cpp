/*
 * Tests the telnet layer from the inside out: the codec on its own, then a line over a socketpair,
 * then a listener on loopback TCP. Caller bytes go through decoding, which yields the door's data
 * and sends any option answers back on the output side, while door bytes are encoded on their way
 * out. Starting a codec or opening a line sends the option offers first, so tests that check later
 * output must take those away before comparing. The hang-up flag is shared by the whole process,
 * so tests that touch it put it back.
 */
#include "host/line/telnet_line.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "host/line/line.h"
#include "line_test_support.h"

namespace {

using namespace line_test;
using namespace std::string_literals;

constexpr int k_iac = 255, k_dont = 254, k_do = 253, k_wont = 252, k_will = 251, k_sb = 250, k_se = 240;
constexpr int k_nop = 241, k_ayt = 246, k_ga = 249;
constexpr int k_binary = 0, k_echo = 1, k_sga = 3, k_ttype = 24, k_naws = 31, k_linemode = 34;

// Compared byte for byte, so the order of the five offers matters as well as their content. Those
// with WILL are options for our side, those with DO are asked of the caller, and binary and SGA
// are wanted both ways.
const std::string k_offers =
    bytes({k_iac, k_will, k_echo, k_iac, k_will, k_sga, k_iac, k_will, k_binary, k_iac, k_do, k_binary, k_iac, k_do, k_sga});

// The codec alone: what it hands the door and what it says to the caller.
struct Codec {
    std::string replies;
    // The codec reports through a plain function and a pointer to this object, so a Codec must
    // stay where it was built; a copy would still append to the first one's replies.
    host::TelnetCodec codec{&Codec::sink, this};
    static void sink(void* self, const uint8_t* b, size_t n) {
        static_cast<Codec*>(self)->replies.append(reinterpret_cast<const char*>(b), n);
    }
    // Feeds in pieces of at most step bytes, as reads would split them.
    std::string decode(const std::string& in, size_t step) {
        std::string data;
        for (size_t at = 0; at < in.size(); at += step) {
            std::string piece = in.substr(at, step);
            // Room for exactly as many bytes as go in is enough, because decoding only removes or
            // passes bytes: a CR is handed out at once, and it is the LF or NUL after it that gets
            // dropped.
            std::string out(piece.size(), '?');
            size_t n = codec.decode(reinterpret_cast<const uint8_t*>(piece.data()), piece.size(),
                                    reinterpret_cast<uint8_t*>(out.data()));
            EXPECT_LE(n, piece.size());
            data += out.substr(0, n);
        }
        return data;
    }
};

struct DecodeCase {
    const char* name;
    std::string in;
    std::string data;     // what the door reads
    std::string replies;  // what goes back to the caller
};

TEST(TelnetCodec, StripsCommandsAndFoldsEnterWhereverTheInputSplits) {
    // Two rules are easy to break here. A command between CR and LF does not end the wait for the
    // LF, so CR IAC NOP LF x gives CR x. A CR inside a subnegotiation does not count as Enter, so
    // the NUL after IAC SE is still data. For options, only a change of state is answered, which
    // keeps two sides from acknowledging each other forever: DO ECHO accepts our offer silently, a
    // later DONT ECHO gets WONT ECHO, and a repeated DO gets nothing.
    const DecodeCase cases[] = {
        {"plain text", "hello", "hello", ""},
        {"doubled k_iac is one 0xFF", bytes({'a', k_iac, k_iac, 'b'}), bytes({'a', 255, 'b'}), ""},
        {"CR NUL", "k\r\0x"s, "k\rx", ""},
        {"CR LF", "k\r\nx", "k\rx", ""},
        {"bare CR then a letter", "k\rx", "k\rx", ""},
        {"two Enters", "\r\n\r\0"s, "\r\r", ""},
        {"CR CR LF", "\r\r\n", "\r\r", ""},
        {"LF and NUL alone stay", "a\nb\0c"s, "a\nb\0c"s, ""},
        {"simple commands dropped", bytes({'a', k_iac, k_nop, 'b', k_iac, k_ayt, k_iac, k_ga, 'c'}), "abc", ""},
        {"command between CR and LF", bytes({'\r', k_iac, k_nop, '\n', 'x'}), "\rx", ""},
        {"subnegotiation dropped",
         bytes({'a', k_iac, k_sb, k_ttype, 0, 'v', 't', '1', '0', '0', k_iac, k_se, 'b'}), "ab", ""},
        {"IAC k_iac inside a subnegotiation",
         bytes({k_iac, k_sb, k_naws, 0, 80, k_iac, k_iac, 24, k_iac, k_se, 'c'}), "c", ""},
        {"subnegotiation with CR and NUL inside", bytes({k_iac, k_sb, k_ttype, '\r', 0, k_iac, k_se, 0, 'd'}),
         "\0d"s, ""},
        {"unterminated subnegotiation ends at the next command",
         bytes({k_iac, k_sb, k_ttype, 1, k_iac, k_will, k_naws, 'd'}), "d", bytes({k_iac, k_dont, k_naws})},
        {"options we do not do are refused",
         bytes({k_iac, k_do, k_ttype, k_iac, k_will, k_naws, k_iac, k_do, k_linemode}), "",
         bytes({k_iac, k_wont, k_ttype, k_iac, k_dont, k_naws, k_iac, k_wont, k_linemode})},
        {"the caller may not echo for us", bytes({k_iac, k_will, k_echo}), "", bytes({k_iac, k_dont, k_echo})},
        {"answers to our offers are not answered",
         bytes({k_iac, k_do, k_echo, k_iac, k_do, k_sga, k_iac, k_do, k_binary, k_iac, k_will, k_binary, k_iac, k_will, k_sga}),
         "", ""},
        {"repeats change nothing and get no answer",
         bytes({k_iac, k_do, k_echo, k_iac, k_do, k_echo, k_iac, k_wont, k_echo}), "", ""},
        {"switching an agreed option off is acknowledged",
         bytes({k_iac, k_do, k_echo, k_iac, k_dont, k_echo, k_iac, k_will, k_sga, k_iac, k_wont, k_sga}), "",
         bytes({k_iac, k_wont, k_echo, k_iac, k_dont, k_sga})},
        {"a refused offer taken up later", bytes({k_iac, k_dont, k_echo, k_iac, k_do, k_echo}), "",
         bytes({k_iac, k_will, k_echo})},
        {"stray k_iac k_se and unknown verbs", bytes({k_iac, k_se, 'a', k_iac, 200, 'b'}), "ab", ""},
    };
    for (const DecodeCase& c : cases) {
        // The first size passes the whole input in one call; the others cut commands and CR pairs
        // in different places. The results must be equal, so the decoder has to keep its state
        // between calls.
        for (size_t step : {c.in.size() + 1, size_t(1), size_t(2), size_t(3)}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(step));
            Codec codec;
            // A new codec for each run, since option states agreed in one run would change which
            // answers the next one gives.
            codec.codec.start();
            EXPECT_EQ(codec.replies, k_offers);
            codec.replies.clear();
            EXPECT_EQ(codec.decode(c.in, step), c.data);
            EXPECT_EQ(codec.replies, c.replies);
        }
    }
}

// DO and DONT from the caller settle our side (local), WILL and WONT settle the caller's (remote).
// An offer alone enables nothing: echo is off until DO arrives, and remote SGA stays off because
// the caller never answers that request.
TEST(TelnetCodec, OptionStateFollowsTheCallersAnswers) {
    Codec codec;
    codec.codec.start();
    EXPECT_FALSE(codec.codec.local_enabled(k_echo));
    codec.decode(bytes({k_iac, k_do, k_echo, k_iac, k_will, k_binary, k_iac, k_dont, k_sga}), 100);
    EXPECT_TRUE(codec.codec.local_enabled(k_echo));
    EXPECT_TRUE(codec.codec.remote_enabled(k_binary));
    EXPECT_FALSE(codec.codec.local_enabled(k_sga));
    EXPECT_FALSE(codec.codec.remote_enabled(k_sga));
}

TEST(TelnetCodec, OutputDoublesEveryIac) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"plain", "plain"},
        {bytes({255}), bytes({255, 255})},
        {bytes({'a', 255, 'b', 255, 255}), bytes({'a', 255, 255, 'b', 255, 255, 255, 255})},
        {bytes({255, 'x'}), bytes({255, 255, 'x'})},
        {"\r\n\0"s, "\r\n\0"s},
    };
    for (const auto& [in, out] : cases) {
        Codec codec;
        // start() is not called here, so replies holds the encoded output and no offers. Only 255
        // is altered; CR, LF and NUL pass as they are.
        codec.codec.encode(reinterpret_cast<const uint8_t*>(in.data()), in.size());
        EXPECT_EQ(codec.replies, out);
    }
}

class TelnetLineTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A flag left set by an earlier test would make the new line report no carrier.
        host::line_hangup_reset();
        auto [ours, peer] = socket_pair();
        ours_ = std::move(ours);
        peer_ = std::move(peer);
        std::string error;
        line_ = host::TelnetLine::open_descriptor(ours_.get(), error);
        ASSERT_NE(line_, nullptr) << error;
    }
    void TearDown() override { host::line_hangup_reset(); }
    // One read without waiting. That is enough on a socketpair, where bytes are available as soon
    // as the peer's send returns.
    std::string read_now() {
        uint8_t b[256];
        size_t n = line_->read(b, sizeof b);
        return std::string(reinterpret_cast<char*>(b), n);
    }

    // Members are destroyed in reverse order, so the line goes before the sockets are closed.
    Fd ours_, peer_;
    std::unique_ptr<host::TelnetLine> line_;
};

TEST_F(TelnetLineTest, NegotiationIsSentAtOpenAndIacDoubledOnOutput) {
    EXPECT_EQ(drain(peer_.get()), k_offers);
    line_write(*line_, bytes({'A', 255, 'B'}));
    line_->flush();
    EXPECT_EQ(drain(peer_.get()), bytes({'A', 255, 255, 'B'}));
}

TEST_F(TelnetLineTest, CommandsSplitAcrossReadsAreStripped) {
    drain(peer_.get());
    // Each step is one send and one read, and the state must carry over: the IAC ending the first
    // step belongs to the SB opening the second, and WILL at the end of the third gets its option
    // from the fourth. An empty result only means that every byte was protocol.
    const std::pair<std::string, std::string> steps[] = {
        {bytes({'a', 'b', k_iac}), "ab"},
        {bytes({k_sb, k_ttype, 0, 'x', k_iac}), ""},
        {bytes({k_se, 'c', 'd', k_iac, k_will}), "cd"},
        {bytes({k_naws, 'e', '\r'}), "e\r"},
        {"\0"s, ""},
        {"f\r", "f\r"},
        {"\n", ""},
        {"\r", "\r"},
        {"g", "g"},  // a lone CR, and later a letter
    };
    for (const auto& [sent, read] : steps) {
        send_all(peer_.get(), sent);
        EXPECT_EQ(read_now(), read);
    }
    // Flushed so that an answer still queued is seen too. The refusal of NAWS is the only one
    // these steps call for.
    line_->flush();
    EXPECT_EQ(drain(peer_.get()), bytes({k_iac, k_dont, k_naws}));
}

TEST_F(TelnetLineTest, AMegabyteFloodIsReadInTheChunksAskedFor) {
    drain(peer_.get());
    ASSERT_EQ(::fcntl(peer_.get(), F_SETFL, O_NONBLOCK), 0);
    // Every byte value, with IACs doubled and the odd command in between.
    std::string unit, expected;
    // One unit is 259 bytes on the wire and 256 after decoding: byte 255 is sent doubled, and the
    // IAC NOP behind it vanishes.
    for (int i = 0; i < 256; ++i) {
        if (i == 255) {
            unit += bytes({k_iac, k_iac, k_iac, k_nop});
        } else if (i == '\r') {
            unit += "\r";  // a bare CR followed by 14: kept as is
        } else {
            unit += char(i);
        }
        expected += char(i);
    }
    std::string flood, want;
    while (flood.size() < (1u << 20)) flood += unit, want += expected;
    std::string got;
    size_t sent = 0;
    uint8_t buffer[64];
    // One thread plays both sides, so sending and reading take turns: send() takes what fits and
    // the read makes room again. An empty read ends the loop only once everything has been sent.
    while (true) {
        if (sent < flood.size()) {
            ssize_t n = ::send(peer_.get(), flood.data() + sent, flood.size() - sent, MSG_DONTWAIT);
            if (n > 0) sent += size_t(n);
        }
        size_t n = line_->read(buffer, sizeof buffer);
        ASSERT_LE(n, sizeof buffer);
        if (n == 0 && sent == flood.size()) break;
        got.append(reinterpret_cast<char*>(buffer), n);
    }
    EXPECT_EQ(got.size(), want.size());
    // Compared as a bool so that a failure does not print a megabyte of bytes.
    EXPECT_TRUE(got == want);
    EXPECT_TRUE(line_->carrier());
}

TEST_F(TelnetLineTest, PeerClosingDropsCarrier) {
    peer_.reset();
    EXPECT_EQ(read_now(), "");
    EXPECT_FALSE(line_->carrier());
}

TEST(TelnetListener, ServesOneRawClientOnLoopbackThenStopsListening) {
    host::line_hangup_reset();
    host::TelnetListener listener;
    std::string error;
    // Port 0 lets the kernel pick a free port, which port() then has to report for the client to
    // connect.
    ASSERT_TRUE(listener.listen("127.0.0.1", 0, error)) << error;
    ASSERT_NE(listener.port(), 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(listener.port());
    Fd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // Succeeds before accept_one() is called, because the kernel completes the connection into the
    // listen queue; that lets one thread do both sides.
    ASSERT_EQ(::connect(client.get(), reinterpret_cast<sockaddr*>(&to), sizeof to), 0);

    auto line = listener.accept_one(error);
    ASSERT_NE(line, nullptr) << error;
    EXPECT_EQ(read_exactly(client.get(), k_offers.size()), k_offers);
    // DO ECHO accepts an offer and gets no answer, so the next three bytes the client reads are
    // exactly the door's output. The NUL after CR is dropped, leaving two bytes to read.
    send_all(client.get(), bytes({k_iac, k_do, k_echo, 'k', '\r', 0}));
    EXPECT_EQ(line_read_exactly(*line, 2), "k\r");
    line_write(*line, "K\r\n");
    line->flush();
    EXPECT_EQ(read_exactly(client.get(), 3), "K\r\n");

    Fd second(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    EXPECT_NE(::connect(second.get(), reinterpret_cast<sockaddr*>(&to), sizeof to), 0)
        << "the port still listens after the caller came in";

    client.reset();
    // Asks for a byte that never comes, so the helper waits on the handle until the close arrives;
    // only then is the carrier checked.
    EXPECT_EQ(line_read_exactly(*line, 1), "");
    EXPECT_FALSE(line->carrier());
}

TEST(TelnetListener, AHangUpWhileWaitingGivesUp) {
    host::TelnetListener listener;
    std::string error;
    ASSERT_TRUE(listener.listen("127.0.0.1", 0, error)) << error;
    // Raised before the wait begins and with no client connecting, so accept_one() has to notice a
    // flag that is already set.
    host::line_hangup_signal();
    EXPECT_EQ(listener.accept_one(error), nullptr);
    EXPECT_FALSE(error.empty());
    host::line_hangup_reset();
}

}  // namespace

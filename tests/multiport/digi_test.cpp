// The multiport driver against the adapter model and a fake line. The line
// is wired to channel 6 (0-based 5), which sits in bank 1 while the window
// starts at bank 0, so every test crosses the bank-switch handshake.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comm/com.h"
#include "comm/drivers.h"
#include "door/door.h"
#include "pc/machine.h"
#include "pc/multiport.h"
#include "support/fake_host.h"

namespace {

using Adapter = pc::MultiportAdapter;
using Command = Adapter::Command;

constexpr uint16_t k_segment = 0xD000;
constexpr uint16_t k_io = 0x0300;
constexpr uint16_t k_channel = 6;  // as the configuration counts them
constexpr uint8_t k_index = k_channel - 1;

Adapter::Options options(uint16_t rx_entries = 0x0200) {
    Adapter::Options o;
    o.segment = k_segment;
    o.io_port = k_io;
    o.line_channel = k_index;
    o.rx_entries = rx_entries;
    return o;
}

struct DigiTest : ::testing::Test {
    fake::Clock clock;
    fake::System system;
    fake::Line line;
    pc::Machine m{clock, system};
    Adapter adapter;

    explicit DigiTest(uint16_t rx_entries = 0x0200) : adapter(m, line, options(rx_entries)) {}
    void SetUp() override {
        pc::bind(&m);
        com_selected = Int14;  // an open must select Standard before anything else
    }
    int open(uint16_t channel = k_channel, uint32_t speed = 2400, int parity = 0, int data = 8,
             int stop = 1, uint16_t segment = k_segment) {
        return digi_open(segment, k_io, channel, speed, parity, data, stop);
    }
    uint16_t word(uint16_t offset) { return m.read16(k_segment, offset); }
    uint16_t field(int channel, uint16_t offset) {
        return word(uint16_t(adapter.record(channel) + offset));
    }
    void send(const std::string& s) {
        for (char c : s) digi_send(uint8_t(c));
    }
    std::string receive_all() {
        std::string got;
        for (int16_t c; (c = digi_receive()) >= 0;) got += char(c);
        return got;
    }
};

TEST_F(DigiTest, OpenPostsItsCommandsInOrderAndSelectsTheAdapter) {
    ASSERT_EQ(open(), 0);
    EXPECT_EQ(com_selected, DigiBoard);
    m.poll_devices();
    std::vector<Command> expected = {
        {0x17, k_index, 6, 0x03}, {0x1B, k_index, 0x0E, 0x00}, {0x19, k_index, 0x03, 0x00},
        {0x10, k_index, 0x00, 0x10}, {0x11, k_index, 0x80, 0x1B},
    };
    EXPECT_EQ(adapter.commands(), expected);
    EXPECT_EQ(line.rate, 2400u);
    EXPECT_TRUE(line.dtr);
    EXPECT_TRUE(line.rts);
}

TEST_F(DigiTest, SpeedCodesAndLineBytes) {
    struct Case {
        uint32_t speed;
        int parity, data, stop;
        uint8_t code, line_byte;
    } cases[] = {
        {57600, 0, 8, 1, 0, 0x03}, {110, 0, 8, 1, 1, 0x03},   {2400, 0, 8, 1, 6, 0x03},
        {19200, 0, 8, 1, 17, 0x03}, {38400, 0, 8, 1, 18, 0x03}, {50, 0, 8, 1, 9, 0x03},
        {9600, 1, 7, 1, 8, 0x0A},   {9600, 2, 7, 2, 8, 0x1E},   {300, 0, 5, 2, 3, 0x04},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.speed);
        size_t before = adapter.commands().size();
        ASSERT_EQ(open(k_channel, c.speed, c.parity, c.data, c.stop), 0);
        m.poll_devices();
        ASSERT_GT(adapter.commands().size(), before);
        EXPECT_EQ(adapter.commands()[before], (Command{0x17, k_index, c.code, c.line_byte}));
        EXPECT_EQ(line.rate, c.speed);
    }
}

TEST_F(DigiTest, RefusedOpensLeaveStandardSelectedAndPostNothing) {
    ASSERT_EQ(open(), 0);
    m.poll_devices();
    size_t served = adapter.commands().size();
    uint16_t queue_write = word(Adapter::k_queue_write);

    struct Case {
        const char* name;
        uint16_t channel;
        uint32_t speed;
    } cases[] = {
        {"speed not in the list", 2, 250},
        {"high word set", 2, 0x10000 + 2400},
        {"above 65535", 2, 70000},
        {"channel 0", 0, 2400},
        {"channel 9", 9, 2400},
        {"channel far out", 100, 2400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        com_selected = Int14;
        EXPECT_EQ(open(c.channel, c.speed, 0, 8, 1, 0xE000), 3);
        EXPECT_EQ(com_selected, Standard);
        EXPECT_EQ(word(Adapter::k_queue_write), queue_write);
    }
    m.poll_devices();
    EXPECT_EQ(adapter.commands().size(), served);
}

TEST_F(DigiTest, OpenThatFailsEarlyStoresNothing) {
    ASSERT_EQ(open(), 0);
    // Each of these is refused before the segment or the channel is taken.
    EXPECT_EQ(open(2, 0x10000 + 9600, 0, 8, 1, 0xE000), 3);
    EXPECT_EQ(open(9, 9600, 0, 8, 1, 0xE000), 3);
    EXPECT_EQ(open(0, 9600, 0, 8, 1, 0xE000), 3);
    // The commands still reach this adapter, for the channel opened first.
    EXPECT_EQ(digi_command(0x12, 0x00, 0x00), 0);
    m.poll_devices();
    EXPECT_EQ(adapter.commands().back(), (Command{0x12, k_index, 0x00, 0x00}));
}

TEST_F(DigiTest, ChannelEightIsTheLastAccepted) {
    EXPECT_EQ(open(8), 0);
    EXPECT_EQ(open(1), 0);
}

TEST_F(DigiTest, QueueThatFillsAfterTheSecondCommandFailsTheOpen) {
    adapter.fill_queue_after(2);
    uint16_t first = word(Adapter::k_queue_first);
    EXPECT_EQ(open(), 3);
    EXPECT_EQ(com_selected, Standard);
    // Two entries handed over; the third written but not published.
    EXPECT_EQ(word(Adapter::k_queue_write), first + 8);
    EXPECT_EQ(m.read8(k_segment, uint16_t(first + 8)), 0x19);
    EXPECT_EQ(digi_command(0x12, 0, 0), 1);
}

TEST_F(DigiTest, BytesBothWaysThroughTheBankSwitch) {
    ASSERT_EQ(open(), 0);
    EXPECT_EQ(digi_rx_empty(), 1);
    EXPECT_EQ(digi_receive(), -1);
    EXPECT_EQ(digi_peek(), 0);

    line.type(std::string("hey\0\xff", 5));
    m.poll_devices();
    EXPECT_EQ(digi_rx_empty(), 0);
    EXPECT_EQ(digi_peek(), 'h');
    EXPECT_EQ(adapter.bank(), 1);
    EXPECT_EQ(digi_peek(), 'h');
    EXPECT_EQ(receive_all(), std::string("hey\0\xff", 5));
    EXPECT_EQ(digi_rx_empty(), 1);
    EXPECT_TRUE(m.interrupts_enabled());

    send("ok\r\n");
    m.idle();
    EXPECT_EQ(line.sent, "ok\r\n");
    // The door claimed the switch once and the adapter freed the lock.
    EXPECT_EQ(m.read8(k_segment, Adapter::k_lock), 0);
}

// Bytes the adapter takes from the line as the door goes into a pause
// raise no interrupt: the pause must not sleep with them in the buffer.
TEST_F(DigiTest, BytesTakenAtThePausesStartAreNotSleptOn) {
    ASSERT_EQ(open(), 0);
    m.idle();  // whatever the open left behind
    line.type("k\r");
    int64_t t0 = clock.now;
    m.idle();
    EXPECT_EQ(clock.now, t0) << "no sleep with the caller's bytes waiting";
    EXPECT_EQ(receive_all(), "k\r");
    m.idle();
    EXPECT_GT(clock.now, t0) << "and the next pause sleeps again";
}

TEST_F(DigiTest, LongTransfersSurviveHalfWrittenPositions) {
    ASSERT_EQ(open(), 0);
    std::string data;
    for (int i = 0; i < 5000; ++i) data += char(i * 7 % 251);

    send(data);
    m.idle();
    EXPECT_EQ(line.sent, data);

    line.type(data);
    std::string got;
    for (int rounds = 0; got.size() < data.size() && rounds < 100; ++rounds) {
        m.poll_devices();
        while (digi_rx_empty() == 0) {
            int16_t c = digi_receive();
            if (c < 0) break;
            got += char(c);
        }
    }
    EXPECT_EQ(got, data);
}

TEST(DigiFlowControl, AFullReceiveBufferHoldsTheLineBackWithRtsLowAndNoHandle) {
    // A line with a descriptor to wait on, whose modem sends only while RTS
    // is up.
    struct HandleLine : fake::Line {
        int wait_handle() const override { return 42; }
        size_t read(uint8_t* buffer, size_t max) override { return rts ? fake::Line::read(buffer, max) : 0; }
    } line;
    fake::Clock clock;
    fake::System system;
    pc::Machine m{clock, system};
    const uint16_t entries = 0x0200;
    Adapter adapter(m, line, options(entries));
    pc::bind(&m);
    ASSERT_EQ(digi_open(k_segment, k_io, k_channel, 2400, 0, 8, 1), 0);
    m.poll_devices();
    ASSERT_TRUE(line.rts);
    EXPECT_EQ(adapter.wait_handle(), 42);

    const size_t holds = entries - 1u;  // one entry stays free, or a full buffer would look empty
    std::string flood;
    for (size_t i = 0; i < 20 * holds + 5; ++i) flood += char((i * 7 + i / 251) & 0xFF);
    line.type(flood);
    m.poll_devices();
    EXPECT_EQ(line.incoming.size(), flood.size() - holds) << "the rest waits in the line";
    EXPECT_FALSE(line.rts) << "full, RTS is low";
    EXPECT_TRUE(line.dtr);
    EXPECT_EQ(adapter.wait_handle(), -1) << "a full buffer is not woken by the line";

    // Read down to a quarter: RTS stays low; below it, RTS is up again.
    std::string got;
    while (holds - got.size() >= holds / 4) {
        int16_t c = digi_receive();
        ASSERT_GE(c, 0);
        got += char(c);
        EXPECT_FALSE(line.rts) << got.size();
    }
    EXPECT_EQ(line.incoming.size(), flood.size() - holds) << "the modem sent nothing while RTS was low";
    m.poll_devices();
    EXPECT_TRUE(line.rts);
    for (int rounds = 0; got.size() < flood.size() && rounds < 1000; ++rounds) {
        m.poll_devices();
        for (int16_t c; digi_rx_empty() == 0 && (c = digi_receive()) >= 0;) got += char(c);
    }
    EXPECT_TRUE(got == flood) << "in order, none lost, across many wraps";
}

TEST_F(DigiTest, CarrierFollowsTheLine) {
    ASSERT_EQ(open(), 0);
    m.poll_devices();
    EXPECT_EQ(digi_carrier(), 1);
    line.dcd = false;
    m.poll_devices();
    EXPECT_EQ(digi_carrier(), 0);
    line.dcd = true;
    m.poll_devices();
    EXPECT_EQ(digi_carrier(), 1);
}

TEST_F(DigiTest, SilentAdapterMakesSendDropTheByteInsteadOfHanging) {
    ASSERT_EQ(open(), 0);
    adapter.silent = true;
    uint16_t tx_write = field(k_index, Adapter::k_tx_write);
    digi_send('x');  // the switch is asked for and never made
    digi_send('y');  // the lock is never freed
    EXPECT_EQ(field(k_index, Adapter::k_tx_write), tx_write);
    m.idle();
    EXPECT_EQ(line.sent, "");

    // Once the adapter runs again the door carries on with the next byte.
    adapter.silent = false;
    m.poll_devices();
    digi_send('z');
    m.idle();
    EXPECT_EQ(line.sent, "z");
}

TEST_F(DigiTest, ReceiveAndPeekGiveUpWhenTheBankCannotBeSwitched) {
    ASSERT_EQ(open(), 0);
    line.type("q");
    m.poll_devices();  // the byte goes into bank 1 while the window shows bank 0
    adapter.silent = true;
    uint16_t rx_read = field(k_index, Adapter::k_rx_read);
    EXPECT_EQ(digi_rx_empty(), 0);
    EXPECT_EQ(digi_receive(), -1);
    EXPECT_EQ(digi_peek(), 0);
    EXPECT_EQ(field(k_index, Adapter::k_rx_read), rx_read);

    adapter.silent = false;
    m.poll_devices();
    EXPECT_EQ(digi_receive(), 'q');
}

TEST_F(DigiTest, PurgesAndRtsGoThroughTheQueue) {
    ASSERT_EQ(open(), 0);
    line.type("junk");
    m.poll_devices();
    EXPECT_EQ(digi_rx_empty(), 0);
    digi_purge_input();
    m.poll_devices();
    EXPECT_EQ(digi_rx_empty(), 1);

    send("ab");  // each send steps the adapter, which takes the byte before
    digi_purge_output();
    m.idle();
    EXPECT_EQ(line.sent, "a");

    digi_set_rts(0);
    m.poll_devices();
    EXPECT_FALSE(line.rts);
    EXPECT_TRUE(line.dtr);
    digi_set_rts(1);
    m.poll_devices();
    EXPECT_TRUE(line.rts);
    size_t n = adapter.commands().size();
    ASSERT_GE(n, 4u);
    EXPECT_EQ(adapter.commands()[n - 4], (Command{0x12, k_index, 0x00, 0x00}));
    EXPECT_EQ(adapter.commands()[n - 3], (Command{0x13, k_index, 0x00, 0x00}));
    EXPECT_EQ(adapter.commands()[n - 2], (Command{0x19, k_index, 0x00, 0x02}));
    EXPECT_EQ(adapter.commands()[n - 1], (Command{0x19, k_index, 0x02, 0x00}));
}

// A purge is done by the time the door reads again: the old input never
// comes back, whichever of the adapter's position writes the purge meets
// (every third is written in two halves), with a read begun or not.
TEST_F(DigiTest, PurgedInputNeverComesBack) {
    ASSERT_EQ(open(), 0);
    for (int phase = 0; phase < 6; ++phase) {
        SCOPED_TRACE(phase);
        for (int i = 0; i < phase; ++i) {
            line.type("p");
            m.poll_devices();
            ASSERT_EQ(receive_all(), "p");
        }
        line.type("old commands\r\n");
        m.poll_devices();
        if (phase % 2 == 1) {
            ASSERT_EQ(digi_receive(), 'o');
        }
        digi_purge_input();
        EXPECT_EQ(digi_rx_empty(), 1);
        EXPECT_EQ(receive_all(), "");
        line.type("k");
        m.poll_devices();
        EXPECT_EQ(receive_all(), "k");
        EXPECT_EQ(digi_rx_empty(), 1);
    }
}

// A receive buffer of four entries, so the wrap comes after three bytes.
struct SmallBufferTest : DigiTest {
    SmallBufferTest() : DigiTest(4) {}
};

TEST_F(SmallBufferTest, LastEntryWrapsTheReadPositionAndEmptyingSetsTheMark) {
    ASSERT_EQ(open(), 0);
    uint16_t start = field(k_index, Adapter::k_rx_start);
    uint16_t mark = uint16_t(adapter.record(k_index) + Adapter::k_rx_emptied);

    line.type("abcd");
    m.poll_devices();  // three entries fit; "d" waits on the line
    EXPECT_EQ(digi_receive(), 'a');
    EXPECT_EQ(digi_receive(), 'b');  // the step in its bank check took "d" into the freed entry
    EXPECT_EQ(m.read8(k_segment, mark), 0);  // not empty
    EXPECT_EQ(digi_receive(), 'c');
    EXPECT_EQ(field(k_index, Adapter::k_rx_read), start + 6);
    EXPECT_EQ(field(k_index, Adapter::k_rx_write), start);

    EXPECT_EQ(digi_receive(), 'd');  // the entry before the end
    EXPECT_EQ(field(k_index, Adapter::k_rx_read), start);
    EXPECT_EQ(m.read8(k_segment, mark), Adapter::k_rx_emptied_mark);
    EXPECT_TRUE(m.interrupts_enabled());

    m.poll_devices();
    EXPECT_EQ(adapter.rx_emptied_marks(), 1);
    EXPECT_EQ(m.read8(k_segment, mark), 0);
    EXPECT_EQ(digi_receive(), -1);
}

// Receive-empty read straight from a channel record the adapter does not
// serve, with the positions set by hand.
TEST_F(DigiTest, ReceiveEmptyCountsAcrossTheWrap) {
    ASSERT_EQ(open(1), 0);
    uint16_t rec = adapter.record(0);
    uint16_t start = field(0, Adapter::k_rx_start);
    uint16_t end = field(0, Adapter::k_rx_end);
    struct Case {
        const char* name;
        uint16_t read, write;
        int empty;
    } cases[] = {
        {"equal at the start", start, start, 1},
        {"equal in the middle", uint16_t(start + 40), uint16_t(start + 40), 1},
        {"write ahead", start, uint16_t(start + 2), 0},
        {"write below read", uint16_t(start + 6), uint16_t(start + 2), 0},
        {"read at the last entry, write at the start", uint16_t(end - 2), start, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m.write16(k_segment, uint16_t(rec + Adapter::k_rx_read), c.read);
        m.write16(k_segment, uint16_t(rec + Adapter::k_rx_write), c.write);
        EXPECT_EQ(digi_rx_empty(), c.empty);
    }
}

}  // namespace

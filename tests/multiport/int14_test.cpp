// The INT 14h driver against the resident driver model and a fake line.
#include <gtest/gtest.h>

#include <string>

#include "comm/com.h"
#include "comm/drivers.h"
#include "door/door.h"
#include "pc/int14_driver.h"
#include "pc/machine.h"
#include "support/fake_host.h"

namespace {

constexpr uint16_t k_port = 3;

struct Int14Test : ::testing::Test {
    fake::Clock clock;
    fake::System system;
    fake::Line line;
    pc::Machine m{clock, system};
    pc::Int14Driver driver{m, line, k_port};

    void SetUp() override {
        pc::bind(&m);
        com_selected = DigiBoard;  // an open must select Standard before anything else
    }
    void open() { ASSERT_EQ(int14_open(k_port, 2400, 0, 8, 1), 0); }
};

// Bytes the driver takes from the line as the door goes into a pause raise
// no interrupt: the pause must not sleep with them in the driver's buffer.
TEST_F(Int14Test, BytesTakenAtThePausesStartAreNotSleptOn) {
    open();
    m.idle();  // whatever the open left behind
    line.type("k\r");
    int64_t t0 = clock.now;
    m.idle();
    EXPECT_EQ(clock.now, t0) << "no sleep with the caller's bytes waiting";
    EXPECT_EQ(int14_rx_empty(), 0);
    EXPECT_EQ(int14_receive(), 'k');
    EXPECT_EQ(int14_receive(), '\r');
    m.idle();
    EXPECT_GT(clock.now, t0) << "and the next pause sleeps again";
}

TEST_F(Int14Test, OpenProgramsTheLineAndRaisesDtrAndRts) {
    struct Case {
        uint32_t speed;
        uint32_t rate;
    } cases[] = {
        {300, 300},     {1200, 1200},   {2400, 2400},   {4800, 4800},   {9600, 9600},
        {19200, 19200}, {38400, 38400}, {57600, 57600}, {115200, 115200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.speed);
        line.rate = 0;
        line.dtr = line.rts = false;
        com_selected = Standard;
        EXPECT_EQ(int14_open(k_port, c.speed, 0, 8, 1), 0);
        EXPECT_EQ(com_selected, Int14);
        EXPECT_EQ(line.rate, c.rate);
        EXPECT_TRUE(line.dtr);
        EXPECT_TRUE(line.rts);
    }
}

TEST_F(Int14Test, SpeedWithoutCodeFailsAfterBothIdentificationCalls) {
    for (uint32_t speed : {600u, 110u, 150u, 250u, 0u, 65535u, 0x20000u + 2400u}) {
        SCOPED_TRACE(speed);
        uint32_t identify = driver.calls(pc::Int14Driver::k_fn_identify);
        uint32_t extended = driver.calls(pc::Int14Driver::k_fn_identify_extended);
        com_selected = DigiBoard;
        EXPECT_EQ(int14_open(k_port, speed, 0, 8, 1), 3);
        EXPECT_EQ(com_selected, Standard);
        EXPECT_EQ(driver.calls(pc::Int14Driver::k_fn_identify), identify + 1);
        EXPECT_EQ(driver.calls(pc::Int14Driver::k_fn_identify_extended), extended + 1);
    }
    // Nothing past identification was asked of the driver.
    EXPECT_EQ(driver.calls(pc::Int14Driver::k_fn_extended_init), 0u);
    EXPECT_EQ(driver.calls(pc::Int14Driver::k_fn_modem_control), 0u);
    EXPECT_EQ(line.rate, 0u);
}

TEST_F(Int14Test, InitLineAloneReportsAMissingCodeWithoutCalling) {
    EXPECT_EQ(int14_init_line(600, 0, 8, 1), 3);
    EXPECT_EQ(driver.calls(pc::Int14Driver::k_fn_extended_init), 0u);
}

// Hooks INT 14h in front of the model and makes one function go unanswered
// (registers left as they were), as a driver without that function does.
struct Unanswered {
    pc::Vector previous;
    uint8_t function;
    static void hook(pc::Registers& regs, void* context) {
        auto* self = static_cast<Unanswered*>(context);
        if (regs.ah() == self->function) return;
        pc::call_vector(self->previous, regs);
    }
};

TEST_F(Int14Test, IdentificationFailuresLeaveStandardSelected) {
    // No port of that number: the driver answers AX = FFFFh.
    EXPECT_EQ(int14_open(k_port + 1, 2400, 0, 8, 1), 1);
    EXPECT_EQ(com_selected, Standard);

    for (auto [function, result] : {std::pair{uint8_t(0x06), 1}, std::pair{uint8_t(0xF4), 2}}) {
        SCOPED_TRACE(int(function));
        Unanswered hook{m.vector(0x14), function};
        m.set_vector(0x14, {&Unanswered::hook, &hook});
        com_selected = DigiBoard;
        EXPECT_EQ(int14_open(k_port, 2400, 0, 8, 1), result);
        EXPECT_EQ(com_selected, Standard);
        m.set_vector(0x14, hook.previous);
    }

    // No resident driver at all: INT 14h changes nothing.
    m.set_vector(0x14, {});
    EXPECT_EQ(int14_open(k_port, 2400, 0, 8, 1), 1);
    EXPECT_EQ(line.rate, 0u);
}

TEST_F(Int14Test, SendGivesUpAfter65536TimeOutsAndTriesTheNextByteAfresh) {
    open();
    driver.always_time_out = true;
    uint32_t before = driver.calls(pc::Int14Driver::k_fn_send);
    int14_send('a');
    EXPECT_EQ(driver.calls(pc::Int14Driver::k_fn_send) - before, 65536u);
    int14_send('b');
    EXPECT_EQ(driver.calls(pc::Int14Driver::k_fn_send) - before, 2 * 65536u);

    driver.always_time_out = false;
    int14_send('c');
    EXPECT_EQ(driver.calls(pc::Int14Driver::k_fn_send) - before, 2 * 65536u + 1);
    m.flush_host();
    EXPECT_EQ(line.sent, "c");
}

TEST_F(Int14Test, BytesBothWays) {
    open();
    EXPECT_EQ(int14_rx_empty(), 1);
    EXPECT_EQ(int14_receive(), -1);
    EXPECT_EQ(int14_peek(), 0);

    line.type(std::string("hi\0\xff", 4));
    EXPECT_EQ(int14_rx_empty(), 0);
    EXPECT_EQ(int14_peek(), 'h');
    EXPECT_EQ(int14_peek(), 'h');  // peek does not consume
    EXPECT_EQ(int14_receive(), 'h');
    EXPECT_EQ(int14_receive(), 'i');
    EXPECT_EQ(int14_receive(), 0);  // a NUL from the caller is a byte, not "nothing"
    EXPECT_EQ(int14_receive(), 0xFF);
    EXPECT_EQ(int14_receive(), -1);
    EXPECT_EQ(int14_rx_empty(), 1);

    for (char c : std::string("ok\r\n")) int14_send(uint8_t(c));
    m.idle();
    EXPECT_EQ(line.sent, "ok\r\n");
}

TEST_F(Int14Test, MoreThanTheDriverHoldsArrivesInOrder) {
    open();
    std::string flood;
    for (int i = 0; i < 10000; ++i) flood += char('A' + i % 26);
    line.type(flood);
    std::string got;
    for (int16_t c; (c = int14_receive()) >= 0;) got += char(c);
    EXPECT_EQ(got, flood);
}

// A line with a descriptor to wait on, whose modem sends only while RTS is
// up.
struct HandleLine : fake::Line {
    int wait_handle() const override { return 42; }
    size_t read(uint8_t* buffer, size_t max) override { return rts ? fake::Line::read(buffer, max) : 0; }
};

TEST(Int14FlowControl, AFullBufferHoldsTheLineBackWithRtsLowAndNoHandle) {
    using pc::Int14Driver;
    fake::Clock clock;
    fake::System system;
    HandleLine line;
    pc::Machine m{clock, system};
    Int14Driver driver{m, line, k_port};
    pc::bind(&m);
    ASSERT_EQ(int14_open(k_port, 2400, 0, 8, 1), 0);
    ASSERT_TRUE(line.rts);
    EXPECT_EQ(driver.wait_handle(), 42);

    std::string flood;
    for (size_t i = 0; i < 3 * Int14Driver::k_receive_capacity + 77; ++i) flood += char((i * 7 + i / 251) & 0xFF);
    line.type(flood);
    m.poll_devices();
    EXPECT_EQ(driver.waiting(), Int14Driver::k_receive_capacity);
    EXPECT_EQ(line.incoming.size(), flood.size() - Int14Driver::k_receive_capacity) << "the rest waits in the line";
    EXPECT_FALSE(line.rts) << "near full, RTS is low";
    EXPECT_TRUE(line.dtr);
    EXPECT_EQ(driver.wait_handle(), -1) << "a full buffer is not woken by the line";

    // Read down to the low mark: RTS comes back up at the first byte below it.
    std::string got;
    while (driver.waiting() > Int14Driver::k_rts_on_level) {
        got += char(int14_receive());
        EXPECT_FALSE(line.rts) << got.size();
    }
    EXPECT_EQ(driver.wait_handle(), 42) << "room again";
    got += char(int14_receive());
    EXPECT_TRUE(line.rts);

    // The program's own RTS off stays off through the flow control: all
    // that waits is read, and the modem still sends nothing.
    int14_set_rts(0);
    for (int16_t c; (c = int14_receive()) >= 0;) got += char(c);
    size_t held_back = line.incoming.size();
    m.poll_devices();
    EXPECT_FALSE(line.rts);
    EXPECT_EQ(line.incoming.size(), held_back);
    int14_set_rts(1);
    for (int rounds = 0; got.size() < flood.size() && rounds < 1000; ++rounds) {
        m.poll_devices();
        for (int16_t c; (c = int14_receive()) >= 0;) got += char(c);
    }
    EXPECT_TRUE(got == flood) << "in order, none lost, over many fillings";
}

TEST_F(Int14Test, PurgeInputDropsWhatWaits) {
    open();
    line.type("stale");
    EXPECT_EQ(int14_rx_empty(), 0);
    int14_purge_input();
    EXPECT_EQ(int14_rx_empty(), 1);
    line.type("x");
    EXPECT_EQ(int14_receive(), 'x');
}

TEST_F(Int14Test, CarrierAndRtsFollowTheLine) {
    open();
    EXPECT_EQ(int14_carrier(), 1);
    line.dcd = false;
    EXPECT_EQ(int14_carrier(), 0);
    line.dcd = true;
    EXPECT_EQ(int14_carrier(), 1);

    int14_set_rts(0);
    EXPECT_FALSE(line.rts);
    EXPECT_TRUE(line.dtr);
    int14_set_rts(1);
    EXPECT_TRUE(line.rts);
}

}  // namespace

// The UART driver and the port operations over it, on the bus with the 8259,
// a 16550 model and a fake line.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "comm/com.h"
#include "console/local.h"
#include "doubles.h"
#include "door/door.h"
#include "pc/machine.h"
#include "pc/uart16550.h"
#include "support/fake_host.h"

namespace {

using pc::Uart16550;

// A line that lets a test act while the driver looks at CTS.
struct ScriptedLine : fake::Line {
    int cts_looks = 0;
    std::function<void()> on_cts_look;
    bool clear_to_send() override {
        ++cts_looks;
        // Runs before cts is returned, so a change the hook makes shows in this same look.
        if (on_cts_look) on_cts_look();
        return cts;
    }
};

void sentinel_isr(pc::Registers&, void*) {}
int sentinel_tag = 0;
// A vector that can be told from the driver's by its function and context, to show whether the
// driver put back what it found.
const pc::Vector k_sentinel{&sentinel_isr, &sentinel_tag};

// Put in front of an installed handler: counts the interrupt and passes it on, so the inner
// handler still serves the UART and ends the interrupt at the 8259.
struct IrqCounter {
    pc::Vector inner;
    int count = 0;
    static void hook(pc::Registers& r, void* context) {
        auto* self = static_cast<IrqCounter*>(context);
        ++self->count;
        pc::call_vector(self->inner, r);
    }
};

struct UartDriverTest : ::testing::Test {
    fake::Clock clock;
    fake::System system;
    pc::Machine m{clock, system};
    ScriptedLine line;
    std::unique_ptr<Uart16550> uart;
    uint16_t base = 0x3F8;

    void SetUp() override {
        pc::bind(&m);
        doubles::reset();
        com_selected = Standard;
        door_info.dte_rate = 19200;
        door_info.bbs_color = 0x1E;
        for (uint8_t v = 0x08; v <= 0x0F; ++v) pc::dos_set_vector(v, k_sentinel);
    }
    void TearDown() override {
        // The close writes to the UART's registers, so it comes while the device is still on the
        // bus. It also runs after tests that closed the port themselves, where it has to do
        // nothing.
        uart_close();
        uart.reset();
    }
    void wire(uint16_t at, int irq) {
        base = at;
        // The new device is attached before the assignment drops the old one, so a caller that
        // wires again resets uart first.
        uart = pc::attach_uart16550(m, line, at, irq);
    }
    int open_com(int16_t index, uint16_t irq = 0, uint16_t com_base = 0) {
        door_info.com_index = index;
        return uart_open(2048, irq, com_base);
    }
    void open_com1() {
        wire(0x3F8, 4);
        ASSERT_EQ(open_com(0), 0);
    }
    uint8_t reg(uint16_t offset) { return pc::inp(uint16_t(base + offset)); }
    void feed(const std::string& bytes) {
        line.type(bytes);
        m.poll_devices();
    }
    std::string take_all() {
        std::string s;
        // com_getc returns a negative value for an empty ring, and its 16 bits keep a received
        // 0xFF apart from that.
        for (int16_t c; (c = com_getc()) >= 0;) s += char(c);
        return s;
    }
    bool vectors_untouched() {
        for (uint8_t v = 0x08; v <= 0x0F; ++v)
            if (!(pc::dos_get_vector(v) == k_sentinel)) return false;
        return true;
    }
    // An exit reaches the test as an exception, so nothing after the exit in the tested code runs.
    // Returns the code the exception carries, or -1 when the action came back normally.
    template <typename F>
    int exit_code_of(F&& action) {
        try {
            action();
        } catch (const fake::ExitCalled& e) {
            return e.code;
        }
        return -1;
    }
};

// ---- opening: the port table, the 8259 and the vector ------------------------

struct OpenCase {
    const char* name;
    int16_t com_index;
    uint16_t com_irq;
    uint16_t com_base;
    uint16_t uart_base;  // where the card sits; 0 for no card
    int uart_irq;
    int result;
    // vector is 0x08 plus the IRQ. enable_mask is what port 0x21 holds after an open that started
    // from 0xFF, disable_mask what it holds after a close that started from 0x00. Rows for refused
    // opens leave the three at zero, since the test returns before it reads them.
    uint8_t vector;
    uint8_t enable_mask;
    uint8_t disable_mask;
};

struct UartOpenTest : UartDriverTest, ::testing::WithParamInterface<OpenCase> {};

TEST_P(UartOpenTest, FollowsThePortTable) {
    const OpenCase& c = GetParam();
    if (c.uart_base != 0) wire(c.uart_base, c.uart_irq);
    ASSERT_EQ(open_com(c.com_index, c.com_irq, c.com_base), c.result);
    if (c.result != 0) {
        // A refused open leaves vectors, interrupt mask, DTR and com_selected as they were, and
        // with no ring the port reads as empty.
        EXPECT_TRUE(vectors_untouched());
        EXPECT_EQ(pc::inp(0x21), 0xFF);
        EXPECT_FALSE(line.dtr);
        EXPECT_EQ(com_selected, Standard);
        EXPECT_EQ(com_rx_empty(), 1);
        return;
    }
    EXPECT_FALSE(pc::dos_get_vector(c.vector) == k_sentinel);
    EXPECT_EQ(pc::inp(0x21), c.enable_mask);
    EXPECT_EQ(reg(Uart16550::k_ier), 0x01);
    EXPECT_EQ(reg(Uart16550::k_mcr), 0x0B);
    EXPECT_TRUE(line.dtr && line.rts);
    feed("ok");
    EXPECT_EQ(take_all(), "ok") << "bytes reach the ring through the installed handler";

    uart_close();
    EXPECT_TRUE(vectors_untouched());
    EXPECT_EQ(pc::inp(0x21), 0xFF);
    EXPECT_EQ(reg(Uart16550::k_ier), 0x00);
    EXPECT_EQ(reg(Uart16550::k_iir) & 0xC0, 0) << "FIFOs off";
    EXPECT_EQ(reg(Uart16550::k_mcr), 0x0B) << "DTR stays for the BBS";

    // From an all-open 8259 the close sets exactly the IRQ's bit.
    pc::outp(0x21, 0x00);
    // The open leaves its bit clear and the close sets it, so IRQ 4 ends at 0x10. Putting back the
    // mask found at opening would give 0x00 instead.
    ASSERT_EQ(open_com(c.com_index, c.com_irq, c.com_base), 0);
    uart_close();
    EXPECT_EQ(pc::inp(0x21), c.disable_mask);
}

// The first two rows ask for IRQ 9 at 0x1234 and still get the fixed pair, for example 0x3F8 with
// vector 0x0C. In Com3Irq9 a card does sit at the base, so it is the configured IRQ that is
// refused; in NoUartAtBase the settings are valid and the card is missing.
INSTANTIATE_TEST_SUITE_P(
    Ports, UartOpenTest,
    ::testing::Values(
        // COM1 and COM2 ignore the configured IRQ and base.
        OpenCase{"Com1", 0, 9, 0x1234, 0x3F8, 4, 0, 0x0C, 0xEF, 0x10},
        OpenCase{"Com2", 1, 9, 0x1234, 0x2F8, 3, 0, 0x0B, 0xF7, 0x08},
        OpenCase{"Com3Irq5", 2, 5, 0x3E8, 0x3E8, 5, 0, 0x0D, 0xDF, 0x20},
        OpenCase{"Com4Irq2", 3, 2, 0x2E8, 0x2E8, 2, 0, 0x0A, 0xFB, 0x04},
        OpenCase{"Com4Irq7", 3, 7, 0x2E8, 0x2E8, 7, 0, 0x0F, 0x7F, 0x80},
        OpenCase{"Com3Irq9", 2, 9, 0x3E8, 0x3E8, 5, 1},
        OpenCase{"Com3Irq1", 2, 1, 0x3E8, 0x3E8, 1, 1},
        OpenCase{"Com5", 4, 4, 0x3F8, 0x3F8, 4, 1},
        OpenCase{"NegativeIndex", -1, 4, 0x3F8, 0x3F8, 4, 1},
        OpenCase{"NoUartAtBase", 2, 5, 0x3E8, 0, 0, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UartDriverTest, NoCtsMeansFiveChecksFourWaitsThenFailureWithNothingLeft) {
    struct Case {
        int cts_after_waits;  // -1: never
        int result;
        size_t waits;
    };
    // With 4, CTS rises during the fourth wait and the fifth check finds it; with 1, the second
    // check does. With -1 there is no wait after the fifth check, so the count stays at 4 and the
    // open returns 2.
    for (Case c : {Case{-1, 2, 4}, Case{4, 0, 4}, Case{1, 0, 1}}) {
        doubles::reset();
        door_info.dte_rate = 19200;
        line.cts = false;
        doubles::on_delay = [&] {
            if (int(doubles::delays.size()) == c.cts_after_waits) line.cts = true;
        };
        uart.reset();
        wire(0x3F8, 4);
        EXPECT_EQ(open_com(0), c.result) << c.cts_after_waits;
        EXPECT_EQ(doubles::delays, std::vector<uint16_t>(c.waits, 18)) << c.cts_after_waits;
        if (c.result != 0) {
            EXPECT_TRUE(vectors_untouched());
            EXPECT_EQ(pc::inp(0x21), 0xFF);
            EXPECT_EQ(reg(Uart16550::k_ier), 0x00);
            EXPECT_EQ(com_rx_empty(), 1);
        }
        uart_close();
    }
}

TEST_F(UartDriverTest, RingOfNoBytesIsRefusedBeforeAnythingIsTouched) {
    wire(0x3F8, 4);
    door_info.com_index = 0;
    EXPECT_EQ(uart_open(0, 0, 0), 1);
    EXPECT_TRUE(vectors_untouched());
    EXPECT_EQ(pc::inp(0x21), 0xFF);
    EXPECT_EQ(reg(Uart16550::k_ier), 0x00);
    feed("x");
    EXPECT_EQ(com_rx_empty(), 1);
}

TEST_F(UartDriverTest, CloseTwiceChangesNothingTheSecondTime) {
    open_com1();
    feed("ab");
    uart_close();
    EXPECT_EQ(com_rx_empty(), 1) << "unread bytes went with the ring";
    EXPECT_EQ(com_peek(), 0);
    // Puts back by hand what the first close changed: an open mask, FIFOs on, bits in IER. A
    // second close that still acted would alter at least one of these.
    pc::outp(0x21, 0x00);
    pc::dos_set_vector(0x0C, k_sentinel);
    pc::outp(base + Uart16550::k_ier, 0x05);
    pc::outp(base + Uart16550::k_iir, 0xC1);
    uart_close();
    EXPECT_EQ(pc::inp(0x21), 0x00);
    EXPECT_EQ(pc::dos_get_vector(0x0C), k_sentinel);
    EXPECT_EQ(reg(Uart16550::k_ier), 0x05);
    EXPECT_EQ(reg(Uart16550::k_iir) & 0xC0, 0xC0);
}

// ---- receiving ----------------------------------------------------------------

// Bytes whose pattern does not repeat with the ring's size, so a byte read
// from the wrong lap shows.
std::string numbered(size_t n) {
    std::string s;
    // i * 7 alone repeats after 256 bytes, which divides the ring's 2048; i / 251 shifts it. Byte
    // 0 is 0, while byte 2048 is 14336 + 8, or 8 after the mask.
    for (size_t i = 0; i < n; ++i) s += char((i * 7 + i / 251) & 0xFF);
    return s;
}

// Reads the ring and lets the line deliver until n bytes have come (or the
// line has nothing more to give), reading at most `step` bytes between
// polls.
std::string drain(UartDriverTest& t, size_t n, size_t step) {
    std::string got;
    // n is tested between polls, so up to step - 1 bytes more than n may come back. The limit on
    // rounds ends a test whose bytes stop coming.
    for (int rounds = 0; got.size() < n && rounds < 100000; ++rounds) {
        t.m.poll_devices();
        bool any = false;
        for (size_t i = 0; i < step; ++i) {
            int16_t c = com_getc();
            if (c < 0) break;
            got += char(c);
            any = true;
        }
        if (!any && t.line.incoming.empty()) break;  // nothing more will come
    }
    return got;
}

TEST_F(UartDriverTest, AFullRingTakesNoMoreAndKeepsEveryByteInOrder) {
    // A modem that ignores RTS: the ring itself must refuse the byte that
    // would make it read as empty, and leave it in the UART.
    constexpr size_t k_ring_holds = 2047;
    // A ring of 2048 holds 2047 bytes. 2048 leaves one byte in the UART; 2100 leaves 53, of which
    // 16 fit the FIFO and 37 stay in the line.
    for (size_t n : {size_t(2047), size_t(2048), size_t(2049), size_t(2100), size_t(5000)}) {
        SCOPED_TRACE(n);
        wire(0x3F8, 4);
        ASSERT_EQ(open_com(0), 0);
        uart->line_ignores_rts = true;
        const std::string bytes = numbered(n);
        feed(bytes);
        size_t in_uart = std::min<size_t>(n - std::min(n, k_ring_holds), Uart16550::k_fifo_size);
        EXPECT_EQ(uart->rx_level(), in_uart) << "what the ring could not take is still in the UART";
        EXPECT_EQ(line.incoming.size(), n - std::min(n, k_ring_holds) - in_uart);
        EXPECT_EQ(com_rx_empty(), 0) << "a full ring does not read as empty";
        EXPECT_EQ(com_peek(), uint8_t(bytes[0]));
        EXPECT_EQ(drain(*this, n, n), bytes);
        EXPECT_EQ(com_rx_empty(), 1);
        feed("later");
        EXPECT_EQ(take_all(), "later");
        uart_close();
        uart.reset();
        line.incoming.clear();
    }
}

TEST_F(UartDriverTest, RtsGoesLowNearFullAndUpAgainBelowTheLowMark) {
    open_com1();
    const uint16_t off = uart_rts_off_level(2048);
    const uint16_t on = uart_rts_on_level(2048);
    ASSERT_LT(on, off);
    // RTS may drop while the handler is part way through a full FIFO, so 16 more bytes need room
    // above the off level.
    ASSERT_LE(off + Uart16550::k_fifo_size, 2047) << "what is in flight when RTS drops still fits";
    const std::string bytes = numbered(5000);
    feed(bytes);
    // The ring's fill is not visible from here, so it is counted as what left the line less what
    // the FIFO still holds.
    size_t in_ring = bytes.size() - line.incoming.size() - uart->rx_level();
    EXPECT_GE(in_ring, off);
    EXPECT_LT(in_ring, size_t(off) + Uart16550::k_fifo_size);
    EXPECT_EQ(uart->rx_level(), 0u) << "the handler took the FIFO: the ring had room";
    EXPECT_FALSE(line.rts);
    EXPECT_EQ(reg(Uart16550::k_mcr), 0x09) << "RTS off, DTR and OUT2 still on";
    size_t waiting = line.incoming.size();
    m.poll_devices();
    EXPECT_EQ(line.incoming.size(), waiting) << "the line holds its bytes while RTS is low";

    std::string got;
    // Reads down to exactly the low mark, where RTS is still low; the next read leaves one byte
    // fewer than the mark and raises it. The gap between the two levels keeps RTS from toggling on
    // each byte.
    while (in_ring - got.size() > on) {
        got += char(com_getc());
        EXPECT_FALSE(line.rts) << got.size();
    }
    EXPECT_EQ(in_ring - got.size(), on);
    got += char(com_getc());
    EXPECT_TRUE(line.rts) << "below the low mark";
    EXPECT_EQ(reg(Uart16550::k_mcr), 0x0B);
    got += drain(*this, bytes.size() - got.size(), 1000);
    EXPECT_EQ(got, bytes);
    EXPECT_TRUE(line.rts);
}

TEST_F(UartDriverTest, NoByteIsLostOrReorderedAcrossManyWraps) {
    // Reads of every size between polls, from one key to more than the
    // ring, with a modem that follows RTS and one that does not.
    const std::string bytes = numbered(64 * 1024);
    for (bool ignores_rts : {false, true}) {
        SCOPED_TRACE(ignores_rts ? "modem ignores RTS" : "modem follows RTS");
        wire(0x3F8, 4);
        ASSERT_EQ(open_com(0), 0);
        uart->line_ignores_rts = ignores_rts;
        line.type(bytes);
        std::string got;
        const size_t steps[] = {1, 13, 700, 2047, 2048, 3000, 5, 1500};
        // Each call asks for one byte more than has come so far, so the first needs 1 byte, the
        // second at least 2, and later ones run for many polls with their step.
        for (size_t round = 0; got.size() < bytes.size() && round < 10000; ++round)
            got += drain(*this, got.size() + 1, steps[round % 8]);
        EXPECT_EQ(got.size(), bytes.size());
        // EXPECT_TRUE with a position, since EXPECT_EQ would print two strings of 64 KB.
        EXPECT_TRUE(got == bytes) << "first difference at "
                                  << std::mismatch(got.begin(), got.end(), bytes.begin()).first - got.begin();
        uart_close();
        uart.reset();
    }
}

TEST_F(UartDriverTest, PurgeWhileHeldLetsTheLineSendAgain) {
    open_com1();
    const std::string bytes = numbered(5000);
    feed(bytes);
    ASSERT_FALSE(line.rts);
    // At this point the FIFO is empty, so the bytes that left the line are in the ring, and the
    // purge discards just these.
    size_t taken = bytes.size() - line.incoming.size();
    com_purge_input();
    EXPECT_EQ(com_rx_empty(), 1);
    EXPECT_TRUE(line.rts) << "an emptied ring has room";
    EXPECT_EQ(drain(*this, bytes.size() - taken, 4000), bytes.substr(taken))
        << "what the line held back comes after the purge, in order";
}

TEST_F(UartDriverTest, FlowControlKeepsTheDoorsOwnRtsSetting) {
    open_com1();
    const std::string bytes = numbered(3000);
    feed(bytes);
    ASSERT_FALSE(line.rts);
    // RTS is high when two things agree: the door wants it and the ring is not holding the line
    // back. Here the door agrees but the ring does not; after the drain it is the other way round.
    com_set_rts(1);
    EXPECT_FALSE(line.rts) << "still nearly full: RTS stays low";
    com_set_rts(0);
    std::string got = take_all();
    EXPECT_FALSE(line.rts) << "the door wants RTS off, so draining leaves it off";
    EXPECT_EQ(reg(Uart16550::k_mcr), 0x09);
    com_set_rts(1);
    EXPECT_TRUE(line.rts);
    got += drain(*this, bytes.size() - got.size(), 4000);
    EXPECT_EQ(got, bytes);
}

// A line with a descriptor to wait on, and a clock that notes what each wait
// was given.
struct HandleLine : ScriptedLine {
    int wait_handle() const override { return 42; }
};

TEST_F(UartDriverTest, AHeldLineIsNotWaitedOnSoIdleSleepsInsteadOfSpinning) {
    struct NotingClock : fake::Clock {
        std::vector<std::vector<int>> handles;
        bool wait_until(int64_t deadline_us, std::span<const int> h) override {
            handles.emplace_back(h.begin(), h.end());
            return fake::Clock::wait_until(deadline_us, h);
        }
    } noting;
    fake::System sys;
    // A machine gets its clock when it is built, so the noting clock needs a machine of its own,
    // and bind turns the ports and vectors over to it.
    pc::Machine machine{noting, sys};
    pc::bind(&machine);
    HandleLine held_line;
    auto u = pc::attach_uart16550(machine, held_line, 0x3F8, 4);
    // Closed before the UART goes and this test's machine with it.
    struct Closer {
        pc::Machine& fixture_machine;
        // closer is declared after the UART and is destroyed before it, also when an ASSERT
        // returns early. The close still reaches this UART on this machine, and the fixture's
        // machine is bound again for TearDown.
        ~Closer() {
            uart_close();
            pc::bind(&fixture_machine);
        }
    } closer{m};
    door_info.com_index = 0;
    ASSERT_EQ(uart_open(2048, 0, 0), 0);
    // Looks at the latest recorded wait. An idle that returns without waiting adds none, so the
    // answer then belongs to an earlier idle.
    auto waited_on_line = [&] {
        return !noting.handles.empty() && std::find(noting.handles.back().begin(), noting.handles.back().end(),
                                                    42) != noting.handles.back().end();
    };
    machine.idle();
    EXPECT_TRUE(waited_on_line()) << "an open port waits for the caller";

    held_line.type(numbered(5000));
    machine.poll_devices();
    ASSERT_FALSE(held_line.rts);
    machine.idle();  // comes back at once: the handler ran since the last pause
    int64_t before = noting.now;
    machine.idle();
    EXPECT_FALSE(waited_on_line()) << "bytes it will not take must not end the wait";
    // Only as long as a look at the held line's carrier: a sleep, not a spin.
    EXPECT_EQ(noting.now - before, pc::Machine::k_held_line_look_us) << "a sleep, not a spin";

    size_t held_back = held_line.incoming.size();
    // The ring holds at most 2046 bytes here, so 2000 reads bring it below the low mark and RTS
    // rises.
    for (int i = 0; i < 2000; ++i) com_getc();
    ASSERT_TRUE(held_line.rts);
    before = noting.now;
    machine.idle();
    EXPECT_EQ(noting.now, before) << "room again: the pause does not sleep";
    EXPECT_LT(held_line.incoming.size(), held_back) << "the held-back bytes flow again";
    for (int rounds = 0; rounds < 1000 && (!held_line.incoming.empty() || com_rx_empty() == 0); ++rounds) {
        while (com_getc() >= 0) {
        }
        machine.idle();
    }
    machine.idle();
    EXPECT_TRUE(waited_on_line()) << "all read: the line is waited on again";
}

TEST_F(UartDriverTest, FifoTimeOutDeliversFewerThanFourteenInOneInterrupt) {
    open_com1();
    EXPECT_EQ(reg(Uart16550::k_iir) & 0xC0, 0xC0) << "a 16550 keeps its FIFOs on";
    IrqCounter counter{pc::dos_get_vector(0x0C)};
    pc::dos_set_vector(0x0C, {&IrqCounter::hook, &counter});
    feed("hello");
    EXPECT_EQ(counter.count, 1);
    EXPECT_EQ(take_all(), "hello");

    feed(std::string(20, 'q'));
    EXPECT_EQ(counter.count, 3) << "14 at the trigger, 6 by time-out";
    EXPECT_EQ(take_all(), std::string(20, 'q'));
}

TEST_F(UartDriverTest, PeekLeavesTheByteAndPurgeEmptiesTheRing) {
    open_com1();
    feed("abc");
    EXPECT_EQ(com_peek(), 'a');
    EXPECT_EQ(com_peek(), 'a');
    EXPECT_EQ(com_getc(), 'a');
    EXPECT_EQ(com_peek(), 'b');
    com_purge_input();
    EXPECT_EQ(com_rx_empty(), 1);
    // An empty ring peeks as 0, the same as a waiting zero byte; com_rx_empty tells them apart.
    EXPECT_EQ(com_peek(), 0);
    feed("d");
    EXPECT_EQ(take_all(), "d");
}

// ---- line settings --------------------------------------------------------------

TEST_F(UartDriverTest, SetLineProgramsTheTruncatedDivisorAndTheFormat) {
    open_com1();
    struct Case {
        uint16_t rate;
        uint16_t divisor;
    };
    // The divisor is 115200 / rate, truncated: 2000 gives 57.6 and so 57, and the line then runs
    // at 2021.
    for (Case c : {Case{300, 384}, Case{1200, 96}, Case{2400, 48}, Case{9600, 12}, Case{19200, 6},
                   Case{38400, 3}, Case{57600, 2}, Case{2000, 57}}) {
        door_info.dte_rate = c.rate;
        EXPECT_EQ(uart_set_line(0, 8), 0);
        EXPECT_EQ(uart->divisor(), c.divisor) << c.rate;
        EXPECT_EQ(line.rate, 115200u / c.divisor) << c.rate;
        EXPECT_EQ(reg(Uart16550::k_lcr), 0x03);
    }
    EXPECT_EQ(uart_set_line(1, 7), 0);
    EXPECT_EQ(reg(Uart16550::k_lcr), 0x1A) << "even parity, 7 data bits, DLAB off";

    // No rate: the divisor the line had stays.
    door_info.dte_rate = 0;
    // There is nothing to divide by, so the 57 of the last case remains while the format is still
    // set.
    EXPECT_EQ(uart_set_line(0, 8), 0);
    EXPECT_EQ(uart->divisor(), 57);
    EXPECT_EQ(reg(Uart16550::k_lcr), 0x03);
}

TEST_F(UartDriverTest, SetLineRefusesWithoutTouchingTheUart) {
    wire(0x3F8, 4);
    EXPECT_EQ(uart_set_line(0, 8), 2) << "not open";
    ASSERT_EQ(open_com(0), 0);
    door_info.dte_rate = 9600;
    ASSERT_EQ(uart_set_line(0, 8), 0);
    // The UART stands at 9600, divisor 12. A refused call that programmed the rate anyway would
    // show as 384.
    door_info.dte_rate = 300;
    struct Case {
        int16_t com_index;
        int parity;
        int data_bits;
    };
    for (Case c : {Case{0, 2, 8}, Case{0, -1, 8}, Case{0, 0, 9}, Case{0, 0, 4}, Case{5, 0, 8},
                   Case{-1, 0, 8}}) {
        door_info.com_index = c.com_index;
        EXPECT_EQ(uart_set_line(c.parity, c.data_bits), 2)
            << c.com_index << " " << c.parity << " " << c.data_bits;
        EXPECT_EQ(uart->divisor(), 12);
        EXPECT_EQ(reg(Uart16550::k_lcr), 0x03);
    }
}

// ---- sending and the carrier ------------------------------------------------------

TEST_F(UartDriverTest, SendGoesOutThroughThrAndRtsFollowsMcrBitOne) {
    open_com1();
    com_putc('>');
    com_puts("hi");
    com_puts("");
    EXPECT_EQ(line.all(), ">hi");
    com_set_rts(0);
    EXPECT_FALSE(line.rts);
    EXPECT_EQ(reg(Uart16550::k_mcr), 0x09);
    com_set_rts(1);
    EXPECT_TRUE(line.rts);
    EXPECT_EQ(reg(Uart16550::k_mcr), 0x0B);
}

TEST_F(UartDriverTest, CtsWaitEndsOnCarrierLossOrWhenCtsReturns) {
    struct Case {
        const char* name;
        uint8_t desqview;
        bool carrier_drops;  // else CTS comes back
        int exit_code;       // -1: no exit
        int idles;
        const char* sent;
    };
    const Case cases[] = {
        {"DropUnderMultitasker", 1, true, 157, 3, ""},
        {"DropPlainDos", 0, true, 157, 0, ""},
        {"CtsBackUnderMultitasker", 1, false, -1, 3, "A"},
        {"CtsBackPlainDos", 0, false, -1, 0, "A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uart_close();
        uart.reset();
        doubles::reset();
        door_info.bbs_color = 0x1E;
        line = ScriptedLine{};
        open_com1();
        line.pending.clear();
        desqview = c.desqview;
        // Dropped after the open, which needs CTS itself.
        line.cts = false;
        // The third look at a clear CTS brings the change.
        auto change = [&] {
            if (c.carrier_drops)
                line.dcd = false;
            else
                line.cts = true;
        };
        int looks = 0;
        // Under the multitasker the wait gives time away on each look, so idles count the looks;
        // on plain DOS it spins with no idle and the looks have to be counted in the line.
        doubles::on_idle = [&] {
            if (doubles::idles == 3) change();
        };
        // The carrier check reads MSR, which holds CTS and DCD together, so it causes a look of
        // its own.
        line.on_cts_look = [&] {
            if (!c.desqview && ++looks == 4) change();  // the carrier check's look comes first
        };
        EXPECT_EQ(exit_code_of([] { com_putc('A'); }), c.exit_code);
        EXPECT_EQ(doubles::idles, c.idles);
        EXPECT_EQ(line.all(), c.sent);
        if (c.carrier_drops) {
            // -99 and 157 are the same exit code: DOS keeps one byte of it, and 256 - 99 is 157.
            EXPECT_EQ(doubles::exit_codes, std::vector<int>{-99});
            EXPECT_EQ(doubles::local_text, "\r\n\r\nLost Carrier!\r\n");
            EXPECT_EQ(local_attribute, 0x1E);
        }
        // The hook captures locals of this round, so it is removed before they end.
        line.on_cts_look = nullptr;
        desqview = 0;
    }
}

TEST_F(UartDriverTest, CarrierFromMsrBitSevenGuardsPutsAndGetc) {
    struct Case {
        const char* name;
        std::function<void()> action;
    };
    // Carrier is checked before anything else: an empty string sends nothing yet still ends the
    // program, and com_getc does so although a byte is waiting.
    const Case cases[] = {
        {"EmptyPuts", [] { com_puts(""); }},
        {"Puts", [] { com_puts("abc"); }},
        {"Putc", [] { com_putc('x'); }},
        {"Getc", [] { com_getc(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uart_close();
        uart.reset();
        doubles::reset();
        line = ScriptedLine{};
        open_com1();
        feed("z");
        line.dcd = false;
        EXPECT_EQ(exit_code_of(c.action), 157);
        EXPECT_EQ(line.all(), "");
        EXPECT_EQ(com_rx_empty(), 0) << "the waiting byte was not taken";
    }
}

// ---- door_open_port with the real driver --------------------------------------------

struct DosConsole {
    std::string text;
    static void int21(pc::Registers& r, void* context) {
        // INT 21h function 02h writes the character in DL; other functions are ignored here.
        if (r.ah() == 0x02) static_cast<DosConsole*>(context)->text += char(r.dl());
    }
};

TEST_F(UartDriverTest, OpenPortProgramsTheLineOrReportsOnTheDosConsole) {
    DosConsole dos;
    pc::dos_set_vector(0x21, {&DosConsole::int21, &dos});
    door_config.com_interface = Standard;
    door_info.com_index = 0;
    door_info.dte_rate = 38400;

    // Nothing at COM1's address.
    EXPECT_EQ(exit_code_of([] { door_open_port(); }), 1);
    EXPECT_EQ(dos.text, "Cannot Open Communications Port!\r\n");
    EXPECT_EQ(doubles::local_text, "") << "not through the local screen";

    // A UART, but a modem without CTS.
    dos.text.clear();
    wire(0x3F8, 4);
    line.cts = false;
    // uart_open fails with 2 here and with 1 when no UART answers; both end in exit code 1 and the
    // same message.
    EXPECT_EQ(exit_code_of([] { door_open_port(); }), 1);
    EXPECT_EQ(dos.text, "Cannot Open Communications Port!\r\n");
    EXPECT_TRUE(vectors_untouched());

    dos.text.clear();
    line.cts = true;
    EXPECT_EQ(door_open_port(), 0);
    EXPECT_EQ(dos.text, "");
    EXPECT_EQ(uart->divisor(), 3);
    EXPECT_EQ(reg(Uart16550::k_lcr), 0x03);
}

// ---- local mode and the local keyboard ------------------------------------------------

struct Keyboard {
    bool waiting = false;
    uint16_t key = 0;
    static void int16(pc::Registers& r, void* context) {
        auto* self = static_cast<Keyboard*>(context);
        // INT 16h function 01h looks at the next key without taking it: the zero flag means none,
        // otherwise AX holds the scan code above the character. waiting stays set, so a repeated
        // peek finds the same key.
        if (r.ah() != 0x01) return;
        r.zero = !self->waiting;
        if (self->waiting) r.ax() = self->key;
    }
};

TEST_F(UartDriverTest, PeekPrefersALocalKeyAndLeavesBothWaiting) {
    Keyboard keyboard;
    pc::dos_set_vector(0x16, {&Keyboard::int16, &keyboard});
    struct Case {
        bool local_mode;
        bool key_waiting;
        uint16_t key;
        const char* caller;
        int peek;
    };
    // The peeked value is the low byte of the key: 0x1E61 gives 0x61, 'a'. 0x3F00 gives 0 even
    // though the caller's 'z' waits.
    const Case cases[] = {
        {false, true, 0x1E61, "z", 'a'},  // the local key hides the caller's byte
        {false, true, 0x3F00, "z", 0},    // F5: an extended key's character is 0
        {false, false, 0, "z", 'z'},
        {false, false, 0, "", 0},
        {true, true, 0x1E61, "", 'a'},
        {true, false, 0, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.local_mode << " " << c.key << " " << c.caller);
        uart_close();
        uart.reset();
        doubles::reset();
        line = ScriptedLine{};
        wire(0x3F8, 4);
        door_info.local_mode = c.local_mode;
        if (c.local_mode) {
            EXPECT_EQ(door_open_port(), 0);
            EXPECT_TRUE(vectors_untouched()) << "local mode opens nothing";
            EXPECT_FALSE(line.dtr);
            // No port is open, so there is no ring to empty; the call has to return without harm.
            com_purge_input();
        } else {
            ASSERT_EQ(open_com(0), 0);
            feed(c.caller);
        }
        keyboard.waiting = c.key_waiting;
        keyboard.key = c.key;
        EXPECT_EQ(com_peek(), c.peek);
        EXPECT_EQ(com_peek(), c.peek) << "nothing was consumed";
        // This counts the caller's bytes alone: a waiting local key does not make it 0.
        EXPECT_EQ(com_rx_empty(), *c.caller ? 0 : 1);
    }
}

}  // namespace

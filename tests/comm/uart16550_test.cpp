/*
 * Checks a 16550 model from the program's side, through port reads and writes on a machine with a
 * fake clock, system and line. Bytes typed into the line wait in its incoming queue until
 * m.poll_devices() lets the UART fetch them. An interrupt then has to pass IER, the OUT2 bit in
 * MCR and the mask of the 8259 before the handler on vector 0x08 + IRQ runs and reads the FIFO
 * back over the same ports. Ports and vectors are those of the bound machine, so pc::bind comes
 * before either is used.
 */
#include "pc/uart16550.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pc/machine.h"
#include "support/fake_host.h"

namespace {

using pc::Uart16550;

constexpr uint16_t k_base = 0x3F8;
constexpr int k_irq = 4;

// A minimal receive handler: notes the IIR it finds and how many bytes it
// takes, empties the FIFO while DR is set, then ends the interrupt.
struct TestHandler {
    std::vector<std::pair<uint8_t, int>> interrupts;  // IIR, bytes taken
    std::string bytes;
    static void isr(pc::Registers&, void* context) {
        auto* self = static_cast<TestHandler*>(context);
        // Read before the data, because emptying the FIFO withdraws the receive interrupt and IIR
        // would then no longer name the cause.
        uint8_t iir = pc::inp(k_base + Uart16550::k_iir);
        int taken = 0;
        while (pc::inp(k_base + Uart16550::k_lsr) & Uart16550::k_lsr_dr) {
            self->bytes += char(pc::inp(k_base + Uart16550::k_rbr));
            ++taken;
        }
        self->interrupts.push_back({iir, taken});
        // A non-specific end of interrupt to the 8259's command port. Without it IRQ 4 stays in
        // service and the next request is not delivered.
        pc::outp(0x20, 0x20);
    }
};

struct Uart16550Test : ::testing::Test {
    fake::Clock clock;
    fake::System system;
    pc::Machine m{clock, system};
    fake::Line line;
    std::unique_ptr<Uart16550> uart;
    TestHandler handler;

    void SetUp() override {
        pc::bind(&m);
        uart = pc::attach_uart16550(m, line, k_base, k_irq);
        pc::dos_set_vector(0x08 + k_irq, {&TestHandler::isr, &handler});
    }
    void TearDown() override { uart.reset(); }

    void out(uint16_t offset, uint8_t v) { pc::outp(uint16_t(k_base + offset), v); }
    uint8_t in(uint16_t offset) { return pc::inp(uint16_t(k_base + offset)); }
    // What a driver does to take received data by interrupt.
    void enable_rx_interrupt(uint8_t fcr) {
        // FCR shares its offset with IIR: a write there reaches FCR, a read returns IIR.
        out(Uart16550::k_iir, fcr);
        // 0x0B is DTR (1), RTS (2) and OUT2 (8): RTS lets the line send and OUT2 lets the
        // interrupt out of the UART.
        out(Uart16550::k_mcr, 0x0B);
        out(Uart16550::k_ier, Uart16550::k_ier_rx_data);
        pc::outp(0x21, uint8_t(pc::inp(0x21) & ~(1u << k_irq)));
    }
    static std::string pattern(size_t n) {
        std::string s;
        for (size_t i = 0; i < n; ++i) s += char('A' + i % 26);
        return s;
    }
};

TEST_F(Uart16550Test, DivisorLatchSharesTheFirstTwoOffsetsAndSetsTheRateOnceClosed) {
    out(Uart16550::k_ier, 0x05);
    // With DLAB set, offsets 0 and 1 reach the low and high divisor bytes instead of the data
    // register and IER.
    out(Uart16550::k_lcr, Uart16550::k_lcr_dlab);
    out(Uart16550::k_rbr, 0x80);
    out(Uart16550::k_ier, 0x01);
    EXPECT_EQ(line.rate, 0u) << "no rate while the latch is half written";
    EXPECT_EQ(in(Uart16550::k_rbr), 0x80);
    EXPECT_EQ(in(Uart16550::k_ier), 0x01);
    out(Uart16550::k_lcr, 0x03);
    // 0x01 high and 0x80 low make 0x0180, or 384, and 115200 / 384 is 300.
    EXPECT_EQ(uart->divisor(), 384);
    EXPECT_EQ(line.rate, 300u);
    EXPECT_EQ(in(Uart16550::k_ier), 0x05) << "DLM writes leave IER alone";
    EXPECT_EQ(line.all(), "") << "DLL writes are not sent";

    struct Case {
        uint16_t divisor;
        uint32_t rate;
    };
    // The rate is truncated: 115200 / 57 is 2021.05, reported as 2021.
    for (Case c : {Case{1, 115200}, Case{12, 9600}, Case{57, 2021}, Case{2, 57600}}) {
        out(Uart16550::k_lcr, Uart16550::k_lcr_dlab);
        out(Uart16550::k_rbr, uint8_t(c.divisor));
        out(Uart16550::k_ier, uint8_t(c.divisor >> 8));
        out(Uart16550::k_lcr, 0x03);
        EXPECT_EQ(line.rate, c.rate) << c.divisor;
    }
}

TEST_F(Uart16550Test, IirShowsTheFifosAndTheSourceAndNeverBitsFourAndFive) {
    struct Case {
        uint8_t fcr;
        uint8_t ier;
        const char* waiting;
        uint8_t iir;
    };
    // FCR bit 0 turns the FIFOs on and its top two bits choose the trigger level: 0x01 gives 1
    // byte, 0x41 gives 4, 0x81 gives 8 and 0xC1 gives 14. With FIFOs on, IIR carries 0xC0 on top
    // of the source, so a time-out (0x0C) reads as 0xCC.
    const Case cases[] = {
        {0x00, 0x00, "", 0x01},    // no FIFOs, nothing pending
        {0x01, 0x00, "", 0xC1},    // FIFOs on
        {0xC1, 0x00, "abc", 0xC1}, // data, but its interrupt is not enabled
        {0xC1, 0x01, "abc", 0xCC}, // below the trigger, line quiet: time-out
        {0x41, 0x01, "abcd", 0xC4},// at the trigger level: received data
        {0x00, 0x01, "a", 0x04},   // no FIFOs: one byte is received data
        {0x01, 0x02, "", 0xC2},    // THR empty
    };
    // RTS up, so the line sends; OUT2 stays off, so nothing reaches the 8259.
    out(Uart16550::k_mcr, Uart16550::k_mcr_dtr | Uart16550::k_mcr_rts);
    for (const Case& c : cases) {
        out(Uart16550::k_iir, 0x00);  // FIFOs off, emptied
        while (in(Uart16550::k_lsr) & Uart16550::k_lsr_dr) in(Uart16550::k_rbr);
        out(Uart16550::k_ier, 0);
        out(Uart16550::k_iir, c.fcr);
        out(Uart16550::k_ier, c.ier);
        line.type(c.waiting);
        m.poll_devices();
        // Read once and kept: reading IIR clears a pending THR-empty source, so a second read
        // could differ from the first.
        uint8_t iir = in(Uart16550::k_iir);
        EXPECT_EQ(iir, c.iir) << "FCR " << int(c.fcr) << " IER " << int(c.ier) << " " << c.waiting;
        EXPECT_EQ(iir & 0x30, 0);
    }
}

TEST_F(Uart16550Test, InterruptsComeAtTheTriggerLevelAndTheRestByTimeOut) {
    struct Case {
        uint8_t fcr;
        size_t bytes;
        std::vector<std::pair<uint8_t, int>> interrupts;
    };
    // Each pair is the IIR value and the bytes that interrupt took. Of 20 bytes at trigger 14 the
    // first 14 raise 0xC4; the other 6 never reach the level and come as a time-out, 0xCC. 28
    // bytes fill the level exactly twice, so no time-out follows.
    const std::vector<Case> cases = {
        {0xC1, 20, {{0xC4, 14}, {0xCC, 6}}},
        {0xC1, 5, {{0xCC, 5}}},
        {0xC1, 28, {{0xC4, 14}, {0xC4, 14}}},
        {0x81, 20, {{0xC4, 8}, {0xC4, 8}, {0xCC, 4}}},
        {0x41, 8, {{0xC4, 4}, {0xC4, 4}}},
        {0x01, 3, {{0xC4, 1}, {0xC4, 1}, {0xC4, 1}}},
        {0x00, 3, {{0x04, 1}, {0x04, 1}, {0x04, 1}}},
    };
    for (const Case& c : cases) {
        // Assigned in place, because the vector's context holds this object's address.
        handler = {};
        enable_rx_interrupt(c.fcr);
        std::string sent = pattern(c.bytes);
        line.type(sent);
        m.poll_devices();
        EXPECT_EQ(handler.interrupts, c.interrupts) << "FCR " << int(c.fcr) << ", " << c.bytes;
        EXPECT_EQ(handler.bytes, sent);
        EXPECT_TRUE(line.incoming.empty());
    }
}

TEST_F(Uart16550Test, HeldOffInterruptFillsTheFifoAndLeavesTheRestInTheLine) {
    enable_rx_interrupt(0xC1);
    pc::outp(0x21, 0xFF);  // the 8259 keeps the IRQ back
    line.type(pattern(40));
    m.poll_devices();
    EXPECT_TRUE(handler.interrupts.empty());
    EXPECT_EQ(uart->rx_level(), Uart16550::k_fifo_size);
    EXPECT_EQ(line.incoming.size(), 40u - Uart16550::k_fifo_size);
    EXPECT_EQ(in(Uart16550::k_lsr) & Uart16550::k_lsr_oe, 0) << "nothing was lost";

    // The handler runs inside this port write, before the next poll, and takes 16 bytes rather
    // than the trigger's 14 because it reads until DR clears.
    pc::outp(0x21, uint8_t(~(1u << k_irq)));  // the latched request goes in
    ASSERT_EQ(handler.interrupts.size(), 1u);
    EXPECT_EQ(handler.interrupts[0].second, 16);
    m.poll_devices();
    EXPECT_EQ(handler.bytes, pattern(40)) << "in order, none lost";
}

TEST_F(Uart16550Test, AFloodIsTakenInBoundedStepsWithoutSleepingBetween) {
    enable_rx_interrupt(0xC1);
    const size_t step = Uart16550::k_max_bytes_per_poll;
    const size_t flood = 3 * step + 5;
    line.type(std::string(flood, 'x'));
    m.poll_devices();
    EXPECT_EQ(line.incoming.size(), flood - step);
    // How the step divides between handler and FIFO depends on the trigger level, so the test
    // checks the sum: a tail under 14 bytes may still sit in the FIFO.
    EXPECT_EQ(handler.bytes.size() + uart->rx_level(), step);
    EXPECT_LE(uart->rx_level(), Uart16550::k_fifo_size);

    // While the flood lasts no idle sleeps: a poll cut short, or the
    // interrupt it raised, sends the program straight back for more.
    int64_t before = clock.now;
    for (int i = 0; i < 8 && handler.bytes.size() < flood; ++i) m.idle();
    EXPECT_EQ(handler.bytes.size(), flood);
    EXPECT_EQ(clock.now, before);
    // Drained: at most one more look, then idle sleeps again.
    int idles = 0;
    // The first idle may return at once because the handler has just run; the next has to sleep,
    // and for one full pause.
    while (clock.now == before && idles < 3) {
        m.idle();
        ++idles;
    }
    EXPECT_LE(idles, 2);
    EXPECT_EQ(clock.now - before, pc::Machine::k_max_idle_us) << "drained: idle sleeps again";
}

TEST_F(Uart16550Test, RtsLowOrAFullFifoHoldsTheLineBackAndOffersNoHandle) {
    struct HandleLine : fake::Line {
        int wait_handle() const override { return 42; }
    } handle_line;
    uart.reset();
    uart = pc::attach_uart16550(m, handle_line, k_base, k_irq);
    out(Uart16550::k_iir, 0xC1);
    out(Uart16550::k_ier, Uart16550::k_ier_rx_data);
    pc::outp(0x21, uint8_t(~(1u << k_irq)));

    // RTS low (DTR and OUT2 on): nothing is taken, nothing to wait for.
    out(Uart16550::k_mcr, Uart16550::k_mcr_dtr | Uart16550::k_mcr_out2);
    handle_line.type(pattern(40));
    m.poll_devices();
    EXPECT_EQ(handle_line.incoming.size(), 40u);
    EXPECT_TRUE(handler.bytes.empty());
    // A handle with unread bytes is ready at once, so offering it while the UART takes nothing
    // would turn each wait into a spin.
    EXPECT_EQ(uart->wait_handle(), -1);

    // RTS up: it all comes, and the line is waited on again.
    out(Uart16550::k_mcr, 0x0B);
    EXPECT_EQ(uart->wait_handle(), 42);
    m.poll_devices();
    EXPECT_EQ(handler.bytes, pattern(40));

    // A full FIFO (the handler held off) takes nothing either.
    pc::outp(0x21, 0xFF);
    handle_line.type(pattern(30));
    m.poll_devices();
    EXPECT_EQ(uart->rx_level(), Uart16550::k_fifo_size);
    EXPECT_EQ(uart->wait_handle(), -1);
    EXPECT_EQ(in(Uart16550::k_lsr) & Uart16550::k_lsr_oe, 0);
    pc::outp(0x21, uint8_t(~(1u << k_irq)));
    m.poll_devices();
    EXPECT_EQ(handler.bytes, pattern(40) + pattern(30)) << "in order, none lost";
    EXPECT_EQ(uart->wait_handle(), 42);

    // The modem stops at once when RTS drops: what sits in the FIFO below
    // the trigger level comes by time-out.
    handler = {};
    pc::outp(0x21, 0xFF);
    handle_line.type(pattern(5));
    m.poll_devices();
    out(Uart16550::k_mcr, Uart16550::k_mcr_dtr | Uart16550::k_mcr_out2);
    handle_line.type(pattern(20));
    // This read also takes one of the 5 bytes, which leaves 4 for the handler.
    in(Uart16550::k_rbr);  // a read restarts the time-out
    m.poll_devices();
    pc::outp(0x21, uint8_t(~(1u << k_irq)));
    ASSERT_EQ(handler.interrupts.size(), 1u);
    EXPECT_EQ(handler.interrupts[0], (std::pair<uint8_t, int>{0xCC, 4}));
    EXPECT_EQ(handle_line.incoming.size(), 20u);
    // handle_line is local and ends before TearDown runs, so the UART that refers to it goes
    // first.
    uart.reset();
}

TEST_F(Uart16550Test, Out2GatesTheInterruptToThePic) {
    out(Uart16550::k_iir, 0xC1);
    out(Uart16550::k_ier, Uart16550::k_ier_rx_data);
    out(Uart16550::k_mcr, Uart16550::k_mcr_dtr | Uart16550::k_mcr_rts);
    pc::outp(0x21, uint8_t(~(1u << k_irq)));
    line.type("hey");
    m.poll_devices();
    EXPECT_TRUE(handler.interrupts.empty());
    EXPECT_EQ(in(Uart16550::k_iir), 0xCC) << "pending inside the UART all the same";
    out(Uart16550::k_mcr, 0x0B);
    ASSERT_EQ(handler.interrupts.size(), 1u);
    EXPECT_EQ(handler.bytes, "hey");
}

TEST_F(Uart16550Test, ModemStatusFollowsTheLineWithDeltasClearedByReading) {
    EXPECT_EQ(in(Uart16550::k_msr), Uart16550::k_msr_cts | Uart16550::k_msr_dcd);
    // The read itself samples the line, without a poll. It reports the change once in the delta
    // bits and clears them for the next read.
    line.dcd = false;
    EXPECT_EQ(in(Uart16550::k_msr), Uart16550::k_msr_cts | Uart16550::k_msr_ddcd);
    EXPECT_EQ(in(Uart16550::k_msr), Uart16550::k_msr_cts);
    line.cts = false;
    line.dcd = true;
    EXPECT_EQ(in(Uart16550::k_msr), Uart16550::k_msr_dcd | Uart16550::k_msr_dcts | Uart16550::k_msr_ddcd);
    EXPECT_EQ(in(Uart16550::k_msr), Uart16550::k_msr_dcd);

    // A change seen by a poll raises the modem-status interrupt when enabled.
    out(Uart16550::k_ier, Uart16550::k_ier_modem_status);
    out(Uart16550::k_mcr, 0x08);
    pc::outp(0x21, uint8_t(~(1u << k_irq)));
    line.dcd = false;
    m.poll_devices();
    ASSERT_EQ(handler.interrupts.size(), 1u);
    EXPECT_EQ(handler.interrupts[0].first, Uart16550::k_iir_modem_status);
    // TestHandler does not read MSR, so the delta is still there; this read clears it and with it
    // the interrupt.
    EXPECT_EQ(in(Uart16550::k_msr), Uart16550::k_msr_ddcd);
    EXPECT_EQ(in(Uart16550::k_iir), Uart16550::k_iir_none);
}

TEST_F(Uart16550Test, TransmitGoesToTheLineAtOnceAndModemControlFollowsMcr) {
    EXPECT_EQ(in(Uart16550::k_lsr), Uart16550::k_lsr_thre | Uart16550::k_lsr_temt);
    out(Uart16550::k_rbr, 'o');
    out(Uart16550::k_rbr, 'k');
    // Written bytes sit in line.pending until flush_host moves them to sent; the UART itself holds
    // nothing back, so THRE and TEMT stay set.
    EXPECT_EQ(line.pending, "ok");
    EXPECT_EQ(in(Uart16550::k_lsr), Uart16550::k_lsr_thre | Uart16550::k_lsr_temt);
    m.flush_host();
    EXPECT_EQ(line.sent, "ok");

    out(Uart16550::k_mcr, Uart16550::k_mcr_dtr);
    EXPECT_TRUE(line.dtr);
    EXPECT_FALSE(line.rts);
    out(Uart16550::k_mcr, 0x0B);
    EXPECT_TRUE(line.rts);
    EXPECT_EQ(in(Uart16550::k_mcr), 0x0B);
    out(Uart16550::k_mcr, 0x08);
    EXPECT_FALSE(line.dtr);
    EXPECT_FALSE(line.rts);
}

TEST_F(Uart16550Test, FifoResetEmptiesTheReceiveFifo) {
    out(Uart16550::k_iir, 0xC1);
    out(Uart16550::k_mcr, Uart16550::k_mcr_dtr | Uart16550::k_mcr_rts);
    line.type("abc");
    m.poll_devices();
    EXPECT_EQ(uart->rx_level(), 3u);
    // FCR is written whole, so the reset keeps 0xC1: without it the FIFOs would go off, which
    // empties them too and would hide a reset bit that did nothing.
    out(Uart16550::k_iir, 0xC1 | Uart16550::k_fcr_rx_reset);
    EXPECT_EQ(uart->rx_level(), 0u);
    EXPECT_EQ(in(Uart16550::k_lsr) & Uart16550::k_lsr_dr, 0);
}

TEST_F(Uart16550Test, RemovedDeviceLeavesTheBusAndThePollList) {
    uart.reset();
    // No device answers at this address any more, and an unclaimed port reads 0xFF.
    EXPECT_EQ(in(Uart16550::k_lsr), 0xFF);
    line.type("z");
    m.poll_devices();
    EXPECT_EQ(line.incoming.size(), 1u);
}

}  // namespace

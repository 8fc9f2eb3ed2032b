/*
 * Exercises the simulated PC's ports, interrupts, memory, program exit and idle sleep against a
 * fake clock and system. The fixture binds its machine before each test, so the free pc::
 * functions and the direct calls on m act on the same state. Interrupt handlers run inside the
 * call that releases them, which is why their counts can be checked on the next line. Sleeps are
 * measured as exact differences of clock.now.
 */
#include "pc/machine.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/fake_host.h"

namespace {

// Offsets count from the start of the mapped range, so port 0x3FA in a range at 0x3F8 is regs[2].
// They are not checked here: a mapping must cover no more than four ports.
struct Latch : pc::PortDevice {
    uint8_t regs[4] = {};
    uint8_t read(uint16_t o) override { return regs[o]; }
    void write(uint16_t o, uint8_t v) override { regs[o] = v; }
};

struct MachineTest : ::testing::Test {
    fake::Clock clock;
    fake::System system;
    pc::Machine m{clock, system};
    void SetUp() override { pc::bind(&m); }
};

TEST_F(MachineTest, UnmappedPortsReadAllOnesAndMappingIsScoped) {
    EXPECT_EQ(pc::inp(0x3F8), 0xFF);
    EXPECT_EQ(pc::inpw(0x3F8), 0xFFFF);
    Latch latch;
    {
        // The mapping lasts as long as this object; the latch is declared outside the block so
        // that it outlives it.
        pc::PortRange range = m.map_ports(0x3F8, 4, latch);
        pc::outp(0x3FA, 0x5A);
        EXPECT_EQ(latch.regs[2], 0x5A);
        EXPECT_EQ(pc::inp(0x3FA), 0x5A);
        // A word goes out as two bytes, the low one to the lower port: 0x34 to 0x3F8, 0x12 to
        // 0x3F9.
        pc::outpw(0x3F8, 0x1234);
        EXPECT_EQ(latch.regs[0], 0x34);
        EXPECT_EQ(latch.regs[1], 0x12);
    }
    EXPECT_EQ(pc::inp(0x3FA), 0xFF);
}

struct IrqCounter {
    int calls = 0;
    // When false, the handler returns without acknowledging, which keeps the IRQ in service.
    bool eoi = true;
    static void isr(pc::Registers&, void* ctx) {
        auto* self = static_cast<IrqCounter*>(ctx);
        ++self->calls;
        if (self->eoi) pc::outp(0x20, 0x20);
    }
};

TEST_F(MachineTest, IrqIsHeldOffByMaskAndByDisableUntilReleased) {
    IrqCounter c;
    // IRQ 0 to 7 arrive at vectors 0x08 to 0x0F, so IRQ 4 is 0x0C.
    pc::dos_set_vector(0x0C, {&IrqCounter::isr, &c});
    m.raise_irq(4);  // masked at reset
    EXPECT_EQ(c.calls, 0);
    pc::outp(0x21, uint8_t(pc::inp(0x21) & 0xEF));  // unmask IRQ 4: the latched request goes in
    EXPECT_EQ(c.calls, 1);

    // The mask is open by now, so only the interrupt flag holds this request back.
    pc::disable();
    m.raise_irq(4);
    EXPECT_EQ(c.calls, 1);
    pc::enable();
    EXPECT_EQ(c.calls, 2);
}

TEST_F(MachineTest, NoSecondDeliveryBeforeEndOfInterrupt) {
    IrqCounter c;
    c.eoi = false;
    pc::dos_set_vector(0x0C, {&IrqCounter::isr, &c});
    pc::outp(0x21, 0xEF);
    m.raise_irq(4);
    m.raise_irq(4);
    EXPECT_EQ(c.calls, 1);
    pc::outp(0x20, 0x20);  // EOI lets the latched one through
    EXPECT_EQ(c.calls, 2);
}

// The installed vector keeps a pointer to this object, so it must stay alive until the previous
// vector is put back.
struct Chain {
    pc::Vector previous;
    std::vector<int>* log;
    static void hook(pc::Registers& r, void* ctx) {
        auto* self = static_cast<Chain*>(ctx);
        self->log->push_back(1);
        pc::call_vector(self->previous, r);
    }
};

TEST_F(MachineTest, HandlerChainsToThePreviousVector) {
    std::vector<int> log;
    // A lambda without captures is needed for a plain function pointer, so the base handler
    // reaches the log through a static.
    static std::vector<int>* base_log;
    base_log = &log;
    pc::dos_set_vector(0x10, {[](pc::Registers& r, void*) { base_log->push_back(0); r.al() = 0x42; }, nullptr});
    Chain chain{pc::dos_get_vector(0x10), &log};
    pc::dos_set_vector(0x10, {&Chain::hook, &chain});
    pc::Registers r;
    pc::int86(0x10, r);
    EXPECT_EQ(log, (std::vector<int>{1, 0}));
    EXPECT_EQ(r.al(), 0x42);
    pc::dos_set_vector(0x10, chain.previous);
    EXPECT_EQ(pc::dos_get_vector(0x10), chain.previous);
}

TEST_F(MachineTest, MemoryIsSegmentedLittleEndianAndWrapsAtOneMegabyte) {
    pc::pokew(0xB800, 0x0000, 0x0741);
    EXPECT_EQ(pc::peekb(0xB800, 0), 0x41);
    // B000:8001 is 0xB0000 + 0x8001 = 0xB8001, the high byte of the word written at B800:0000.
    EXPECT_EQ(pc::peekb(0xB000, 0x8001), 0x07);  // same linear address
    pc::pokeb(0xFFFF, 0x0010, 0x99);             // FFFF:0010 is linear 0 after the wrap
    EXPECT_EQ(pc::peekb(0x0000, 0x0000), 0x99);
}

TEST_F(MachineTest, ExitReachesTheSystemWithTheLowByte) {
    try {
        pc::dos_exit(-99);
        FAIL();
    } catch (const fake::ExitCalled& e) {
        // -99 modulo 256 is 157.
        EXPECT_EQ(e.code, 157);
    }
}

TEST_F(MachineTest, IdleWithNothingDueSleepsAtMostTheGuard) {
    int64_t t0 = clock.now;
    m.idle();
    EXPECT_EQ(clock.now - t0, pc::Machine::k_max_idle_us);
}

// The program's wake time ends the pause when it falls due, on the running
// clock: a calendar set meanwhile neither shortens nor stretches it. Each
// pause uses it up; of several, the earliest holds.
TEST_F(MachineTest, IdleSleepsUntilTheProgramsWakeTime) {
    struct Case {
        const char* name;
        std::vector<int> wake_in_seconds;
        int64_t calendar_step_seconds;
        int64_t slept_seconds;
    } cases[] = {
        {"one", {7}, 0, 7},
        {"the earliest of several", {30, 5, 12}, 0, 5},
        {"the calendar set back an hour", {7}, -3600, 7},
        {"the calendar set forward an hour", {7}, 3600, 7},
        {"already due", {0}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int32_t now_s = pc::running_time();
        // Dropping the fraction makes a wake time of now_s + 7 lie exactly 7,000,000 microseconds
        // ahead.
        clock.now = int64_t(now_s) * 1'000'000;  // on a whole second
        for (int w : c.wake_in_seconds) pc::set_wake_time(now_s + w);
        clock.step_calendar_seconds(c.calendar_step_seconds);
        int64_t t0 = clock.now;
        m.idle();
        EXPECT_EQ(clock.now - t0, c.slept_seconds * 1'000'000);
        // The later wake times must go too: after waking at 5, those at 12 and 30 may not cut this
        // pause short.
        t0 = clock.now;
        m.idle();
        EXPECT_EQ(clock.now - t0, pc::Machine::k_max_idle_us) << "used up by the pause";
    }
}

// The timer's sleep to its next tick: the calendar set back an hour during
// it must not make it an hour long.
TEST_F(MachineTest, SleepLastsItsSpanWhateverTheCalendarDoes) {
    for (int64_t step : {-3600, 3600}) {
        SCOPED_TRACE(step);
        bool stepped = false;
        clock.on_wait = [&] {
            // The step happens once the sleep has begun, and only once even if the hook is called
            // again.
            if (!stepped) clock.step_calendar_seconds(step);
            stepped = true;
            return false;
        };
        int64_t t0 = clock.now;
        m.sleep_until(clock.now_us() + 55'000);
        EXPECT_EQ(clock.now - t0, 55'000);
        // The hook refers to locals of this iteration, so it is removed before they go.
        clock.on_wait = nullptr;
    }
}

TEST_F(MachineTest, IdleAfterAnInterruptOnlyGivesTheSliceBack) {
    IrqCounter c;
    pc::dos_set_vector(0x0C, {&IrqCounter::isr, &c});
    pc::outp(0x21, 0xEF);
    m.raise_irq(4);  // a device handed the program bytes it may not have taken yet
    int64_t t0 = clock.now;
    m.idle();
    EXPECT_EQ(clock.now, t0) << "no sleep right after an interrupt";
    m.idle();
    EXPECT_EQ(clock.now - t0, pc::Machine::k_max_idle_us) << "the next pause sleeps again";
}

}  // namespace

// Adapter detection, the cursor, the output route, local keys, and the CGA
// cell write against the CRT status register.
#include <vector>

#include "screen_fixture.h"

namespace {

using console_test::Screen;

struct DetectCase {
    const char* name;
    pc::BiosOptions options;
    uint16_t segment;
    uint8_t snow_free;
};

// crtc is 0x3D4 for a colour adapter and 0x3B4 for a monochrome one. With dcc false the code has
// no effect: the case with code 8 then still expects a CGA.
pc::BiosOptions with(uint16_t crtc, bool dcc, uint8_t code, bool shadow = false, uint16_t shadow_segment = 0) {
    pc::BiosOptions o;
    o.crtc_port = crtc;
    o.display_combination = dcc;
    o.display_code = code;
    o.shadow_buffer = shadow;
    o.shadow_segment = shadow_segment;
    return o;
}

TEST(LocalVideoDetect, IdentifiesTheAdapterFromTheBios) {
    // On 0x3D4 the codes 4, 5, 7 and 8 count as snow-free, while 2, 11, 13 or no answer do not.
    // 0x3B4 settles it alone, so code 2 gives 1 there. A shadow buffer changes the segment but not
    // the snow answer.
    const DetectCase cases[] = {
        {"VGA colour", with(0x3D4, true, 8), 0xB800, 1},
        {"VGA mono display", with(0x3D4, true, 7), 0xB800, 1},
        {"EGA colour", with(0x3D4, true, 4), 0xB800, 1},
        {"EGA mono display", with(0x3D4, true, 5), 0xB800, 1},
        {"CGA", with(0x3D4, true, 2), 0xB800, 0},
        {"MCGA", with(0x3D4, true, 11), 0xB800, 0},
        {"code above 12", with(0x3D4, true, 13), 0xB800, 0},
        {"no function 1Ah is a CGA", with(0x3D4, false, 8), 0xB800, 0},
        {"monochrome never asks for the code", with(0x3B4, true, 2), 0xB000, 1},
        {"shadow buffer replaces the segment", with(0x3D4, true, 8, true, 0x2345), 0x2345, 1},
        {"shadow buffer on a CGA", with(0x3D4, true, 2, true, 0x2345), 0x2345, 0},
    };
    for (const DetectCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The constructor runs local_video_detect itself, so the results can be checked straight
        // away.
        Screen s(c.options);
        EXPECT_EQ(local_console.crtc_port, c.options.crtc_port);
        EXPECT_EQ(local_console.video_segment, c.segment);
        EXPECT_EQ(local_console.snow_free, c.snow_free);
    }
}

TEST(LocalVideoDetect, TakesTheHardwareCursorAsItsOwn) {
    Screen s;
    pc::Registers r;
    r.ah() = 0x02;
    r.dh() = 7;
    r.dl() = 12;
    pc::int86(0x10, r);
    // Detects again, because the constructor's detection ran before the BIOS call moved the cursor
    // to (7, 12).
    local_video_detect();
    EXPECT_EQ(local_console.local_cursor.row, 7);
    EXPECT_EQ(local_console.local_cursor.col, 12);
}

TEST(LocalCursor, ShowSetsTheAdaptersUnderlineAndHideTurnsItOff) {
    struct {
        uint16_t crtc;
        uint8_t start, end;
    } const cases[] = {{0x3D4, 6, 7}, {0x3B4, 12, 13}};
    for (const auto& c : cases) {
        Screen s(with(c.crtc, true, 8));
        local_cursor_hide();
        EXPECT_EQ(local_console.cursor_shown, 0);
        // The fake console learns of the cursor change when the machine presents, so its fields
        // are read after this call.
        s.machine.present();
        EXPECT_FALSE(s.console.visible);

        // Set before the show, which has to place the hardware cursor here as well as give it its
        // shape.
        local_console.local_cursor = {5, 6};
        local_cursor_show();
        // The BIOS data area keeps the cursor shape at 40:60, the end scan line in the low byte
        // and the start in the high one.
        EXPECT_EQ(s.machine.read8(0x40, 0x61), c.start);
        EXPECT_EQ(s.machine.read8(0x40, 0x60), c.end);
        EXPECT_EQ(local_console.cursor_shown, 1);
        s.machine.present();
        EXPECT_TRUE(s.console.visible);
        EXPECT_EQ(s.console.row, 5);
        EXPECT_EQ(s.console.col, 6);
    }
}

TEST(LocalSetRoute, FollowsLocalModeAndAnsi) {
    // The last row tells the two outputs apart: ansi 2 still selects route 1, since it is not
    // zero, but turns no colours on, which takes exactly 1.
    struct {
        int16_t local_mode, ansi;
        uint8_t route, colours;
    } const cases[] = {{1, 1, 0, 1}, {1, 0, 0, 0}, {0, 1, 1, 1}, {0, 0, 2, 0}, {0, 2, 1, 0}};
    Screen s;
    for (const auto& c : cases) {
        door_info.local_mode = c.local_mode;
        door_info.ansi = c.ansi;
        local_set_route();
        EXPECT_EQ(route_mode, c.route) << c.local_mode << "/" << c.ansi;
        EXPECT_EQ(local_console.colours_on, c.colours) << c.local_mode << "/" << c.ansi;
    }
}

TEST(LocalKeys, WaitingKeysAreSeenWithoutTakingThemAndReadWithTheirCodes) {
    Screen s;
    EXPECT_EQ(local_key_waiting(), 0);
    // Each word has the scan code high and the character low. A low byte of 0 reads as 0x100 plus
    // the scan code, so 0x3F00 gives 0x13F. The word 0x0000 is reported waiting as -1, because 0
    // already means that no key is there.
    s.console.keys = {0x3F00, 0x011B, 0x00FF, 0x0000, 0x6700};
    struct {
        int waiting, read;
    } const expected[] = {{0x3F00, 0x13F}, {0x011B, 27}, {0x00FF, 255}, {-1, 0x100}, {0x6700, 0x167}};
    for (const auto& e : expected) {
        EXPECT_EQ(local_key_waiting(), e.waiting);
        EXPECT_EQ(local_key_waiting(), e.waiting);  // still there
        EXPECT_EQ(local_read_key(), e.read);
    }
    EXPECT_EQ(local_key_waiting(), 0);
}

// A status register that plays a script and notes, at each read, whether
// interrupts were enabled and whether the cell had been written yet.
struct ScriptedStatus : pc::PortDevice {
    pc::Machine* machine = nullptr;
    std::vector<uint8_t> script;
    // Counts reads, also those past the end of the script, where the last value repeats. The
    // script therefore needs at least one byte.
    size_t next = 0;
    std::vector<bool> interrupts_enabled;
    std::vector<bool> written;
    int raise_irq_at = -1;
    uint8_t read(uint16_t) override {
        interrupts_enabled.push_back(machine->interrupts_enabled());
        // 0x0741 is 'A' with attribute 0x07 in the top left cell, so the fixture keeps the cursor
        // at (0, 0) and the tests write an 'A'.
        written.push_back(machine->read16(0xB800, 0) == 0x0741);
        // Raised after the two notes are taken, so they describe the state before this interrupt.
        // The default of -1 matches no read.
        if (int(next) == raise_irq_at) machine->raise_irq(5);
        uint8_t v = script[next < script.size() ? next : script.size() - 1];
        ++next;
        return v;
    }
    void write(uint16_t, uint8_t) override {}
};

struct IrqSeen {
    pc::Machine* machine = nullptr;
    int calls = 0;
    bool cell_written = false;
    // Static, since the vector holds a plain function; the object comes back through ctx.
    static void isr(pc::Registers&, void* ctx) {
        auto* self = static_cast<IrqSeen*>(ctx);
        ++self->calls;
        self->cell_written = self->machine->read16(0xB800, 0) == 0x0741;
        // End of interrupt to the controller, which would otherwise keep this level in service.
        pc::outp(0x20, 0x20);
    }
};

// Members are destroyed in reverse order, so range goes before the status device it maps and
// before the Screen that owns the machine.
struct CgaWrite : ::testing::Test {
    Screen s{console_test::cga_options()};
    ScriptedStatus status;
    pc::PortRange range;
    void SetUp() override {
        // Must be set before the first read of the port, which uses the pointer.
        status.machine = &s.machine;
        range = s.machine.map_ports(0x3DA, 1, status);  // over the model
        local_console.local_cursor = {0, 0};
    }
};

TEST_F(CgaWrite, WaitsOutAHorizontalRetraceThenWritesInTheNextWithInterruptsOff) {
    // In a horizontal retrace (1), drawing (0, 0), then the next retrace begins.
    status.script = {0x01, 0x01, 0x00, 0x00, 0x00, 0x01, 0x01};
    IrqSeen irq{&s.machine};
    // IRQ 5 arrives at vector 8 + 5 = 0x0D, and bit 5 of the mask at port 0x21 is cleared so that
    // it gets through.
    pc::dos_set_vector(0x0D, {&IrqSeen::isr, &irq});
    pc::outp(0x21, uint8_t(pc::inp(0x21) & ~0x20));
    status.raise_irq_at = 4;  // a device interrupts while the write waits for the retrace

    local_putc('A');
    EXPECT_EQ(s.cell(0, 0), 0x0741);
    ASSERT_EQ(status.next, 6u);  // stops at the first read showing the retrace
    // Reads 0 and 1 see the retrace under way and read 2 sees it end. Interrupts then go off for
    // reads 3 to 5, so nothing can delay the store once read 5 shows the new retrace.
    EXPECT_EQ(status.interrupts_enabled, (std::vector<bool>{true, true, true, false, false, false}));
    EXPECT_EQ(status.written, std::vector<bool>(6, false));
    EXPECT_TRUE(s.machine.interrupts_enabled());
    EXPECT_EQ(irq.calls, 1);
    EXPECT_TRUE(irq.cell_written);  // held off until after the store
}

TEST_F(CgaWrite, WritesAtOnceInAVerticalRetrace) {
    // 0x09 has bit 3, the vertical retrace, set beside bit 0. The write stops waiting at that
    // second read, with no need to see the drawing period first.
    status.script = {0x01, 0x09};
    local_putc('A');
    EXPECT_EQ(s.cell(0, 0), 0x0741);
    EXPECT_EQ(status.next, 2u);
    EXPECT_EQ(status.interrupts_enabled, (std::vector<bool>{true, true}));
}

TEST(CgaWriteOnModel, EndsFromEveryPointOfTheFrame) {
    Screen s(console_test::cga_options());
    pc::CrtStatusPort& port = s.services->crt_status();
    // Starts the wait at each point of the modelled frame in turn; a write may take at most one
    // frame of reads from any of them.
    for (uint32_t phase = 0; phase < pc::CrtStatusPort::k_frame_reads; ++phase) {
        SCOPED_TRACE(phase);
        port.set_phase(phase);
        uint64_t before = port.reads();
        local_console.local_cursor = {1, 0};
        // The digit changes with each phase, so a cell left from the pass before cannot satisfy
        // the check: phase 13 needs 0x0733 where phase 12 left 0x0732.
        local_putc(uint8_t('0' + phase % 10));
        EXPECT_EQ(s.cell(1, 0), 0x0700 | ('0' + phase % 10));
        EXPECT_LE(port.reads() - before, pc::CrtStatusPort::k_frame_reads);
        EXPECT_TRUE(s.machine.interrupts_enabled());
    }
}

}  // namespace

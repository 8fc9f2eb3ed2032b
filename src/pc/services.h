// The BIOS and DOS of the virtual PC: handlers installed in the vector table
// of a machine, with the data they keep in the BIOS data area and in video
// memory, as a DOS program expects to find them.
//
// Modelled: INT 10h 01h 02h 03h 06h 08h 09h 0Ah 0Eh 1Ah FEh on 80x25 text
// (eight pages of cursor positions, drawing on any page), the CRT status
// register, INT 16h 00h 01h 02h over the BIOS keyboard ring, INT 1Ah 00h,
// INT 15h's multitasker pause, INT 1Bh/23h, and the DOS functions a door
// uses (02h 09h 0Eh 19h 2Ah 2Bh 2Ch 3Bh 47h 4Ch) with an ANSI console device.
// Not modelled: mode changes, graphics, the CRTC index/data registers,
// scrolling down, file handles through INT 21h (the C library does that).
#pragma once

#include <cstdint>
#include <memory>

#include "pc/machine.h"

namespace pc {

struct BiosOptions {
    uint16_t crtc_port = 0x3D4;           // the BIOS data word 0040:0063
    bool display_combination = true;      // INT 10h 1Ah answers (with VGA)
    uint8_t display_code = 8;             // VGA with colour display
    bool shadow_buffer = false;           // INT 10h FEh answers with a buffer
    uint16_t shadow_segment = 0;
};

// The CRT status register (3DAh on colour adapters, 3BAh on monochrome). The
// beam is modelled by the number of reads, not by time, so a retrace wait
// always ends and a test can place the beam where it wants it.
class CrtStatusPort : public PortDevice {
public:
    // Bit 0: the beam is in a retrace (horizontal or vertical), so memory
    // may be written without snow. Bit 3: vertical retrace.
    static constexpr uint8_t k_retrace = 0x01;
    static constexpr uint8_t k_vertical_retrace = 0x08;
    // One frame: lines of three reads of display and one of horizontal
    // retrace, then four reads of vertical retrace.
    static constexpr uint32_t k_display_reads_per_line = 3;
    static constexpr uint32_t k_lines_per_frame = 8;
    static constexpr uint32_t k_vertical_reads = 4;
    static constexpr uint32_t k_line_reads = k_display_reads_per_line + 1;
    static constexpr uint32_t k_frame_reads = k_lines_per_frame * k_line_reads + k_vertical_reads;

    uint8_t read(uint16_t offset) override;
    void write(uint16_t, uint8_t) override {}

    // Where the next read falls in the frame (0 = first display read).
    uint32_t phase() const { return reads_ % k_frame_reads; }
    void set_phase(uint32_t phase) { reads_ = phase % k_frame_reads; }
    uint64_t reads() const { return reads_; }

private:
    uint64_t reads_ = 0;
};

// INT 10h on 80x25 text memory.
class VideoBios {
public:
    static constexpr int k_pages = 8;
    static constexpr uint16_t k_page_bytes = 0x1000;

    VideoBios(Machine& machine, const BiosOptions& options);
    static void handler(Registers& regs, void* self);
    void call(Registers& regs);
    // The segment the BIOS draws into: B800h, or B000h for monochrome.
    uint16_t segment() const { return segment_; }

private:
    struct Position {
        int row;
        int col;
    };
    Position cursor(int page) const;
    void set_cursor(int page, int row, int col);
    // Where a cell of a page lies; a page still as the mode set left it is
    // blanked first.
    uint16_t cell_offset(int page, int row, int col);
    void blank_page(int page);
    void write_cells(int page, uint8_t ch, uint8_t attribute, uint16_t count, bool with_attribute);
    void scroll_up(int page, int lines, uint8_t blank_attribute, int top, int left, int bottom,
                   int right);
    void teletype(uint8_t ch);

    Machine& machine_;
    BiosOptions options_;
    uint16_t segment_;
    // Pages 1-7 (bit n for page n) the mode set has not yet blanked: a
    // page is filled the first time the BIOS addresses it, so that the one
    // page a door shows is the only one that takes memory.
    uint8_t pages_to_blank_ = 0;
};

// INT 16h over the BIOS keyboard ring (0040:001A head, 001C tail, 16 words
// at 001E). As on a PC the ring holds 15 keystrokes, since head equal to
// tail means empty. Keystrokes come from the console; while the ring is
// full they are left with the console rather than dropped.
class KeyboardBios : public PolledDevice {
public:
    explicit KeyboardBios(Machine& machine) : machine_(machine) {}
    static void handler(Registers& regs, void* self);
    void call(Registers& regs);

    void poll() override;
    int64_t deadline_us() const override;
    int wait_handle() const override;

    bool empty() const;
    bool full() const;

private:
    uint16_t head() const;
    uint16_t tail() const;
    static uint16_t next(uint16_t slot);
    void push(uint16_t keystroke);
    uint16_t pop();

    Machine& machine_;
};

// INT 1Ah 00h and the tick count at 0040:006C, worked out from the clock's
// local time of day; the midnight flag at 0040:0070 is set when the local
// date moves on.
class TimerBios : public PolledDevice {
public:
    static constexpr int64_t k_refresh_us = 15 * 60 * 1'000'000LL;  // catches a DST change

    explicit TimerBios(Machine& machine);
    static void handler(Registers& regs, void* self);
    void call(Registers& regs);

    void poll() override { update(); }
    // Brings 006C and the midnight flag up to the clock; returns the ticks.
    uint32_t update();

private:
    void find_midnight(int64_t now_us);
    int64_t tick_start_us(uint32_t tick) const;

    Machine& machine_;
    int64_t midnight_us_ = 0;     // calendar microsecond of the last local midnight
    int64_t valid_from_us_ = 0;   // midnight_us_ holds for the clock in [from, until)
    int64_t valid_until_us_ = 0;
    int64_t day_key_ = 0;
    bool have_read_ = false;
    uint32_t last_read_ = 0;
};

// The DOS console device as an ANSI console driver makes it: characters go
// through INT 10h (09h in its own attribute, then the cursor moves on; CR,
// LF, BS and BEL through the teletype), SGR sets that attribute and ESC [2J
// clears the screen in it.
class DosConsole {
public:
    static constexpr int k_max_params = 16;

    explicit DosConsole(Machine& machine) : machine_(machine) {}
    void put(uint8_t ch);
    uint8_t attribute() const { return attribute_; }

private:
    enum class State : uint8_t { text, escape, csi };
    void glyph(uint8_t ch);
    void teletype(uint8_t ch);
    void finish(uint8_t final_byte);
    void select_graphic_rendition();

    Machine& machine_;
    uint8_t attribute_ = 0x07;
    State state_ = State::text;
    uint8_t params_[k_max_params] = {};
    int param_count_ = 0;
};

// INT 21h.
class DosServices {
public:
    static constexpr uint8_t k_drive_c = 2;

    DosServices(Machine& machine, TimerBios& timer) : machine_(machine), timer_(timer), console_(machine) {}
    static void handler(Registers& regs, void* self);
    void call(Registers& regs);
    DosConsole& console() { return console_; }

private:
    Machine& machine_;
    TimerBios& timer_;
    DosConsole console_;
};

// All of the above, installed in one machine; restores the vectors it took
// when destroyed.
class Services {
public:
    Services(Machine& machine, const BiosOptions& options);
    ~Services();
    Services(const Services&) = delete;
    Services& operator=(const Services&) = delete;

    VideoBios& video() { return video_; }
    KeyboardBios& keyboard() { return keyboard_; }
    TimerBios& timer() { return timer_; }
    DosServices& dos() { return dos_; }
    CrtStatusPort& crt_status() { return crt_status_; }

private:
    void take_vector(uint8_t number, Vector vector);

    Machine& machine_;
    VideoBios video_;
    KeyboardBios keyboard_;
    TimerBios timer_;
    DosServices dos_;
    CrtStatusPort crt_status_;
    PortRange crt_status_ports_;
    struct Taken {
        uint8_t number;
        Vector previous;
    };
    Taken taken_[8] = {};
    int taken_count_ = 0;
};

// Installs the BIOS and DOS into the machine's vector table and BIOS data
// area; keep the returned object alive as long as the machine runs.
std::unique_ptr<Services> install_services(Machine& machine, const BiosOptions& options = {});

}  // namespace pc

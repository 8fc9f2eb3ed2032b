// An intelligent multiport serial adapter: dual-ported memory seen as a
// 64 KiB window at a real-mode segment, one I/O port that switches the
// window between banks, and the adapter's own processor, modelled as a step
// run at the machine's poll points and on every read of the I/O port (a read
// of plain memory cannot run it).
//
// Window layout (offsets in the segment):
//   0420h lock byte, 0421h requested bank (the bank-switch handshake)
//   0460h + 30h * k  the 48-byte record of channel k, k = 0..7
//   05E0h..05E7h     command queue: write, read, first entry, last entry
//   0600h..06FFh     command queue entries, 4 bytes each
//   1000h..          channel buffers, four channels a bank, two banks: the
//                    buffers of channels k and k + 4 share their offsets
// The I/O port reads the current bank in its low 4 bits; writing 00h then
// 80h asks for the bank in 0421h. At its next step the processor switches
// and frees the lock byte.
//
// The processor serves the command queue (17h speed, 19h DTR/RTS, 12h and
// 13h purges; 10h, 11h and 1Bh are taken and change nothing), sends the
// bound channel's transmit buffer to the line, fills its receive buffer with
// 2-byte entries (the character, then 00h) while there is room, and keeps
// bit 7 of its modem-status byte (record + 24h) at the line's carrier. When
// the door has set the receive-emptied mark (record + 20h), the processor
// counts it and clears it. Every third write of a ring position (transmit
// read, receive write) stores the low byte first and the high byte at the
// next step, as a processor with an 8-bit path to the memory does.
//
// The receive buffer is filled only while it has room: what does not fit
// waits in the line, and while it is full the adapter offers the machine no
// handle to wait on. Near full the processor lowers RTS on the line, as a
// channel under hardware flow control does, and raises it again (if the
// door wants it up) once the door has read the buffer down.
//
// Only one channel is wired to a line; the others keep their records and
// take commands. Not modelled: software flow control, break, parity and line
// errors.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "pc/host_link.h"
#include "pc/machine.h"

namespace pc {

class MultiportAdapter : public PortDevice, public PolledDevice {
public:
    static constexpr int k_channels = 8;
    static constexpr int k_channels_per_bank = 4;
    static constexpr int k_banks = k_channels / k_channels_per_bank;

    // Window offsets.
    static constexpr uint16_t k_lock = 0x0420;
    static constexpr uint16_t k_requested_bank = 0x0421;
    static constexpr uint16_t k_records = 0x0460;
    static constexpr uint16_t k_record_size = 0x30;
    static constexpr uint16_t k_queue_write = 0x05E0;
    static constexpr uint16_t k_queue_read = 0x05E2;
    static constexpr uint16_t k_queue_first = 0x05E4;
    static constexpr uint16_t k_queue_last = 0x05E6;
    static constexpr uint16_t k_queue_entries = 0x0600;
    static constexpr uint16_t k_queue_entry_size = 4;
    static constexpr uint16_t k_queue_slots = 64;
    static constexpr uint16_t k_buffers = 0x1000;

    // Channel record fields.
    static constexpr uint16_t k_tx_write = 0x00;
    static constexpr uint16_t k_tx_read = 0x02;
    static constexpr uint16_t k_tx_start = 0x04;
    static constexpr uint16_t k_tx_last = 0x06;  // inclusive
    static constexpr uint16_t k_rx_write = 0x08;
    static constexpr uint16_t k_rx_read = 0x0A;
    static constexpr uint16_t k_rx_start = 0x0C;
    static constexpr uint16_t k_rx_end = 0x0E;  // exclusive
    static constexpr uint16_t k_bank = 0x18;
    static constexpr uint16_t k_rx_emptied = 0x20;
    static constexpr uint16_t k_modem_status = 0x24;

    static constexpr uint8_t k_msr_dcd = 0x80;      // carrier detect
    static constexpr uint8_t k_rx_emptied_mark = 0xFF;
    static constexpr uint8_t k_mcr_dtr = 0x01;      // command 19h argument bits
    static constexpr uint8_t k_mcr_rts = 0x02;
    static constexpr uint8_t k_port_bank_mask = 0x0F;
    static constexpr uint8_t k_switch_arm = 0x00;   // I/O port writes: 00h then 80h
    static constexpr uint8_t k_switch_go = 0x80;

    // Commands.
    static constexpr uint8_t k_cmd_flush_input = 0x12;
    static constexpr uint8_t k_cmd_flush_output = 0x13;
    static constexpr uint8_t k_cmd_speed = 0x17;
    static constexpr uint8_t k_cmd_modem_control = 0x19;

    // The speeds of the 17h command's codes.
    static constexpr std::array<uint32_t, 19> k_speeds = {
        57600, 110, 150, 300, 600, 1200, 2400, 4800, 9600, 50,
        75,    134, 200, 1800, 2000, 3600, 7200, 19200, 38400,
    };

    struct Options {
        uint16_t segment = 0xD000;
        uint16_t io_port = 0x0300;
        int line_channel = 0;          // 0-based channel wired to the line
        uint16_t tx_size = 0x0400;     // bytes of each transmit buffer
        uint16_t rx_entries = 0x0200;  // 2-byte entries of each receive buffer
        bool split_writes = true;      // every third ring-position write in two halves
    };

    struct Command {
        uint8_t code, channel, first, second;
        bool operator==(const Command&) const = default;
    };

    // Lays out the window in the machine's memory, maps the I/O port and
    // joins the machine's poll points.
    MultiportAdapter(Machine& machine, Line& line, const Options& options);
    ~MultiportAdapter() override;
    MultiportAdapter(const MultiportAdapter&) = delete;
    MultiportAdapter& operator=(const MultiportAdapter&) = delete;

    uint8_t read(uint16_t offset) override;
    void write(uint16_t offset, uint8_t value) override;
    void poll() override;
    void flush() override;
    // The line's handle while the receive buffer had room at the last step,
    // else -1.
    int wait_handle() const override;
    int64_t deadline_us() const override;

    // One step of the adapter's processor.
    void step();

    // Test switches. A silent adapter does nothing at all: it never switches
    // banks, never frees the lock and never serves the queue.
    bool silent = false;
    // Stops serving the queue and resizes it so that exactly `accepted`
    // more commands fit (call it while the queue is empty).
    void fill_queue_after(int accepted);

    // What the processor has done, for tests.
    const std::vector<Command>& commands() const { return commands_; }
    int bank() const { return bank_; }
    int rx_emptied_marks() const { return rx_emptied_marks_; }
    uint16_t record(int channel) const { return uint16_t(k_records + k_record_size * channel); }

private:
    uint8_t& window(uint16_t offset);
    uint16_t window_word(uint16_t offset);
    // A byte of a channel buffer in the given bank, wherever it is now.
    uint8_t& buffer(int bank, uint16_t offset);
    void write_position(uint16_t offset, uint16_t value);
    void finish_split_write();
    void switch_bank(int bank);
    void serve_queue();
    void execute(const Command& command);
    void serve_line_channel();
    // RTS on the line: the door's setting, held low near full.
    void follow_receive_level(size_t waiting);

    Machine& machine_;
    Line& line_;
    Options options_;
    PortRange ports_;
    uint16_t slot_size_;
    uint16_t banked_size_;
    std::array<std::vector<uint8_t>, k_banks> stored_banks_;
    int bank_ = 0;
    uint8_t last_port_write_ = 0xFF;
    bool switch_asked_ = false;
    bool queue_stalled_ = false;
    uint32_t position_writes_ = 0;
    bool half_pending_ = false;
    uint16_t half_offset_ = 0;
    uint8_t half_value_ = 0;
    std::array<uint8_t, k_channels> modem_control_{};
    std::vector<Command> commands_;
    std::vector<uint8_t> scratch_;
    int rx_emptied_marks_ = 0;
    size_t rx_room_ = 0;  // entries the receive buffer could take at the last step
    bool held_ = false;   // flow control holds the line's RTS low
};

}  // namespace pc

// One channel of the intelligent multiport adapter. The adapter's processor
// shares the memory window with the door: each side moves only its own
// positions, and the words the adapter writes are read until two reads in a
// row agree. Settings go to the adapter through its command queue; the
// window is switched between banks through the I/O port.
#include "comm/com.h"
#include "comm/drivers.h"
#include "door/door.h"
#include "pc/pc.h"

namespace {

// Window offsets, fixed by the adapter.
constexpr uint16_t k_lock = 0x0420;            // 0: free; the door writes 1 to claim a switch
constexpr uint16_t k_requested_bank = 0x0421;
constexpr uint16_t k_records = 0x0460;
constexpr uint16_t k_record_size = 0x30;
constexpr uint16_t k_queue_write = 0x05E0;     // the door's
constexpr uint16_t k_queue_read = 0x05E2;      // the adapter's
constexpr uint16_t k_queue_first = 0x05E4;
constexpr uint16_t k_queue_last = 0x05E6;      // the highest offset an entry may start at
constexpr uint16_t k_queue_entry_size = 4;
// The channel records fill the window from 0460h up to the command queue.
constexpr uint16_t k_channels = (k_queue_write - k_records) / k_record_size;

// Channel record fields.
constexpr uint16_t k_tx_write = 0x00;    // the door's
constexpr uint16_t k_tx_read = 0x02;     // the adapter's
constexpr uint16_t k_tx_start = 0x04;
constexpr uint16_t k_tx_last = 0x06;     // inclusive
constexpr uint16_t k_rx_write = 0x08;    // the adapter's
constexpr uint16_t k_rx_read = 0x0A;     // the door's
constexpr uint16_t k_rx_start = 0x0C;
constexpr uint16_t k_rx_end = 0x0E;      // exclusive
constexpr uint16_t k_bank = 0x18;
constexpr uint16_t k_rx_emptied = 0x20;
constexpr uint16_t k_modem_status = 0x24;

constexpr uint8_t k_msr_dcd = 0x80;          // modem status: carrier detect
constexpr uint8_t k_rx_emptied_mark = 0xFF;  // tells the adapter the door drained the buffer
constexpr uint8_t k_port_bank_mask = 0x0F;   // the I/O port reads the window's bank here
constexpr uint8_t k_switch_arm = 0x00;       // I/O port writes that ask for the switch
constexpr uint8_t k_switch_go = 0x80;
constexpr uint16_t k_rx_entry_size = 2;      // the character, then the adapter's byte
constexpr uint32_t k_wait_limit = 65536;

constexpr uint8_t k_cmd_set_line = 0x17;
constexpr uint8_t k_cmd_modem_control = 0x19;
constexpr uint8_t k_cmd_flush_input = 0x12;
constexpr uint8_t k_cmd_flush_output = 0x13;
constexpr uint8_t k_mcr_dtr = 0x01;
constexpr uint8_t k_mcr_rts = 0x02;

constexpr uint8_t k_line_two_stops = 0x04;
constexpr uint8_t k_line_odd_parity = 0x08;
constexpr uint8_t k_line_even_parity = 0x18;

constexpr uint32_t k_speeds[] = {
    57600, 110, 150, 300, 600, 1200, 2400, 4800, 9600, 50,
    75,    134, 200, 1800, 2000, 3600, 7200, 19200, 38400,
};

uint16_t digi_segment = 0;
uint16_t digi_io_port = 0;
uint16_t digi_port = 0;    // the 0-based channel
uint16_t digi_record = 0;  // offset of the channel's record in the window

uint16_t field(uint16_t offset) { return pc::peekw(digi_segment, uint16_t(digi_record + offset)); }

// A word the adapter writes: it may be caught half-way, so read it until two
// reads in a row agree.
uint16_t stable_field(uint16_t offset) {
    uint16_t value = field(offset);
    while (true) {
        uint16_t again = field(offset);
        if (again == value) return value;
        value = again;
    }
}

int speed_code(uint32_t speed) {
    for (int i = 0; i < int(sizeof k_speeds / sizeof k_speeds[0]); ++i)
        if (k_speeds[i] == speed) return i;
    return -1;
}

uint8_t line_byte(int parity, int data_bits, int stop_bits) {
    uint8_t line = uint8_t((data_bits - 5) & 0x03);
    if (stop_bits == 2) line |= k_line_two_stops;
    if (parity == 1) line |= k_line_odd_parity;
    if (parity == 2) line |= k_line_even_parity;
    return line;
}

// The character at the receive read position, or -1 when nothing waits or
// the bank cannot be switched in.
int16_t entry_at_read_position() {
    uint16_t r = field(k_rx_read);
    uint16_t w = stable_field(k_rx_write);
    if (r == w) return -1;
    if (digi_select_bank(true) != 0) return -1;
    return pc::peekb(digi_segment, r);
}

}  // namespace

int digi_speed_code(uint32_t speed) { return (speed >> 16) != 0 ? -1 : speed_code(speed); }

int digi_open(uint16_t segment, uint16_t io_port, uint16_t channel, uint32_t speed, int parity,
              int data_bits, int stop_bits) {
    com_selected = Standard;
    if ((speed >> 16) != 0) return 3;
    // Channel 0 or one past the adapter's records would address memory that
    // is not a channel record; refuse it before anything is stored.
    if (channel == 0 || channel > k_channels) return 3;
    digi_segment = segment;
    digi_io_port = io_port;
    digi_port = uint16_t(channel - 1);
    int code = speed_code(speed);
    if (code < 0) return 3;
    uint8_t line = line_byte(parity, data_bits, stop_bits);
    if (digi_command(k_cmd_set_line, uint8_t(code), line) != 0) return 3;
    // 1Bh, 10h and 11h carry the fixed bytes the adapter wants at open.
    if (digi_command(0x1B, 0x0E, 0x00) != 0) return 3;
    if (digi_command(k_cmd_modem_control, k_mcr_dtr | k_mcr_rts, 0x00) != 0) return 3;
    if (digi_command(0x10, 0x00, 0x10) != 0) return 3;
    if (digi_command(0x11, 0x80, 0x1B) != 0) return 3;
    digi_record = uint16_t(k_records + k_record_size * (channel - 1));
    com_selected = DigiBoard;
    return 0;
}

int digi_command(uint8_t code, uint8_t first, uint8_t second) {
    uint16_t w = pc::peekw(digi_segment, k_queue_write);
    pc::pokeb(digi_segment, w, code);
    pc::pokeb(digi_segment, uint16_t(w + 1), uint8_t(digi_port));
    pc::pokeb(digi_segment, uint16_t(w + 2), first);
    pc::pokeb(digi_segment, uint16_t(w + 3), second);
    uint16_t next = uint16_t(w + k_queue_entry_size);
    if (next > pc::peekw(digi_segment, k_queue_last)) next = pc::peekw(digi_segment, k_queue_first);
    if (next == pc::peekw(digi_segment, k_queue_read)) return 1;  // full: written, not handed over
    pc::pokew(digi_segment, k_queue_write, next);
    return 0;
}

int digi_select_bank(bool bounded) {
    uint8_t bank = uint8_t(pc::peekb(digi_segment, uint16_t(digi_record + k_bank)) & k_port_bank_mask);
    if ((pc::inp(digi_io_port) & k_port_bank_mask) == bank) return 0;

    uint32_t looks = 0;
    while (pc::peekb(digi_segment, k_lock) != 0) {
        if (++looks >= k_wait_limit) return 1;
    }
    pc::pokeb(digi_segment, k_lock, 1);
    pc::pokeb(digi_segment, k_requested_bank, bank);
    pc::outp(digi_io_port, k_switch_arm);
    pc::outp(digi_io_port, k_switch_go);

    for (uint32_t tries = 0; !bounded || tries < k_wait_limit; ++tries) {
        if ((pc::inp(digi_io_port) & k_port_bank_mask) == bank) return 0;
    }
    return 1;
}

int digi_carrier() {
    return (pc::peekb(digi_segment, uint16_t(digi_record + k_modem_status)) & k_msr_dcd) != 0 ? 1 : 0;
}

void digi_send(uint8_t c) {
    // Bounded like receive's wait: an adapter that never switches must not
    // stop the door; the byte is dropped.
    if (digi_select_bank(true) != 0) return;
    uint16_t p = field(k_tx_write);
    pc::pokeb(digi_segment, p, c);
    p = uint16_t(p + 1);
    if (p > field(k_tx_last)) p = field(k_tx_start);
    // When the next position is the adapter's read position the buffer is
    // full; wait a bounded while for the adapter to take a byte.
    for (uint32_t looks = 0; looks <= k_wait_limit; ++looks) {
        if (stable_field(k_tx_read) != p) {
            pc::pokew(digi_segment, uint16_t(digi_record + k_tx_write), p);
            return;
        }
    }
}

int16_t digi_receive() {
    int16_t c = entry_at_read_position();
    if (c < 0) return -1;
    uint16_t r = uint16_t(field(k_rx_read) + k_rx_entry_size);
    if (r >= field(k_rx_end)) r = field(k_rx_start);
    uint16_t w = stable_field(k_rx_write);
    // The mark and the read position go together: the adapter must never
    // see one without the other.
    pc::disable();
    if (r == w) pc::pokeb(digi_segment, uint16_t(digi_record + k_rx_emptied), k_rx_emptied_mark);
    pc::pokew(digi_segment, uint16_t(digi_record + k_rx_read), r);
    pc::enable();
    return c;
}

int digi_rx_empty() {
    int w = stable_field(k_rx_write);
    int r = field(k_rx_read);
    int count;
    if (r == w) {
        count = 0;
    } else if (r < w) {
        count = w - r;
    } else {
        count = (field(k_rx_end) - r) + (w - field(k_rx_start)) + 1;
    }
    return count == 0 ? 1 : 0;
}

int digi_peek() {
    int16_t c = entry_at_read_position();
    return c < 0 ? 0 : c;
}

namespace {

// A purge moves the adapter's position of a ring the door is reading or
// writing: done while the door is between two of its reads, it could leave
// the read position past the write position, and the whole buffer's old
// entries would come back as new input. So the door posts it and waits
// (a bounded while) until the adapter has taken it off the queue, as a
// card's driver waits for its command to complete; the port is read meanwhile,
// which costs the adapter nothing and lets it run.
void purge(uint8_t code) {
    if (digi_command(code, 0x00, 0x00) != 0) return;
    uint16_t posted = pc::peekw(digi_segment, k_queue_write);
    for (uint32_t looks = 0; looks < k_wait_limit; ++looks) {
        uint16_t read = pc::peekw(digi_segment, k_queue_read);
        if (read == pc::peekw(digi_segment, k_queue_read) && read == posted) return;
        pc::inp(digi_io_port);
    }
}

}  // namespace

void digi_purge_input() { purge(k_cmd_flush_input); }

void digi_purge_output() { purge(k_cmd_flush_output); }

void digi_set_rts(int on) {
    if (on) {
        digi_command(k_cmd_modem_control, k_mcr_rts, 0x00);
    } else {
        digi_command(k_cmd_modem_control, 0x00, k_mcr_rts);
    }
}

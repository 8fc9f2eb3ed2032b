/*
 * Plays an intelligent serial card whose only contact with the program is shared window memory and
 * one port. Nothing runs by itself: step(), called from each machine poll and each port read, does
 * the processor's work in a fixed order, finishing a half-stored position, switching banks,
 * serving commands and then moving bytes between the rings and the line. During a step the
 * processor advances only the transmit read, receive write and queue read positions, and reads the
 * others from the window afresh. The bank not in view lives in stored_banks_, and rx_room_ carries
 * the last step's result to the machine's waiting rules.
 */
#include "pc/multiport.h"

#include <cstring>
#include <stdexcept>

namespace pc {

MultiportAdapter::MultiportAdapter(Machine& machine, Line& line, const Options& options)
    : machine_(machine),
      line_(line),
      options_(options),
      slot_size_(uint16_t(options.tx_size + 2 * options.rx_entries)) {
    // Each ring needs at least two places because equal positions mean empty, so one place must
    // stay unused. Only four channels have to fit after 1000h, as the two banks share those
    // offsets.
    if (options.tx_size < 2 || options.rx_entries < 2 || options.line_channel < 0 ||
        options.line_channel >= k_channels ||
        uint32_t(k_buffers) + uint32_t(k_channels_per_bank) * slot_size_ > 0x10000)
        throw std::invalid_argument("multiport adapter: buffers do not fit the window");
    banked_size_ = uint16_t(k_channels_per_bank * slot_size_);
    for (auto& stored : stored_banks_) stored.assign(banked_size_, 0);

    // The window as the adapter's firmware leaves it after reset.
    for (uint32_t o = 0; o < k_buffers + uint32_t(banked_size_); ++o) window(uint16_t(o)) = 0;
    // With the default sizes a slot is 800h bytes, so channel 5 lies in bank 1 at 1800h: transmit
    // 1800h to 1BFFh, receive from 1C00h up to but not including 2000h. Equal read and write
    // positions start both rings empty.
    for (int k = 0; k < k_channels; ++k) {
        uint16_t rec = record(k);
        uint16_t base = uint16_t(k_buffers + (k % k_channels_per_bank) * slot_size_);
        uint16_t rx_start = uint16_t(base + options.tx_size);
        machine_.write16(options.segment, uint16_t(rec + k_tx_write), base);
        machine_.write16(options.segment, uint16_t(rec + k_tx_read), base);
        machine_.write16(options.segment, uint16_t(rec + k_tx_start), base);
        machine_.write16(options.segment, uint16_t(rec + k_tx_last), uint16_t(base + options.tx_size - 1));
        machine_.write16(options.segment, uint16_t(rec + k_rx_write), rx_start);
        machine_.write16(options.segment, uint16_t(rec + k_rx_read), rx_start);
        machine_.write16(options.segment, uint16_t(rec + k_rx_start), rx_start);
        machine_.write16(options.segment, uint16_t(rec + k_rx_end),
                         uint16_t(rx_start + 2 * options.rx_entries));
        window(uint16_t(rec + k_bank)) = uint8_t(k / k_channels_per_bank);
    }
    machine_.write16(options.segment, k_queue_write, k_queue_entries);
    machine_.write16(options.segment, k_queue_read, k_queue_entries);
    machine_.write16(options.segment, k_queue_first, k_queue_entries);
    machine_.write16(options.segment, k_queue_last,
                     uint16_t(k_queue_entries + (k_queue_slots - 1) * k_queue_entry_size));
    window(uint16_t(record(options.line_channel) + k_modem_status)) =
        line_.carrier() ? k_msr_dcd : 0;

    // Counts as empty before the first step, so the first pause can already wait on the line's
    // handle.
    rx_room_ = options.rx_entries - 1u;
    ports_ = machine_.map_ports(options.io_port, 1, *this);
    machine_.add_device(*this);
}

// Only the poll registration needs undoing by hand; ports_ gives the port back when it is
// destroyed.
MultiportAdapter::~MultiportAdapter() { machine_.remove_device(*this); }

uint8_t& MultiportAdapter::window(uint16_t offset) {
    return machine_.memory()[Machine::linear(options_.segment, offset)];
}

uint16_t MultiportAdapter::window_word(uint16_t offset) {
    return machine_.read16(options_.segment, offset);
}

uint8_t& MultiportAdapter::buffer(int bank, uint16_t offset) {
    if (bank == bank_) return window(offset);
    // The remainder keeps the index inside the stored bank even when a ring position from the
    // window points outside the buffers.
    return stored_banks_[bank][uint16_t(offset - k_buffers) % banked_size_];
}

uint8_t MultiportAdapter::read(uint16_t) {
    // The door polls this port while it waits for a bank switch, so each
    // read gives the processor a step.
    step();
    return uint8_t(bank_ & k_port_bank_mask);
}

void MultiportAdapter::write(uint16_t, uint8_t value) {
    // Only 80h directly after 00h counts. The request is merely noted here, and the next step
    // reads the wanted bank from the window.
    if (value == k_switch_go && last_port_write_ == k_switch_arm) switch_asked_ = true;
    last_port_write_ = value;
}

void MultiportAdapter::poll() { step(); }

void MultiportAdapter::flush() { line_.flush(); }

int MultiportAdapter::wait_handle() const { return rx_room_ > 0 ? line_.wait_handle() : -1; }

int64_t MultiportAdapter::deadline_us() const {
    // Input already waiting makes the deadline past, so a pause does not sleep on it. With a full
    // buffer the handle is withheld, and the periodic look is what still notices a lost carrier.
    if (rx_room_ > 0 && line_.input_waiting()) return 0;
    if (rx_room_ > 0 || line_.wait_handle() < 0) return INT64_MAX;
    return machine_.clock().now_us() + Machine::k_held_line_look_us;
}

void MultiportAdapter::fill_queue_after(int accepted) {
    queue_stalled_ = true;
    machine_.write16(options_.segment, k_queue_write, k_queue_entries);
    machine_.write16(options_.segment, k_queue_read, k_queue_entries);
    // The last entry is inclusive, so this leaves accepted + 1 slots, one of them unused to tell
    // full from empty. Nothing clears the stall afterwards.
    machine_.write16(options_.segment, k_queue_last,
                     uint16_t(k_queue_entries + accepted * k_queue_entry_size));
}

void MultiportAdapter::finish_split_write() {
    if (!half_pending_) return;
    window(uint16_t(half_offset_ + 1)) = half_value_;
    half_pending_ = false;
}

void MultiportAdapter::write_position(uint16_t offset, uint16_t value) {
    finish_split_write();
    // Moving a position from 14FEh to 1500h in halves shows the program 1400h until the high byte
    // follows. Any earlier half was completed above, since there is room to remember just one.
    if (options_.split_writes && ++position_writes_ % 3 == 0) {
        window(offset) = uint8_t(value);
        half_pending_ = true;
        half_offset_ = offset;
        half_value_ = uint8_t(value >> 8);
        return;
    }
    machine_.write16(options_.segment, offset, value);
}

void MultiportAdapter::switch_bank(int bank) {
    if (bank == bank_) return;
    uint8_t* banked = &window(k_buffers);
    std::memcpy(stored_banks_[bank_].data(), banked, banked_size_);
    std::memcpy(banked, stored_banks_[bank].data(), banked_size_);
    bank_ = bank;
}

void MultiportAdapter::step() {
    if (silent) return;
    finish_split_write();
    if (switch_asked_) {
        switch_asked_ = false;
        int wanted = window(k_requested_bank) & k_port_bank_mask;
        // A bank that does not exist leaves the view as it was, but the lock is freed all the
        // same, so the program is not left waiting for it.
        if (wanted < k_banks) switch_bank(wanted);
        window(k_lock) = 0;
    }
    // Commands go before data, so a purge of the output discards bytes this step would otherwise
    // send, and a new speed is set before they go out.
    if (!queue_stalled_) serve_queue();
    serve_line_channel();
}

void MultiportAdapter::serve_queue() {
    uint16_t first = window_word(k_queue_first);
    uint16_t last = window_word(k_queue_last);
    uint16_t read_at = window_word(k_queue_read);
    uint16_t write_at = window_word(k_queue_write);
    // Bounded by the queue's size: a write position the door left outside
    // the queue must not keep the processor here.
    for (int served = 0; read_at != write_at && served < k_queue_slots; ++served) {
        Command c{window(read_at), window(uint16_t(read_at + 1)), window(uint16_t(read_at + 2)),
                  window(uint16_t(read_at + 3))};
        commands_.push_back(c);
        execute(c);
        read_at = uint16_t(read_at + k_queue_entry_size);
        if (read_at > last) read_at = first;
    }
    machine_.write16(options_.segment, k_queue_read, read_at);
}

void MultiportAdapter::execute(const Command& c) {
    if (c.channel >= k_channels) return;
    uint16_t rec = record(c.channel);
    bool wired = c.channel == options_.line_channel;
    switch (c.code) {
    case k_cmd_speed:
        if (wired && c.first < k_speeds.size()) line_.set_rate(k_speeds[c.first]);
        break;
    case k_cmd_modem_control: {
        uint8_t& lines = modem_control_[c.channel];
        // The first argument sets bits and the second clears them, with clearing winning: 01h with
        // arguments 02h and 01h becomes 02h. The setting is kept without regard to held_, so RTS
        // can be restored later.
        lines = uint8_t((lines | c.first) & ~c.second);
        if (wired) line_.set_modem_control((lines & k_mcr_dtr) != 0, (lines & k_mcr_rts) != 0 && !held_);
        break;
    }
    case k_cmd_flush_input:
        // Purging input pulls the write position back to the program's read position. Bytes still
        // in the line are untouched and may fill the ring in this same step.
        write_position(uint16_t(rec + k_rx_write), window_word(uint16_t(rec + k_rx_read)));
        break;
    case k_cmd_flush_output:
        write_position(uint16_t(rec + k_tx_read), window_word(uint16_t(rec + k_tx_write)));
        break;
    default:
        break;
    }
}

void MultiportAdapter::serve_line_channel() {
    uint16_t rec = record(options_.line_channel);
    int bank = options_.line_channel / k_channels_per_bank;

    window(uint16_t(rec + k_modem_status)) = line_.carrier() ? k_msr_dcd : 0;
    if (window(uint16_t(rec + k_rx_emptied)) == k_rx_emptied_mark) {
        ++rx_emptied_marks_;
        window(uint16_t(rec + k_rx_emptied)) = 0;
    }

    // Transmit: everything from the read position up to the door's write
    // position goes to the line.
    finish_split_write();
    uint16_t tx_start = window_word(uint16_t(rec + k_tx_start));
    uint16_t tx_last = window_word(uint16_t(rec + k_tx_last));
    uint16_t tx_read = window_word(uint16_t(rec + k_tx_read));
    uint16_t tx_write = window_word(uint16_t(rec + k_tx_write));
    // A write position outside the ring would never be met by the loop below, so nothing is sent
    // until it is back in range.
    if (tx_write >= tx_start && tx_write <= tx_last && tx_read != tx_write) {
        scratch_.clear();
        while (tx_read != tx_write) {
            scratch_.push_back(buffer(bank, tx_read));
            tx_read = tx_read >= tx_last ? tx_start : uint16_t(tx_read + 1);
        }
        line_.write(scratch_.data(), scratch_.size());
        write_position(uint16_t(rec + k_tx_read), tx_read);
    }

    // Receive: 2-byte entries while one more would not meet the door's read
    // position.
    finish_split_write();
    uint16_t rx_start = window_word(uint16_t(rec + k_rx_start));
    uint16_t rx_end = window_word(uint16_t(rec + k_rx_end));
    uint16_t rx_write = window_word(uint16_t(rec + k_rx_write));
    uint16_t rx_read = window_word(uint16_t(rec + k_rx_read));
    size_t room = 0;
    // An empty ring of 512 entries gives room for 511. The bound ends the search when the read
    // position is not on an entry, and room is then 512, which the level calculation below has to
    // allow for.
    for (uint16_t at = rx_write; room < options_.rx_entries; ++room) {
        at = uint16_t(at + 2) >= rx_end ? rx_start : uint16_t(at + 2);
        if (at == rx_read) break;
    }
    if (scratch_.size() < room) scratch_.resize(room);
    size_t got = room > 0 ? line_.read(scratch_.data(), room) : 0;
    uint16_t written = rx_write;
    for (size_t i = 0; i < got; ++i) {
        buffer(bank, written) = scratch_[i];
        buffer(bank, uint16_t(written + 1)) = 0x00;
        written = uint16_t(written + 2) >= rx_end ? rx_start : uint16_t(written + 2);
    }
    if (written != rx_write) write_position(uint16_t(rec + k_rx_write), written);
    if (got > 0) machine_.note_input();  // no interrupt tells the program
    rx_room_ = room - got;
    // The buffer holds one entry less than it has: a full one must not look empty.
    size_t capacity = options_.rx_entries - 1u;
    follow_receive_level(rx_room_ < capacity ? capacity - rx_room_ : 0);
}

void MultiportAdapter::follow_receive_level(size_t waiting) {
    size_t capacity = options_.rx_entries - 1u;
    // The two levels lie apart so RTS does not flicker: with 511 usable entries it drops at 448
    // waiting and returns below 127. The on level is at least 1, as with 0 the hold could never
    // end.
    size_t off_level = capacity - capacity / 8;
    size_t on_level = capacity / 4 != 0 ? capacity / 4 : 1;
    bool held = held_ ? waiting >= on_level : waiting >= off_level;
    if (held == held_) return;
    held_ = held;
    uint8_t lines = modem_control_[options_.line_channel];
    // If the program has RTS down, only held_ changes here; the modem-control command takes it
    // into account when RTS is next raised.
    if (lines & k_mcr_rts) line_.set_modem_control((lines & k_mcr_dtr) != 0, !held_);
}

}  // namespace pc

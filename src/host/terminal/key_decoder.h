// Turns the bytes a terminal sends for its keys into BIOS keystrokes (scan
// code in the high byte, ASCII in the low byte, as INT 16h returns them from
// a US keyboard). Knows the CSI and SS3 forms, normal and application mode,
// that xterm, tmux, screen, rxvt and the Linux console send, with xterm's
// modifier parameters. A lone Esc is told from the start of a sequence by
// time: if nothing follows within k_escape_timeout_us it is the Esc key.
// Bytes that form no known key are dropped. UTF-8 from the terminal becomes
// the PC character for it. The decoder is pure: time is an argument.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

namespace host {

class KeyDecoder {
public:
    static constexpr int64_t k_escape_timeout_us = 40'000;
    // A sequence longer than this is no key; it is dropped, through its
    // final byte, however the reads cut it.
    static constexpr size_t k_max_sequence = 32;

    // Bytes that arrived at now_us.
    void feed(const uint8_t* bytes, size_t count, int64_t now_us);
    // The next keystroke, if one is decided by now_us (a half-read sequence
    // whose deadline has passed is decided first).
    bool next(uint16_t& keystroke, int64_t now_us);
    // When a half-read sequence will be decided without more bytes; INT64_MAX
    // when nothing is half read.
    int64_t deadline_us() const;

private:
    enum class Match { key, dropped, partial, too_long };
    // Decodes pending_ from its start as far as complete keys go.
    void decode();
    Match decode_one(size_t& used, uint16_t& keystroke) const;
    void expire(int64_t now_us);

    std::string pending_;  // bytes not yet decoded (a sequence's start)
    // Dropping the rest of a sequence that ran past k_max_sequence.
    bool skipping_ = false;
    int64_t last_byte_us_ = 0;
    std::deque<uint16_t> keys_;
};

}  // namespace host

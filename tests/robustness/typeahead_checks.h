// What the caller typed ahead must survive the door's own housekeeping, for
// the robustness tests and the fuzz targets alike:
// - the multiport driver's reads around its purges: what it hands the door
//   is the line's bytes in order, each at most once (a purge drops some and
//   never brings any back), and nothing waits once a purge has returned;
// - the page check at every line feed, at any page length (0, non-stop,
//   among them): it takes a caller's key only when it is a stop key at the
//   head of the line, and serves the sysop's keys from the PC keyboard
//   alone.
// The choices come from any source with below(n) and chance(percent).
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <string>

#include "comm/com.h"
#include "comm/drivers.h"
#include "door/door.h"
#include "pc/machine.h"
#include "pc/multiport.h"
#include "property.h"
#include "support/fake_host.h"
#include "sysop/sysop.h"

namespace robustness {

template <class Choose>
void check_multiport_purges(Choose& choose, int steps) {
    fake::Clock clock;
    fake::System system;
    fake::Line line;
    pc::Machine machine{clock, system};
    pc::MultiportAdapter::Options options;
    options.line_channel = int(choose.below(8));
    options.rx_entries = uint16_t(2 + choose.below(40));
    options.split_writes = !choose.chance(20);
    pc::MultiportAdapter adapter(machine, line, options);
    pc::bind(&machine);
    PROPERTY_CHECK(digi_open(options.segment, options.io_port, uint16_t(options.line_channel + 1), 2400, 0, 8, 1) == 0,
                   "the open");
    std::string sent, got;
    size_t matched = 0;  // got is a subsequence of sent[0, matched)
    for (int step = 0; step < steps; ++step) {
        switch (choose.below(7)) {
            case 0: {
                size_t n = 1 + choose.below(12);
                std::string bytes;
                for (size_t i = 0; i < n; ++i) bytes += char(1 + (sent.size() + i) % 255);
                line.type(bytes);
                sent += bytes;
                break;
            }
            case 1: machine.poll_devices(); break;
            case 2:
            case 3: {
                int16_t c = digi_receive();
                if (c < 0) break;
                got += char(c);
                size_t at = sent.find(char(c), matched);
                PROPERTY_CHECK(at != std::string::npos,
                               "a byte out of order or again: got " + shown(got) + " of " + shown(sent));
                matched = at + 1;
                break;
            }
            case 4: {
                int peeked = digi_peek();
                int empty = digi_rx_empty();
                PROPERTY_CHECK(empty == 1 || peeked != 0, "a byte waits and peek sees none");
                break;
            }
            default: {
                // What the adapter holds goes; what is still on the line
                // may come after.
                size_t still_on_line = line.incoming.size();
                size_t held = sent.size() - still_on_line;
                digi_purge_input();
                matched = std::max(matched, held);
                if (still_on_line == 0) {
                    PROPERTY_CHECK(digi_rx_empty() == 1, "a byte waits after the purge: got " + shown(got));
                    PROPERTY_CHECK(digi_receive() == -1, "a byte read after the purge: got " + shown(got));
                }
                break;
            }
        }
    }
    pc::bind(nullptr);
}

// The keys the page check's doubles (page_check_doubles.cpp) hand out.
struct PageCheckKeys {
    std::deque<uint8_t> caller;   // bytes waiting on the caller's line
    std::deque<uint16_t> local;   // BIOS keystrokes waiting at the PC keyboard
    std::string caller_taken;     // what the page check took from the caller
};
extern PageCheckKeys page_keys;

inline bool served_during_output(uint16_t keystroke) {
    uint8_t scan = uint8_t(keystroke >> 8);
    return (scan >= 0x3B && scan <= 0x44) || scan == 0x47 || scan == 0x4F || scan == 0x51 || scan == 0x49;
}

template <class Choose>
void check_page_check(Choose& choose, int line_feeds) {
    fake::Clock clock;
    fake::System system;
    pc::Machine machine{clock, system};
    pc::bind(&machine);
    static const int16_t k_lengths[] = {0, 0, 1, 2, 23, 24};
    door_info = DoorInfo{};
    door_info.page_length = choose.chance(80) ? k_lengths[choose.below(6)] : int16_t(choose.below(100));
    line_count = 0;
    nonstop = 0;
    page_keys = PageCheckKeys{};
    static const uint16_t k_local[] = {0x3B00, 0x4400, 0x4700, 0x4F00, 0x5100, 0x4900, 0x4800,
                                       0x5000, 0x1E61, 0x011B, 0x250B, 0x2D18, 0x1C0D};
    std::string typed;
    for (int feed = 0; feed < line_feeds; ++feed) {
        for (int arrivals = 0; arrivals < 8 && choose.chance(30); ++arrivals) {
            uint32_t kind = choose.below(10);
            uint8_t b = kind == 0 ? 11 : kind == 1 ? 24 : uint8_t(' ' + choose.below(95));
            page_keys.caller.push_back(b);
            typed += char(b);
        }
        if (choose.chance(20)) page_keys.local.push_back(k_local[choose.below(13)]);
        const std::deque<uint8_t> caller_before = page_keys.caller;
        const std::deque<uint16_t> local_before = page_keys.local;
        const bool nonstop_mode = door_info.page_length == 0;
        door_more_check();
        // The caller: untouched, or its stop key at the head taken in
        // non-stop output (with no local key in front of it).
        size_t taken = caller_before.size() - page_keys.caller.size();
        PROPERTY_CHECK(taken <= 1, "more than one caller key at one line feed");
        if (taken == 1) {
            PROPERTY_CHECK(nonstop_mode && (caller_before.front() == 11 || caller_before.front() == 24),
                           "a caller's key taken by the page check: " + shown(std::string(1, char(caller_before.front()))) +
                               " at page length " + std::to_string(door_info.page_length));
        }
        // The PC keyboard: a key served during output is taken at once;
        // any other stays for the next prompt (or, in non-stop output, a
        // local stop key is taken as the caller's would be).
        if (!local_before.empty()) {
            uint16_t head = local_before.front();
            bool stop = nonstop_mode && ((head & 0xFF) == 11 || (head & 0xFF) == 24);
            bool gone = page_keys.local.size() < local_before.size();
            if (served_during_output(head)) {
                PROPERTY_CHECK(gone, "the sysop's key was not served");
            } else if (!stop) {
                PROPERTY_CHECK(!gone, "a local key that is no sysop key was taken");
            }
        }
    }
    pc::bind(nullptr);
}

}  // namespace robustness

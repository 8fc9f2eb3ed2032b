// Driving the sysop terminal's key decoder as its terminal does, for the
// decoder's unit test and its fuzz target: bytes fed at a moment, the keys
// it has ready by then, and keys written out for the messages.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "host/terminal/key_decoder.h"

namespace key_feed {

inline std::vector<uint16_t> drain(host::KeyDecoder& d, int64_t now) {
    std::vector<uint16_t> keys;
    uint16_t k;
    while (d.next(k, now)) keys.push_back(k);
    return keys;
}

inline void feed(host::KeyDecoder& d, const std::string& s, int64_t now) {
    d.feed(reinterpret_cast<const uint8_t*>(s.data()), s.size(), now);
}

// The BIOS keystrokes as hex words.
inline std::string hex(const std::vector<uint16_t>& keys) {
    std::string s;
    char buf[8];
    for (uint16_t k : keys) {
        std::snprintf(buf, sizeof buf, "%04X ", k);
        s += buf;
    }
    return s;
}

}  // namespace key_feed

// The sysop terminal's key decoder, two ways on every input. As bytes from
// the terminal, all at one moment: one read, reads cut at points chosen
// from the input and byte by byte give the same keys; no more keys than
// bytes; once the Esc timeout has passed nothing is left half read. As
// keys: each input byte picks a key from a table of what xterm, vt100/vt220,
// rxvt and the Linux console send for it (a lone Esc with a pause after
// it); the bytes for those keys, however they are cut, decode to exactly
// those keys.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz.h"
#include "fuzz_check.h"
#include "host/terminal/key_decoder.h"
#include "support/key_feed.h"

namespace {

using host::KeyDecoder;
using key_feed::drain;
using key_feed::feed;
using key_feed::hex;

constexpr int64_t k_timeout = KeyDecoder::k_escape_timeout_us;
constexpr uint16_t k_esc_key = 0x011B;

// Feeds bytes in pieces of the given lengths, all at one moment.
void feed_cut(KeyDecoder& d, const std::string& s, const std::vector<size_t>& cuts, int64_t now) {
    size_t at = 0;
    for (size_t k = 0; at < s.size(); ++k) {
        const size_t n = k < cuts.size() ? std::min(cuts[k], s.size() - at) : s.size() - at;
        feed(d, s.substr(at, n), now);
        at += n;
    }
}

std::vector<size_t> some_cuts(fuzz::Choices& choose, size_t total) { return robustness::some_cuts(choose, total, 40, 12); }

void as_bytes(const std::string& bytes, fuzz::Choices& choose) {
    KeyDecoder whole, cut, bytewise;
    feed(whole, bytes, 0);
    feed_cut(cut, bytes, some_cuts(choose, bytes.size()), 0);
    feed_cut(bytewise, bytes, std::vector<size_t>(bytes.size(), 1), 0);
    const std::vector<uint16_t> keys = drain(whole, k_timeout);
    FUZZ_CHECK(drain(cut, k_timeout) == keys, "cut reads of " + fuzz::shown(bytes) + " gave other keys than " + hex(keys));
    FUZZ_CHECK(drain(bytewise, k_timeout) == keys,
               "byte reads of " + fuzz::shown(bytes) + " gave other keys than " + hex(keys));
    FUZZ_CHECK(keys.size() <= bytes.size(), hex(keys));
    for (KeyDecoder* d : {&whole, &cut, &bytewise}) {
        FUZZ_CHECK(d->deadline_us() == INT64_MAX, "bytes left half read after the timeout");
    }
}

struct Key {
    const char* bytes;
    uint16_t keystroke;
};

// What terminals send for keys, and the BIOS keystroke of each. The lone
// Esc is entry 0.
const Key k_keys[] = {
    {"\x1b", k_esc_key},
    // Single bytes.
    {"\r", 0x1C0D}, {"\n", 0x1C0A}, {"\x7f", 0x0E08}, {"\b", 0x0E08}, {"\t", 0x0F09}, {"\x03", 0x2E03},
    {"\x01", 0x1E01}, {"\x1a", 0x2C1A}, {"a", 0x1E61}, {"Z", 0x2C5A}, {"1", 0x0231}, {"0", 0x0B30},
    {" ", 0x3920}, {"!", 0x0221}, {"~", 0x297E}, {"?", 0x353F}, {"[", 0x1A5B}, {"O", 0x184F}, {"x", 0x2D78},
    {";", 0x273B}, {"5", 0x0635},
    // Cursor and editing keys: CSI and SS3 (xterm, vt100 application mode).
    {"\x1b[A", 0x4800}, {"\x1b[B", 0x5000}, {"\x1b[C", 0x4D00}, {"\x1b[D", 0x4B00},
    {"\x1bOA", 0x4800}, {"\x1bOB", 0x5000}, {"\x1bOC", 0x4D00}, {"\x1bOD", 0x4B00},
    {"\x1b[H", 0x4700}, {"\x1b[F", 0x4F00}, {"\x1bOH", 0x4700}, {"\x1bOF", 0x4F00},
    // vt220 (tmux, screen, the Linux console) and rxvt.
    {"\x1b[1~", 0x4700}, {"\x1b[4~", 0x4F00}, {"\x1b[7~", 0x4700}, {"\x1b[8~", 0x4F00},
    {"\x1b[2~", 0x5200}, {"\x1b[3~", 0x5300}, {"\x1b[5~", 0x4900}, {"\x1b[6~", 0x5100},
    // Function keys.
    {"\x1bOP", 0x3B00}, {"\x1bOQ", 0x3C00}, {"\x1bOR", 0x3D00}, {"\x1bOS", 0x3E00},
    {"\x1b[11~", 0x3B00}, {"\x1b[12~", 0x3C00}, {"\x1b[13~", 0x3D00}, {"\x1b[14~", 0x3E00}, {"\x1b[15~", 0x3F00},
    {"\x1b[[A", 0x3B00}, {"\x1b[[B", 0x3C00}, {"\x1b[[C", 0x3D00}, {"\x1b[[D", 0x3E00}, {"\x1b[[E", 0x3F00},
    {"\x1b[17~", 0x4000}, {"\x1b[18~", 0x4100}, {"\x1b[19~", 0x4200}, {"\x1b[20~", 0x4300}, {"\x1b[21~", 0x4400},
    {"\x1b[23~", 0x8500}, {"\x1b[24~", 0x8600},
    // Modifiers: xterm's parameters, rxvt's finals, the old SS3 form.
    {"\x1b[21;5~", 0x6700}, {"\x1b[21^", 0x6700}, {"\x1b[1;2P", 0x5400}, {"\x1b[1;3P", 0x6800},
    {"\x1b[1;5P", 0x5E00}, {"\x1bO5P", 0x5E00}, {"\x1b[1;5A", 0x8D00}, {"\x1b[1;5B", 0x9100},
    {"\x1b[1;5C", 0x7400}, {"\x1b[1;5D", 0x7300}, {"\x1b[1;5H", 0x7700}, {"\x1b[1;5F", 0x7500},
    {"\x1b[5;5~", 0x8400}, {"\x1b[6;5~", 0x7600}, {"\x1b[1;2A", 0x4800}, {"\x1b[1;3A", 0x9800},
    {"\x1b[Z", 0x0F00},
    // The keypad in application mode.
    {"\x1bOM", 0x1C0D}, {"\x1bOp", 0x5230}, {"\x1bOy", 0x4939}, {"\x1bOn", 0x532E},
    // UTF-8 from the terminal: the PC character.
    {"\xc3\xa9", 0x0082}, {"\xe2\x95\x90", 0x00CD}, {"\xe2\x96\x91", 0x00B0},
};
constexpr size_t k_key_count = sizeof k_keys / sizeof k_keys[0];

void as_keys(const uint8_t* data, size_t size, fuzz::Choices& choose) {
    // Bursts of bytes that arrive together; a lone Esc ends its burst and
    // the next one comes after the timeout.
    std::vector<std::string> bursts(1);
    std::vector<uint16_t> expected;
    for (size_t i = 0; i < size; ++i) {
        const Key& k = k_keys[data[i] % k_key_count];
        bursts.back() += k.bytes;
        expected.push_back(k.keystroke);
        if (&k == &k_keys[0]) bursts.emplace_back();
    }
    for (int way = 0; way < 3; ++way) {
        KeyDecoder d;
        int64_t now = 0;
        for (const std::string& burst : bursts) {
            if (way == 0) feed(d, burst, now);
            if (way == 1) feed_cut(d, burst, std::vector<size_t>(burst.size(), 1), now);
            if (way == 2) feed_cut(d, burst, some_cuts(choose, burst.size()), now);
            now += k_timeout;
        }
        const std::vector<uint16_t> keys = drain(d, now);
        FUZZ_CHECK(keys == expected, "way " + std::to_string(way) + ": got " + hex(keys) + "\n  wanted " + hex(expected));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Choices choose(data, size);
    as_bytes(std::string(reinterpret_cast<const char*>(data), size), choose);
    as_keys(data, size, choose);
    return 0;
}

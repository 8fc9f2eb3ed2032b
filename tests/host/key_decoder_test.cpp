#include "host/terminal/key_decoder.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/key_feed.h"

namespace {

using host::KeyDecoder;
using key_feed::drain;
using key_feed::feed;
using key_feed::hex;

constexpr int64_t k_ms = 1000;
constexpr int64_t k_timeout = KeyDecoder::k_escape_timeout_us;

// Bytes arriving together, then read once everything has settled.
struct Case {
    const char* name;
    std::string bytes;
    std::vector<uint16_t> keys;
};

const Case k_cases[] = {
    // Single bytes, as a PC keyboard gives them.
    {"enter", "\r", {0x1C0D}},
    {"line feed is ctrl-enter", "\n", {0x1C0A}},
    {"delete byte is backspace", "\x7f", {0x0E08}},
    {"ctrl-h is backspace", "\b", {0x0E08}},
    {"tab", "\t", {0x0F09}},
    {"ctrl-c is a byte, not a signal", "\x03", {0x2E03}},
    {"ctrl-a and ctrl-z", "\x01\x1a", {0x1E01, 0x2C1A}},
    {"ctrl-@", std::string(1, '\0'), {0x0300}},
    {"letters and digits", "aZ10", {0x1E61, 0x2C5A, 0x0231, 0x0B30}},
    {"punctuation", " !~?[", {0x3920, 0x0221, 0x297E, 0x353F, 0x1A5B}},
    // Cursor and editing keys, normal and application forms.
    {"up csi", "\x1b[A", {0x4800}},
    {"up ss3", "\x1bOA", {0x4800}},
    {"down right left", "\x1b[B\x1b[C\x1b[D", {0x5000, 0x4D00, 0x4B00}},
    {"arrows ss3", "\x1bOB\x1bOC\x1bOD", {0x5000, 0x4D00, 0x4B00}},
    {"home end xterm", "\x1b[H\x1b[F", {0x4700, 0x4F00}},
    {"home end ss3", "\x1bOH\x1bOF", {0x4700, 0x4F00}},
    {"home end vt220 (tmux, screen, linux)", "\x1b[1~\x1b[4~", {0x4700, 0x4F00}},
    {"home end rxvt", "\x1b[7~\x1b[8~", {0x4700, 0x4F00}},
    {"ins del pgup pgdn", "\x1b[2~\x1b[3~\x1b[5~\x1b[6~", {0x5200, 0x5300, 0x4900, 0x5100}},
    // Function keys.
    {"f1-f4 ss3", "\x1bOP\x1bOQ\x1bOR\x1bOS", {0x3B00, 0x3C00, 0x3D00, 0x3E00}},
    {"f1-f5 vt220", "\x1b[11~\x1b[12~\x1b[13~\x1b[14~\x1b[15~", {0x3B00, 0x3C00, 0x3D00, 0x3E00, 0x3F00}},
    {"f1-f5 linux console", "\x1b[[A\x1b[[B\x1b[[C\x1b[[D\x1b[[E", {0x3B00, 0x3C00, 0x3D00, 0x3E00, 0x3F00}},
    {"f6-f10", "\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~", {0x4000, 0x4100, 0x4200, 0x4300, 0x4400}},
    {"f11 f12", "\x1b[23~\x1b[24~", {0x8500, 0x8600}},
    // Modifiers.
    {"ctrl-f10 xterm", "\x1b[21;5~", {0x6700}},
    {"ctrl-f10 rxvt", "\x1b[21^", {0x6700}},
    {"shift alt ctrl f1", "\x1b[1;2P\x1b[1;3P\x1b[1;5P", {0x5400, 0x6800, 0x5E00}},
    {"ctrl-f1 old ss3 form", "\x1bO5P", {0x5E00}},
    {"ctrl arrows", "\x1b[1;5A\x1b[1;5B\x1b[1;5C\x1b[1;5D", {0x8D00, 0x9100, 0x7400, 0x7300}},
    {"ctrl home end pgup pgdn", "\x1b[1;5H\x1b[1;5F\x1b[5;5~\x1b[6;5~", {0x7700, 0x7500, 0x8400, 0x7600}},
    {"shift arrow is the arrow", "\x1b[1;2A", {0x4800}},
    {"shift-tab", "\x1b[Z", {0x0F00}},
    // The keypad in application mode.
    {"keypad enter and digits", "\x1bOM\x1bOp\x1bOy\x1bOn", {0x1C0D, 0x5230, 0x4939, 0x532E}},
    // What is no key is dropped, and what follows still decodes.
    {"unknown tilde key", "\x1b[99~x", {0x2D78}},
    {"terminal's answer to a query", "\x1b[?1;2cx", {0x2D78}},
    {"bracketed paste markers", "\x1b[200~hi\x1b[201~", {0x2368, 0x1769}},
    {"control byte inside a sequence", "\x1b[1\x01", {0x1E01}},
    {"esc inside a sequence starts anew", "\x1b[1\x1b[A", {0x4800}},
    {"unknown linux-console key", "\x1b[[Zq", {0x1071}},
    // UTF-8 from the sysop's terminal becomes the PC character.
    {"e acute", "\xc3\xa9", {0x0082}},
    {"box drawing", "\xe2\x95\x90\xe2\x96\x91", {0x00CD, 0x00B0}},
    {"no PC glyph", "\xe2\x82\xac" "a", {0x1E61}},
    {"stray continuation and bad lead", "\x80\xff" "a", {0x1E61}},
    {"lead without continuation", "\xc3" "a", {0x1E61}},
    {"overlong", "\xe0\x80\xaf" "a", {0x1E61}},
    // Esc followed at once by something that is no sequence.
    {"esc then letter", "\x1bx", {0x011B, 0x2D78}},
    {"esc esc then up", "\x1b\x1b[A", {0x011B, 0x4800}},
};

TEST(KeyDecoder, DecodesWholeSequences) {
    for (const Case& c : k_cases) {
        KeyDecoder d;
        feed(d, c.bytes, 0);
        EXPECT_EQ(hex(drain(d, k_timeout)), hex(c.keys)) << c.name;
        EXPECT_EQ(d.deadline_us(), INT64_MAX) << c.name;
    }
}

// A read may end anywhere: every split into two reads close together gives
// the same keys.
TEST(KeyDecoder, DecodesSequencesSplitAcrossReads) {
    for (const Case& c : k_cases) {
        for (size_t cut = 1; cut < c.bytes.size(); ++cut) {
            KeyDecoder d;
            feed(d, c.bytes.substr(0, cut), 0);
            std::vector<uint16_t> keys = drain(d, 5 * k_ms);
            feed(d, c.bytes.substr(cut), 10 * k_ms);
            for (uint16_t k : drain(d, 10 * k_ms + k_timeout)) keys.push_back(k);
            EXPECT_EQ(hex(keys), hex(c.keys)) << c.name << " cut at " << cut;
        }
    }
}

TEST(KeyDecoder, LoneEscWaitsForTheTimeout) {
    KeyDecoder d;
    feed(d, "\x1b", 1000 * k_ms);
    EXPECT_EQ(d.deadline_us(), 1000 * k_ms + k_timeout);
    EXPECT_TRUE(drain(d, 1000 * k_ms + k_timeout - 1).empty());
    EXPECT_EQ(hex(drain(d, 1000 * k_ms + k_timeout)), hex({0x011B}));
    EXPECT_EQ(d.deadline_us(), INT64_MAX);
}

TEST(KeyDecoder, EscAndBracketWithinTheTimeoutFormASequence) {
    KeyDecoder d;
    feed(d, "\x1b", 0);
    feed(d, "[", 30 * k_ms);
    EXPECT_TRUE(drain(d, 60 * k_ms).empty());  // each byte renews the wait
    feed(d, "A", 60 * k_ms);
    EXPECT_EQ(hex(drain(d, 60 * k_ms)), hex({0x4800}));
}

TEST(KeyDecoder, EscThenBracketAfterTheTimeoutAreTwoKeys) {
    KeyDecoder d;
    feed(d, "\x1b", 0);
    // Not asked in between: the Esc is still decided by when '[' came.
    feed(d, "[A", k_timeout + 10 * k_ms);
    EXPECT_EQ(hex(drain(d, k_timeout + 10 * k_ms)), hex({0x011B, 0x1A5B, 0x1E41}));
}

TEST(KeyDecoder, HalfSequenceLeftHangingIsDroppedNotTyped) {
    KeyDecoder d;
    feed(d, "\x1b[21;", 0);
    EXPECT_TRUE(drain(d, k_timeout).empty());
    EXPECT_EQ(d.deadline_us(), INT64_MAX);
    feed(d, "q", 2 * k_timeout);
    EXPECT_EQ(hex(drain(d, 2 * k_timeout)), hex({0x1071}));
}

TEST(KeyDecoder, EscEscIsTwoEscKeys) {
    KeyDecoder d;
    feed(d, "\x1b\x1b", 0);
    EXPECT_EQ(hex(drain(d, k_timeout)), hex({0x011B, 0x011B}));
}

TEST(KeyDecoder, EndlessSequenceIsCutOff) {
    KeyDecoder d;
    feed(d, "\x1b[" + std::string(500, '1'), 0);
    EXPECT_TRUE(drain(d, 0).empty());
    feed(d, "~x", 1);
    std::vector<uint16_t> keys = drain(d, k_timeout);
    ASSERT_FALSE(keys.empty());
    EXPECT_EQ(keys.back(), 0x2D78);
}

// Whether a sequence is too long to be a key is decided at the byte that
// makes it so, not at the end of the read that holds it: in one read or
// byte by byte, all of it is dropped through its final byte (which is no
// key of its own), and what follows is typed.
TEST(KeyDecoder, OverLongSequenceIsDroppedWhereverReadsEnd) {
    const std::string cases[] = {
        "\x1b[" + std::string(31, '/') + "[x",  // the final is a key's byte
        "\x1b[" + std::string(40, '1') + "~x",
        "\x1bO" + std::string(35, ';') + "Px",
        "\x1b[" + std::string(60, ' ') + "\x1b[Ax",  // a byte no sequence holds ends it
    };
    const std::vector<std::vector<uint16_t>> keys = {{0x2D78}, {0x2D78}, {0x2D78}, {0x4800, 0x2D78}};
    for (size_t c = 0; c < std::size(cases); ++c) {
        KeyDecoder whole;
        feed(whole, cases[c], 0);
        EXPECT_EQ(hex(drain(whole, k_timeout)), hex(keys[c])) << "one read, case " << c;
        KeyDecoder bytewise;
        for (char b : cases[c]) feed(bytewise, std::string(1, b), 0);
        EXPECT_EQ(hex(drain(bytewise, k_timeout)), hex(keys[c])) << "byte reads, case " << c;
    }
}

// A pause ends the dropping: what is typed after it is keys again.
TEST(KeyDecoder, OverLongSequenceCutByAPauseIsForgotten) {
    KeyDecoder d;
    feed(d, "\x1b[" + std::string(40, '1'), 0);
    EXPECT_EQ(d.deadline_us(), INT64_MAX);
    feed(d, "12", 2 * k_timeout);
    EXPECT_EQ(hex(drain(d, 2 * k_timeout)), hex({0x0231, 0x0332}));
}

// Whatever arrives, the decoder never keeps bytes past the timeout, so the
// keyboard cannot stick.
TEST(KeyDecoder, RandomBytesNeverLeaveItStuck) {
    std::mt19937 rng(1234);
    const std::string alphabet = "\x1b[O;0123456789~ABCDPQRS^$@Mpqx\x7f\r\xc3\xa9\xe2\x95\x80\xff";
    KeyDecoder d;
    int64_t now = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string chunk;
        size_t n = 1 + rng() % 6;
        for (size_t i = 0; i < n; ++i) chunk += alphabet[rng() % alphabet.size()];
        now += rng() % (2 * k_timeout);
        feed(d, chunk, now);
        drain(d, now);
        int64_t deadline = d.deadline_us();
        ASSERT_TRUE(deadline == INT64_MAX || deadline <= now + k_timeout) << deadline;
    }
    drain(d, now + k_timeout);
    EXPECT_EQ(d.deadline_us(), INT64_MAX);
}

}  // namespace

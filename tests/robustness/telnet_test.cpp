// The telnet codec fed seeded streams: a caller's data wrapped in the
// protocol with commands and subnegotiations between its bytes, and soups
// of command bytes, each cut into reads at seeded points. What the door
// reads is the caller's data exactly, never longer than what arrived, the
// same however the stream was cut; what goes back is only well-formed
// negotiation, never more answers than commands; with a caller that keeps
// the option rules the talk comes to rest and both ends agree.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fuzz.h"
#include "telnet_peer.h"

namespace {

using namespace robustness::telnet;
using robustness::Fuzz;

TEST(TelnetRobustness, CallersDataComesThroughExactlyWhateverSurroundsAndCutsIt) {
    for (uint32_t seed = 100; seed < 400; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Fuzz f(seed);
        CallerStream stream;
        const int length = f.between(0, 300);
        for (int i = 0; i < length; ++i) {
            while (f.chance(15)) add_command(f, stream.wire);
            uint32_t kind = f.below(10);
            uint8_t b = kind < 2 ? uint8_t('\r') : kind < 3 ? uint8_t(f.pick(std::string("\n\0", 2))) : kind < 4 ? k_iac : f.byte();
            // A bare CR is never followed by a NUL or LF of data: a telnet
            // peer sends those only as the second half of an Enter.
            if (!stream.data.empty() && stream.data.back() == '\r' && (b == 0 || b == '\n')) b = 'x';
            stream.put(b, f);
        }
        while (f.chance(30)) add_command(f, stream.wire);
        check_caller_data(stream, f);
    }
}

// Mostly command bytes, in no protocol order at all.
Bytes soup(Fuzz& f, size_t length) {
    static const uint8_t k_parts[] = {k_iac, k_iac, k_iac, k_sb, k_se, k_will, k_wont, k_do, k_dont,
                                      '\r', '\n', 0, 0, 1, 3, 24, 31, 241, 249};
    Bytes b(length);
    for (uint8_t& c : b) c = f.chance(75) ? k_parts[f.below(sizeof k_parts)] : f.byte();
    return b;
}

TEST(TelnetRobustness, CommandSoupNeverLengthensAndCutsChangeNothing) {
    for (uint32_t seed = 500; seed < 800; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Fuzz f(seed);
        check_wire(soup(f, f.below(600)), f);
    }
}

// The door's own output read back by a peer: data with every IAC doubled
// decodes to itself, an Enter (CR NUL, CR LF) folded to CR as on input.
TEST(TelnetRobustness, EncodedOutputDecodesToTheSameData) {
    for (uint32_t seed = 900; seed < 1100; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Fuzz f(seed);
        Bytes data(f.below(500));
        for (uint8_t& c : data) c = f.chance(20) ? k_iac : f.chance(10) ? uint8_t('\r') : f.byte();

        Codec sender;
        sender.codec.encode(data.data(), data.size());
        Bytes wire;
        for (const Bytes& r : sender.replies) wire.insert(wire.end(), r.begin(), r.end());
        size_t iacs = 0;
        for (uint8_t c : data) iacs += c == k_iac;
        EXPECT_EQ(wire.size(), data.size() + iacs);

        Bytes folded;
        for (size_t i = 0; i < data.size(); ++i) {
            if (i > 0 && data[i - 1] == '\r' && (data[i] == 0 || data[i] == '\n')) continue;
            folded.push_back(data[i]);
        }
        Codec receiver;
        EXPECT_EQ(receiver.decode(wire, some_cuts(f, wire.size())), folded);
        EXPECT_TRUE(receiver.replies.empty());
    }
}

// The door's codec against a caller that keeps the option rules, making
// seeded requests between the door's answers: the talk comes to rest after
// each burst of requests, and then both ends agree on every option.
TEST(TelnetRobustness, NegotiationWithACarefulCallerSettlesInAgreement) {
    for (uint32_t seed = 1200; seed < 1400; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Fuzz f(seed);
        Codec door;
        CarefulPeer caller(f);
        door.codec.start();
        for (int burst = 0; burst < 8; ++burst) {
            for (int n = f.between(0, 6); n > 0; --n) {
                const uint8_t o = some_option(f);
                const bool mine = f.chance(50);
                caller.request(o, mine);
            }
            settle(door, caller, f);
            if (::testing::Test::HasFailure()) return;
        }
    }
}

}  // namespace

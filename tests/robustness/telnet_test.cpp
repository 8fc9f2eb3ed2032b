// The telnet codec fed seeded streams: a caller's data wrapped in the
// protocol with commands and subnegotiations between its bytes, and soups
// of command bytes, each cut into reads at seeded points. What the door
// reads is the caller's data exactly, never longer than what arrived, the
// same however the stream was cut; what goes back is only well-formed
// negotiation, never more answers than commands; with a caller that keeps
// the option rules the talk comes to rest and both ends agree.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "fuzz.h"
#include "host/telnet_line.h"

namespace {

using host::TelnetCodec;
using robustness::Fuzz;

constexpr uint8_t k_iac = TelnetCodec::k_iac, k_dont = TelnetCodec::k_dont, k_do = TelnetCodec::k_do,
                  k_wont = TelnetCodec::k_wont, k_will = TelnetCodec::k_will, k_sb = TelnetCodec::k_sb,
                  k_se = TelnetCodec::k_se;
constexpr uint8_t k_verbs[4] = {k_will, k_wont, k_do, k_dont};
constexpr size_t k_out_guard = 16;
constexpr uint8_t k_guard = 0xA5;

using Bytes = std::vector<uint8_t>;

struct Codec {
    std::vector<Bytes> replies;  // one entry per send
    TelnetCodec codec{&Codec::sink, this};
    static void sink(void* self, const uint8_t* b, size_t n) { static_cast<Codec*>(self)->replies.emplace_back(b, b + n); }

    // Decodes in reads cut at the given lengths (the last read takes what is
    // left); each read's output lands in a buffer of exactly its size plus
    // a guard that must stay untouched.
    Bytes decode(const Bytes& in, const std::vector<size_t>& cuts) {
        Bytes data;
        size_t at = 0;
        for (size_t k = 0; at < in.size(); ++k) {
            size_t n = k < cuts.size() ? std::min(cuts[k], in.size() - at) : in.size() - at;
            Bytes out(n + k_out_guard, k_guard);
            size_t got = codec.decode(in.data() + at, n, out.data());
            EXPECT_LE(got, n);
            for (size_t g = n; g < out.size(); ++g) EXPECT_EQ(out[g], k_guard) << "written past the read's room";
            data.insert(data.end(), out.begin(), out.begin() + std::ptrdiff_t(std::min(got, n)));
            at += n;
        }
        return data;
    }
};

std::vector<size_t> random_cuts(Fuzz& f, size_t total) {
    std::vector<size_t> cuts;
    for (size_t sum = 0; sum < total;) {
        size_t n = f.chance(30) ? 1 : size_t(f.between(1, 40));
        cuts.push_back(n);
        sum += n;
    }
    return cuts;
}

// Every send is one command: IAC, a verb, an option.
void expect_well_formed(const std::vector<Bytes>& replies) {
    for (const Bytes& r : replies) {
        ASSERT_EQ(r.size(), 3u);
        EXPECT_EQ(r[0], k_iac);
        EXPECT_TRUE(r[1] == k_will || r[1] == k_wont || r[1] == k_do || r[1] == k_dont) << int(r[1]);
    }
}

uint8_t option(Fuzz& f) { return f.chance(70) ? uint8_t(f.below(40)) : f.byte(); }

// A command or subnegotiation as a peer sends it.
void add_command(Fuzz& f, Bytes& wire) {
    uint32_t kind = f.below(10);
    if (kind < 5) {
        wire.insert(wire.end(), {k_iac, k_verbs[f.below(4)], option(f)});
    } else if (kind < 8) {
        // The option itself is never IAC: a peer would have to double it.
        wire.insert(wire.end(), {k_iac, k_sb, uint8_t(option(f) % k_iac)});
        for (int n = f.between(0, 12); n > 0; --n) {
            uint8_t b = f.chance(20) ? k_iac : f.byte();
            wire.push_back(b);
            if (b == k_iac) wire.push_back(k_iac);  // doubled inside the parameters
        }
        wire.insert(wire.end(), {k_iac, k_se});
    } else {
        // NOP, data mark, break, interrupt, abort output, are you there,
        // erase character, erase line, go ahead.
        wire.insert(wire.end(), {k_iac, uint8_t(f.between(241, 249))});
    }
}

TEST(TelnetRobustness, CallersDataComesThroughExactlyWhateverSurroundsAndCutsIt) {
    for (uint32_t seed = 100; seed < 400; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Fuzz f(seed);
        Bytes data, wire;
        const int length = f.between(0, 300);
        for (int i = 0; i < length; ++i) {
            while (f.chance(15)) add_command(f, wire);
            uint32_t kind = f.below(10);
            uint8_t b = kind < 2 ? uint8_t('\r') : kind < 3 ? uint8_t(f.pick(std::string("\n\0", 2))) : kind < 4 ? k_iac : f.byte();
            // A bare CR is never followed by a NUL or LF of data: a telnet
            // peer sends those only as the second half of an Enter.
            if (!data.empty() && data.back() == '\r' && (b == 0 || b == '\n')) b = 'x';
            data.push_back(b);
            if (b == k_iac) {
                wire.insert(wire.end(), {k_iac, k_iac});
            } else if (b == '\r') {
                uint32_t enter = f.below(3);
                wire.push_back('\r');
                if (enter == 0) wire.push_back(0);
                if (enter == 1) wire.push_back('\n');
            } else {
                wire.push_back(b);
            }
        }
        while (f.chance(30)) add_command(f, wire);

        Codec whole, cut;
        EXPECT_EQ(whole.decode(wire, {}), data);
        EXPECT_EQ(cut.decode(wire, random_cuts(f, wire.size())), data);
        EXPECT_EQ(cut.replies, whole.replies);
        expect_well_formed(whole.replies);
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
        Bytes wire = soup(f, f.below(600));
        Codec whole, cut, bytewise;
        whole.codec.start();
        cut.codec.start();
        bytewise.codec.start();
        Bytes data = whole.decode(wire, {});
        EXPECT_EQ(cut.decode(wire, random_cuts(f, wire.size())), data);
        EXPECT_EQ(bytewise.decode(wire, std::vector<size_t>(wire.size(), 1)), data);
        EXPECT_EQ(cut.replies, whole.replies);
        EXPECT_EQ(bytewise.replies, whole.replies);
        EXPECT_LE(data.size(), wire.size());

        // A data 0xFF needs two IACs on the wire; each answer needs a verb.
        size_t iacs = 0, verbs = 0, data_ff = 0;
        for (uint8_t c : wire) {
            iacs += c == k_iac;
            verbs += c >= k_will && c <= k_dont;
        }
        for (uint8_t c : data) data_ff += c == k_iac;
        EXPECT_LE(2 * data_ff, iacs);
        expect_well_formed(whole.replies);
        EXPECT_LE(whole.replies.size(), 5 + verbs);  // the five offers of start()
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
        EXPECT_EQ(receiver.decode(wire, random_cuts(f, wire.size())), folded);
        EXPECT_TRUE(receiver.replies.empty());
    }
}

// A caller's telnet that keeps the option rules carefully (a request only
// from a settled option, an answer only to what changes, a wanted state
// remembered while its answer is on the way), making seeded requests
// between the door's answers.
class CarefulPeer {
public:
    enum class Q { no, yes, want_no, want_yes };
    explicit CarefulPeer(Fuzz& f) : f_(f) {
        for (int o = 0; o < 256; ++o) agrees_[o] = f_.chance(50);
    }
    Q his(uint8_t o) const { return him_[o]; }  // the door's side of option o
    Q ours(uint8_t o) const { return us_[o]; }  // the caller's side

    void receive(const Bytes& wire) {
        EXPECT_EQ(wire.size() % 3, 0u);
        for (size_t i = 0; i + 3 <= wire.size(); i += 3) {
            EXPECT_EQ(wire[i], k_iac);
            take(wire[i + 1], wire[i + 2]);
        }
    }
    // Asks for an option to be switched on or off, where nothing is pending.
    void request() {
        uint8_t o = option(f_);
        bool mine = f_.chance(50);
        Q& q = mine ? us_[o] : him_[o];
        if (q == Q::no) {
            q = Q::want_yes;
            send(mine ? k_will : k_do, o);
        } else if (q == Q::yes) {
            q = Q::want_no;
            send(mine ? k_wont : k_dont, o);
        }
    }
    Bytes take_sent() { return std::move(sent_); }

private:
    void send(uint8_t verb, uint8_t o) { sent_.insert(sent_.end(), {k_iac, verb, o}); }
    // One side of one option receiving "on" (WILL or DO) or "off".
    void answer(Q& q, bool on, uint8_t o, uint8_t yes_verb, uint8_t no_verb) {
        if (on) {
            if (q == Q::no) {
                q = agrees_[o] ? Q::yes : Q::no;
                send(agrees_[o] ? yes_verb : no_verb, o);
            } else if (q == Q::want_no) {
                q = Q::no;
            } else if (q == Q::want_yes) {
                q = Q::yes;
            }
        } else {
            if (q == Q::yes) send(no_verb, o);
            q = Q::no;
        }
    }
    void take(uint8_t verb, uint8_t o) {
        if (verb == k_will || verb == k_wont) answer(him_[o], verb == k_will, o, k_do, k_dont);
        if (verb == k_do || verb == k_dont) answer(us_[o], verb == k_do, o, k_will, k_wont);
    }

    Fuzz& f_;
    Q him_[256] = {}, us_[256] = {};
    bool agrees_[256];
    Bytes sent_;
};

// The door's codec against that caller: the talk comes to rest after each
// burst of requests, and then both ends agree on every option.
TEST(TelnetRobustness, NegotiationWithACarefulCallerSettlesInAgreement) {
    for (uint32_t seed = 1200; seed < 1400; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Fuzz f(seed);
        Codec door;
        CarefulPeer caller(f);
        door.codec.start();
        for (int burst = 0; burst < 8; ++burst) {
            for (int n = f.between(0, 6); n > 0; --n) caller.request();
            int rounds = 0;
            for (;; ++rounds) {
                Bytes to_door = caller.take_sent();
                Bytes to_caller;
                for (const Bytes& r : door.replies) to_caller.insert(to_caller.end(), r.begin(), r.end());
                door.replies.clear();
                if (to_door.empty() && to_caller.empty()) break;
                ASSERT_LT(rounds, 20) << "negotiation never settles";
                caller.receive(to_caller);
                EXPECT_TRUE(door.decode(to_door, random_cuts(f, to_door.size())).empty());
            }
            for (int o = 0; o < 256; ++o) {
                SCOPED_TRACE("option " + std::to_string(o));
                ASSERT_EQ(door.codec.local_enabled(uint8_t(o)), caller.his(uint8_t(o)) == CarefulPeer::Q::yes);
                ASSERT_EQ(door.codec.remote_enabled(uint8_t(o)), caller.ours(uint8_t(o)) == CarefulPeer::Q::yes);
            }
        }
    }
}

}  // namespace

// The telnet codec's checking side, shared by the robustness test and the
// fuzz target: the codec decoding in reads of chosen lengths into buffers
// with a guard behind them, a peer's commands and a caller's data as its
// telnet puts them on the wire, and a caller's telnet that keeps the option
// rules. The choices come from a source with below(n) and chance(percent):
// the test's seeded generator or the fuzz target's input.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "fuzz.h"
#include "host/line/telnet_line.h"
#include "property.h"

namespace robustness::telnet {

using host::TelnetCodec;
using Bytes = std::vector<uint8_t>;

constexpr uint8_t k_iac = TelnetCodec::k_iac, k_dont = TelnetCodec::k_dont, k_do = TelnetCodec::k_do,
                  k_wont = TelnetCodec::k_wont, k_will = TelnetCodec::k_will, k_sb = TelnetCodec::k_sb,
                  k_se = TelnetCodec::k_se;
constexpr uint8_t k_verbs[4] = {k_will, k_wont, k_do, k_dont};
constexpr size_t k_out_guard = 16;
constexpr uint8_t k_guard = 0xA5;

inline std::string shown(const Bytes& b) { return robustness::shown(std::string(b.begin(), b.end())); }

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
            const size_t n = k < cuts.size() ? std::min(cuts[k], in.size() - at) : in.size() - at;
            Bytes out(n + k_out_guard, k_guard);
            const size_t got = codec.decode(in.data() + at, n, out.data());
            PROPERTY_CHECK(got <= n, "a read of " + std::to_string(n) + " gave " + std::to_string(got));
            for (size_t g = n; g < out.size(); ++g) PROPERTY_CHECK(out[g] == k_guard, "written past the read's room");
            data.insert(data.end(), out.begin(), out.begin() + std::ptrdiff_t(std::min(got, n)));
            at += n;
        }
        return data;
    }
};

template <class Choose>
std::vector<size_t> some_cuts(Choose& choose, size_t total) {
    return robustness::some_cuts(choose, total, 30, 40);
}

// Every send is one command: IAC, a verb, an option.
inline void check_well_formed(const std::vector<Bytes>& replies) {
    for (const Bytes& r : replies) {
        PROPERTY_CHECK(r.size() == 3 && r[0] == k_iac && (r[1] == k_will || r[1] == k_wont || r[1] == k_do || r[1] == k_dont),
                       "answer " + shown(r));
    }
}

template <class Choose>
uint8_t some_option(Choose& choose) {
    return choose.chance(70) ? uint8_t(choose.below(40)) : uint8_t(choose.below(256));
}

// A command or subnegotiation as a peer sends it.
template <class Choose>
void add_command(Choose& choose, Bytes& wire) {
    const uint32_t kind = choose.below(10);
    if (kind < 5) {
        wire.insert(wire.end(), {k_iac, k_verbs[choose.below(4)], some_option(choose)});
    } else if (kind < 8) {
        // The option itself is never IAC: a peer would have to double it.
        wire.insert(wire.end(), {k_iac, k_sb, uint8_t(some_option(choose) % k_iac)});
        for (uint32_t n = choose.below(13); n > 0; --n) {
            const uint8_t b = choose.chance(20) ? k_iac : uint8_t(choose.below(256));
            wire.push_back(b);
            if (b == k_iac) wire.push_back(k_iac);  // doubled inside the parameters
        }
        wire.insert(wire.end(), {k_iac, k_se});
    } else {
        // NOP, data mark, break, interrupt, abort output, are you there,
        // erase character, erase line, go ahead.
        wire.insert(wire.end(), {k_iac, uint8_t(241 + choose.below(9))});
    }
}

// Any bytes as a wire, after the door's offers: one read, reads cut where
// choose says and byte by byte give the same data and the same answers;
// the data is never longer than the wire, a data 0xFF needs two IACs on
// the wire, and each answer is one command answering a verb (or one of
// the five offers of start()).
template <class Choose>
void check_wire(const Bytes& wire, Choose& choose) {
    Codec whole, cut, bytewise;
    whole.codec.start();
    cut.codec.start();
    bytewise.codec.start();
    const Bytes data = whole.decode(wire, {});
    PROPERTY_CHECK(cut.decode(wire, some_cuts(choose, wire.size())) == data, "cut reads of " + shown(wire) + " gave other data");
    PROPERTY_CHECK(bytewise.decode(wire, std::vector<size_t>(wire.size(), 1)) == data,
                   "byte reads of " + shown(wire) + " gave other data");
    PROPERTY_CHECK(cut.replies == whole.replies, "cut reads gave other answers");
    PROPERTY_CHECK(bytewise.replies == whole.replies, "byte reads gave other answers");
    PROPERTY_CHECK(data.size() <= wire.size(), "data longer than the wire");

    size_t iacs = 0, verbs = 0, data_ff = 0;
    for (uint8_t c : wire) {
        iacs += c == k_iac;
        verbs += c >= k_will && c <= k_dont;
    }
    for (uint8_t c : data) data_ff += c == k_iac;
    PROPERTY_CHECK(2 * data_ff <= iacs, "a data 0xFF from a single IAC");
    check_well_formed(whole.replies);
    PROPERTY_CHECK(whole.replies.size() <= 5 + verbs, std::to_string(whole.replies.size()) + " answers");
}

// A caller's data and the wire its telnet makes of it: each IAC doubled,
// each Enter as CR, CR NUL or CR LF. The caller puts the commands between
// the bytes (add_command on wire).
struct CallerStream {
    Bytes data, wire;

    template <class Choose>
    void put(uint8_t b, Choose& choose) {
        data.push_back(b);
        if (b == k_iac) {
            wire.insert(wire.end(), {k_iac, k_iac});
        } else if (b == '\r') {
            wire.push_back('\r');
            const uint32_t enter = choose.below(3);
            if (enter == 0) wire.push_back(0);
            if (enter == 1) wire.push_back('\n');
        } else {
            wire.push_back(b);
        }
    }
};

// The wire decodes to exactly the caller's data, in one read and in reads
// cut where choose says, with the same well-formed answers.
template <class Choose>
void check_caller_data(const CallerStream& stream, Choose& choose) {
    Codec whole, cut;
    const Bytes got = whole.decode(stream.wire, {});
    PROPERTY_CHECK(got == stream.data, "wire " + shown(stream.wire) + " gave " + shown(got));
    PROPERTY_CHECK(cut.decode(stream.wire, some_cuts(choose, stream.wire.size())) == stream.data,
                   "cut reads of " + shown(stream.wire));
    PROPERTY_CHECK(cut.replies == whole.replies, "cut reads gave other answers");
    check_well_formed(whole.replies);
}

// A caller's telnet that keeps the option rules carefully (a request only
// from a settled option, an answer only to what changes, a wanted state
// remembered while its answer is on the way). Whether it agrees to each
// option is chosen when it is made.
class CarefulPeer {
public:
    enum class Q { no, yes, want_no, want_yes };
    template <class Choose>
    explicit CarefulPeer(Choose& choose) {
        for (int o = 0; o < 256; ++o) agrees_[o] = choose.chance(50);
    }
    Q his(uint8_t o) const { return him_[o]; }  // the door's side of option o
    Q ours(uint8_t o) const { return us_[o]; }  // the caller's side

    void receive(const Bytes& wire) {
        PROPERTY_CHECK(wire.size() % 3 == 0, "answers " + shown(wire));
        for (size_t i = 0; i + 3 <= wire.size(); i += 3) {
            PROPERTY_CHECK(wire[i] == k_iac, "answers " + shown(wire));
            take(wire[i + 1], wire[i + 2]);
        }
    }
    // Asks for option o on its side (mine) or the door's to be switched on
    // or off, where nothing is pending.
    void request(uint8_t o, bool mine) {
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

    Q him_[256] = {}, us_[256] = {};
    bool agrees_[256];
    Bytes sent_;
};

// Carries the talk between the door's codec and the caller, the caller's
// bytes in reads cut where choose says, until neither has more to say;
// then both ends agree on every option. Stops at the first broken
// property: a talk that never settles, or an option they disagree on.
template <class Choose>
void settle(Codec& door, CarefulPeer& caller, Choose& choose) {
    for (int rounds = 0;; ++rounds) {
        const Bytes to_door = caller.take_sent();
        Bytes to_caller;
        for (const Bytes& r : door.replies) to_caller.insert(to_caller.end(), r.begin(), r.end());
        door.replies.clear();
        if (to_door.empty() && to_caller.empty()) break;
        if (rounds >= 20) {
            property_broken(__FILE__, __LINE__, "rounds < 20", "negotiation never settles");
            return;
        }
        caller.receive(to_caller);
        PROPERTY_CHECK(door.decode(to_door, some_cuts(choose, to_door.size())).empty(), "negotiation gave data");
    }
    for (int o = 0; o < 256; ++o) {
        if (door.codec.local_enabled(uint8_t(o)) != (caller.his(uint8_t(o)) == CarefulPeer::Q::yes)) {
            property_broken(__FILE__, __LINE__, "door.codec.local_enabled(o) == (caller.his(o) == yes)",
                            "the door's side of option " + std::to_string(o));
            return;
        }
        if (door.codec.remote_enabled(uint8_t(o)) != (caller.ours(uint8_t(o)) == CarefulPeer::Q::yes)) {
            property_broken(__FILE__, __LINE__, "door.codec.remote_enabled(o) == (caller.ours(o) == yes)",
                            "the caller's side of option " + std::to_string(o));
            return;
        }
    }
}

}  // namespace robustness::telnet

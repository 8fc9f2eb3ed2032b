// The telnet codec, three ways on every input. As a wire: the input itself,
// after the door's offers, decoded in one read, in reads cut at points
// chosen from the input and byte by byte gives the same data and the same
// answers; no read writes past its room or returns more than it got; every
// answer is one well-formed command, never more of them than the commands
// that came (plus the five offers); a data 0xFF needs two IACs. As a
// caller's data: the input wrapped in the protocol, with commands and
// subnegotiations between its bytes and each Enter as CR, CR NUL or CR LF,
// decodes to exactly that data, however it is cut; no command leaks into
// it. As a caller's requests: a caller that keeps the option rules asks
// for what the input says, and after each burst the talk comes to rest
// with both ends agreeing on every option.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "host/telnet_line.h"

namespace {

using host::TelnetCodec;
using Bytes = std::vector<uint8_t>;

constexpr uint8_t k_iac = TelnetCodec::k_iac, k_dont = TelnetCodec::k_dont, k_do = TelnetCodec::k_do,
                  k_wont = TelnetCodec::k_wont, k_will = TelnetCodec::k_will, k_sb = TelnetCodec::k_sb,
                  k_se = TelnetCodec::k_se;
constexpr uint8_t k_verbs[4] = {k_will, k_wont, k_do, k_dont};
constexpr size_t k_out_guard = 16;
constexpr uint8_t k_guard = 0xA5;

std::string shown(const Bytes& b) { return fuzz::shown(std::string(b.begin(), b.end())); }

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
            FUZZ_CHECK(got <= n, "a read of " + std::to_string(n) + " gave " + std::to_string(got));
            for (size_t g = n; g < out.size(); ++g) FUZZ_CHECK(out[g] == k_guard, "written past the read's room");
            data.insert(data.end(), out.begin(), out.begin() + std::ptrdiff_t(got));
            at += n;
        }
        return data;
    }
};

std::vector<size_t> some_cuts(fuzz::Choices& choose, size_t total) {
    std::vector<size_t> cuts;
    for (size_t sum = 0; sum < total;) {
        const size_t n = choose.chance(30) ? 1 : 1 + choose.below(40);
        cuts.push_back(n);
        sum += n;
    }
    return cuts;
}

void check_well_formed(const std::vector<Bytes>& replies) {
    for (const Bytes& r : replies) {
        FUZZ_CHECK(r.size() == 3 && r[0] == k_iac && (r[1] == k_will || r[1] == k_wont || r[1] == k_do || r[1] == k_dont),
                   "answer " + shown(r));
    }
}

void as_wire(const Bytes& wire, fuzz::Choices& choose) {
    Codec whole, cut, bytewise;
    whole.codec.start();
    cut.codec.start();
    bytewise.codec.start();
    const Bytes data = whole.decode(wire, {});
    FUZZ_CHECK(cut.decode(wire, some_cuts(choose, wire.size())) == data, "cut reads gave other data");
    FUZZ_CHECK(bytewise.decode(wire, std::vector<size_t>(wire.size(), 1)) == data, "byte reads gave other data");
    FUZZ_CHECK(cut.replies == whole.replies, "cut reads gave other answers");
    FUZZ_CHECK(bytewise.replies == whole.replies, "byte reads gave other answers");
    FUZZ_CHECK(data.size() <= wire.size(), "data longer than the wire");

    size_t iacs = 0, verbs = 0, data_ff = 0;
    for (uint8_t c : wire) {
        iacs += c == k_iac;
        verbs += c >= k_will && c <= k_dont;
    }
    for (uint8_t c : data) data_ff += c == k_iac;
    FUZZ_CHECK(2 * data_ff <= iacs, "a data 0xFF from a single IAC");
    check_well_formed(whole.replies);
    FUZZ_CHECK(whole.replies.size() <= 5 + verbs, std::to_string(whole.replies.size()) + " answers");
}

uint8_t some_option(fuzz::Choices& choose) { return choose.chance(70) ? uint8_t(choose.below(40)) : uint8_t(choose.below(256)); }

// A command or subnegotiation as a peer sends it.
void add_command(fuzz::Choices& choose, Bytes& wire) {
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

void as_data(const uint8_t* in, size_t size, fuzz::Choices& choose) {
    Bytes data, wire;
    for (size_t i = 0; i < size; ++i) {
        while (choose.chance(15)) add_command(choose, wire);
        uint8_t b = in[i];
        // A bare CR is never followed by a NUL or LF of data: a telnet peer
        // sends those only as the second half of an Enter.
        if (!data.empty() && data.back() == '\r' && (b == 0 || b == '\n')) continue;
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
    while (choose.chance(30)) add_command(choose, wire);

    Codec whole, cut;
    const Bytes got = whole.decode(wire, {});
    FUZZ_CHECK(got == data, "wire " + shown(wire) + " gave " + shown(got));
    FUZZ_CHECK(cut.decode(wire, some_cuts(choose, wire.size())) == data, "cut reads of " + shown(wire));
    FUZZ_CHECK(cut.replies == whole.replies, "cut reads gave other answers");
    check_well_formed(whole.replies);
}

// A caller's telnet that keeps the option rules carefully (a request only
// from a settled option, an answer only to what changes, a wanted state
// remembered while its answer is on the way).
class CarefulPeer {
public:
    enum class Q { no, yes, want_no, want_yes };
    explicit CarefulPeer(fuzz::Choices& choose) {
        for (int o = 0; o < 256; ++o) agrees_[o] = choose.chance(50);
    }
    Q his(uint8_t o) const { return him_[o]; }  // the door's side of option o
    Q ours(uint8_t o) const { return us_[o]; }  // the caller's side

    void receive(const Bytes& wire) {
        FUZZ_CHECK(wire.size() % 3 == 0, "answers " + shown(wire));
        for (size_t i = 0; i + 3 <= wire.size(); i += 3) {
            FUZZ_CHECK(wire[i] == k_iac, "answers " + shown(wire));
            take(wire[i + 1], wire[i + 2]);
        }
    }
    // Asks for option o on its side (mine) or the door's to be switched,
    // where nothing is pending.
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

// Each pair of input bytes is a request: option, then side (bit 0) and
// whether a burst ends after it (bit 1).
void as_requests(const uint8_t* in, size_t size, fuzz::Choices& choose) {
    Codec door;
    CarefulPeer caller(choose);
    door.codec.start();
    for (size_t i = 0; i < size;) {
        for (; i + 1 < size; i += 2) {
            caller.request(in[i], (in[i + 1] & 1) != 0);
            if (in[i + 1] & 2) {
                i += 2;
                break;
            }
        }
        if (i + 1 >= size) i = size;
        for (int rounds = 0;; ++rounds) {
            const Bytes to_door = caller.take_sent();
            Bytes to_caller;
            for (const Bytes& r : door.replies) to_caller.insert(to_caller.end(), r.begin(), r.end());
            door.replies.clear();
            if (to_door.empty() && to_caller.empty()) break;
            FUZZ_CHECK(rounds < 20, "negotiation never settles");
            caller.receive(to_caller);
            FUZZ_CHECK(door.decode(to_door, some_cuts(choose, to_door.size())).empty(), "negotiation gave data");
        }
        for (int o = 0; o < 256; ++o) {
            FUZZ_CHECK(door.codec.local_enabled(uint8_t(o)) == (caller.his(uint8_t(o)) == CarefulPeer::Q::yes),
                       "the door's side of option " + std::to_string(o));
            FUZZ_CHECK(door.codec.remote_enabled(uint8_t(o)) == (caller.ours(uint8_t(o)) == CarefulPeer::Q::yes),
                       "the caller's side of option " + std::to_string(o));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Choices choose(data, size);
    as_wire(Bytes(data, data + size), choose);
    as_data(data, size, choose);
    as_requests(data, size, choose);
    return 0;
}

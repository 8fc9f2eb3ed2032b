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

#include "fuzz_check.h"
#include "telnet_peer.h"

namespace {

using namespace robustness::telnet;

void as_data(const uint8_t* in, size_t size, fuzz::Choices& choose) {
    CallerStream stream;
    for (size_t i = 0; i < size; ++i) {
        while (choose.chance(15)) add_command(choose, stream.wire);
        const uint8_t b = in[i];
        // A bare CR is never followed by a NUL or LF of data: a telnet peer
        // sends those only as the second half of an Enter.
        if (!stream.data.empty() && stream.data.back() == '\r' && (b == 0 || b == '\n')) continue;
        stream.put(b, choose);
    }
    while (choose.chance(30)) add_command(choose, stream.wire);
    check_caller_data(stream, choose);
}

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
        settle(door, caller, choose);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Choices choose(data, size);
    check_wire(Bytes(data, data + size), choose);
    as_data(data, size, choose);
    as_requests(data, size, choose);
    return 0;
}

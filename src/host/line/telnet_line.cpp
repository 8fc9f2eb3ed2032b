#include "host/line/telnet_line.h"

#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "host/line/line.h"

namespace host {

// --- the protocol ---------------------------------------------------------

bool TelnetCodec::we_do(uint8_t option) {
    return option == k_option_binary || option == k_option_echo || option == k_option_sga;
}

// The caller echoing for itself would double every key: ECHO stays ours.
bool TelnetCodec::we_accept(uint8_t option) {
    return option == k_option_binary || option == k_option_sga;
}

void TelnetCodec::command(uint8_t verb, uint8_t option) {
    const uint8_t bytes[3] = {k_iac, verb, option};
    send_(context_, bytes, 3);
}

void TelnetCodec::start() {
    for (uint8_t option : {k_option_echo, k_option_sga, k_option_binary}) {
        us_asked_[option] = true;
        command(k_will, option);
    }
    for (uint8_t option : {k_option_binary, k_option_sga}) {
        him_asked_[option] = true;
        command(k_do, option);
    }
}

// The rule that keeps two peers from looping: answer only what changes an
// option's state, and never answer the reply to our own request.
void TelnetCodec::negotiate(uint8_t verb, uint8_t option) {
    switch (verb) {
        case k_do:
            if (!we_do(option)) {
                command(k_wont, option);
            } else if (!us_on_[option]) {
                us_on_[option] = true;
                if (!us_asked_[option]) command(k_will, option);
            }
            us_asked_[option] = false;
            break;
        case k_dont:
            if (us_on_[option]) {
                us_on_[option] = false;
                if (!us_asked_[option]) command(k_wont, option);
            }
            us_asked_[option] = false;
            break;
        case k_will:
            if (!we_accept(option)) {
                command(k_dont, option);
            } else if (!him_on_[option]) {
                him_on_[option] = true;
                if (!him_asked_[option]) command(k_do, option);
            }
            him_asked_[option] = false;
            break;
        case k_wont:
            if (him_on_[option]) {
                him_on_[option] = false;
                if (!him_asked_[option]) command(k_dont, option);
            }
            him_asked_[option] = false;
            break;
    }
}

// A caller's Enter arrives as CR NUL or CR LF (or a bare CR); the door
// wants one CR, at once, whatever follows it later.
void TelnetCodec::put_data(uint8_t byte, uint8_t* out, size_t& produced) {
    bool after_cr = after_cr_;
    after_cr_ = byte == '\r';
    if (after_cr && (byte == 0 || byte == '\n')) return;
    out[produced++] = byte;
}

size_t TelnetCodec::decode(const uint8_t* in, size_t count, uint8_t* out) {
    size_t produced = 0;
    for (size_t i = 0; i < count; ++i) {
        uint8_t byte = in[i];
        switch (state_) {
            case State::data:
                if (byte == k_iac)
                    state_ = State::iac;
                else
                    put_data(byte, out, produced);
                break;
            case State::iac:
                switch (byte) {
                    case k_iac: put_data(byte, out, produced); state_ = State::data; break;
                    case k_will: state_ = State::will; break;
                    case k_wont: state_ = State::wont; break;
                    case k_do: state_ = State::do_; break;
                    case k_dont: state_ = State::dont; break;
                    case k_sb: state_ = State::sb; break;
                    default: state_ = State::data; break;  // NOP, AYT, GA, BRK, ...: dropped
                }
                break;
            case State::will: negotiate(k_will, byte); state_ = State::data; break;
            case State::wont: negotiate(k_wont, byte); state_ = State::data; break;
            case State::do_: negotiate(k_do, byte); state_ = State::data; break;
            case State::dont: negotiate(k_dont, byte); state_ = State::data; break;
            case State::sb:
                // Nothing we do takes parameters: the contents are dropped as
                // they pass, so no subnegotiation needs a buffer.
                if (byte == k_iac) state_ = State::sb_iac;
                break;
            case State::sb_iac:
                if (byte == k_se) {
                    state_ = State::data;
                } else if (byte == k_iac) {
                    state_ = State::sb;  // a doubled IAC inside the parameters
                } else {
                    // A peer that forgot IAC SE: take this as the next
                    // command rather than swallow the rest of the call.
                    state_ = State::iac;
                    --i;
                }
                break;
        }
    }
    return produced;
}

void TelnetCodec::encode(const uint8_t* bytes, size_t count) {
    size_t start = 0;
    for (size_t i = 0; i < count; ++i) {
        if (bytes[i] != k_iac) continue;
        send_(context_, bytes + start, i + 1 - start);  // up to and with the IAC
        start = i;                                      // ...which goes again
    }
    if (start < count) send_(context_, bytes + start, count - start);
}

// --- the line -------------------------------------------------------------

void TelnetLine::send_raw(void* context, const uint8_t* bytes, size_t count) {
    static_cast<TelnetLine*>(context)->queue_raw(bytes, count);
}

void TelnetLine::begin() {
    codec_.start();
    flush();
}

std::unique_ptr<TelnetLine> TelnetLine::open_descriptor(int fd, std::string& error_out) {
    std::unique_ptr<TelnetLine> line(new TelnetLine);
    if (!line->attach(line->in_, fd, error_out)) return nullptr;
    line->out_ = line->in_;
    line->out_.owned = false;
    line->out_.restore_flags = -1;
    if (isatty(fd)) line->raw_in_.enter(fd);
    line->begin();
    return line;
}

std::unique_ptr<TelnetLine> TelnetLine::adopt_socket(int fd) {
    std::unique_ptr<TelnetLine> line(new TelnetLine);
    line->adopt(fd, true);
    line->begin();
    return line;
}

size_t TelnetLine::read(uint8_t* buffer, size_t max) {
    if (line_hangup()) lose_carrier();
    // Decoding never lengthens: raw reads of at most the room left always
    // fit, and a burst of pure commands is drained in fixed-size steps.
    uint8_t raw[512];
    size_t produced = 0;
    while (produced < max && !lost()) {
        size_t want = max - produced < sizeof raw ? max - produced : sizeof raw;
        size_t n = read_raw(raw, want);
        if (n == 0) break;
        produced += codec_.decode(raw, n, buffer + produced);
    }
    return produced;
}

void TelnetLine::write(const uint8_t* bytes, size_t count) { codec_.encode(bytes, count); }

// --- waiting for the caller -------------------------------------------------

void TelnetListener::close() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool TelnetListener::listen(const std::string& address, uint16_t port, std::string& error_out) {
    close();
    // Numeric addresses only, so a line setting never causes a name lookup
    // (and the static door needs no resolver).
    struct sockaddr_storage wanted {};
    socklen_t wanted_length = 0;
    std::string service = std::to_string(port);
    auto* v4 = reinterpret_cast<sockaddr_in*>(&wanted);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&wanted);
    if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        wanted_length = sizeof *v4;
    } else if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        wanted_length = sizeof *v6;
    } else {
        error_out = "bad telnet address \"" + address + "\": not a numeric IPv4 or IPv6 address";
        return false;
    }
    int fd = ::socket(wanted.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int yes = 1;
    bool ok = fd >= 0 && setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) == 0 &&
              ::bind(fd, reinterpret_cast<sockaddr*>(&wanted), wanted_length) == 0 &&
              ::listen(fd, 1) == 0;
    struct sockaddr_storage bound {};
    socklen_t length = sizeof bound;
    if (ok) ok = getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) == 0;
    if (!ok) {
        error_out = "cannot listen on " + address + " port " + service + ": " + std::strerror(errno);
        if (fd >= 0) ::close(fd);
        return false;
    }
    fd_ = fd;
    port_ = bound.ss_family == AF_INET6
                ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    return true;
}

std::unique_ptr<TelnetLine> TelnetListener::accept_one(std::string& error_out) {
    if (fd_ < 0) {
        error_out = "not listening";
        return nullptr;
    }
    for (;;) {
        if (line_hangup()) {
            error_out = "hung up while waiting for the caller";
            close();
            return nullptr;
        }
        // The bound on each wait only covers a signal that lands just
        // before poll() starts; otherwise the signal itself ends the wait.
        struct pollfd p {fd_, POLLIN, 0};
        int r = ::poll(&p, 1, 500);
        if (r < 0 && errno != EINTR) {
            error_out = std::string("waiting for the caller: ") + std::strerror(errno);
            close();
            return nullptr;
        }
        if (r <= 0) continue;
        int caller = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (caller < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK ||
                errno == ECONNABORTED)
                continue;
            error_out = std::string("accepting the caller: ") + std::strerror(errno);
            close();
            return nullptr;
        }
        close();
        // Output already leaves in batches; Nagle would only hold back echoes.
        int yes = 1;
        setsockopt(caller, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        return TelnetLine::adopt_socket(caller);
    }
}

}  // namespace host

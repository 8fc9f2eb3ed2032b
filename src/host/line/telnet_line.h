// Telnet on the caller's line: the door offers to echo and to suppress
// go-ahead, asks for binary both ways, and refuses every other option. Input
// loses its commands and subnegotiations (wherever a read splits them), and
// CR NUL or CR LF from the caller becomes one CR; output doubles IAC.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "host/line/fd_line.h"

namespace host {

// The protocol alone, with no descriptor: bytes in, data and replies out.
class TelnetCodec {
public:
    static constexpr uint8_t k_iac = 255;   // interpret as command
    static constexpr uint8_t k_dont = 254;
    static constexpr uint8_t k_do = 253;
    static constexpr uint8_t k_wont = 252;
    static constexpr uint8_t k_will = 251;
    static constexpr uint8_t k_sb = 250;    // subnegotiation begins
    static constexpr uint8_t k_se = 240;    // subnegotiation ends
    static constexpr uint8_t k_option_binary = 0;
    static constexpr uint8_t k_option_echo = 1;
    static constexpr uint8_t k_option_sga = 3;  // suppress go-ahead

    // Where the codec's output goes: negotiation and escaped data.
    using Send = void (*)(void* context, const uint8_t* bytes, size_t count);
    TelnetCodec(Send send, void* context) : send_(send), context_(context) {}

    // The offers made as the call begins.
    void start();
    // Turns count received bytes into at most count data bytes at out;
    // answers negotiation through send. Returns the data byte count.
    size_t decode(const uint8_t* in, size_t count, uint8_t* out);
    // Sends data with every IAC doubled.
    void encode(const uint8_t* bytes, size_t count);

    bool local_enabled(uint8_t option) const { return us_on_[option]; }
    bool remote_enabled(uint8_t option) const { return him_on_[option]; }

private:
    enum class State { data, iac, will, wont, do_, dont, sb, sb_iac };

    static bool we_do(uint8_t option);
    static bool we_accept(uint8_t option);
    void command(uint8_t verb, uint8_t option);
    void negotiate(uint8_t verb, uint8_t option);
    void put_data(uint8_t byte, uint8_t* out, size_t& produced);

    Send send_;
    void* context_;
    State state_ = State::data;
    bool after_cr_ = false;
    // Each side of each option: whether it is on, and whether we asked, so
    // an answer to our own request is not answered again (no loops).
    std::bitset<256> us_on_, us_asked_, him_on_, him_asked_;
};

class TelnetLine : public FdLine {
public:
    // fd:N,telnet: the inherited descriptor carries the raw protocol.
    static std::unique_ptr<TelnetLine> open_descriptor(int fd, std::string& error_out);
    // A connected socket the line owns and closes.
    static std::unique_ptr<TelnetLine> adopt_socket(int fd);

    size_t read(uint8_t* buffer, size_t max) override;
    void write(const uint8_t* bytes, size_t count) override;

    const TelnetCodec& codec() const { return codec_; }

private:
    TelnetLine() : codec_(&TelnetLine::send_raw, this) {}
    static void send_raw(void* context, const uint8_t* bytes, size_t count);
    void begin();

    TelnetCodec codec_;
};

// telnet:[ADDR:]PORT: waits for one caller, then stops listening.
class TelnetListener {
public:
    TelnetListener() = default;
    ~TelnetListener() { close(); }
    TelnetListener(const TelnetListener&) = delete;
    TelnetListener& operator=(const TelnetListener&) = delete;

    // ADDR is numeric (no name lookups); port 0 lets the system pick one.
    bool listen(const std::string& address, uint16_t port, std::string& error_out);
    // The port listened on, also when the system picked it.
    uint16_t port() const { return port_; }
    // Waits for the caller (a hang-up or termination signal gives up), then
    // closes the listening socket.
    std::unique_ptr<TelnetLine> accept_one(std::string& error_out);
    void close() noexcept;

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

}  // namespace host

// Telnet over one TCP socket: the session's transport when its protocol is
// Telnet. The socket belongs to the session thread that connected it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <asio.hpp>

#include "runtime/transport/telnet.hpp"
#include "runtime/transport/transport.hpp"

namespace qv::runtime {

struct TelnetConnectOptions {
    std::string host;
    std::uint16_t port = 23;
    std::chrono::seconds connect_timeout{12};
    std::uint32_t retries = 0;
    std::string terminal_type = "xterm-256color";
    std::uint16_t cols = 80;
    std::uint16_t rows = 24;
};

class TelnetTransport final : public SessionTransport {
public:
    // Takes over a TCP connection already made (the session start's
    // resolve-connect-retry step makes it) and sends the initial offer.
    // Only the terminal type and size of `options` are used.
    static Result<std::unique_ptr<TelnetTransport>> start(int connected_fd, const TelnetConnectOptions& options);
    // The shared connect step (resolve, connect, retry on transient
    // failures, its sentences), then as start().
    static Result<std::unique_ptr<TelnetTransport>> connect(const TelnetConnectOptions& options);

    Protocol protocol() const override { return Protocol::Telnet; }
    int wait_fd() const override;
    Received receive() override;
    Status write_data(std::string_view bytes) override;
    Status resize(std::uint16_t cols, std::uint16_t rows) override;
    Status write_protocol_keepalive() override;
    Status send_break(std::uint64_t duration_ms) override;
    bool has_pending_writes() const override { return out_pos_ < out_.size(); }
    Status flush_pending() override;
    void close() noexcept override;

    const TelnetState& state() const { return state_; }
    std::size_t pending_bytes() const { return out_.size() - out_pos_; }
    std::size_t pending_write_bytes() const override { return pending_bytes(); }

private:
    TelnetTransport();
    Status begin(const TelnetConnectOptions& options);
    // Sends what the socket takes now and queues the rest behind what
    // already waits; never blocks. The I/O error's text on failure.
    std::optional<std::string> write_all(std::string_view bytes);
    // Sends queued bytes until the socket is full; the error's text on failure.
    std::optional<std::string> send_queued();

    asio::io_context io_;
    asio::ip::tcp::socket socket_;
    int fd_ = -1;
    TelnetState state_;
    TelnetOutput scratch_;
    std::string read_buf_;
    std::string out_;          // bytes waiting for the socket, from out_pos_ on
    std::size_t out_pos_ = 0;
    std::size_t queued_answers_ = 0;  // negotiation bytes queued since the queue was last empty
};

}  // namespace qv::runtime

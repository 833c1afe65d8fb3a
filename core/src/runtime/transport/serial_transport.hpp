// A serial line as a session transport: the run loop polls the tty itself,
// writes go to the port as fast as it takes them (the rest waits here), and closing runs the console's exit
// sequence without waiting behind another user of the port.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "runtime/serial/serial_console.hpp"
#include "runtime/transport/transport.hpp"

namespace qv::runtime {

class SerialTransport final : public SessionTransport {
public:
    // Takes over an open port; `fd` is its descriptor for polling.
    SerialTransport(std::unique_ptr<platform::SerialIo> port, int fd);

    Protocol protocol() const override { return Protocol::Serial; }
    int wait_fd() const override { return fd_; }
    Received receive() override;
    Status write_data(std::string_view bytes) override;
    Status resize(std::uint16_t cols, std::uint16_t rows) override;
    Status write_protocol_keepalive() override;
    Status send_break(std::uint64_t duration_ms) override;
    bool holds_break() const override { return true; }
    Status break_on() override;
    Status break_off() override;
    bool has_pending_writes() const override { return out_pos_ < out_.size(); }
    std::size_t pending_write_bytes() const override { return out_.size() - out_pos_; }
    Status flush_pending() override;
    void close() noexcept override;

    const std::shared_ptr<SharedSerialPort>& shared() const { return shared_; }

private:
    std::shared_ptr<SharedSerialPort> shared_;
    int fd_;
    std::string screen_;  // the tail of what the device printed, for the exit sequence
    std::vector<std::uint8_t> buf_;
    bool closed_ = false;
    std::string out_;  // bytes waiting for the line, from out_pos_ on
    std::size_t out_pos_ = 0;
};

// Writes `bytes` to the port and reads once (at most 1024 bytes) under the
// port's lock, on a thread of its own so a slow line never stalls the
// caller; the reply is empty on any failure. The caller stops waiting at
// `deadline` plus 80 ms and then gets an empty reply.
std::string serial_exchange(const std::shared_ptr<SharedSerialPort>& shared, std::string bytes,
                            std::chrono::steady_clock::time_point deadline);

}  // namespace qv::runtime

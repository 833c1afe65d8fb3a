// Serial line transport and the blocking exchange used while a line opens.
#include "runtime/transport/serial_transport.hpp"

#include <thread>

#include "base/one_shot.hpp"
#include "runtime/session/session_texts.hpp"
#include "runtime/serial/serial_text.hpp"

namespace qv::runtime {

namespace {

constexpr std::size_t kReadChunk = 16384;     // bytes per read; large reads bypass the port's own buffer
constexpr std::size_t kExchangeReply = 1024;  // bytes one exchange reads
constexpr auto kExchangeGrace = std::chrono::milliseconds(80);
// Bytes that may wait for a line that does not take them; beyond it a write
// is refused rather than held in memory without end.
constexpr std::size_t kMaxQueued = 64u << 20;

}  // namespace

SerialTransport::SerialTransport(std::unique_ptr<platform::SerialIo> port, int fd)
    : shared_(std::make_shared<SharedSerialPort>()), fd_(fd), buf_(kReadChunk) {
    shared_->port = std::move(port);
}

Received SerialTransport::receive() {
    Received r;
    std::unique_lock guard(shared_->lock, std::try_to_lock);
    // Someone else (an exchange, a probe) is on the line: their read takes
    // these bytes; the loop comes back when the fd is readable again.
    if (!guard.owns_lock() || !shared_->port) return r;
    auto got = shared_->port->read(buf_.data(), buf_.size());
    if (!got) {
        if (platform::is_timed_out(got.error())) return r;
        r.closed = true;
        r.close_reason = got.error().message;
        return r;
    }
    r.data.assign(reinterpret_cast<const char*>(buf_.data()), *got);
    screen_.append(r.data);
    keep_last_bytes(screen_, kSerialScreenBytes);
    return r;
}

Status SerialTransport::write_data(std::string_view bytes) {
    if (bytes.empty()) return {};
    if (out_.size() - out_pos_ + bytes.size() > kMaxQueued) return make_error(std::string(texts::kSerialNotReading));
    if (out_pos_ > 0 && out_pos_ >= out_.size() - out_pos_) {
        out_.erase(0, out_pos_);
        out_pos_ = 0;
    }
    out_.append(bytes);
    return flush_pending();
}

Status SerialTransport::flush_pending() {
    std::lock_guard guard(shared_->lock);
    if (!shared_->port) {
        out_.clear();
        out_pos_ = 0;
        return make_error(std::string(texts::kSerialClosed));
    }
    while (out_pos_ < out_.size()) {
        auto n = shared_->port->write_some(reinterpret_cast<const std::uint8_t*>(out_.data()) + out_pos_,
                                           out_.size() - out_pos_);
        if (!n) {
            out_.clear();
            out_pos_ = 0;
            return n.take_error();
        }
        if (*n == 0) return {};  // the line is full; the loop waits for room
        out_pos_ += *n;
    }
    out_.clear();
    out_pos_ = 0;
    return {};
}

Status SerialTransport::resize(std::uint16_t, std::uint16_t) { return {}; }  // a serial line has no size

Status SerialTransport::write_protocol_keepalive() { return {}; }  // nothing below the data path

Status SerialTransport::send_break(std::uint64_t duration_ms) {
    std::lock_guard guard(shared_->lock);
    if (!shared_->port) return make_error(std::string(texts::kSerialClosed));
    if (!shared_->port->send_break(std::chrono::milliseconds(duration_ms)))
        return make_error(std::string(texts::kSerialBreakUnfinished));
    return {};
}

Status SerialTransport::break_on() {
    std::lock_guard guard(shared_->lock);
    if (!shared_->port) return make_error(std::string(texts::kSerialClosed));
    if (!shared_->port->set_break()) return make_error(std::string(texts::kSerialBreakUnfinished));
    return {};
}

Status SerialTransport::break_off() {
    std::lock_guard guard(shared_->lock);
    if (!shared_->port) return make_error(std::string(texts::kSerialBreakUnfinished));
    if (!shared_->port->clear_break()) return make_error(std::string(texts::kSerialBreakUnfinished));
    return {};
}

void SerialTransport::close() noexcept {
    if (closed_) return;
    closed_ = true;
    try {
        serial_close_sequence(shared_, screen_);
    } catch (...) {
        // closing never fails
    }
}

std::string serial_exchange(const std::shared_ptr<SharedSerialPort>& shared, std::string bytes,
                            std::chrono::steady_clock::time_point deadline) {
    auto [reply, answer] = one_shot<std::string>();
    // Detached: it owns a share of the port and its bytes, and a caller
    // that stopped waiting only leaves its reply unread.
    std::thread([shared, bytes = std::move(bytes), reply = std::move(reply)]() mutable {
        std::string out;
        {
            std::lock_guard guard(shared->lock);
            if (shared->port) {
                if (!bytes.empty()) (void)shared->port->write_all(bytes);
                std::uint8_t buf[kExchangeReply] = {};
                if (auto got = shared->port->read(buf, sizeof buf); got && *got > 0)
                    out.assign(reinterpret_cast<const char*>(buf), *got);
            }
        }
        (void)reply.send(std::move(out));
    }).detach();
    std::string out;
    if (answer.recv_until(out, steady_wait_clock(), deadline + kExchangeGrace) != RecvStatus::Ready) return {};
    return out;
}

}  // namespace qv::runtime

// Telnet over one TCP socket.
#include "runtime/transport/telnet_transport.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "net/connect_failure.hpp"
#include "runtime/session/session_texts.hpp"

namespace qv::runtime {

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;
// Bytes that may wait for a device that does not read; beyond it a write is
// refused rather than held in memory without end.
constexpr std::size_t kMaxQueued = 64u << 20;
// Negotiation answers that may wait for a device that reads nothing. A
// device that flips options for ever gets one answer per change from the
// state machine; past this, answers are dropped until it reads again: one
// that does not read cannot want them.
constexpr std::size_t kMaxQueuedAnswers = 16u << 10;  // 16 KiB
// A drained queue keeps at most this much storage.
constexpr std::size_t kKeptQueueStorage = 64u << 10;

}  // namespace

TelnetTransport::TelnetTransport() : socket_(io_), state_(telnet_new()), read_buf_(kReadChunk, '\0') {}

Result<std::unique_ptr<TelnetTransport>> TelnetTransport::connect(const TelnetConnectOptions& options) {
    net::ConnectTarget target;
    target.host = options.host;
    target.port = options.port;
    target.retries = options.retries;
    target.timeout_s = static_cast<std::uint32_t>(
        std::max<std::int64_t>(1, options.connect_timeout.count()));
    auto sock = net::connect_with_retries(target);
    if (!sock) return sock.take_error();
    return start(sock->fd, options);
}

Result<std::unique_ptr<TelnetTransport>> TelnetTransport::start(int connected_fd, const TelnetConnectOptions& options) {
    std::unique_ptr<TelnetTransport> t(new TelnetTransport());
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(connected_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        const std::string why = std::error_code(errno, std::system_category()).message();
        ::close(connected_fd);
        return make_error(texts::telnet_write_failed(why), {}, why);
    }
    asio::error_code ec;
    t->socket_.assign(addr.ss_family == AF_INET6 ? asio::ip::tcp::v6() : asio::ip::tcp::v4(), connected_fd, ec);
    if (ec) {
        ::close(connected_fd);
        return make_error(texts::telnet_write_failed(ec.message()), {}, ec.message());
    }
    if (auto s = t->begin(options); !s) return s.take_error();
    return t;
}

Status TelnetTransport::begin(const TelnetConnectOptions& options) {
    asio::error_code ec;
    fd_ = socket_.native_handle();
    socket_.set_option(asio::ip::tcp::no_delay(true), ec);
    socket_.non_blocking(true, ec);
    telnet_set_terminal_type(state_, options.terminal_type);
    state_.cols = std::max<std::uint16_t>(options.cols, 1);
    state_.rows = std::max<std::uint16_t>(options.rows, 1);
    if (auto why = write_all(telnet_initial_offer(state_))) return make_error(texts::telnet_write_failed(*why), {}, *why);
    return {};
}

int TelnetTransport::wait_fd() const { return fd_; }

std::optional<std::string> TelnetTransport::write_all(std::string_view bytes) {
    if (bytes.empty()) return std::nullopt;
    if (pending_bytes() + bytes.size() > kMaxQueued) return std::string(texts::kTelnetDeviceNotReading);
    // Compacted once the sent part outgrows the rest, so the queue stays
    // one allocation however long the device is slow.
    if (out_pos_ > 0 && out_pos_ >= out_.size() - out_pos_) {
        out_.erase(0, out_pos_);
        out_pos_ = 0;
    }
    out_.append(bytes);
    return send_queued();
}

std::optional<std::string> TelnetTransport::send_queued() {
    while (out_pos_ < out_.size()) {
        asio::error_code ec;
        const std::size_t n = socket_.write_some(asio::buffer(out_.data() + out_pos_, out_.size() - out_pos_), ec);
        if (ec == asio::error::would_block || ec == asio::error::try_again) return std::nullopt;
        if (ec == asio::error::interrupted) continue;
        if (ec) {
            out_.clear();
            out_pos_ = 0;
            return ec.message();
        }
        out_pos_ += n;
    }
    out_.clear();
    out_pos_ = 0;
    queued_answers_ = 0;
    if (out_.capacity() > kKeptQueueStorage) out_.shrink_to_fit();
    return std::nullopt;
}

Status TelnetTransport::flush_pending() {
    if (auto why = send_queued()) return make_error(texts::telnet_write_failed(*why), {}, *why);
    return {};
}

Received TelnetTransport::receive() {
    Received r;
    asio::error_code ec;
    std::size_t n = socket_.read_some(asio::buffer(read_buf_), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again || ec == asio::error::interrupted) return r;
    if (ec == asio::error::eof) {
        r.closed = true;
        return r;
    }
    if (ec) {
        r.closed = true;
        r.close_reason = ec.message();
        r.peer_reset = ec == asio::error::connection_reset;
        return r;
    }
    scratch_.data.clear();
    scratch_.reply.clear();
    telnet_receive_into(state_, std::string_view(read_buf_.data(), n), scratch_);
    // Answers reach the device before the data is used further.
    if (!scratch_.reply.empty() && queued_answers_ + scratch_.reply.size() > kMaxQueuedAnswers &&
        has_pending_writes()) {
        scratch_.reply.clear();  // the device has not read the earlier answers
    }
    if (!scratch_.reply.empty()) {
        queued_answers_ += scratch_.reply.size();
        if (auto why = write_all(scratch_.reply)) {
            r.closed = true;
            r.close_reason = *why;
        }
    }
    r.data = scratch_.data;
    return r;
}

Status TelnetTransport::write_data(std::string_view bytes) {
    if (auto why = write_all(telnet_escape_iac(bytes))) return make_error(texts::telnet_write_failed(*why), {}, *why);
    return {};
}

Status TelnetTransport::resize(std::uint16_t cols, std::uint16_t rows) {
    // Stored even while NAWS is off, so a later DO NAWS reports this size.
    state_.cols = std::max<std::uint16_t>(cols, 1);
    state_.rows = std::max<std::uint16_t>(rows, 1);
    if (!state_.naws_on) return {};
    if (auto why = write_all(telnet_naws_bytes(state_.cols, state_.rows))) return make_error(*why);
    return {};
}

Status TelnetTransport::write_protocol_keepalive() {
    if (auto why = write_all(telnet_nop_bytes())) return make_error(texts::telnet_keepalive_failed(*why), {}, *why);
    return {};
}

Status TelnetTransport::send_break(std::uint64_t) {
    // Telnet's break is one command; the device decides how long it lasts.
    if (auto why = write_all(telnet_break_bytes())) return make_error(texts::telnet_break_failed(*why), {}, *why);
    return {};
}

void TelnetTransport::close() noexcept {
    asio::error_code ec;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
}

}  // namespace qv::runtime

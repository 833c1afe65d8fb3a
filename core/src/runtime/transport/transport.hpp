// SessionTransport: the table of operations a session run loop calls on its
// connection (send, resize, keepalive, break, remote check command, close),
// whatever carries it: SSH, Telnet or a serial line. Each implementation is
// owned by one session thread and used from it alone.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "records/connect_request.hpp"
#include "base/result.hpp"
#include "records/check_result.hpp"
#include "runtime/session/keepalive.hpp"

namespace qv::runtime {

// What one non-blocking read gave: data for the output buffer (protocol
// bytes already removed and answered), and whether the peer is gone.
struct Received {
    std::string data;
    bool closed = false;
    std::string close_reason;  // the I/O error's text; empty for an orderly end
    // The peer reset the connection (it closed while bytes of ours were
    // still on their way, such as a late Telnet answer).
    bool peer_reset = false;
};

class SessionTransport {
public:
    virtual ~SessionTransport() = default;

    virtual Protocol protocol() const = 0;

    // The descriptor the run loop polls for readability next to its command
    // channel and deadlines.
    virtual int wait_fd() const = 0;
    // Never blocks; called when wait_fd is readable.
    virtual Received receive() = 0;
    // After a receive that found the peer gone: the exit status its shell
    // reported, when the protocol carries one.
    virtual std::optional<int> exit_status() const { return std::nullopt; }

    // The operations below are reached through the free functions further
    // down, which hold the rules every transport shares.
    virtual Status write_data(std::string_view bytes) = 0;
    // Sizes arrive already at least 1 by 1.
    virtual Status resize(std::uint16_t cols, std::uint16_t rows) = 0;
    // The protocol's own keepalive (SSH ignore message, Telnet NOP); only
    // called on the transport whose protocol it belongs to.
    virtual Status write_protocol_keepalive() = 0;
    // The duration has passed break_duration_check.
    virtual Status send_break(std::uint64_t duration_ms) = 0;
    // A line that holds its break (serial) is switched on and off by the run
    // loop, which keeps listening for a close meanwhile; send_break is then
    // not used. Other transports send the break as one message.
    virtual bool holds_break() const { return false; }
    virtual Status break_on() { return {}; }
    virtual Status break_off() { return {}; }
    // `pty`: the command gets a terminal of its own.
    virtual Result<CheckResult> run_remote_command(std::chrono::milliseconds limit, std::string_view command,
                                                   bool pty = false);
    // Writes that the connection could not take at once wait in the
    // transport: while some do, the run loop also polls wait_fd for room and
    // then calls flush_pending, so a device that stops reading never holds
    // the loop in a write. Transports that never queue keep the defaults.
    virtual bool has_pending_writes() const { return false; }
    // Never blocks; sends what the connection takes now. An error drops
    // what was waiting and says why.
    virtual Status flush_pending() { return {}; }
    // How many bytes wait in the transport for the connection to take them
    // (0 where the transport cannot tell).
    virtual std::size_t pending_write_bytes() const { return 0; }
    // Never fails; errors on the way are dropped.
    virtual void close() noexcept = 0;
};

Status send_data(SessionTransport& transport, std::string_view bytes);
// A count of 0 is used as 1.
Status resize_transport(SessionTransport& transport, std::uint16_t cols, std::uint16_t rows);
// An action meant for another protocol, and None, send nothing and succeed.
Status send_keepalive(SessionTransport& transport, const KeepaliveAction& action);
Result<CheckResult> run_remote_command(std::chrono::milliseconds limit, SessionTransport& transport,
                                       std::string_view command, bool pty = false);
// run_remote_command with 1.5 s, for the run loop's session checks.
Result<CheckResult> run_check_command(SessionTransport& transport, std::string_view command);
void close_transport(SessionTransport& transport) noexcept;

}  // namespace qv::runtime

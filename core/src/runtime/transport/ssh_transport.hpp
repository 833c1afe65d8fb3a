// SSH as a session transport: the interactive shell of one SshConnection,
// its link keepalive, breaks, check commands and SFTP on further channels.
// Owned by one session thread and used from it alone.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "runtime/session/session_command.hpp"
#include "runtime/transport/transport.hpp"

namespace qv::ssh {
class SshConnection;
class ForwardSet;
class JumpChain;
}

namespace qv::runtime {

class SshTransport final : public SessionTransport {
public:
    explicit SshTransport(std::unique_ptr<ssh::SshConnection> connection);
    ~SshTransport() override;

    Protocol protocol() const override { return Protocol::Ssh; }
    int wait_fd() const override;
    Received receive() override;
    std::optional<int> exit_status() const override { return exit_status_; }
    Status write_data(std::string_view bytes) override;
    // Bytes libssh holds for a full socket: the loop polls for room then.
    bool has_pending_writes() const override;
    Status flush_pending() override;
    Status resize(std::uint16_t cols, std::uint16_t rows) override;
    // SSH_MSG_IGNORE with the 8 bytes "quivenly".
    Status write_protocol_keepalive() override;
    Status send_break(std::uint64_t duration_ms) override;
    Result<CheckResult> run_remote_command(std::chrono::milliseconds limit, std::string_view command,
                                           bool pty) override;
    void close() noexcept override;

    // One whole file between the local disk and the device; the answer is a
    // sentence for the person who asked.
    Result<std::string> sftp(const SftpTransfer& transfer);

    // libssh reads the socket inside every call (writes, window changes,
    // checks, SFTP), which can leave shell output inside the library with
    // nothing left on the socket: after such a call the run loop calls
    // receive() without waiting for wait_fd().
    bool may_hold_output() const;

    // The link keepalive of the connection (its own interval and count).
    std::optional<std::chrono::steady_clock::time_point> next_link_keepalive() const;
    Status link_keepalive_tick(std::chrono::steady_clock::time_point now);

    ssh::SshConnection& connection() { return *connection_; }

    // The port forwards riding on the connection, and the jump hosts it came
    // through. close() stops the forwards, then the connection, then the hops.
    // The terminal the session asked for: a command on its own channel with
    // a terminal gets the same type and size.
    void set_terminal(std::string type, std::uint16_t cols, std::uint16_t rows);
    void attach_forwards(std::unique_ptr<ssh::ForwardSet> forwards);
    void attach_jump_chain(std::unique_ptr<ssh::JumpChain> chain);
    ssh::ForwardSet* forwards() { return forwards_.get(); }

private:
    std::string terminal_type_ = "xterm-256color";
    std::uint16_t cols_ = 80;
    std::uint16_t rows_ = 24;
    std::optional<int> exit_status_;
    // Sends waiting bytes while the window takes them.
    Status send_queued();

    std::unique_ptr<ssh::JumpChain> jump_;  // declared first: destroyed last
    std::unique_ptr<ssh::SshConnection> connection_;
    std::unique_ptr<ssh::ForwardSet> forwards_;
    bool may_hold_output_ = false;
    // Typed bytes the channel's window has no room for yet, from out_pos_
    // on. They go as the server reads: after each read (its window
    // adjustments come in as reads) and each write.
    std::string out_;
    std::size_t out_pos_ = 0;
};

}  // namespace qv::runtime

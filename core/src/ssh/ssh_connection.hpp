// One SSH connection with its interactive shell channel: our own TCP
// connection handed to libssh, the handshake under the overall open
// deadline, the host-key decision, sign-in, PTY and shell; then reads,
// writes, resizes, link keepalive and close for the run loop that owns it.
//
// Not thread-safe: one thread opens, drives and closes it (libssh allows no
// more per session). The run loop polls fd() for reading, calls
// read_available() when it is readable and after each write, and calls
// keepalive_tick() at next_keepalive().
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "base/wait_clock.hpp"
#include "records/session_records.hpp"
#include "ssh/ssh_auth.hpp"
#include "ssh/ssh_callbacks.hpp"
#include "ssh/ssh_client_config.hpp"
#include "ssh/ssh_open_deadline.hpp"

typedef struct ssh_session_struct* ssh_session;
typedef struct ssh_channel_struct* ssh_channel;

namespace qv::ssh {

// The server key as the host-key step sees it, right after the key
// exchange and before anything is sent that a false server could collect.
struct HostKeyView {
    std::string endpoint;  // "host:port"
    std::string host;
    std::uint16_t port = 22;
    std::string key_type;  // "ssh-ed25519", "ssh-rsa", ...
    std::string sha256;    // "SHA256:" and unpadded Base64
    std::string md5;       // colon-separated hex
    std::string blob;      // the key's SSH wire encoding
    // Sends the server a disconnect (reason 11, by application) with this
    // description and waits until it is handed to the connection; for a key
    // that is not trusted.
    std::function<void(std::string_view description)> disconnect;
};

// Accepts or refuses the key. It may ask a person: it holds an
// OpenDeadline::Pause on `deadline` for as long as the question is open.
using HostKeyVerifier = std::function<Status(const HostKeyView& key, OpenDeadline& deadline)>;

struct SshConnectOptions {
    std::string host;  // resolved host name (after the OpenSSH config)
    std::uint16_t port = 22;
    std::string user;
    std::string password;  // secret: never logged; wiped when the options go
    std::string auth_methods;
    std::vector<std::string> identity_files;
    bool explicit_key = false;
    std::string key_passphrase;  // secret, as the password
    bool remember_key_passphrase = false;
    SignInSteps sign_in_steps;
    SignInPrompter* prompter = nullptr;

    std::optional<std::string> source_ip;
    std::uint32_t connect_timeout_s = 0;  // 0: 12 s
    std::uint32_t retries = 0;
    bool legacy_device = false;
    LinkKeepalive keepalive;
    // The clock next_keepalive() and keepalive_tick() are on; none: the
    // machine's monotonic clock.
    const WaitClock* keepalive_clock = nullptr;

    bool want_pty = true;
    std::string terminal_type = "xterm-256color";
    std::uint16_t cols = 80;
    std::uint16_t rows = 24;
    bool agent_forward = false;

    HostKeyVerifier verify_host_key;  // required: a connection never skips the check
    // Key types the known-hosts files hold for this host: their algorithms
    // are offered first.
    std::vector<std::string> known_host_key_types;
    // After a successful sign-in, before the channel opens: a host key
    // accepted without a question is saved only now.
    std::function<Status()> on_signed_in;
    std::function<void(std::string_view)> log_line;  // the program log
    std::function<void(std::string_view)> library_log;  // libssh's own lines (tracing)
    const std::atomic<bool>* cancel = nullptr;       // closing the session meanwhile

    // A stream already connected to the server (a tunnel through a jump
    // host): used instead of our own TCP connect; the connection owns it.
    int transport_fd = -1;
    // Off for a jump hop: signed in, but no session channel or shell.
    bool open_shell = true;
    std::optional<std::string> no_method_sentence;  // none: the main connection's
};

struct ReadResult {
    std::string data;  // stdout and stderr of the shell, in arrival order per read
    bool ended = false;
    std::optional<int> exit_status;
};

class SshConnection {
public:
    // Opens the connection and the shell. The error's code is
    // "connect_timeout" when the overall deadline ran out, "auth" for
    // sign-in, "hostkey" for a refused key, "cancelled", or empty.
    static Result<std::unique_ptr<SshConnection>> open(SshConnectOptions options);

    ~SshConnection();
    SshConnection(const SshConnection&) = delete;
    SshConnection& operator=(const SshConnection&) = delete;

    int fd() const;
    Result<ReadResult> read_available();
    Status write(std::string_view bytes);
    // Never waits: writes what the channel's window takes now (maybe 0
    // bytes, when the server has not read what came before).
    Result<std::size_t> write_some(std::string_view bytes);
    // libssh holds bytes the socket has not taken yet; flush_output sends
    // what the socket takes now.
    bool output_pending() const;
    Status flush_output();
    Status resize(std::uint16_t cols, std::uint16_t rows);
    // An RFC 4335 "break" request on the shell channel, held `duration_ms`
    // by the server. The request asks for no answer (libssh's form), so a
    // channel without a terminal, where the server would refuse it, is
    // answered here with kBreakNeedsTerminal and nothing is sent.
    Status send_break(std::uint32_t duration_ms);

    // Keepalive by our own timer: when due, counts the interval as silent if
    // nothing came from the server since the last tick, gives up after the
    // maximum count of silent intervals, and sends one keepalive.
    std::optional<std::chrono::steady_clock::time_point> next_keepalive() const { return next_keepalive_; }
    Status keepalive_tick(std::chrono::steady_clock::time_point now);
    // Tells the keepalive count the server spoke (the run loop saw fd()
    // readable).
    void note_server_activity() { heard_ = true; }
    // Shell output libssh took from the socket inside some other call (a
    // write, a flush, another channel's read) and read_available has not
    // returned yet: the socket no longer shows it, so the run loop must not
    // wait on fd() while this is true.
    bool has_unread_output() const;

    void close();
    bool is_open() const;
    const NegotiatedCrypto& crypto() const { return crypto_; }
    const std::optional<std::string>& legacy_notice() const { return legacy_notice_; }
    std::optional<std::string> close_reason() const { return slots_->close_reason.get(); }
    // The latest negotiated algorithms, re-keys included.
    std::optional<NegotiatedCrypto> current_crypto() const { return slots_->negotiated.get(); }
    std::uint32_t agent_channel_count() const { return slots_->agent_channels.load(); }
    // Serves the agent channels the server opens (agent forwarding); an empty
    // function refuses them again. Called on the connection's thread.
    void serve_agent_channels(std::function<ssh_channel(ssh_session)> opener) {
        slots_->agent_opener = std::move(opener);
    }
    std::uint32_t key_exchange_count() const { return slots_->key_exchanges.load(); }

    // For more channels on the same connection (check commands, SFTP, port
    // forwards: close those before close()) and
    // for the shell channel's own requests; same thread only. Null once
    // closed.
    ssh_session library_session() const { return session_; }
    ssh_channel shell_channel() const { return channel_; }

private:
    SshConnection();
    void note_end();

    std::unique_ptr<ConnectionSlots> slots_;
    std::unique_ptr<ssh_callbacks_struct> callbacks_;
    struct ShellInbox;
    std::unique_ptr<ShellInbox> inbox_;
    int socket_ = -1;
    // Which socket `socket_` was: libssh closes it itself when the server
    // disconnects, and the number may then belong to another file.
    unsigned long long socket_inode_ = 0;
    ssh_session session_ = nullptr;
    ssh_channel channel_ = nullptr;
    NegotiatedCrypto crypto_;
    std::optional<std::string> legacy_notice_;
    std::optional<std::chrono::steady_clock::time_point> next_keepalive_;
    std::chrono::seconds keepalive_interval_{0};
    std::uint32_t keepalive_max_ = 3;
    std::uint32_t silent_intervals_ = 0;
    bool heard_ = false;
    bool has_pty_ = false;
    std::uint64_t bytes_seen_ = 0;
};

// The close reason when the server stopped answering keepalives.
std::string keepalive_gave_up_text(std::uint32_t count);

}  // namespace qv::ssh

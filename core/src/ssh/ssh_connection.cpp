// SSH connection and interactive shell on libssh.
#include "ssh/ssh_connection.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include <fmt/format.h>
#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <libssh/server.h>

#include "platform/socket_stats.hpp"
#include "base/base64.hpp"
#include "net/connect_failure.hpp"
#include "net/session_checks.hpp"
#include "ssh/ssh_errors.hpp"
#include "ssh/ssh_known.hpp"

namespace qv::ssh {

// Every byte of the shell channel, stdout and stderr alike, lands here the
// moment libssh decodes its packet, whichever call made libssh read the
// socket. Reading the two streams from libssh's own buffers instead left a
// gap: polling one stream could decode a packet of the other after it had
// been looked at, and with the socket drained nothing woke the loop for it.
struct SshConnection::ShellInbox {
    // Past this much unread, libssh keeps the rest in its channel buffer and
    // holds the window, so a shell that floods while nobody reads (a long
    // transfer on another channel) cannot grow memory without end.
    static constexpr std::size_t kCap = 8u << 20;

    std::string bytes;
    ssh_channel_callbacks_struct callbacks{};

    static int on_data(ssh_session, ssh_channel, void* data, uint32_t len, int, void* user) {
        auto* self = static_cast<ShellInbox*>(user);
        const std::size_t room = self->bytes.size() < kCap ? kCap - self->bytes.size() : 0;
        const std::size_t take = std::min<std::size_t>(len, room);
        self->bytes.append(static_cast<const char*>(data), take);
        return static_cast<int>(take);
    }
};

namespace {

std::string library_error(ssh_session s, std::string_view fallback) {
    const char* e = ssh_get_error(s);
    std::string text = e != nullptr ? std::string(e) : std::string();
    if (text.empty()) text = std::string(fallback);
    return reword_library_error(text);
}

std::string channel_error(ssh_session s) { return describe_channel_error(library_error(s, "the channel failed")); }

Result<HostKeyView> server_key(ssh_session s, const std::string& host, std::uint16_t port) {
    ssh_key key = nullptr;
    if (ssh_get_server_publickey(s, &key) != SSH_OK || key == nullptr)
        return make_error(fmt::format("The server at {}:{} sent no usable host key.", host, port), "hostkey");
    HostKeyView v;
    v.host = host;
    v.port = port;
    v.endpoint = fmt::format("{}:{}", host, port);
    const char* type = ssh_key_type_to_char(ssh_key_type(key));
    v.key_type = type != nullptr ? type : "";
    for (auto [kind, field] : {std::pair{SSH_PUBLICKEY_HASH_SHA256, &v.sha256}, std::pair{SSH_PUBLICKEY_HASH_MD5, &v.md5}}) {
        unsigned char* hash = nullptr;
        size_t len = 0;
        if (ssh_get_publickey_hash(key, kind, &hash, &len) == 0) {
            char* text = ssh_get_fingerprint_hash(kind, hash, len);
            if (text != nullptr) {
                *field = text;
                ssh_string_free_char(text);
            }
            ssh_clean_pubkey_hash(&hash);
        }
    }
    char* b64 = nullptr;
    if (ssh_pki_export_pubkey_base64(key, &b64) == SSH_OK && b64 != nullptr) {
        if (auto blob = base64_decode(b64)) v.blob = std::move(*blob);
        ssh_string_free_char(b64);
    }
    ssh_key_free(key);
    v.disconnect = [s](std::string_view description) {
        // libssh sends SSH2_DISCONNECT_BY_APPLICATION with the message set
        // here. It writes only once a poll saw the socket writable since
        // its last write, and closes the socket right after queueing the
        // packet; straight after the key exchange no such poll has run, so
        // one short poll comes first or the packet would be dropped.
        ssh_session_set_disconnect_message(s, std::string(description).c_str());
        if (ssh_event ev = ssh_event_new(); ev != nullptr) {
            if (ssh_event_add_session(ev, s) == SSH_OK) {
                (void)ssh_event_dopoll(ev, 200);
                (void)ssh_event_remove_session(ev, s);
            }
            ssh_event_free(ev);
        }
        ssh_disconnect(s);
    };
    // libssh writes "MD5:aa:bb..."; the record keeps the hex pairs alone.
    if (v.md5.starts_with("MD5:")) v.md5.erase(0, 4);
    return v;
}

}  // namespace

static unsigned long long socket_inode(int fd) {
    struct stat st{};
    return ::fstat(fd, &st) == 0 ? static_cast<unsigned long long>(st.st_ino) : 0;
}

// Closes our socket unless libssh already did (on a disconnect it closes
// the socket it was handed): the number may be another file's by now.
static void close_own_socket(int& fd, unsigned long long inode) {
    if (fd < 0) return;
    if (inode == 0 || socket_inode(fd) == inode) ::close(fd);
    fd = -1;
}

std::string keepalive_gave_up_text(std::uint32_t count) {
    return fmt::format("The device did not answer {} SSH keepalives in a row. The connection was closed.", count);
}

SshConnection::SshConnection()
    : slots_(std::make_unique<ConnectionSlots>()),
      callbacks_(std::make_unique<ssh_callbacks_struct>()),
      inbox_(std::make_unique<ShellInbox>()) {
    inbox_->callbacks.userdata = inbox_.get();
    inbox_->callbacks.channel_data_function = &ShellInbox::on_data;
    ssh_callbacks_init(&inbox_->callbacks);
}

SshConnection::~SshConnection() { close(); }

Result<std::unique_ptr<SshConnection>> SshConnection::open(SshConnectOptions o) {
    struct WipeOnExit {
        std::string& p;
        ~WipeOnExit() { wipe_secret(p); }
    } wipe{o.password}, wipe_passphrase{o.key_passphrase};

    install_library_logging();
    std::unique_ptr<SshConnection> c(new SshConnection());
    c->slots_->library_log = std::move(o.library_log);
    LibraryLogRoute route(c->slots_.get());
    OpenDeadline deadline(overall_open_budget(o.connect_timeout_s), o.cancel);

    auto timed_out = [&] {
        return make_error(net::connect_timeout_message(Protocol::Ssh, o.host, o.port), "connect_timeout");
    };
    auto fail = [&](std::string message, std::string code = {}) -> Error {
        if (deadline.expired()) return timed_out();
        if (o.cancel != nullptr && o.cancel->load()) return make_error("The connection attempt was cancelled.", "cancelled");
        return make_error(std::move(message), std::move(code));
    };
    if (!o.verify_host_key) {
        if (o.transport_fd >= 0) ::close(std::exchange(o.transport_fd, -1));
        return make_error("The server's host key cannot be checked, so the connection was not opened.", "hostkey");
    }

    // Our own TCP connection: bounded by the connect timeout, with the
    // source address and retries; the overall deadline cuts it short too.
    net::ConnectTarget target;
    target.host = o.host;
    target.port = o.port;
    target.timeout_s = effective_connect_timeout(o.connect_timeout_s);
    target.retries = o.retries;
    target.source_ip = o.source_ip;
    int fd = std::exchange(o.transport_fd, -1);
    if (fd < 0) {
        auto sock = net::connect_with_retries(target, deadline.cancel_flag());
        if (!sock.ok()) return fail(sock.error().message, sock.error().code);
        fd = sock->fd;
    }
    deadline.arm(fd);

    c->socket_ = fd;  // ours to close: libssh leaves a socket it was handed open
    c->socket_inode_ = socket_inode(fd);
    c->session_ = ssh_new();
    if (c->session_ == nullptr) return make_error("The SSH library could not start a session.");
    ssh_session s = c->session_;
    auto cfg = ssh_client_config(o.keepalive, o.legacy_device);
    cfg.host_keys = prefer_known_host_key_algorithms(cfg.host_keys, o.known_host_key_types);
    if (auto st = apply_client_config(s, cfg); !st.ok()) return st.take_error();
    int port = o.port;
    long timeout = static_cast<long>(overall_open_budget(o.connect_timeout_s).count()) + 5;
    ssh_options_set(s, SSH_OPTIONS_HOST, o.host.c_str());
    ssh_options_set(s, SSH_OPTIONS_PORT, &port);
    if (!o.user.empty()) ssh_options_set(s, SSH_OPTIONS_USER, o.user.c_str());
    ssh_options_set(s, SSH_OPTIONS_TIMEOUT, &timeout);
    // Host keys are checked by the verifier against our own store; libssh is
    // kept away from the user's known-hosts files (it would also reorder the
    // offered host-key algorithms by what they hold).
    ssh_options_set(s, SSH_OPTIONS_KNOWNHOSTS, "/dev/null");
    ssh_options_set(s, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null");
    ssh_options_set(s, SSH_OPTIONS_FD, &fd);
    init_session_callbacks(*c->callbacks_, *c->slots_);
    ssh_set_callbacks(s, c->callbacks_.get());

    if (ssh_connect(s) != SSH_OK) {
        std::string text = library_error(s, "the SSH handshake failed");
        return fail(describe_negotiation_failure(text, o.legacy_device));
    }

    auto key = server_key(s, o.host, o.port);
    if (!key.ok()) return fail(key.error().message, "hostkey");
    if (auto st = o.verify_host_key(*key, deadline); !st.ok()) {
        Error e = st.take_error();
        if (e.code.empty()) e.code = "hostkey";
        if (deadline.expired()) return timed_out();
        return e;
    }

    SignInRequest sign_in;
    sign_in.user = o.user;
    sign_in.password = o.password;
    sign_in.identity_files = o.identity_files;
    sign_in.auth_methods = o.auth_methods;
    sign_in.explicit_key = o.explicit_key;
    sign_in.key_passphrase = o.key_passphrase;
    sign_in.remember_key_passphrase = o.remember_key_passphrase;
    sign_in.prompter = o.prompter;
    sign_in.deadline = &deadline;
    sign_in.steps = o.sign_in_steps;
    if (o.no_method_sentence) sign_in.no_method_sentence = *o.no_method_sentence;
    Status auth = authenticate_ssh(s, sign_in);
    wipe_secret(sign_in.password);
    wipe_secret(sign_in.key_passphrase);
    if (!auth.ok()) {
        Error e = auth.take_error();
        if (e.code == kServerHungUpCode) {
            on_server_disconnect(*c->slots_, std::nullopt, e.message);
            return fail(std::move(e.message), std::move(e.code));
        }
        return fail(describe_channel_error(e.message), std::move(e.code));
    }

    if (o.on_signed_in) {
        if (auto st = o.on_signed_in(); !st.ok()) return st.take_error();
    }

    if (!o.open_shell) {
        deadline.disarm();
        if (deadline.expired()) return timed_out();
        c->crypto_ = c->slots_->negotiated.get().value_or(NegotiatedCrypto{});
        return c;
    }
    c->channel_ = ssh_channel_new(s);
    if (c->channel_ != nullptr) ssh_set_channel_callbacks(c->channel_, &c->inbox_->callbacks);
    if (c->channel_ == nullptr || ssh_channel_open_session(c->channel_) != SSH_OK)
        return fail(fmt::format("The server refused a session channel: {}", channel_error(s)));
    if (o.want_pty &&
        ssh_channel_request_pty_size(c->channel_, o.terminal_type.c_str(), o.cols, o.rows) != SSH_OK)
        return fail(fmt::format("The server refused a terminal: {}", channel_error(s)));
    c->has_pty_ = o.want_pty;
    if (o.agent_forward && ssh_channel_request_auth_agent(c->channel_) != SSH_OK)
        return fail(fmt::format("The server refused agent forwarding: {}", channel_error(s)));
    if (ssh_channel_request_shell(c->channel_) != SSH_OK)
        return fail(fmt::format("The server refused a shell: {}", channel_error(s)));
    deadline.disarm();
    if (deadline.expired()) return timed_out();

    c->crypto_ = c->slots_->negotiated.get().value_or(NegotiatedCrypto{});
    c->legacy_notice_ = c->slots_->legacy_notice.get();
    if (o.log_line)
        o.log_line(fmt::format("kex={} cipher={} hostkey={} mac={}", c->crypto_.kex, c->crypto_.cipher,
                               c->crypto_.hostKey, c->crypto_.mac));
    if (cfg.keepalive_interval_s) {
        c->keepalive_interval_ = std::chrono::seconds(*cfg.keepalive_interval_s);
        c->keepalive_max_ = cfg.keepalive_max;
        const auto& clock = o.keepalive_clock != nullptr ? *o.keepalive_clock : steady_wait_clock();
        c->next_keepalive_ = clock.now() + c->keepalive_interval_;
    }
    return c;
}

int SshConnection::fd() const { return session_ != nullptr ? ssh_get_fd(session_) : -1; }

bool SshConnection::is_open() const {
    return session_ != nullptr && channel_ != nullptr && ssh_is_connected(session_) && ssh_channel_is_open(channel_);
}

void SshConnection::note_end() {
    if (session_ == nullptr) return;
    if (!ssh_is_connected(session_)) {
        const char* msg = (ssh_get_status(session_) & SSH_CLOSED) ? ssh_get_disconnect_message(session_) : nullptr;
        if (msg != nullptr) {
            on_server_disconnect(*slots_, std::string(msg), {});
        } else {
            on_server_disconnect(*slots_, std::nullopt, library_error(session_, "The connection was closed."));
        }
    }
}

bool SshConnection::has_unread_output() const { return !inbox_->bytes.empty(); }

Result<ReadResult> SshConnection::read_available() {
    ReadResult r;
    if (channel_ == nullptr) {
        r.ended = true;
        return r;
    }
    LibraryLogRoute route(slots_.get());
    std::string& inbox = inbox_->bytes;
    char buf[65536];
    for (;;) {
        const std::size_t before = inbox.size();
        // With the channel buffer empty this has libssh decode what the
        // socket holds, which the data callback moves to the inbox.
        int rc = ssh_channel_poll(channel_, 0);
        // Only bytes the full inbox turned away stay in libssh's buffers.
        for (int is_stderr : {0, 1}) {
            if (rc == SSH_ERROR) break;
            while (inbox.size() < ShellInbox::kCap && ssh_channel_poll(channel_, is_stderr) > 0) {
                const int n = ssh_channel_read_nonblocking(channel_, buf, sizeof buf, is_stderr);
                if (n == SSH_ERROR) rc = SSH_ERROR;
                if (n <= 0) break;
                inbox.append(buf, static_cast<std::size_t>(n));
            }
        }
        if (!inbox.empty()) heard_ = true;
        if (rc == SSH_ERROR) {
            r.data = std::exchange(inbox, {});
            note_end();
            r.ended = true;
            return r;
        }
        if (inbox.size() == before || inbox.size() >= ShellInbox::kCap) break;
    }
    r.data = std::exchange(inbox, {});
    if (ssh_channel_is_eof(channel_) || ssh_channel_is_closed(channel_) || !ssh_is_connected(session_)) {
        // Data may still sit in the channel after EOF; the caller reads again
        // until a read gives nothing and `ended` is set.
        if (ssh_channel_poll(channel_, 0) <= 0 && ssh_channel_poll(channel_, 1) <= 0) {
            r.ended = true;
            int status = ssh_channel_get_exit_status(channel_);
            if (status >= 0) r.exit_status = status;
            note_end();
        }
    }
    return r;
}

Status SshConnection::write(std::string_view bytes) {
    if (channel_ == nullptr) return make_error(std::string(kDeviceClosedWaiting));
    LibraryLogRoute route(slots_.get());
    while (!bytes.empty()) {
        int n = ssh_channel_write(channel_, bytes.data(), static_cast<std::uint32_t>(std::min<std::size_t>(bytes.size(), 1u << 20)));
        if (n == SSH_ERROR) return make_error(channel_error(session_));
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

Result<std::size_t> SshConnection::write_some(std::string_view bytes) {
    if (channel_ == nullptr) return make_error(std::string(kDeviceClosedWaiting));
    LibraryLogRoute route(slots_.get());
    // Blocking, libssh would wait without end for a window the server
    // never grows.
    ssh_set_blocking(session_, 0);
    const int n = ssh_channel_write(channel_, bytes.data(),
                                    static_cast<std::uint32_t>(std::min<std::size_t>(bytes.size(), 1u << 20)));
    ssh_set_blocking(session_, 1);
    if (n == SSH_ERROR) return make_error(channel_error(session_));
    return static_cast<std::size_t>(n < 0 ? 0 : n);
}

bool SshConnection::output_pending() const {
    return session_ != nullptr && (ssh_get_poll_flags(session_) & SSH_WRITE_PENDING) != 0;
}

Status SshConnection::flush_output() {
    if (session_ == nullptr) return {};
    LibraryLogRoute route(slots_.get());
    if (ssh_blocking_flush(session_, 0) == SSH_ERROR) return make_error(channel_error(session_));
    return {};
}

Status SshConnection::resize(std::uint16_t cols, std::uint16_t rows) {
    if (channel_ == nullptr) return make_error(std::string(kDeviceClosedWaiting));
    LibraryLogRoute route(slots_.get());
    if (ssh_channel_change_pty_size(channel_, cols, rows) != SSH_OK) return make_error(channel_error(session_));
    return {};
}

Status SshConnection::send_break(std::uint32_t duration_ms) {
    if (channel_ == nullptr) return make_error(std::string(kDeviceClosedWaiting));
    LibraryLogRoute route(slots_.get());
    if (!has_pty_) return make_error(std::string(kBreakNeedsTerminal));
    if (ssh_channel_request_send_break(channel_, duration_ms) != SSH_OK) return make_error(channel_error(session_));
    return {};
}

Status SshConnection::keepalive_tick(std::chrono::steady_clock::time_point now) {
    if (!next_keepalive_ || now < *next_keepalive_ || session_ == nullptr) return {};
    LibraryLogRoute route(slots_.get());
    // libssh may read the server's answers itself (inside a keepalive send
    // or a write), so the kernel's byte count is the surer sign of life.
    if (auto bytes = platform::tcp_bytes_received(fd())) {
        if (*bytes != bytes_seen_) heard_ = true;
        bytes_seen_ = *bytes;
    }
    silent_intervals_ = heard_ ? 0 : silent_intervals_ + 1;
    heard_ = false;
    if (silent_intervals_ >= keepalive_max_ && silent_intervals_ > 0) {
        std::string text = keepalive_gave_up_text(silent_intervals_);
        slots_->close_reason.put_if_empty(text);
        next_keepalive_.reset();
        return make_error(std::move(text), "keepalive");
    }
    next_keepalive_ = now + keepalive_interval_;
    // In blocking mode libssh would wait for the answer. Non-blocking, one
    // call may only settle the answer to the previous keepalive, so a second
    // call makes sure a new one is on the wire.
    ssh_set_blocking(session_, 0);
    int krc = ssh_send_keepalive(session_);
    if (krc == SSH_OK) krc = ssh_send_keepalive(session_);
    ssh_set_blocking(session_, 1);
    if (krc != SSH_OK) return make_error(channel_error(session_));
    return {};
}

void SshConnection::close() {
    if (session_ == nullptr) {
        close_own_socket(socket_, socket_inode_);
        return;
    }
    LibraryLogRoute route(slots_.get());
    // A server that stopped reading must not hold the close: the goodbye
    // goes out if the socket takes it, and nothing waits for it.
    ssh_set_blocking(session_, 0);
    if (channel_ != nullptr) {
        if (ssh_is_connected(session_) && ssh_channel_is_open(channel_)) {
            ssh_channel_send_eof(channel_);
            ssh_channel_close(channel_);
        }
        ssh_remove_channel_callbacks(channel_, &inbox_->callbacks);
        ssh_channel_free(channel_);
        channel_ = nullptr;
    }
    if (ssh_is_connected(session_)) ssh_disconnect(session_);
    ssh_free(session_);
    session_ = nullptr;
    close_own_socket(socket_, socket_inode_);
}

}  // namespace qv::ssh

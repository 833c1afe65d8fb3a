// SSH as a session transport.
#include "runtime/transport/ssh_transport.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <libssh/libssh.h>

#include "platform/atomic_file.hpp"
#include "runtime/session/session_texts.hpp"
#include "ssh/sftp.hpp"
#include "ssh/ssh_check.hpp"
#include "ssh/ssh_connection.hpp"
#include "ssh/ssh_forward.hpp"
#include "ssh/ssh_jump.hpp"
#include "ssh/ssh_errors.hpp"

namespace qv::runtime {

namespace {

// Bytes that may wait for a server that does not read; beyond it a write is
// refused rather than held in memory without end.
constexpr std::size_t kMaxQueued = 64u << 20;

std::string library_text(ssh_session s) {
    const char* e = s != nullptr ? ssh_get_error(s) : nullptr;
    std::string text = e != nullptr && *e != '\0' ? std::string(e) : std::string("the connection is closed");
    return ssh::reword_library_error(text);
}

}  // namespace

SshTransport::SshTransport(std::unique_ptr<ssh::SshConnection> connection) : connection_(std::move(connection)) {}

SshTransport::~SshTransport() { close(); }

void SshTransport::attach_forwards(std::unique_ptr<ssh::ForwardSet> forwards) { forwards_ = std::move(forwards); }
void SshTransport::attach_jump_chain(std::unique_ptr<ssh::JumpChain> chain) { jump_ = std::move(chain); }

int SshTransport::wait_fd() const { return connection_->fd(); }

bool SshTransport::may_hold_output() const { return may_hold_output_ || connection_->has_unread_output(); }

Received SshTransport::receive() {
    may_hold_output_ = false;
    connection_->note_server_activity();
    Received r;
    auto got = connection_->read_available();
    if (!got.ok()) {
        r.closed = true;
        r.close_reason = got.error().message;
        return r;
    }
    r.data = std::move(got->data);
    // What was read may have grown the window for bytes still waiting.
    if (out_pos_ < out_.size() && !got->ended) {
        if (auto s = send_queued(); !s) {
            r.closed = true;
            r.close_reason = s.error().message;
        }
    }
    if (got->ended) {
        r.closed = true;
        exit_status_ = got->exit_status;
        if (auto why = connection_->close_reason()) r.close_reason = *why;
    }
    return r;
}

Status SshTransport::write_data(std::string_view bytes) {
    may_hold_output_ = true;
    if (connection_->shell_channel() == nullptr) return make_error(std::string(texts::kNoShell));
    if (bytes.empty()) return {};
    if (out_.size() - out_pos_ + bytes.size() > kMaxQueued) return make_error(std::string(texts::kSshDeviceNotReading));
    if (out_pos_ > 0 && out_pos_ >= out_.size() - out_pos_) {
        out_.erase(0, out_pos_);
        out_pos_ = 0;
    }
    out_.append(bytes);
    return send_queued();
}

Status SshTransport::send_queued() {
    while (out_pos_ < out_.size()) {
        auto n = connection_->write_some(std::string_view(out_).substr(out_pos_));
        if (!n) {
            out_.clear();
            out_pos_ = 0;
            return n.take_error();
        }
        if (*n == 0) return {};  // the window is full: the next read may grow it
        out_pos_ += *n;
    }
    out_.clear();
    out_pos_ = 0;
    return {};
}

bool SshTransport::has_pending_writes() const { return connection_->output_pending(); }

Status SshTransport::flush_pending() {
    may_hold_output_ = true;
    return connection_->flush_output();
}

void SshTransport::set_terminal(std::string type, std::uint16_t cols, std::uint16_t rows) {
    terminal_type_ = std::move(type);
    cols_ = cols;
    rows_ = rows;
}

Status SshTransport::resize(std::uint16_t cols, std::uint16_t rows) {
    may_hold_output_ = true;
    cols_ = std::max<std::uint16_t>(cols, 1);
    rows_ = std::max<std::uint16_t>(rows, 1);
    if (connection_->shell_channel() == nullptr) return {};
    return connection_->resize(cols, rows);
}

Status SshTransport::write_protocol_keepalive() {
    may_hold_output_ = true;
    ssh_session s = connection_->library_session();
    if (s == nullptr) return make_error(texts::ssh_keepalive_failed(ssh::kDeviceClosedWaiting));
    if (ssh_send_ignore(s, "quivenly") != SSH_OK) return make_error(texts::ssh_keepalive_failed(library_text(s)));
    return {};
}

Status SshTransport::send_break(std::uint64_t duration_ms) {
    may_hold_output_ = true;
    if (connection_->shell_channel() == nullptr) return make_error(std::string(texts::kNoShell));
    return connection_->send_break(static_cast<std::uint32_t>(duration_ms));
}

Result<CheckResult> SshTransport::run_remote_command(std::chrono::milliseconds limit, std::string_view command,
                                                     bool pty) {
    may_hold_output_ = true;
    ssh::CheckChannel channel;
    channel.pty = pty;
    channel.terminal_type = terminal_type_;
    channel.cols = cols_;
    channel.rows = rows_;
    // A long command must not stall the tunnels riding on the connection.
    channel.forwards = forwards_.get();
    return ssh::run_ssh_session_check(*connection_, command, limit, channel);
}

void SshTransport::close() noexcept {
    if (connection_) connection_->serve_agent_channels(nullptr);
    if (forwards_) forwards_->close();
    if (connection_) connection_->close();
    if (jump_) jump_->close();
}

Result<std::string> SshTransport::sftp(const SftpTransfer& t) {
    may_hold_output_ = true;
    if (t.in_memory) {
        if (t.direction == "put") {
            if (auto st = ssh::sftp_put(*connection_, t.remote_path, t.data); !st.ok()) return st.take_error();
            return std::string();
        }
        return ssh::sftp_get(*connection_, t.remote_path);
    }
    if (t.direction == "put") {
        // Streamed from the file: a large upload never sits in memory whole.
        const int fd = ::open(t.local_path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        if (fd < 0 || ::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
            if (fd >= 0) ::close(fd);
            return make_error(fmt::format("Could not read the local file {}. Check the path and its permissions.",
                                          t.local_path));
        }
        std::uint64_t sent = 0;
        auto put = ssh::sftp_put_stream(*connection_, t.remote_path, [&](char* buffer, std::size_t max) -> Result<std::size_t> {
            for (;;) {
                const ssize_t n = ::read(fd, buffer, max);
                if (n >= 0) {
                    sent += static_cast<std::uint64_t>(n);
                    return static_cast<std::size_t>(n);
                }
                if (errno == EINTR) continue;
                return make_error(fmt::format("Could not read the local file {}. Check the path and its permissions.",
                                              t.local_path));
            }
        });
        ::close(fd);
        if (!put.ok()) return put.take_error();
        return fmt::format("Uploaded {} bytes to {}.", sent, t.remote_path);
    }
    if (t.direction != "get")
        return make_error(fmt::format("SFTP direction \"{}\" is not put or get.", t.direction));
    // Streamed into a temporary beside the file, which replaces it only when
    // the whole download arrived: a failed transfer keeps what was there.
    auto out = platform::AtomicFileWriter::begin(t.local_path, platform::received_file_mode(t.local_path),
                                                 platform::Links::Follow);
    if (!out.ok()) return out.take_error();
    std::uint64_t received = 0;
    auto got = ssh::sftp_get_stream(*connection_, t.remote_path, [&](std::string_view bytes) -> Status {
        if (auto st = out->write(bytes); !st.ok()) return st;
        received += bytes.size();
        return {};
    });
    if (!got.ok()) return got.take_error();
    if (auto st = out->commit(platform::AtomicFileWriter::Flush::No); !st.ok()) return st.take_error();
    return fmt::format("Downloaded {} bytes to {}.", received, t.local_path);
}

std::optional<std::chrono::steady_clock::time_point> SshTransport::next_link_keepalive() const {
    return connection_->next_keepalive();
}

Status SshTransport::link_keepalive_tick(std::chrono::steady_clock::time_point now) {
    may_hold_output_ = true;
    return connection_->keepalive_tick(now);
}

}  // namespace qv::runtime

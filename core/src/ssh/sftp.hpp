// A minimal SFTP version 3 client (draft-ietf-secsh-filexfer-02) over the
// "sftp" subsystem of a second channel on a live SSH connection: one file up
// or down, streamed, with a window of READ or WRITE requests in flight and
// the replies matched by request id. Runs on the thread that owns the
// connection.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

typedef struct ssh_session_struct* ssh_session;
typedef struct ssh_channel_struct* ssh_channel;

namespace qv::ssh {

class SshConnection;

namespace sftp_texts {
inline constexpr std::string_view kRefused = "The server refused the SFTP subsystem.";
inline constexpr std::string_view kClosedBeforeStart = "The SFTP channel closed before it started.";
inline constexpr std::string_view kDidNotStart = "The SFTP subsystem did not start.";
inline constexpr std::string_view kChannelClosed = "The SFTP channel closed.";
inline constexpr std::string_view kTimedOut = "SFTP timed out.";
inline constexpr std::string_view kNotSftp = "The server did not speak SFTP.";
inline constexpr std::string_view kWriteFailed = "SFTP write failed.";
inline constexpr std::string_view kReadFailed = "SFTP read failed.";
inline constexpr std::string_view kSessionClosed = "The session closed before SFTP finished.";
std::string open_channel_failed(std::string_view why);     // "Could not open an SFTP channel: {}"
std::string subsystem_send_failed(std::string_view why);   // "The server refused the SFTP subsystem: {}"
std::string open_failed(std::uint32_t status);             // "SFTP open failed ({})"
// The server refused OPEN with `status`: the path and the reason in words;
// `said` is the server's own message.
std::string open_refused(std::string_view path, bool upload, std::uint32_t status, std::string_view said);
std::string is_a_folder(std::string_view path);
}  // namespace sftp_texts

// How long the subsystem start and each answer may take.
inline constexpr std::chrono::seconds kSftpWait{8};
// Bytes asked for by each READ and carried by each WRITE.
inline constexpr std::uint32_t kSftpChunk = 32768;
// Requests in flight at once: with one, every chunk waits a round trip.
inline constexpr std::size_t kSftpWindow = 64;

// A second channel with the subsystem started; closed and freed when dropped.
class SftpChannel {
public:
    SftpChannel(ssh_session session, ssh_channel channel) : session_(session), channel_(channel) {}
    ~SftpChannel();
    SftpChannel(const SftpChannel&) = delete;
    SftpChannel& operator=(const SftpChannel&) = delete;

    ssh_channel get() const { return channel_; }
    ssh_session session() const { return session_; }

private:
    ssh_session session_;
    ssh_channel channel_;
};

Result<std::unique_ptr<SftpChannel>> open_sftp_channel(SshConnection& connection);

// The next packet's payload (type byte first), waiting at most kSftpWait.
// `buffer` keeps bytes that arrived past the packet.
Result<std::string> sftp_read_packet(ssh_channel channel, std::string& buffer);

// Where downloaded bytes go, in file order; an error ends the transfer.
using SftpSink = std::function<Status(std::string_view bytes)>;
// Where uploaded bytes come from, in file order: up to `max` bytes into
// `buffer`, 0 at the end.
using SftpSource = std::function<Result<std::size_t>(char* buffer, std::size_t max)>;

// The remote file streamed into `sink`, or `source` streamed into the remote
// file (created or truncated). The channel is closed afterwards.
Status sftp_download(SftpChannel& channel, std::string_view remote_path, const SftpSink& sink);
Status sftp_upload(SftpChannel& channel, std::string_view remote_path, const SftpSource& source);

// Download when `upload` is empty: the remote file's bytes. Upload: writes
// `*upload` and answers an empty text. The channel is closed afterwards.
Result<std::string> sftp_transfer(SftpChannel& channel, std::string_view remote_path,
                                  std::optional<std::string_view> upload);

// Channel, transfer and close in one call.
Result<std::string> sftp_get(SshConnection& connection, std::string_view remote_path);
Status sftp_put(SshConnection& connection, std::string_view remote_path, std::string_view data);
Status sftp_get_stream(SshConnection& connection, std::string_view remote_path, const SftpSink& sink);
Status sftp_put_stream(SshConnection& connection, std::string_view remote_path, const SftpSource& source);

}  // namespace qv::ssh

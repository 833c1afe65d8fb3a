// A minimal SFTP version 3 client (draft-ietf-secsh-filexfer-02) over the
// "sftp" subsystem of a second channel on a live SSH connection: one whole
// file up or down, one request in flight. Runs on the thread that owns the
// connection.
#pragma once

#include <chrono>
#include <cstdint>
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
}  // namespace sftp_texts

// How long the subsystem start and each answer may take.
inline constexpr std::chrono::seconds kSftpWait{8};
// Bytes asked for by each READ and carried by each WRITE.
inline constexpr std::uint32_t kSftpChunk = 32768;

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

// Download when `upload` is empty: the remote file's bytes. Upload: writes
// `*upload` and answers an empty text. The channel is closed afterwards.
Result<std::string> sftp_transfer(SftpChannel& channel, std::string_view remote_path,
                                  std::optional<std::string_view> upload);

// Channel, transfer and close in one call.
Result<std::string> sftp_get(SshConnection& connection, std::string_view remote_path);
Status sftp_put(SshConnection& connection, std::string_view remote_path, std::string_view data);

}  // namespace qv::ssh

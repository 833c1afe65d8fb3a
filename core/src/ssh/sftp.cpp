// SFTP v3 client side: packets, the subsystem start and one-file transfers.
#include "ssh/sftp.hpp"

#include <poll.h>

#include <algorithm>
#include <deque>
#include <map>
#include <set>

#include <fmt/format.h>
#include <libssh/libssh.h>

#include "base/byte_fields.hpp"
#include "ssh/ssh_connection.hpp"
#include "ssh/ssh_errors.hpp"

namespace qv::ssh {

namespace sftp_texts {
std::string open_channel_failed(std::string_view why) { return fmt::format("Could not open an SFTP channel: {}", why); }
std::string subsystem_send_failed(std::string_view why) {
    return fmt::format("The server refused the SFTP subsystem: {}", why);
}
std::string open_failed(std::uint32_t status) { return fmt::format("SFTP open failed ({})", status); }
std::string open_refused(std::string_view path, bool upload, std::uint32_t status, std::string_view said) {
    switch (status) {
    case 2:
        return upload ? fmt::format("Could not write {} on the server: no such file or folder. Check the remote path.",
                                    path)
                      : fmt::format("Could not read {} on the server: no such file. Check the remote path.", path);
    case 3:
        return fmt::format("Could not {} {} on the server: permission denied. Check the remote path and what this "
                           "account may {} there.",
                           upload ? "write" : "read", path, upload ? "write" : "read");
    default:
        if (said.empty()) return fmt::format("Could not {} {} on the server (SFTP status {}).",
                                             upload ? "write" : "read", path, status);
        return fmt::format("Could not {} {} on the server: {} (SFTP status {}).", upload ? "write" : "read", path,
                           said, status);
    }
}
std::string is_a_folder(std::string_view path) {
    return fmt::format("{} is a folder on the server. Give the path of a file.", path);
}
}  // namespace sftp_texts

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint8_t kInit = 1, kVersion = 2, kOpen = 3, kClose = 4, kRead = 5, kWrite = 6, kStat = 17;
constexpr std::uint8_t kStatus = 101, kHandle = 102, kData = 103, kAttrs = 105;
constexpr std::uint32_t kAttrSize = 0x1, kAttrUidGid = 0x2, kAttrPermissions = 0x4;
constexpr std::uint32_t kFileTypeMask = 0170000, kDirectory = 0040000;
constexpr std::uint32_t kOpenRead = 1;
constexpr std::uint32_t kOpenUpload = 2 | 8 | 16;  // WRITE, CREAT, TRUNC
constexpr std::uint32_t kStatusOk = 0, kStatusEof = 1;
// Request ids of OPEN, STAT and CLOSE; READ and WRITE take ids of their own.
constexpr std::uint32_t kOpenId = 1, kStatId = 2, kCloseId = 3;

std::string library_text(ssh_session s) {
    const char* e = s != nullptr ? ssh_get_error(s) : nullptr;
    std::string text = e != nullptr && *e != '\0' ? std::string(e) : std::string("the channel failed");
    return reword_library_error(text);
}

std::uint8_t type_of(std::string_view payload) {
    return payload.empty() ? 0 : static_cast<std::uint8_t>(payload[0]);
}

// The status code of a STATUS payload, when it is one.
std::optional<std::uint32_t> status_of(std::string_view payload) {
    FieldReader r{payload};
    if (r.u8() != kStatus) return std::nullopt;
    r.u32();
    std::uint32_t code = r.u32().value_or(0);
    if (!r.ok()) return std::nullopt;
    return code;
}

Status send_packet(ssh_channel ch, ssh_session s, std::string_view payload) {
    std::string frame;
    frame.reserve(payload.size() + 4);
    put_u32(frame, static_cast<std::uint32_t>(payload.size()));
    frame.append(payload);
    std::string_view rest = frame;
    while (!rest.empty()) {
        int n = ssh_channel_write(ch, rest.data(), static_cast<std::uint32_t>(rest.size()));
        if (n == SSH_ERROR) return make_error(library_text(s));
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

bool channel_gone(ssh_channel ch) {
    ssh_session s = ssh_channel_get_session(ch);
    return ssh_channel_is_closed(ch) || ssh_channel_is_eof(ch) || s == nullptr || !ssh_is_connected(s);
}

}  // namespace

SftpChannel::~SftpChannel() {
    if (channel_ == nullptr) return;
    if (session_ != nullptr && ssh_is_connected(session_) && ssh_channel_is_open(channel_)) {
        ssh_channel_send_eof(channel_);
        ssh_channel_close(channel_);
    }
    ssh_channel_free(channel_);
}

Result<std::unique_ptr<SftpChannel>> open_sftp_channel(SshConnection& connection) {
    ssh_session s = connection.library_session();
    if (s == nullptr || !ssh_is_connected(s))
        return make_error(sftp_texts::open_channel_failed(std::string(kDeviceClosedWaiting)));
    ssh_channel ch = ssh_channel_new(s);
    if (ch == nullptr) return make_error(sftp_texts::open_channel_failed(library_text(s)));
    auto owned = std::make_unique<SftpChannel>(s, ch);
    if (ssh_channel_open_session(ch) != SSH_OK) return make_error(sftp_texts::open_channel_failed(library_text(s)));

    // The answer to the subsystem request is waited for here, not inside
    // libssh, so that the wait has its own limit: the request is sent
    // non-blocking and each further call only looks for the answer.
    const auto deadline = Clock::now() + kSftpWait;
    ssh_set_blocking(s, 0);
    struct Blocking {
        ssh_session s;
        ~Blocking() { ssh_set_blocking(s, 1); }
    } restore{s};
    bool first = true;
    for (;;) {
        const int rc = ssh_channel_request_subsystem(ch, "sftp");
        if (rc == SSH_OK) return owned;
        if (rc == SSH_ERROR) {
            if (ssh_get_error_code(s) == SSH_REQUEST_DENIED) return make_error(std::string(sftp_texts::kRefused));
            if (first && !channel_gone(ch)) return make_error(sftp_texts::subsystem_send_failed(library_text(s)));
            return make_error(std::string(sftp_texts::kClosedBeforeStart));
        }
        first = false;
        if (channel_gone(ch)) return make_error(std::string(sftp_texts::kClosedBeforeStart));
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return make_error(std::string(sftp_texts::kDidNotStart));
        pollfd p{ssh_get_fd(s), POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 100)));
    }
}

Result<std::string> sftp_read_packet(ssh_channel ch, std::string& buffer) {
    const auto deadline = Clock::now() + kSftpWait;
    static thread_local std::string chunk(262144, '\0');
    for (;;) {
        if (buffer.size() >= 4) {
            FieldReader r{buffer};
            const std::uint32_t len = r.u32().value_or(0);
            if (buffer.size() - 4 >= len) {
                std::string payload = buffer.substr(4, len);
                buffer.erase(0, 4 + static_cast<std::size_t>(len));
                return payload;
            }
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return make_error(std::string(sftp_texts::kTimedOut));
        const int n = ssh_channel_read_timeout(ch, chunk.data(), static_cast<std::uint32_t>(chunk.size()), 0,
                                               static_cast<int>(left));
        if (n > 0) {
            buffer.append(chunk.data(), static_cast<std::size_t>(n));
            continue;
        }
        if (n == SSH_ERROR || channel_gone(ch)) return make_error(std::string(sftp_texts::kChannelClosed));
    }
}

namespace {

// An ATTRS answer whose permissions name a folder.
bool is_folder(std::string_view payload) {
    FieldReader r{payload};
    if (r.u8() != kAttrs) return false;
    r.u32();
    const std::uint32_t flags = r.u32().value_or(0);
    if (flags & kAttrSize) {
        r.u32();
        r.u32();
    }
    if (flags & kAttrUidGid) {
        r.u32();
        r.u32();
    }
    if (!(flags & kAttrPermissions)) return false;
    const std::uint32_t mode = r.u32().value_or(0);
    return r.ok() && (mode & kFileTypeMask) == kDirectory;
}

// The INIT, OPEN and CLOSE around one transfer, and the window of requests
// between them.
class Transfer {
public:
    explicit Transfer(SftpChannel& channel) : ch_(channel.get()), s_(channel.session()) {}

    // INIT, then OPEN with `flags`.
    Status open(std::string_view remote_path, std::uint32_t flags) {
        std::string p;
        p.push_back(static_cast<char>(kInit));
        put_u32(p, 3);
        auto version = exchange(p);
        if (!version.ok()) return version.take_error();
        if (type_of(*version) != kVersion) return make_error(std::string(sftp_texts::kNotSftp));

        // A folder opens for reading on many servers and then fails at its
        // first read, or refuses a write with a bare failure: asked first,
        // so the user hears what the path is.
        p.assign(1, static_cast<char>(kStat));
        put_u32(p, kStatId);
        put_string(p, remote_path);
        auto attrs = exchange(p);
        if (!attrs.ok()) return attrs.take_error();
        if (is_folder(*attrs)) return make_error(sftp_texts::is_a_folder(remote_path));

        p.assign(1, static_cast<char>(kOpen));
        put_u32(p, kOpenId);
        put_string(p, remote_path);
        put_u32(p, flags);
        put_u32(p, 0);
        auto opened = exchange(p);
        if (!opened.ok()) return opened.take_error();
        FieldReader r{*opened};
        const auto type = r.u8().value_or(0);
        r.u32();
        auto h = r.string().value_or(std::string_view{});
        if (type != kHandle || !r.ok()) {
            FieldReader st{*opened};
            st.u8();
            st.u32();
            const std::uint32_t code = st.u32().value_or(0);
            const std::string_view said = st.string().value_or(std::string_view{});
            if (type != kStatus || !st.ok()) return make_error(sftp_texts::open_failed(0));
            return make_error(sftp_texts::open_refused(remote_path, flags != kOpenRead, code, said));
        }
        handle_.assign(h);
        return {};
    }

    // CLOSE, its answer, then the channel.
    Status close() {
        std::string p(1, static_cast<char>(kClose));
        put_u32(p, kCloseId);
        put_string(p, handle_);
        // Answers to requests still in flight (after a failure) come first.
        if (auto st = send_packet(ch_, s_, p); !st.ok()) return st;
        for (;;) {
            auto answer = sftp_read_packet(ch_, inbox_);
            if (!answer.ok()) return answer.take_error();
            if (id_of(*answer) == kCloseId) break;
        }
        if (ssh_channel_is_open(ch_)) {
            ssh_channel_send_eof(ch_);
            ssh_channel_close(ch_);
        }
        return {};
    }

    // A READ of `length` bytes at `offset`, or a WRITE of `data` there.
    Status send_read(std::uint32_t id, std::uint64_t offset, std::uint32_t length) {
        std::string p(1, static_cast<char>(kRead));
        put_u32(p, id);
        put_string(p, handle_);
        put_u64(p, offset);
        put_u32(p, length);
        return send_packet(ch_, s_, p);
    }
    Status send_write(std::uint32_t id, std::uint64_t offset, std::string_view data) {
        std::string p(1, static_cast<char>(kWrite));
        put_u32(p, id);
        put_string(p, handle_);
        put_u64(p, offset);
        put_string(p, data);
        return send_packet(ch_, s_, p);
    }
    Result<std::string> next_answer() { return sftp_read_packet(ch_, inbox_); }

    // Request ids for READ and WRITE, never those of OPEN and CLOSE.
    std::uint32_t next_id() {
        if (next_id_ < kFirstIoId) next_id_ = kFirstIoId;
        return next_id_++;
    }

    static std::optional<std::uint32_t> id_of(std::string_view payload) {
        FieldReader r{payload};
        r.u8();
        const std::uint32_t id = r.u32().value_or(0);
        if (!r.ok()) return std::nullopt;
        return id;
    }

private:
    static constexpr std::uint32_t kFirstIoId = 16;

    Result<std::string> exchange(const std::string& request) {
        if (auto st = send_packet(ch_, s_, request); !st.ok()) return st.take_error();
        return sftp_read_packet(ch_, inbox_);
    }

    ssh_channel ch_;
    ssh_session s_;
    std::string inbox_;
    std::string handle_;
    std::uint32_t next_id_ = kFirstIoId;
};

}  // namespace

Status sftp_download(SftpChannel& channel, std::string_view remote_path, const SftpSink& sink) {
    Transfer t(channel);
    if (auto st = t.open(remote_path, kOpenRead); !st.ok()) return st;

    struct Range {
        std::uint64_t offset;
        std::uint32_t length;
    };
    std::map<std::uint32_t, Range> in_flight;    // by request id
    std::map<std::uint64_t, std::string> early;  // data that arrived ahead of `written`
    std::deque<Range> gaps;                      // the rest of short answers, asked again first
    std::uint64_t next_offset = 0;               // where the next new READ starts
    std::uint64_t written = 0;                   // bytes handed to the sink
    std::optional<std::uint64_t> end_of_file;

    auto fill_window = [&]() -> Status {
        while (in_flight.size() < kSftpWindow) {
            Range r{};
            if (!gaps.empty()) {
                r = gaps.front();
                gaps.pop_front();
                if (end_of_file && r.offset >= *end_of_file) continue;
            } else if (!end_of_file) {
                r = Range{next_offset, kSftpChunk};
                next_offset += kSftpChunk;
            } else {
                break;
            }
            const std::uint32_t id = t.next_id();
            if (auto st = t.send_read(id, r.offset, r.length); !st.ok()) return st;
            in_flight.emplace(id, r);
        }
        return {};
    };

    if (auto st = fill_window(); !st.ok()) return st;
    while (!in_flight.empty()) {
        auto answer = t.next_answer();
        if (!answer.ok()) return answer.take_error();
        auto id = Transfer::id_of(*answer);
        auto it = id ? in_flight.find(*id) : in_flight.end();
        if (it == in_flight.end()) return make_error(std::string(sftp_texts::kReadFailed));
        const Range r = it->second;
        in_flight.erase(it);

        FieldReader rd{*answer};
        const auto type = rd.u8().value_or(0);
        rd.u32();
        auto data = rd.string().value_or(std::string_view{});
        if (type == kData && rd.ok() && !data.empty() && data.size() <= r.length) {
            // In order (the usual case) the bytes go straight to the sink.
            if (r.offset == written && (!end_of_file || written < *end_of_file)) {
                if (auto st = sink(data); !st.ok()) return st;
                written += data.size();
            } else {
                early.emplace(r.offset, std::string(data));
            }
            // A server may answer with fewer bytes than asked for without
            // being at the end: the rest is asked for again.
            if (data.size() < r.length)
                gaps.push_back(Range{r.offset + data.size(), static_cast<std::uint32_t>(r.length - data.size())});
        } else {
            const auto code = status_of(*answer);
            if (code != kStatusOk && code != kStatusEof) return make_error(std::string(sftp_texts::kReadFailed));
            end_of_file = std::min(end_of_file.value_or(r.offset), r.offset);
        }
        for (auto e = early.begin(); e != early.end() && e->first == written; e = early.erase(e)) {
            if (end_of_file && written >= *end_of_file) break;
            if (auto st = sink(e->second); !st.ok()) return st;
            written += e->second.size();
        }
        if (auto st = fill_window(); !st.ok()) return st;
    }
    // Every READ below the end was answered with data.
    if (!early.empty() || (end_of_file && written != *end_of_file))
        return make_error(std::string(sftp_texts::kReadFailed));
    return t.close();
}

Status sftp_upload(SftpChannel& channel, std::string_view remote_path, const SftpSource& source) {
    Transfer t(channel);
    if (auto st = t.open(remote_path, kOpenUpload); !st.ok()) return st;
    // In chunks at increasing offsets: OpenSSH's sftp-server refuses a packet
    // above 256 KiB (and has truncated the file by then), so one WRITE of a
    // whole file fails for all but small files.
    std::string chunk(kSftpChunk, '\0');
    std::set<std::uint32_t> in_flight;
    std::uint64_t offset = 0;
    bool at_end = false;
    while (!at_end || !in_flight.empty()) {
        while (!at_end && in_flight.size() < kSftpWindow) {
            auto n = source(chunk.data(), chunk.size());
            if (!n.ok()) return n.take_error();
            if (*n == 0) {
                at_end = true;
                break;
            }
            const std::uint32_t id = t.next_id();
            if (auto st = t.send_write(id, offset, std::string_view(chunk.data(), *n)); !st.ok()) return st;
            in_flight.insert(id);
            offset += *n;
        }
        if (in_flight.empty()) break;
        auto answer = t.next_answer();
        if (!answer.ok()) return answer.take_error();
        auto id = Transfer::id_of(*answer);
        if (!id || in_flight.erase(*id) == 0 || status_of(*answer) != kStatusOk)
            return make_error(std::string(sftp_texts::kWriteFailed));
    }
    return t.close();
}

Result<std::string> sftp_transfer(SftpChannel& channel, std::string_view remote_path,
                                  std::optional<std::string_view> upload) {
    if (upload) {
        std::string_view rest = *upload;
        auto st = sftp_upload(channel, remote_path, [&](char* buffer, std::size_t max) -> Result<std::size_t> {
            const std::size_t n = std::min(max, rest.size());
            std::copy_n(rest.data(), n, buffer);
            rest.remove_prefix(n);
            return n;
        });
        if (!st.ok()) return st.take_error();
        return std::string();
    }
    std::string result;
    auto st = sftp_download(channel, remote_path, [&](std::string_view bytes) -> Status {
        result.append(bytes);
        return {};
    });
    if (!st.ok()) return st.take_error();
    return result;
}

Result<std::string> sftp_get(SshConnection& connection, std::string_view remote_path) {
    auto ch = open_sftp_channel(connection);
    if (!ch.ok()) return ch.take_error();
    return sftp_transfer(**ch, remote_path, std::nullopt);
}

Status sftp_get_stream(SshConnection& connection, std::string_view remote_path, const SftpSink& sink) {
    auto ch = open_sftp_channel(connection);
    if (!ch.ok()) return ch.take_error();
    return sftp_download(**ch, remote_path, sink);
}

Status sftp_put_stream(SshConnection& connection, std::string_view remote_path, const SftpSource& source) {
    auto ch = open_sftp_channel(connection);
    if (!ch.ok()) return ch.take_error();
    return sftp_upload(**ch, remote_path, source);
}

Status sftp_put(SshConnection& connection, std::string_view remote_path, std::string_view data) {
    auto ch = open_sftp_channel(connection);
    if (!ch.ok()) return ch.take_error();
    auto r = sftp_transfer(**ch, remote_path, data);
    if (!r.ok()) return r.take_error();
    return {};
}

}  // namespace qv::ssh

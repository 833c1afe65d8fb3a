// Capture devices, the capture filter, the dumpcap process and the packet
// count of its file.
#include "net/capture.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "net/capture_tools.hpp"
#include "base/byte_fields.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "platform/atomic_file.hpp"
#include "platform/child_process.hpp"

namespace qv::net {

namespace {

bool ieq(std::string_view a, std::string_view b) { return ascii_iequals(a, b); }

bool loopback_word(std::string_view text) {
    const std::string t = ascii_lower(trim_unicode(text));
    return t == "lo" || t == "lo0" || t.find("loopback") != std::string::npos;
}

struct Spawned {
    pid_t pid = -1;
    int out_fd = -1;
    int err_fd = -1;
};

// A pcapng field in the section's byte order; zero past the end of `b`.
std::uint32_t read_u32(std::string_view b, std::size_t at, bool big) {
    if (at > b.size()) return 0;
    return FieldReader(b.substr(at), big ? ByteOrder::Big : ByteOrder::Little).u32().value_or(0);
}

enum class Stream { Null, Pipe };

// A full path started: no shell, no PATH search, SIGPIPE back at its default,
// every descriptor of ours closed.
Result<Spawned> spawn(const std::string& program, const std::vector<std::string>& args, Stream out, Stream err,
                      bool detached) {
    const auto how = [](Stream s) { return s == Stream::Pipe ? platform::ChildStream::Pipe : platform::ChildStream::Null; };
    platform::ChildOptions options;
    options.out = how(out);
    options.err = how(err);
    options.new_session = detached;
    options.default_signals = {SIGPIPE};
    std::vector<std::string> argv_text{program};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    const platform::StartedChild child = platform::start_child(program, argv_text, options);
    if (!child.started())
        return make_error(std::strerror(child.pipe_error != 0 ? child.pipe_error : child.spawn_error), "os");
    return Spawned{child.pid, child.out_fd, child.err_fd};
}

// A detached program nobody waits for, in a session of its own.
Status spawn_detached(const std::string& program, const std::vector<std::string>& args) {
    auto s = spawn(program, args, Stream::Null, Stream::Null, true);
    if (!s) return make_error(s.error().message);
    platform::reap_in_background(s->pid);
    return {};
}

}  // namespace

// --- devices ------------------------------------------------------------------

std::vector<CaptureInterface> parse_capture_interfaces(std::string_view text) {
    std::vector<CaptureInterface> out;
    for (std::string_view raw : text_lines(text)) {
        const std::string_view line = trim_unicode(raw);
        const auto dot = line.find('.');
        if (dot == std::string_view::npos || dot == 0) continue;
        bool digits = true;
        for (std::size_t i = 0; i < dot; ++i) digits = digits && line[i] >= '0' && line[i] <= '9';
        if (!digits) continue;
        const std::string_view rest = trim_unicode(line.substr(dot + 1));
        if (rest.empty()) continue;
        CaptureInterface ci;
        if (const auto paren = rest.find(" ("); paren != std::string_view::npos) {
            ci.name = std::string(trim_unicode(rest.substr(0, paren)));
            std::string_view f = rest.substr(paren + 2);
            while (!f.empty() && f.back() == ')') f.remove_suffix(1);
            ci.friendly = std::string(trim_unicode(f));
        } else {
            ci.name = std::string(rest.substr(0, rest.find_first_of(" \t")));
        }
        if (!ci.name.empty()) out.push_back(std::move(ci));
    }
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (out[i].name != "lo") continue;
        auto lo = std::move(out[i]);
        out.erase(out.begin() + static_cast<std::ptrdiff_t>(i));
        out.insert(out.begin(), std::move(lo));
        break;
    }
    return out;
}

Result<std::string> capture_interfaces_text(const std::vector<CaptureInterface>& list) {
    if (list.empty()) return make_error("dumpcap -D did not list any capture devices.");
    std::string text;
    for (const auto& c : list) {
        if (!text.empty()) text += '\n';
        text += c.friendly.empty() ? c.name : fmt::format("{} ({})", c.name, c.friendly);
    }
    return text;
}

std::optional<std::string> extract_device_guid(std::string_view name) {
    const std::string lower = ascii_lower(name);
    std::size_t start;
    if (auto npf = lower.find("npf_{"); npf != std::string::npos) {
        start = npf + 5;
    } else if (auto brace = lower.find('{'); brace != std::string::npos) {
        start = brace + 1;
    } else {
        return std::nullopt;
    }
    while (start < lower.size() && lower[start] == '{') ++start;
    const auto end = lower.find('}', start);
    const std::string guid(trim_unicode(std::string_view(lower).substr(start, end == std::string::npos ? end : end - start)));
    if (guid.size() < 8) return std::nullopt;
    return guid;
}

std::optional<CaptureInterface> match_capture_interface(const std::vector<CaptureInterface>& list,
                                                        std::string_view device, std::string_view friendly,
                                                        std::string_view adapter) {
    for (std::string_view want : {device, adapter, friendly}) {
        if (want.empty()) continue;
        for (const auto& c : list)
            if (ieq(c.name, want)) return c;
    }
    auto guid = extract_device_guid(device);
    if (!guid) guid = extract_device_guid(adapter);
    if (guid) {
        for (const auto& c : list)
            if (extract_device_guid(c.name) == guid) return c;
    }
    for (std::string_view want : {friendly, adapter}) {
        if (want.empty()) continue;
        for (const auto& c : list)
            if (ieq(c.friendly, want)) return c;
    }
    if (loopback_word(device) || loopback_word(friendly) || loopback_word(adapter)) {
        for (const auto& c : list)
            if (loopback_word(c.name) || loopback_word(c.friendly)) return c;
    }
    return std::nullopt;
}

// --- filter -------------------------------------------------------------------

namespace {
bool loopback_target(std::string_view host) {
    std::string_view h = trim_unicode(host);
    if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    if (ieq(h, "localhost") || ieq(h, "ip6-localhost") || ieq(h, "ip6-loopback")) return true;
    if (h == "::1" || h == "0:0:0:0:0:0:0:1") return true;
    // An IPv4 address whose first byte is 127.
    int dots = 0;
    for (char c : h) {
        if (c == '.') ++dots;
        else if (c < '0' || c > '9') return false;
    }
    return dots == 3 && h.starts_with("127.");
}
}  // namespace

std::optional<std::string> capture_filter_for(std::string_view host, std::uint16_t port, bool unfiltered) {
    const std::string_view h = trim_unicode(host);
    if (h.empty()) return std::nullopt;
    if (!unfiltered && port != 0 && loopback_target(h)) return fmt::format("tcp port {}", port);
    for (unsigned char c : h) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '%' ||
                        c == '-' || c == '.' || c == ':' || c == '_';
        if (!ok) return std::nullopt;
    }
    return fmt::format("host {}", h);
}

// --- helper programs ------------------------------------------------------------

std::string exit_status_text(int wait_status) {
    if (WIFSIGNALED(wait_status)) return fmt::format("signal: {}", WTERMSIG(wait_status));
    const int code = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : wait_status;
    const auto u = static_cast<std::uint32_t>(code);
    if (u & 0x80000000u) return fmt::format("exit code: 0x{:x}", u);
    return fmt::format("exit code: {}", code);
}

Result<ProgramRun> run_program(const std::string& program, const std::vector<std::string>& args,
                               std::chrono::milliseconds limit) {
    auto s = spawn(program, args, Stream::Pipe, Stream::Pipe, false);
    if (!s) return make_error(s.error().message);
    for (int fd : {s->out_fd, s->err_fd}) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    std::string out, err;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    pollfd fds[2] = {{s->out_fd, POLLIN, 0}, {s->err_fd, POLLIN, 0}};
    int status = 0;
    bool reaped = false, timed_out = false;
    char buf[8192];
    for (;;) {
        const int r = ::poll(fds, 2, 20);
        if (r < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                (i == 0 ? out : err).append(buf, static_cast<std::size_t>(n));
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
            }
        }
        if (!reaped && ::waitpid(s->pid, &status, WNOHANG) == s->pid) reaped = true;
        // Done once it has ended and both pipes are drained (a grandchild
        // holding a pipe open does not keep us past the deadline).
        if (reaped && fds[0].fd < 0 && fds[1].fd < 0) break;
        if (std::chrono::steady_clock::now() > deadline) {
            if (!reaped) {
                ::kill(s->pid, SIGKILL);
                while (::waitpid(s->pid, &status, 0) < 0 && errno == EINTR) {
                }
                timed_out = true;
            }
            break;
        }
    }
    for (auto& f : fds)
        if (f.fd >= 0) ::close(f.fd);
    if (timed_out) return make_error("timed out");
    ProgramRun run;
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.status = exit_status_text(status);
    run.out = json::to_valid_utf8(out);
    run.err = json::to_valid_utf8(err);
    return run;
}

// --- the dumpcap process --------------------------------------------------------

CaptureChild::CaptureChild(CaptureChild&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)), stderr_fd_(std::exchange(o.stderr_fd_, -1)), status_(o.status_) {}

CaptureChild& CaptureChild::operator=(CaptureChild&& o) noexcept {
    if (this != &o) {
        (void)stop();
        if (stderr_fd_ >= 0) ::close(stderr_fd_);
        pid_ = std::exchange(o.pid_, -1);
        stderr_fd_ = std::exchange(o.stderr_fd_, -1);
        status_ = o.status_;
    }
    return *this;
}

CaptureChild::~CaptureChild() {
    (void)stop();
    if (stderr_fd_ >= 0) ::close(stderr_fd_);
}

int CaptureChild::take_stderr_fd() { return std::exchange(stderr_fd_, -1); }

bool CaptureChild::exited(int* status) {
    if (!status_ && pid_ > 0) {
        int st = 0;
        if (::waitpid(pid_, &st, WNOHANG) == pid_) status_ = st;
    }
    if (status_ && status) *status = *status_;
    return status_.has_value() || pid_ <= 0;
}

std::optional<int> CaptureChild::stop(std::chrono::milliseconds grace) {
    if (pid_ <= 0) return std::nullopt;
    if (!exited()) {
        ::kill(pid_, SIGTERM);
        const auto until = std::chrono::steady_clock::now() + grace;
        while (!exited() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!exited()) {
            ::kill(pid_, SIGKILL);
            int st = 0;
            while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
            }
            status_ = st;
        }
    }
    pid_ = -1;
    return status_;
}

namespace {

std::string folder_text(const std::filesystem::path& file) {
    return file.has_parent_path() ? file.parent_path().string() : std::string(".");
}

std::string file_advice(const std::filesystem::path& file) {
    return fmt::format("Check that the folder {} exists and that you may write to it, or choose another log folder "
                       "in Settings.",
                       folder_text(file));
}

// dumpcap's own complaint about its output file: "The file to which the
// capture would be saved ("/logs/x.pcapng") could not be opened: ...". The
// path between the quotes, or none when the text is about something else.
std::optional<std::string> output_file_in(std::string_view raw) {
    constexpr std::string_view kLead = "The file to which the capture would be saved";
    const std::size_t at = raw.find(kLead);
    if (at == std::string_view::npos) return std::nullopt;
    const std::size_t open = raw.find("(\"", at + kLead.size());
    const std::size_t close = open == std::string_view::npos ? open : raw.find("\")", open + 2);
    if (close == std::string_view::npos) return std::string();
    return std::string(raw.substr(open + 2, close - open - 2));
}

}  // namespace

std::string capture_start_error_text(std::string_view raw) {
    // A file that cannot be written is the folder's fault, not a want of
    // capture rights, even when the reason reads "Permission denied".
    if (auto file = output_file_in(raw)) {
        const std::filesystem::path path(*file);
        return fmt::format("dumpcap could not write the capture file {}. {}\n\ndumpcap said: {}",
                           file->empty() ? std::string("it was given") : *file,
                           file->empty() ? std::string("Check that the log folder exists and that you may write to "
                                                       "it, or choose another log folder in Settings.")
                                         : file_advice(path),
                           raw);
    }
    const std::string lower = ascii_lower(raw);
    bool permission = trim_unicode(raw).empty();
    for (std::string_view p : {"permission", "operation not permitted", "access is denied", "npcap",
                               "don't have permission", "do not have permission", "not permitted"})
        permission = permission || lower.find(p) != std::string::npos;
    if (permission)
        return fmt::format("dumpcap is installed but cannot capture.\n\n{}\n\ndumpcap said: {}", kCapturePermissionHint,
                           raw);
    return fmt::format("dumpcap failed to start.\n\n{}", raw);
}

bool pcapng_is_capturing(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::string head(65536, '\0');
    const ssize_t n = ::pread(fd, head.data(), head.size(), 0);
    ::close(fd);
    if (n < 12) return false;
    head.resize(static_cast<std::size_t>(n));
    if (read_u32(head, 0, false) != 0x0A0D0D0Au) return false;
    const bool big = head.compare(8, 4, "\x1A\x2B\x3C\x4D") == 0;
    for (std::size_t at = 0; head.size() - at >= 8;) {
        const std::uint32_t type = read_u32(head, at, big), length = read_u32(head, at + 4, big);
        if (length < 12 || head.size() - at < length) return false;
        if (type == 1) return true;  // an interface description: the device is open
        at += length;
    }
    return false;
}

Result<CaptureChild> spawn_capture_process(const std::string& dumpcap, const std::string& device,
                                           const std::optional<std::string>& filter,
                                           const std::filesystem::path& file) {
    if (file.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(file.parent_path(), ec);
        if (ec)
            return make_error(fmt::format("The folder {} for the capture file could not be created: {}. {}",
                                          folder_text(file), ec.message(), file_advice(file)));
    }
    // The file is made (or emptied) here first: a folder that refuses it is
    // said plainly, and what is in the file afterwards is this capture's.
    if (const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600); fd >= 0) {
        ::close(fd);
    } else {
        return make_error(fmt::format("The capture file {} could not be created: {}. {}", file.string(),
                                      std::strerror(errno), file_advice(file)));
    }
    std::vector<std::string> args{"-i", device, "-p", "-q", "-w", file.string()};
    if (filter) args.insert(args.end(), {"-f", *filter});
    auto s = spawn(dumpcap, args, Stream::Null, Stream::Pipe, false);
    if (!s) return make_error(capture_start_error_text(s.error().message));
    CaptureChild child(s->pid, s->err_fd);
    // dumpcap writes its file's interface block once the device is open: from
    // then on it captures. One that ends first says why.
    const auto until = std::chrono::steady_clock::now() + kCaptureStartCheck;
    int status = 0;
    while (true) {
        if (child.exited(&status)) break;
        if (pcapng_is_capturing(file)) return child;
        if (std::chrono::steady_clock::now() >= until) return child;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // It ended already: whatever it said is the reason.
    std::string err;
    const int fd = child.take_stderr_fd();
    (void)platform::read_to_end(fd, err);
    ::close(fd);
    std::string text(trim_unicode(json::to_valid_utf8(err)));
    if (text.empty()) text = fmt::format("dumpcap exited ({})", exit_status_text(status));
    return make_error(capture_start_error_text(text));
}

// --- Wireshark ------------------------------------------------------------------

Status open_capture_file_with(const std::optional<std::string>& wireshark, const std::filesystem::path& file) {
    if (!wireshark) return make_error("Wireshark is not installed, so the capture file cannot be opened.");
    if (auto s = spawn_detached(*wireshark, {"-r", file.string()}); !s)
        return make_error(fmt::format("Could not open Wireshark: {}", s.error().message));
    return {};
}

Status open_live_wireshark_with(const std::optional<std::string>& wireshark, const std::string& device,
                                const std::optional<std::string>& filter) {
    if (!wireshark) return make_error("Wireshark is not installed.");
    std::vector<std::string> args{"-i", device, "-k"};
    if (filter && !filter->empty()) args.insert(args.end(), {"-f", *filter});
    if (auto s = spawn_detached(*wireshark, args); !s)
        return make_error(fmt::format("Could not open a live Wireshark window: {}", s.error().message));
    return {};
}

Status open_capture_file(const std::filesystem::path& file) { return open_capture_file_with(find_wireshark(), file); }

Status open_live_wireshark(const std::string& device, const std::optional<std::string>& filter) {
    return open_live_wireshark_with(find_wireshark(), device, filter);
}

// --- counting -------------------------------------------------------------------

PcapngCount count_pcapng_packets(const std::filesystem::path& file, PcapngCounter& c) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {c.count, 0};
    struct stat st {};
    const std::uint64_t size = ::fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    if (size < c.position) c = PcapngCounter{};  // replaced or truncated
    if (c.position < size) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size - c.position, 262144));
        std::string buf(want, '\0');
        const ssize_t n = ::pread(fd, buf.data(), want, static_cast<off_t>(c.position));
        if (n > 0) {
            c.pending.append(buf.data(), static_cast<std::size_t>(n));
            c.position += static_cast<std::uint64_t>(n);
        }
    }
    ::close(fd);

    bool big = c.order == PcapngCounter::Order::Big;
    if (c.order == PcapngCounter::Order::Unknown && c.pending.size() > 11) {
        if (read_u32(c.pending, 0, false) == 0x0A0D0D0Au) {
            big = c.pending.compare(8, 4, "\x1A\x2B\x3C\x4D") == 0;
            c.order = big ? PcapngCounter::Order::Big : PcapngCounter::Order::Little;
        }
    }
    std::size_t at = 0;
    while (c.pending.size() - at >= 8) {
        const std::uint32_t type = read_u32(c.pending, at, big);
        const std::uint32_t length = read_u32(c.pending, at + 4, big);
        if (length < 12 || length > 33554432u) {
            c.pending.clear();  // corrupt: drop what is pending instead of looping
            at = 0;
            break;
        }
        if (c.pending.size() - at < length) break;
        if (type == 6 || type == 3) ++c.count;
        at += length;
    }
    c.pending.erase(0, at);
    return {c.count, size};
}

}  // namespace qv::net

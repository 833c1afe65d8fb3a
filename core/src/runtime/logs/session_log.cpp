// Session log names, files, rendering and tail.
#include "runtime/logs/session_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <system_error>

#include <fmt/format.h>

#include "base/json.hpp"
#include "runtime/logs/program_log.hpp"
#include "base/uuid.hpp"
#include "base/text.hpp"

namespace qv::runtime {

namespace {

constexpr std::size_t kTailWindow = 262144;  // bytes read from the end of a log
constexpr std::size_t kTailLines = 500;
constexpr std::size_t kClockLineMax = 80;    // characters
constexpr unsigned kMaxSuffix = 9999;

std::string stamp(std::time_t when, const char* format) {
    std::tm tm{};
    localtime_r(&when, &tm);
    char buf[48];
    const std::size_t n = std::strftime(buf, sizeof buf, format, &tm);
    return std::string(buf, n);
}

std::string errno_text(int err) { return std::system_category().message(err); }

Result<int> open_exclusive(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) return fd;
    return make_error(errno_text(errno), errno == EEXIST ? "exists" : "");
}



bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool holds_clock(std::string_view s) {
    if (s.find(':') == std::string_view::npos) return false;
    for (std::size_t i = 0; i + 8 <= s.size(); ++i)
        if (is_digit(s[i]) && is_digit(s[i + 1]) && s[i + 2] == ':' && is_digit(s[i + 3]) && is_digit(s[i + 4]) &&
            s[i + 5] == ':' && is_digit(s[i + 6]) && is_digit(s[i + 7]))
            return true;
    return false;
}

std::size_t utf8_chars(std::string_view s) {
    std::size_t n = 0;
    for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

bool is_pager_line(std::string_view text) {
    // Every marker holds "more": most lines are settled without a copy.
    bool maybe = false;
    for (std::size_t i = 0; i + 4 <= text.size() && !maybe; ++i)
        maybe = (text[i] | 0x20) == 'm' && (text[i + 1] | 0x20) == 'o' && (text[i + 2] | 0x20) == 'r' &&
                (text[i + 3] | 0x20) == 'e';
    if (!maybe) return false;
    const std::string t = ascii_lower(ascii_trim(text));
    return t.find("--more--") != std::string::npos || t.find("---(more") != std::string::npos ||
           t.find("---- more ----") != std::string::npos || t == "more";
}

void append_cell(std::string& out, std::uint32_t cell) {
    do {
        out.push_back(static_cast<char>(cell & 0xFF));
        cell >>= 8;
    } while (cell != 0);
}

}  // namespace

LogFile& LogFile::operator=(LogFile&& o) noexcept {
    if (this != &o) {
        close();
        fd_ = o.fd_;
        o.fd_ = -1;
    }
    return *this;
}

void LogFile::write(std::string_view bytes) {
    while (fd_ >= 0 && !bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void LogFile::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

std::string log_file_name(std::time_t when) { return stamp(when, "%Y-%m-%d_%H%M%S"); }
std::string log_file_name() { return log_file_name(std::time(nullptr)); }

Result<OpenedLog> create_session_log(const std::filesystem::path& folder, std::string_view host, std::time_t when) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    const std::string base = log_file_name(when) + "_" + log_file_stem(host);
    for (unsigned n = 1; n <= kMaxSuffix + 1; ++n) {
        std::string name = base;
        if (n > kMaxSuffix)
            name += "_" + new_uuid_v4();
        else if (n > 1)
            name += "_" + std::to_string(n);
        name += ".log";
        const auto path = folder / name;
        auto fd = open_exclusive(path);
        if (fd) return OpenedLog{path, LogFile(*fd)};
        if (fd.error().code != "exists") return make_error(fd.error().message);
    }
    return make_error("every log name for this second is taken");
}

Result<OpenedLog> create_session_log(const std::filesystem::path& folder, std::string_view host) {
    return create_session_log(folder, host, std::time(nullptr));
}

Result<OpenedLog> open_log_path(const std::filesystem::path& path) {
    std::error_code ec;
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return make_error(errno_text(errno));
    return OpenedLog{path, LogFile(fd)};
}

std::filesystem::path append_capture_error_log(const std::filesystem::path& folder, std::string_view message) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    const auto path = folder / "capture-errors.log";
    if (auto log = open_log_path(path)) log->file.write(fmt::format("[{}] {}\n", log_file_name(), message));
    return path;
}

void trace_paint_stage(const std::filesystem::path& folder, std::string_view stage, std::size_t bytes,
                       std::uint64_t seq) {
    if (stage != "core-read-burst" && bytes < 256) return;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    write_log_line(folder, fmt::format("quivenly paint stage={} bytes={} seq={} t={}", stage, bytes, seq, ms));
}

// --- rendering ---------------------------------------------------------

std::string LogRender::push(std::string_view chunk) {
    std::string out;
    for (char ch : chunk) {
        const auto c = static_cast<unsigned char>(ch);
        if (esc_ == Esc::Start) {
            esc_ = c == '[' ? Esc::Csi : Esc::None;
            continue;
        }
        if (esc_ == Esc::Csi) {
            if (c >= 0x40 && c <= 0x7E) {
                esc_ = Esc::None;
                if (c == 'K') {
                    if (cursor_ < line_.size()) line_.resize(cursor_);
                } else if (c == 'J') {
                    line_.clear();  // the cursor stays; the next byte pads up to it
                }
                cell_open_ = false;
            }
            continue;
        }
        if (pending_cr_) {
            if (c == '\r') continue;
            pending_cr_ = false;
            if (c == '\n' || c == 0) {
                finish_line(out);
                continue;
            }
            cursor_ = 0;
            cell_open_ = false;
        }
        switch (c) {
            case 0:
            case 0x07:
                break;
            case 0x08:
            case 0x7F:
                if (cursor_ > 0) {
                    --cursor_;
                    if (cursor_ < line_.size()) line_.erase(line_.begin() + static_cast<std::ptrdiff_t>(cursor_));
                }
                cell_open_ = false;
                break;
            case '\n':
                finish_line(out);
                break;
            case '\r':
                pending_cr_ = true;
                break;
            case 0x1B:
                esc_ = Esc::Start;
                break;
            default:
                put_byte(c);
        }
    }
    return out;
}

void LogRender::put_byte(unsigned char c) {
    // A continuation byte joins the character just written.
    if ((c & 0xC0) == 0x80 && cell_open_ && cursor_ > 0 && cursor_ <= line_.size()) {
        std::uint32_t& cell = line_[cursor_ - 1];
        unsigned used = 1;
        while (used < 4 && (cell >> (8 * used)) != 0) ++used;
        if (used < 4) {
            cell |= static_cast<std::uint32_t>(c) << (8 * used);
            return;
        }
    }
    if (cursor_ > line_.size()) line_.resize(cursor_, ' ');
    if (cursor_ == line_.size())
        line_.push_back(c);
    else
        line_[cursor_] = c;
    ++cursor_;
    cell_open_ = c >= 0xC0;
}

void LogRender::finish_line(std::string& out) {
    std::string text;
    text.reserve(line_.size());
    for (auto cell : line_) {
        if (cell < 0x100)
            text.push_back(static_cast<char>(cell));
        else
            append_cell(text, cell);
    }
    line_.clear();
    cursor_ = 0;
    cell_open_ = false;
    if (is_pager_line(text)) return;
    if (holds_clock(text) && text.find('#') == std::string::npos && text.find('>') == std::string::npos &&
        utf8_chars(text) <= kClockLineMax) {
        held_clock_ = std::move(text);
        return;
    }
    emit(text, out);
}

void LogRender::emit(std::string_view text, std::string& out) {
    while (!text.empty() && is_ascii_space(text.back())) text.remove_suffix(1);
    const bool blank = text.empty();
    if (blank && last_written_blank_) return;
    if (held_clock_) {
        std::string held = std::move(*held_clock_);
        held_clock_.reset();
        emit(held, out);
        if (blank && last_written_blank_) return;
    }
    if (timestamps_) out += "[" + stamp(std::time(nullptr), "%H:%M:%S") + "] ";
    out.append(text);
    out.push_back('\n');
    last_written_blank_ = blank;
}

std::string LogRender::finish() {
    std::string out;
    pending_cr_ = false;
    esc_ = Esc::None;
    if (!line_.empty()) finish_line(out);
    if (held_clock_) {
        std::string held = std::move(*held_clock_);
        held_clock_.reset();
        emit(held, out);
    }
    return out;
}

// --- tail --------------------------------------------------------------

Result<std::string> tail_log(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return make_error(errno_text(errno));
    struct stat st{};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return make_error(errno_text(err));
    }
    const auto size = static_cast<std::size_t>(st.st_size);
    const std::size_t start = size > kTailWindow ? size - kTailWindow : 0;
    std::string bytes(size - start, '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(start + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    bytes.resize(got);
    std::string_view view = bytes;
    if (start > 0) {
        const std::size_t nl = view.find('\n');
        view = nl == std::string_view::npos ? std::string_view{} : view.substr(nl + 1);
    }
    const bool ends_with_newline = !view.empty() && view.back() == '\n';
    if (ends_with_newline) view.remove_suffix(1);
    std::deque<std::string_view> lines;
    if (!view.empty() || ends_with_newline) {
        std::size_t from = 0;
        while (true) {
            const std::size_t nl = view.find('\n', from);
            lines.push_back(view.substr(from, nl == std::string_view::npos ? std::string_view::npos : nl - from));
            if (lines.size() > kTailLines) lines.pop_front();
            if (nl == std::string_view::npos) break;
            from = nl + 1;
        }
    }
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out.push_back('\n');
        out.append(lines[i]);
    }
    if (ends_with_newline) out.push_back('\n');
    return json::to_valid_utf8(out);
}

std::vector<TailOp> split_tail_text(TailState& tail, std::string_view text) {
    std::string joined = std::move(tail.partial);
    joined.append(text);
    std::vector<std::string> complete;
    std::size_t from = 0;
    for (std::size_t nl; (nl = joined.find('\n', from)) != std::string::npos; from = nl + 1) {
        std::string line = joined.substr(from, nl - from);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        complete.push_back(std::move(line));
    }
    tail.partial = joined.substr(from);
    std::vector<TailOp> ops;
    std::size_t first = 0;
    if (tail.partial_shown) {
        if (complete.empty()) {
            ops.push_back(tail::ReplaceLast{tail.partial});
            return ops;
        }
        ops.push_back(tail::ReplaceLast{complete[0]});
        first = 1;
        tail.partial_shown = false;
    }
    for (std::size_t i = first; i < complete.size(); ++i) ops.push_back(tail::Append{complete[i]});
    if (!tail.partial.empty()) {
        ops.push_back(tail::Append{tail.partial});
        tail.partial_shown = true;
    }
    return ops;
}

}  // namespace qv::runtime

// Session log names, files, rendering and tail.
#include "runtime/logs/session_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <system_error>

#include <fmt/format.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/json.hpp"
#include "platform/atomic_file.hpp"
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

// Logs hold device output and configurations: readable by the owner only.
constexpr mode_t kLogMode = 0600;

std::string link_refused_text(const std::filesystem::path& path) {
    return fmt::format("{} is a symbolic link, and Quivenly does not write logs through links. "
                       "Replace the link with the file itself, or remove it.",
                       path.string());
}

// O_EXCL never follows a link, so a link at the name counts as taken.
Result<int> open_exclusive(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kLogMode);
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
    for (std::size_t i = 0; i + 4 <= text.size() && !maybe; ++i) {
        if ((text[i] | 0x20) != 'm') continue;
        maybe = (text[i + 1] | 0x20) == 'o' && (text[i + 2] | 0x20) == 'r' && (text[i + 3] | 0x20) == 'e';
    }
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
    // A new file is claimed with O_EXCL; an existing one is appended to only
    // when it is not a link.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kLogMode);
    if (fd < 0 && errno == EEXIST) fd = platform::open_regular_file(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW);
    if (fd < 0 && errno == ELOOP) return make_error(link_refused_text(path), "symlink");
    if (fd < 0 && errno == EINVAL) return make_error(platform::not_regular_file_text(path), "not-regular");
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

namespace {

// Bytes the renderer writes as they are: printable ASCII.
bool plain(unsigned char c) { return c >= 0x20 && c < 0x7F; }

// Longest control string (a window title and the like) kept hidden.
constexpr std::uint32_t kControlStringMax = 4096;

}  // namespace

// What the byte after ESC starts: a control sequence, a control string
// (OSC, DCS, APC, PM, SOS), a character-set designation with its final
// byte still to come, or nothing more (a two-byte escape).
LogRender::Esc LogRender::escape_kind(unsigned char c) {
    if (c == '[') return Esc::Csi;
    if (c == ']' || c == 'P' || c == '_' || c == '^' || c == 'X') return Esc::String;
    if (c >= 0x20 && c <= 0x2F) return Esc::Designate;
    return Esc::None;
}

namespace {

// The run of plain bytes at the start of some text, and whether it holds
// the bytes that make a line a pager marker ("m" in any case) or a clock
// line (":"), so most lines skip those checks.
struct PlainRun {
    std::size_t size = 0;
    bool has_m = false;
    bool has_colon = false;
};

PlainRun plain_run(std::string_view s) {
    PlainRun r;
    std::size_t i = 0;
#if defined(__SSE2__)
    // Sixteen bytes at a time; the masks say where the run stops and
    // whether it holds an "m" or a ":" before that.
    const __m128i below = _mm_set1_epi8(0x20 - 1), above = _mm_set1_epi8(0x7F);
    const __m128i case_bit = _mm_set1_epi8(0x20), m = _mm_set1_epi8('m'), colon = _mm_set1_epi8(':');
    while (i + 16 <= s.size()) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
        // Signed compares: bytes from 0x80 up are negative and fail the first.
        const __m128i ok = _mm_and_si128(_mm_cmpgt_epi8(v, below), _mm_cmplt_epi8(v, above));
        const unsigned plain_bits = static_cast<unsigned>(_mm_movemask_epi8(ok));
        const unsigned within = plain_bits == 0xFFFF ? 0xFFFF : (1u << std::countr_one(plain_bits)) - 1;
        const unsigned m_bits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(v, case_bit), m)));
        const unsigned colon_bits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, colon)));
        r.has_m |= (m_bits & within) != 0;
        r.has_colon |= (colon_bits & within) != 0;
        if (plain_bits != 0xFFFF) {
            r.size = i + static_cast<std::size_t>(std::countr_one(plain_bits));
            return r;
        }
        i += 16;
    }
#endif
    for (; i < s.size() && plain(static_cast<unsigned char>(s[i])); ++i) {
        r.has_m |= (s[i] | 0x20) == 'm';
        r.has_colon |= s[i] == ':';
    }
    r.size = i;
    return r;
}

}  // namespace

std::string LogRender::push(std::string_view chunk) {
    std::string out;
    out.reserve(chunk.size() + chunk.size() / 8);
    std::size_t i = 0;
    while (i < chunk.size()) {
        if (esc_ == Esc::None && !pending_cr_) {
            const std::string_view rest = chunk.substr(i);
            const PlainRun plain_text = plain_run(rest);
            const std::size_t run = plain_text.size;
            // The bulk of device output: a whole line of printable text
            // ended by LF or CR LF, with nothing held of it. It is finished
            // straight from the chunk.
            if (line_.empty() && cursor_ == 0 && !continued_ && run < kLinePiece && run < rest.size()) {
                std::size_t end = 0;
                if (rest[run] == '\n')
                    end = run + 1;
                else if (rest[run] == '\r' && run + 1 < rest.size() && rest[run + 1] == '\n')
                    end = run + 2;
                if (end > 0) {
                    cell_open_ = false;
                    finish_text(rest.substr(0, run), out, plain_text.has_m, plain_text.has_colon);
                    i += end;
                    continue;
                }
            }
            // Otherwise printable text is written at the cursor a run at a
            // time; everything else goes byte by byte below.
            if (run > 0) {
                put_run(rest.substr(0, run), out);
                i += run;
                continue;
            }
        }
        const auto c = static_cast<unsigned char>(chunk[i++]);
        if (esc_ == Esc::Start) {
            esc_ = escape_kind(c);
            string_bytes_ = 0;
            continue;
        }
        if (esc_ == Esc::String || esc_ == Esc::StringEsc) {
            // A title or other control string: nothing of it is shown. ST
            // (ESC and a backslash) or BEL ends it; a string that never ends stops
            // hiding output after a bound.
            if (c == 0x07 || (esc_ == Esc::StringEsc && c == '\\') || ++string_bytes_ > kControlStringMax)
                esc_ = Esc::None;
            else
                esc_ = c == 0x1B ? Esc::StringEsc : Esc::String;
            continue;
        }
        if (esc_ == Esc::Designate) {
            // ESC ( B and its kind: intermediates, then the one final byte;
            // a control byte cuts it short and still acts.
            if (c >= 0x20 && c <= 0x2F) continue;
            esc_ = Esc::None;
            if (c >= 0x20) continue;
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
                if (plain(c)) {
                    put_run(std::string_view(reinterpret_cast<const char*>(&c), 1), out);
                } else {
                    put_byte(c);
                    if (line_.size() >= kLinePiece) flush_piece(out);
                }
        }
    }
    return out;
}

void LogRender::put_run(std::string_view run, std::string& out) {
    cell_open_ = false;
    while (!run.empty()) {
        if (cursor_ > line_.size()) line_.resize(cursor_, ' ');
        // Over the cells after the cursor, then past the end, up to a piece.
        const std::size_t over = std::min(run.size(), line_.size() - cursor_);
        for (std::size_t k = 0; k < over; ++k) line_[cursor_ + k] = static_cast<unsigned char>(run[k]);
        cursor_ += over;
        run.remove_prefix(over);
        const std::size_t room = kLinePiece > line_.size() ? kLinePiece - line_.size() : 0;
        const std::size_t add = std::min(run.size(), room);
        line_.insert(line_.end(), reinterpret_cast<const unsigned char*>(run.data()),
                     reinterpret_cast<const unsigned char*>(run.data()) + add);
        cursor_ += add;
        run.remove_prefix(add);
        if (line_.size() >= kLinePiece) flush_piece(out);
    }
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

std::string LogRender::line_text() const {
    std::string text;
    text.reserve(line_.size());
    for (auto cell : line_) {
        if (cell < 0x100)
            text.push_back(static_cast<char>(cell));
        else
            append_cell(text, cell);
    }
    return text;
}

void LogRender::flush_piece(std::string& out) {
    // A line without an end, longer than a piece: what is held goes out as
    // it is and the line goes on from an empty piece, so memory stays
    // bounded however long the device writes without a line feed. Controls
    // that reach back (CR, backspace, erase) then act on the unwritten part.
    if (!continued_) {
        write_held_clock(out);
        if (timestamps_) out += "[" + stamp(std::time(nullptr), "%H:%M:%S") + "] ";
    }
    out += line_text();
    line_.clear();
    cursor_ = 0;
    continued_ = true;
    last_written_blank_ = false;
}

void LogRender::finish_line(std::string& out) {
    std::string text = line_text();
    line_.clear();
    cursor_ = 0;
    cell_open_ = false;
    if (continued_) {
        continued_ = false;
        std::string_view rest = text;
        while (!rest.empty() && is_ascii_space(rest.back())) rest.remove_suffix(1);
        out.append(rest);
        out.push_back('\n');
        return;
    }
    finish_text(text, out);
}

void LogRender::finish_text(std::string_view text, std::string& out, bool may_page, bool may_clock) {
    if (may_page && is_pager_line(text)) return;
    // A clock line has at most 80 characters, so at most 320 bytes.
    if (may_clock && text.size() <= 4 * kClockLineMax && holds_clock(text) && text.find('#') == std::string_view::npos &&
        text.find('>') == std::string_view::npos && utf8_chars(text) <= kClockLineMax) {
        held_clock_ = std::string(text);
        return;
    }
    emit(text, out);
}

void LogRender::write_held_clock(std::string& out) {
    if (!held_clock_) return;
    std::string held = std::move(*held_clock_);
    held_clock_.reset();
    emit(held, out);
}

void LogRender::emit(std::string_view text, std::string& out) {
    while (!text.empty() && is_ascii_space(text.back())) text.remove_suffix(1);
    const bool blank = text.empty();
    if (blank && last_written_blank_) return;
    write_held_clock(out);
    if (blank && last_written_blank_) return;
    if (timestamps_) out += "[" + stamp(std::time(nullptr), "%H:%M:%S") + "] ";
    out.append(text);
    out.push_back('\n');
    last_written_blank_ = blank;
}

std::string LogRender::finish() {
    std::string out;
    pending_cr_ = false;
    esc_ = Esc::None;
    if (!line_.empty() || continued_) finish_line(out);
    write_held_clock(out);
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

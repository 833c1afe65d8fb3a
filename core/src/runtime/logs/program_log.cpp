// Program log writer and the stem and masking rules of its lines.
#include "runtime/logs/program_log.hpp"
#include "base/text.hpp"
#include "platform/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <system_error>
#include <vector>

namespace qv::runtime {

namespace {

constexpr std::string_view kLogName = "quivenly.log";
constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::string_view kMiddleDot = "\xC2\xB7";
constexpr std::string_view kMask = "<redacted>";
constexpr std::size_t kMinSecret = 3;  // shorter values would mask ordinary text

std::mutex& log_mutex() {
    static std::mutex m;
    return m;
}

bool write_all(int fd, std::string_view s) {
    while (!s.empty()) {
        const ssize_t n = ::write(fd, s.data(), s.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        s.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Cut at `max` bytes without splitting a UTF-8 sequence.
std::string_view cut_utf8(std::string_view s, std::size_t max) {
    if (s.size() <= max) return s;
    std::size_t n = max;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return s.substr(0, n);
}

std::string clean_message(std::string_view message) {
    message = cut_utf8(message, kMaxLogMessage);
    std::string out;
    out.reserve(message.size());
    for (std::size_t i = 0; i < message.size(); ++i) {
        const char c = message[i];
        if (c == '\r' || c == '\n') {
            out.push_back(' ');
        } else if (message.substr(i, kMiddleDot.size()) == kMiddleDot) {
            out.push_back('|');
            i += kMiddleDot.size() - 1;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string local_stamp() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    const std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return std::string(buf, n);
}


}  // namespace

void write_log_line(const std::filesystem::path& folder, std::string_view message) {
    if (folder.empty()) return;
    const std::string text = clean_message(message);
    if (text.empty()) return;
    std::lock_guard lock(log_mutex());
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    const std::string path = (folder / kLogName).string();
    // O_EXCL tells a new file apart atomically, also against another process.
    bool fresh = true;
    // The log holds hosts and errors: owner only. A link in its place is
    // never written through (nor, dangling, created).
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) {
        fresh = false;
        // Only a regular file is appended to: a FIFO there would hold every
        // caller of the log.
        fd = platform::open_regular_file(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW);
        if (fd < 0 && errno == EINVAL) {
            static std::once_flag said;
            std::call_once(said, [&] { std::fprintf(stderr, "%s\n", platform::not_regular_file_text(path).c_str()); });
        }
        // A log made by an older build was readable by everyone.
        struct stat st {};
        if (fd >= 0 && ::fstat(fd, &st) == 0 && (st.st_mode & 077) != 0) (void)::fchmod(fd, st.st_mode & 0700);
    }
    if (fd < 0) return;
    std::string line;
    if (fresh) line.append(kBom);
    line.append(local_stamp()).append(" ").append(text).append("\n");
    (void)write_all(fd, line);
    ::close(fd);
}

std::string mask_secrets(std::string_view message, std::span<const std::string_view> secrets) {
    std::vector<std::string_view> order;
    for (auto s : secrets)
        if (s.size() >= kMinSecret) order.push_back(s);
    // A secret that contains another must go first or a piece of it stays.
    std::sort(order.begin(), order.end(), [](auto a, auto b) { return a.size() > b.size(); });
    std::string out(message);
    for (auto secret : order) {
        std::string next;
        std::size_t from = 0;
        for (std::size_t at; (at = out.find(secret, from)) != std::string::npos; from = at + secret.size())
            next.append(out, from, at - from).append(kMask);
        next.append(out, from, std::string::npos);
        out.swap(next);
    }
    return out;
}

void write_masked_log_line(const std::filesystem::path& folder, std::string_view message,
                           std::span<const std::string_view> secrets) {
    write_log_line(folder, mask_secrets(message, secrets));
}

std::string log_file_stem(std::string_view text) {
    while (!text.empty() && is_ascii_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_ascii_space(text.back())) text.remove_suffix(1);
    if (text.substr(0, 4) == "\\\\.\\") text.remove_prefix(4);
    // The last non-empty part after a path separator.
    while (!text.empty() && (text.back() == '/' || text.back() == '\\')) text.remove_suffix(1);
    if (auto cut = text.find_last_of("/\\"); cut != std::string_view::npos) text.remove_prefix(cut + 1);
    std::string stem;
    bool meaningful = false;
    for (char c : text) {
        // One "_" per character: the continuation bytes of UTF-8 add none.
        if ((static_cast<unsigned char>(c) & 0xC0) == 0x80) continue;
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                          c == '-' || c == '.' || c == '_';
        stem.push_back(keep ? c : '_');
        if (keep && c != '.' && c != '_') meaningful = true;
    }
    return meaningful ? stem : std::string("session");
}

}  // namespace qv::runtime

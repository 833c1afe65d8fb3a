// Appending audit lines.
#include "cli/exec_audit.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "records/json_fields.hpp"

namespace qv::cli {

namespace {

// Masks shorter than this stay: "***" over every "ab" would blot the line.
constexpr std::size_t kShortestMask = 4;

void replace_all(std::string& text, const std::string& what) {
    std::size_t at = 0;
    while ((at = text.find(what, at)) != std::string::npos) {
        text.replace(at, what.size(), "***");
        at += 3;
    }
}

}  // namespace

std::string audit_time_text(std::chrono::system_clock::time_point when) {
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    const std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return std::string(buf, n);
}

Status append_audit_entry(const std::string& path, const AuditEntry& entry, std::span<const std::string> masks) {
    const std::filesystem::path file(path);
    if (file.has_parent_path() && !file.parent_path().empty()) {
        std::error_code ec;
        std::filesystem::create_directories(file.parent_path(), ec);
        if (ec) return make_error(ec.message());
    }
    std::string line = json::to_compact(entry);
    if (line.empty()) line = "{}";
    for (const auto& m : masks) {
        if (m.size() >= kShortestMask) replace_all(line, m);
    }
    line += '\n';
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return make_error(std::strerror(errno));
    ssize_t n;
    do {
        n = ::write(fd, line.data(), line.size());
    } while (n < 0 && errno == EINTR);
    const int write_errno = errno;
    ::close(fd);
    if (n < 0) return make_error(std::strerror(write_errno));
    if (static_cast<std::size_t>(n) != line.size()) return make_error("short write");
    return {};
}

}  // namespace qv::cli

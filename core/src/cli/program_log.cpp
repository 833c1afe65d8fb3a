// Program log writer.
#include "cli/program_log.hpp"

#include <ctime>
#include <fstream>
#include <mutex>
#include <string>
#include <system_error>

namespace qv::cli {

namespace {

std::mutex& log_mutex() {
    static std::mutex m;
    return m;
}

// Cut at `max` bytes without splitting a UTF-8 sequence.
std::string_view cut_utf8(std::string_view s, std::size_t max) {
    if (s.size() <= max) return s;
    std::size_t n = max;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return s.substr(0, n);
}

}  // namespace

void write_log_line(const std::filesystem::path& dir, std::string_view message) {
    if (dir.empty()) return;
    std::string line;
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
    line += stamp;
    line += " | ";
    for (char c : cut_utf8(message, kMaxLogMessage)) line += (c == '\r' || c == '\n') ? ' ' : c;
    line += '\n';

    std::lock_guard lock(log_mutex());
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    const auto file = dir / "quivenly.log";
    const bool fresh = !std::filesystem::exists(file, ec) || std::filesystem::file_size(file, ec) == 0;
    std::ofstream out(file, std::ios::binary | std::ios::app);
    if (!out) return;
    if (fresh) out << "\xEF\xBB\xBF";
    out << line;
}

}  // namespace qv::cli

// Timeout and session-log options.
#include "cli/common_options.hpp"

#include <charconv>
#include <cstdlib>
#include <optional>
#include <string_view>

namespace qv::cli {

namespace {

// A u64 with one optional leading "+", nothing else around it.
std::optional<std::uint64_t> whole_number(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    std::uint64_t v = 0;
    if (s.empty()) return std::nullopt;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc{} || p != s.data() + s.size()) return std::nullopt;
    return v;
}

}  // namespace

std::uint64_t timeout_option(const Args& args) {
    if (const auto v = option_value(args, "--timeout")) {
        if (const auto n = whole_number(*v)) return *n;
    }
    if (const char* env = std::getenv("QUIVENLY_TIMEOUT")) {
        if (const auto n = whole_number(env)) return *n;
    }
    return 8;
}

void log_options(ConnectRequest& request, const Args& args) {
    if (has_flag(args, "--no-log")) request.logEnabled = false;
    if (const auto path = option_value(args, "--log")) {
        request.logEnabled = true;
        request.logPath = *path;
    } else if (const char* env = std::getenv("QUIVENLY_LOG")) {
        request.logEnabled = true;
        request.logPath = env;
    }
    if (has_flag(args, "--raw")) request.rawLog = true;
}

}  // namespace qv::cli

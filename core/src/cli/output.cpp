// Output switches, error printing and pipe-aware writers.
#include "cli/output.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "cli/messages.hpp"
#include "base/json.hpp"
#include "base/text.hpp"

namespace qv::cli {

namespace {

bool env_is_one(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && std::strcmp(v, "1") == 0;
}

bool contains(std::string_view hay, std::string_view needle) {
    return hay.find(needle) != std::string_view::npos;
}

bool contains_any(std::string_view hay, std::initializer_list<std::string_view> needles) {
    return std::any_of(needles.begin(), needles.end(), [&](std::string_view n) { return contains(hay, n); });
}

std::string_view fix_hint_for(std::string_view l) {
    const bool timed_out = contains_any(l, {"timed out", "timeout"});
    if (contains(l, "connection refused")) return hint::kRefused;
    if (timed_out && contains_any(l, {"serial", "baud", "/dev/tty", "com port"})) return hint::kSerialTimeout;
    if (timed_out) return hint::kTimeout;
    if (contains_any(l, {"no route", "network is unreachable"})) return hint::kNoRoute;
    if (contains(l, "host key") && contains_any(l, {"changed", "mismatch"})) return hint::kHostKeyChanged;
    if (contains_any(l, {"authentication failed", "login rejected", "login failed"})) return hint::kAuthFailed;
    if (contains(l, "permission denied") && contains_any(l, {"dialout", "serial", "/dev/tty"}))
        return hint::kSerialPermission;
    if (contains(l, "credential") && contains(l, "not set")) return hint::kCredentialNotSet;
    return {};
}

[[noreturn]] void write_failed(const char* stream, int err) {
    if (err == EPIPE) _exit(0);
    std::string line = "Could not write to ";
    line += stream;
    line += " (";
    line += std::strerror(err);
    line += ").\n";
    // Straight to the descriptor: the stream that failed may be this one.
    [[maybe_unused]] ssize_t w = ::write(STDERR_FILENO, line.data(), line.size());
    _exit(1);
}

void write_to(std::FILE* f, const char* name, std::string_view text) {
    if (text.empty()) return;
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::ferror(f)) {
        write_failed(name, errno != 0 ? errno : EIO);
    }
}

void flush(std::FILE* f, const char* name) {
    errno = 0;
    if (std::fflush(f) != 0) write_failed(name, errno != 0 ? errno : EIO);
}

}  // namespace

bool json_output_enabled(const Args& args) {
    if (has_flag(args, "--json")) return true;
    const auto out = option_value(args, "--output");
    if (out && *out == "json") return true;
    return env_is_one("QUIVENLY_JSON");
}

bool quiet_enabled(const Args& args) { return has_flag(args, "--quiet") || env_is_one("QUIVENLY_QUIET"); }

bool verbose_enabled(const Args& args) { return has_flag(args, "--verbose") || has_flag(args, "-v"); }

std::string with_fix_hint(std::string_view message) {
    const std::string_view t = ascii_trim(message);
    if (t.empty() || contains(t, "\nFix:") || t.substr(0, 4) == "Fix:") return std::string(t);
    const std::string l = ascii_lower(t);
    const std::string_view h = fix_hint_for(l);
    std::string out(t);
    if (!h.empty()) {
        out += "\nFix: ";
        out += h;
    }
    return out;
}

std::string json_error_line(std::string_view message) {
    json::Writer w;
    w.begin_object();
    w.key("error");
    w.string(with_fix_hint(message));
    w.key("ok");
    w.boolean(false);
    w.end_object();
    return w.take();
}

void print_cli_error(bool json, std::string_view message) {
    if (json) {
        write_out(json_error_line(message) + "\n");
    } else {
        write_err(with_fix_hint(message) + "\n");
    }
    // The caller decides the status; a failed flush changes nothing here.
    std::fflush(stdout);
    std::fflush(stderr);
}

void write_out(std::string_view text) { write_to(stdout, "standard output", text); }
void write_err(std::string_view text) { write_to(stderr, "standard error", text); }
void flush_out() { flush(stdout, "standard output"); }
void flush_all() {
    flush(stdout, "standard output");
    flush(stderr, "standard error");
}

void print_line_flush(std::string_view text) {
    write_out(text);
    write_out("\n");
    flush_out();
}

std::uint64_t now_unix_ms() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace qv::cli

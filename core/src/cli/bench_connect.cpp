// The connect benchmark: one SSH session, timed to its first output.
#include "cli/bench_connect.hpp"

#include <chrono>
#include <variant>

#include <fmt/format.h>

#include "cli/command_session.hpp"
#include "cli/connect_options.hpp"
#include "cli/output.hpp"
#include "base/text.hpp"

namespace qv::cli {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kUsage = "Usage: quivenly --bench-connect user@host[:port]";
constexpr std::string_view kMalformed = "Expected user@host or user@host:port.";
constexpr std::string_view kNoPrompt = "Timed out waiting for a prompt.";
constexpr auto kPromptWait = std::chrono::seconds(30);

bool all_digits(std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

std::uint64_t ms_since(Clock::time_point start) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

void print_ms(std::string_view key, Clock::time_point start) {
    write_out(fmt::format("{} {}\n", key, ms_since(start)));
    flush_out();
}

}  // namespace

std::optional<BenchTarget> parse_bench_target(std::string_view text) {
    text = ascii_trim(text);
    const auto at = text.rfind('@');
    if (at == std::string_view::npos || at == 0 || at + 1 == text.size()) return std::nullopt;
    BenchTarget t;
    t.user = std::string(text.substr(0, at));
    const std::string_view rest = text.substr(at + 1);
    if (rest.front() == '[') {
        const auto close = rest.find("]:");
        if (close == std::string_view::npos) return std::nullopt;
        t.host = std::string(rest.substr(1, close - 1));
        const auto port = parse_u16(rest.substr(close + 2));
        if (!port) return std::nullopt;
        t.port = *port;
    } else {
        const auto colon = rest.rfind(':');
        if (colon != std::string_view::npos && all_digits(rest.substr(colon + 1))) {
            const auto port = parse_u16(rest.substr(colon + 1));
            if (!port) return std::nullopt;
            t.host = std::string(rest.substr(0, colon));
            t.port = *port;
        } else {
            t.host = std::string(rest);
        }
    }
    if (t.host.empty()) return std::nullopt;
    return t;
}

int run_bench_connect(const Args& args) {
    std::optional<std::string> text;
    if (args.size() > 1 && (args[1].empty() || args[1].front() != '-')) text = args[1];
    else text = option_value(args, "--target");
    if (!text) {
        write_err(std::string(kUsage) + "\n");
        return 2;
    }
    const auto target = parse_bench_target(*text);
    if (!target) {
        write_err(std::string(kMalformed) + "\n");
        return 2;
    }

    // The clock includes building the runtime and the whole handshake.
    const auto start = Clock::now();
    auto parts = runtime_with_default_dirs();
    ConnectRequest request;
    request.protocol = Protocol::Ssh;
    request.host = target->host;
    request.username = target->user;
    request.port = target->port;
    request.hostKeyPolicy = "accept-new";
    request.cliMode = true;
    request.cliInteractive = false;
    request.interactiveShell = true;
    if (auto password = password_option(args)) request.password = std::move(*password);
    if (auto key = option_value(args, "--key")) request.keyPath = *key;

    auto opened = open_command_session(parts.runtime, std::move(request));
    if (!opened) {
        write_err(opened.error().message + "\n");
        print_ms("connect_failed_ms", start);
        return 1;
    }
    const auto deadline = Clock::now() + kPromptWait;
    while (auto event = parts.events.recv_until(deadline)) {
        if (std::holds_alternative<events::Data>(*event)) {
            print_ms("connect_prompt_ms", start);
            close_command_session(*parts.runtime, opened->id);
            return 0;
        }
        if (const auto* ended = std::get_if<events::Ended>(&*event)) {
            write_err(ended->message + "\n");
            print_ms("connect_failed_ms", start);
            return 1;
        }
    }
    write_err(std::string(kNoPrompt) + "\n");
    print_ms("connect_failed_ms", start);
    close_command_session(*parts.runtime, opened->id);
    return 1;
}

}  // namespace qv::cli

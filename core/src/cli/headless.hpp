// Headless mode: the local API served without a window until SIGINT or
// SIGTERM, with its port and token resolution and its start report.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "cli/args.hpp"
#include "base/result.hpp"

namespace qv::cli {

// A decimal port 0..65535 after trimming (one leading "+" allowed); the error
// names the trimmed text.
Result<std::uint16_t> parse_port(std::string_view text);

// The first of `flag` and `env` that is not blank, parsed with parse_port;
// with neither, the settings port as it is.
Result<std::uint16_t> resolve_api_port(const std::optional<std::string>& flag, const std::optional<std::string>& env,
                                       std::uint16_t settings_port);

enum class TokenSource { Environment, Settings, Generated };
// The source as the verbose banner names it.
std::string_view token_source_text(TokenSource source);

struct ApiToken {
    std::string token;
    TokenSource source = TokenSource::Generated;
};
// The trimmed environment value, else the trimmed settings value, else a
// fresh random version-4 UUID from the operating system's random source.
ApiToken resolve_api_token(const std::optional<std::string>& env, std::string_view settings_token);

// The whole of headless mode on the command runner; returns the exit status
// (2 bad port, 1 listener not bound, the interrupt's status once stopped).
asio::awaitable<int> run_headless(Args args);

}  // namespace qv::cli

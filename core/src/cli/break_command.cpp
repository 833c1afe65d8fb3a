// The break command over the local API.
#include "cli/break_command.hpp"

#include <cstdlib>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "api/local_api_client.hpp"
#include "cli/connect_options.hpp"
#include "cli/output.hpp"
#include "mcp/api_calls.hpp"
#include "store/store.hpp"

namespace qv::cli {

namespace {

constexpr std::string_view kUsage = "Usage: quivenly break SESSION_ID [--ms 300]";
constexpr std::string_view kApiOff =
    "quivenly break talks to an open session through the local API. Turn the API on in Settings, or set "
    "QUIVENLY_API_TOKEN.";
constexpr std::string_view kUnreachable = "Could not reach the local API: {}";
constexpr std::string_view kFailed = "break failed ({}): {}";
constexpr std::uint32_t kDefaultMs = 300;

std::optional<std::string> env_text(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
}

}  // namespace

int run_break_command(const Args& args) {
    const auto words = positional_args(args);
    if (words.empty()) {
        write_err(std::string(kUsage) + "\n");
        return 2;
    }
    const std::string& id = words.front();
    auto ms_text = option_value(args, "--ms");
    if (!ms_text) ms_text = option_value(args, "--break-ms");
    const std::uint32_t ms = ms_text ? parse_u32(*ms_text).value_or(kDefaultMs) : kDefaultMs;

    const auto config = store::config_dir();
    store::ensure_settings_file(config, store::default_log_dir());
    const Settings settings = store::load_settings(config);
    const auto token_var = env_text("QUIVENLY_API_TOKEN");
    if (!settings.apiEnabled && !token_var) {
        write_err(std::string(kApiOff) + "\n");
        return 1;
    }
    // The host variable plays no part: the request goes to 127.0.0.1.
    auto endpoint = api::check_mcp_api_address(settings, token_var, env_text("QUIVENLY_API_PORT"), std::nullopt);
    if (!endpoint) {
        write_err(endpoint.error().message + "\n");
        return 1;
    }
    // The id goes into the path encoded: one with blanks, CR or LF can
    // neither end the request line nor add a header.
    const std::string path = "/v1/sessions/" + api::percent_encode_segment(id) + "/break";
    const std::string body = fmt::format("{{\"durationMs\":{}}}", ms);
    // A break waits for a person's approval there; the answer may take that long.
    api::ApiTimeouts limits;
    limits.read = mcp::held_write_read_timeout(1);
    auto answer = api::local_api_request(endpoint->port, endpoint->token, "POST", path, body, limits);
    if (!answer) {
        write_err(fmt::format(fmt::runtime(kUnreachable), answer.error().message) + "\n");
        return 1;
    }
    if (answer->status >= 200 && answer->status <= 299) {
        write_out(answer->body + "\n");
        return 0;
    }
    write_err(fmt::format(fmt::runtime(kFailed), answer->status, answer->body) + "\n");
    return 1;
}

}  // namespace qv::cli

// Headless mode: runtime, port, token, listener, report, serve, shut down.
#include "cli/headless.hpp"

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <asio.hpp>
#include <fmt/format.h>

#include "api/runtime_api.hpp"
#include "api/server.hpp"
#include "cli/messages.hpp"
#include "cli/output.hpp"
#include "cli/process.hpp"
#include "cli/update_check.hpp"
#include "records/brand.hpp"
#include "base/json.hpp"
#include "store/store.hpp"
#include "base/uuid.hpp"
#include "runtime/session/session_runtime.hpp"
#include "base/text.hpp"

namespace qv::cli {

namespace {

std::optional<std::string> env_text(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr) return std::nullopt;
    return std::string(v);
}

// How often the serving loop looks at the stop flag.
constexpr auto kStopCheck = std::chrono::milliseconds(50);
// Grace for the session tasks to close their connections.
constexpr auto kCloseGrace = std::chrono::milliseconds(200);
// How long the server's connections may take to finish after the stop.
constexpr auto kServerGrace = std::chrono::milliseconds(500);

std::string json_report(std::uint16_t port, const std::string& token) {
    json::Value v = json::Value::object();
    auto& m = json::members(v);
    m.emplace_back("host", "127.0.0.1");
    m.emplace_back("mode", "headless");
    m.emplace_back("ok", true);
    m.emplace_back("port", port);
    m.emplace_back("token", token);
    return json::dump(v);
}

}  // namespace

Result<std::uint16_t> parse_port(std::string_view text) {
    const std::string_view t = ascii_trim(text);
    std::string_view digits = t;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    std::uint16_t port = 0;
    if (!digits.empty()) {
        auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
        if (ec == std::errc{} && p == digits.data() + digits.size()) return port;
    }
    return make_error(fmt::format(fmt::runtime(msg::kNotAPort), t));
}

Result<std::uint16_t> resolve_api_port(const std::optional<std::string>& flag, const std::optional<std::string>& env,
                                       std::uint16_t settings_port) {
    for (const auto* given : {&flag, &env})
        if (*given && !ascii_trim(**given).empty()) return parse_port(**given);
    return settings_port;
}

std::string_view token_source_text(TokenSource source) {
    switch (source) {
    case TokenSource::Environment: return msg::kTokenFromEnv;
    case TokenSource::Settings: return msg::kTokenFromSettings;
    case TokenSource::Generated: break;
    }
    return msg::kTokenGenerated;
}

ApiToken resolve_api_token(const std::optional<std::string>& env, std::string_view settings_token) {
    if (env) {
        if (auto t = ascii_trim(*env); !t.empty()) return {std::string(t), TokenSource::Environment};
    }
    if (auto t = ascii_trim(settings_token); !t.empty()) return {std::string(t), TokenSource::Settings};
    return {new_uuid_v4(), TokenSource::Generated};
}

asio::awaitable<int> run_headless(Args args) {
    api::raise_open_file_limit();
    const bool verbose = verbose_enabled(args);

    // Settings, port and token come before the runtime, so that a fresh
    // config folder gets "settings.json" written once, with the generated
    // token in it, rather than once by the runtime and again for the token.
    const auto config = store::config_dir();
    const auto log_dir = store::resolve_log_dir().path;
    const Settings settings = store::load_settings(config);
    auto port = resolve_api_port(option_value(args, "--port"), env_text("QUIVENLY_API_PORT"), settings.apiPort);
    if (!port.ok()) {
        write_err(port.error().message + "\n");
        co_return 2;
    }
    const ApiToken token = resolve_api_token(env_text("QUIVENLY_API_TOKEN"), settings.apiToken);
    bool token_saved = false;
    if (token.source == TokenSource::Generated) {
        std::error_code ec;
        const bool fresh = !std::filesystem::exists(config / "settings.json", ec);
        Status saved = store::change_settings(config, [&](Settings& s) {
            s.apiToken = token.token;
            // What the runtime would have written into a new file.
            if (fresh) s.logDir = log_dir.string();
            return true;
        });
        if (saved.ok()) {
            token_saved = true;
        } else {
            write_err(fmt::format(fmt::runtime(msg::kTokenNotSaved), saved.error().message) + "\n");
        }
    }

    // The runtime, without an event channel: the API reads each session's
    // output ring, and nothing here would read the events.
    runtime::RuntimeOptions options;
    options.config_dir = config;
    options.log_dir = log_dir;
    auto rt = runtime::SessionRuntime::runtime_new(std::move(options));
    rt->set_console_prompt(true);
    if (has_flag(args, "--allow-write") && args.front() != "mcp") rt->set_allow_all_agent_writes(true);
    if (token_saved) rt->send_event(events::SettingsChanged{});

    // 6. The listener; there is no second attempt.
    auto api = std::make_shared<api::RuntimeSessionApi>(rt, api::runtime_session_opener(rt),
                                                        api::runtime_session_opener(rt, true));
    auto handler = std::make_shared<api::LocalApiHandler>(api);
    auto ex = co_await asio::this_coro::executor;
    // This thread answers the first requests itself: a new thread would
    // first have to be scheduled.
    api::ServerLimits limits;
    limits.caller_serves_first = true;
    auto bound = api::bind_local_api_listener(ex, handler, token.token, *port, limits);
    if (!bound.ok()) {
        // With --json a script reads standard output only: the failure goes
        // there as one error line, like every other JSON error.
        const std::string failed = fmt::format(fmt::runtime(msg::kCouldNotListen), *port, bound.error().message);
        if (json_output_enabled(args)) write_out(json_error_line(failed) + "\n");
        else write_err(failed + "\n");
        co_return interrupt_status() != 0 ? interrupt_status() : 1;
    }
    api::ApiServerHandle server = std::move(bound).value();
    const std::uint16_t listening = server.port();

    // 7. A stop that came while starting.
    if (interrupt_status() != 0) {
        server.stop();
        write_err(std::string(msg::kHeadlessStopped) + "\n");
        flush_all();
        co_return interrupt_status();
    }

    // 8-9. Banner and report.
    if (verbose) {
        std::string banner;
        banner += fmt::format(fmt::runtime(msg::kHeadlessBanner), load_brand().displayName, kRunningVersion) + "\n";
        banner += fmt::format(fmt::runtime(msg::kBannerConfig), config.string()) + "\n";
        banner += fmt::format(fmt::runtime(msg::kBannerTokenSource), token_source_text(token.source)) + "\n";
        banner += fmt::format(fmt::runtime(msg::kBannerCheckbox), settings.apiEnabled ? "on" : "off") + "\n";
        banner += fmt::format(fmt::runtime(msg::kBannerMcp), listening) + "\n";
        banner += std::string(msg::kBannerSignals) + "\n";
        write_err(banner);
    }
    if (json_output_enabled(args)) {
        write_out(json_report(listening, token.token) + "\n");
    } else {
        write_out(fmt::format(fmt::runtime(msg::kListening), listening) + "\n");
        if (token.source == TokenSource::Generated)
            write_out(fmt::format(fmt::runtime(msg::kApiTokenLine), token.token) + "\n");
    }
    flush_all();

    // 10. Serve until the stop flag is set.
    while (interrupt_status() == 0) server.serve_for(kStopCheck);

    // 11. Close every session, give them a moment, stop the server.
    const auto live = rt->list_live_sessions();
    for (const auto& s : live) (void)rt->close_session(s.id);
    if (!live.empty()) server.serve_for(kCloseGrace);
    // The server's threads hold the runtime too: let them finish before the
    // process exits, rather than racing its exit.
    server.stop_and_wait(kServerGrace);
    if (verbose) {
        write_err(fmt::format(fmt::runtime(msg::kHeadlessStoppedCount), live.size()) + "\n");
    } else {
        write_err(std::string(msg::kHeadlessStopped) + "\n");
    }
    flush_all();
    co_return interrupt_status();
}

}  // namespace qv::cli

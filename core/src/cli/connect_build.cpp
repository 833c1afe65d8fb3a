// The connect command's request, built in its fixed order.
#include "cli/connect_build.hpp"

#include <fmt/format.h>

#include "cli/common_options.hpp"
#include "cli/messages.hpp"
#include "cli/option_table.hpp"
#include "cli/usage.hpp"
#include "exec/sudo_elev.hpp"
#include "exec/vendor_profiles.hpp"
#include "store/store.hpp"
#include "base/text.hpp"

namespace qv::cli {

namespace {

ConnectRefusal refuse(std::string text, int status = 2) { return {status, std::move(text) + "\n"}; }

}  // namespace

bool is_exit_word(std::string_view line) {
    const std::string w = ascii_lower(trim_unicode(line));
    return w == "exit" || w == "quit" || w == "logout";
}

std::variant<ConnectPlan, ConnectRefusal> build_connect_plan(const Args& args, const ConnectBuildEnv& env) {
    ConnectPlan plan;
    ConnectRequest& r = plan.request;
    const auto session_name = option_value(args, "--session");
    plan.from_session = session_name.has_value();
    // Read once: the stdin line must not be taken twice.
    const std::optional<std::string> password = password_option(args, env.read_line);
    const auto port_text = option_value(args, "--port");
    bool log_default = true;
    if (!plan.from_session) log_default = store::load_settings(env.config_dir).logEnabledDefault;

    // Base profile.
    if (plan.from_session) {
        auto stored = saved_session_request(store::load_sessions(env.config_dir), *session_name);
        if (!stored) return refuse(fmt::format(fmt::runtime(msg::kNoSavedSession), *session_name));
        r = std::move(*stored);
    } else {
        auto protocol = serial_target_options(args);
        if (!protocol) return refuse(protocol.error().message);
        if (*protocol == Protocol::Serial) {
            auto serial = serial_options(args);
            if (!serial) return refuse(serial.error().message);
            r = std::move(*serial);
            // The console login types them, as a saved session's autologin does.
            r.username = option_value(args, "--user").value_or("");
            r.password = password.value_or("");
        } else {
            const std::string host = option_value(args, "--host").value_or("");
            if (trim_unicode(host).empty()) return refuse(std::string(msg::kConnectAddHost));
            const auto hp = resolve_host_port(host, port_text, default_port(*protocol));
            r.host = hp.host;
            r.port = hp.port;
            r.username = option_value(args, "--user").value_or("");
            r.password = password.value_or("");
            r.keyPath = option_value(args, "--key").value_or("");
        }
        r.logEnabled = log_default;
        r.protocol = *protocol;
    }

    // Overlays on a stored profile.
    if (plan.from_session) {
        if (const auto host = option_value(args, "--host")) {
            const auto hp = resolve_host_port(*host, port_text, r.port);
            r.host = hp.host;
            r.port = hp.port;
        }
        if (r.protocol != Protocol::Serial) {
            if (const auto n = port_text ? parse_u16(*port_text) : std::nullopt) r.port = *n;
        } else if (Status st = overlay_serial_options(args, r); !st) {
            return refuse(st.error().message);
        }
        if (auto v = option_value(args, "--user")) r.username = *v;
        if (password) r.password = *password;
        if (auto v = option_value(args, "--key")) r.keyPath = *v;
    }
    if (auto v = option_value(args, "--passphrase")) r.keyPassphrase = *v;

    const auto& known = env.known_options ? *env.known_options : accepted_options("connect");
    if (const auto unknown = find_unknown_option(args, known)) {
        return ConnectRefusal{2, fmt::format(fmt::runtime(msg::kUnknownOption), *unknown) + "\n" +
                                     std::string(usage_text()) + "\n"};
    }
    if (!env.known_options && has_flag(args, "--dry-run")) return refuse(std::string(msg::kConnectDryRun));

    r.cliMode = true;
    if (r.protocol == Protocol::Ssh) {
        r.cliInteractive = env.stdin_is_console;
        r.hostKeyPolicy = host_key_policy_option(args, env.stdin_is_console);
    }
    if (!plan.from_session) r.logEnabled = log_default;

    log_options(r, args);
    plan.command_text = option_value(args, "--cmd").value_or("");
    // The device family decides the pager-off commands typed at the first
    // prompt; "auto" leaves it to the prompt and banner.
    if (auto v = option_value(args, "--vendor")) {
        if (exec::vendor_profile(*v) == nullptr && ascii_lower(trim_unicode(*v)) != "auto")
            return refuse(fmt::format("Unknown vendor \"{}\". Valid names: {}.", *v, exec::vendor_profile_names()));
        r.vendor = *v;
    }
    if (auto st = terminal_options(r, args); !st) return refuse(st.error().message);
    if (auto st = connection_options(r, args); !st) return refuse(st.error().message);
    if (auto v = option_value(args, "-i")) r.keyPath = *v;
    if (r.protocol != Protocol::Serial) {
        if (auto v = option_value(args, "-P")) {
            if (auto n = parse_u16(*v)) r.port = *n;
        }
    }
    plan.expect_text = option_value(args, "--expect").value_or("");
    plan.wait_timeout_s = timeout_option(args);
    if (auto v = option_value(args, "--timeout")) plan.input_wait_s = parse_u64(*v);
    auto elevation = elevation_options(args, env.read_line);
    if (!elevation) return refuse(elevation.error().message);
    plan.elevation = std::move(*elevation);

    // --cmd on SSH runs in the shell, where sudo can ask for its password.
    if (!plan.command_text.empty() && r.protocol == Protocol::Ssh && exec::command_uses_sudo(plan.command_text))
        r.pty = "force";
    return plan;
}

}  // namespace qv::cli

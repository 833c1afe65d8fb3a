// The device side of quivenly backup.
#include "cli/backup_session.hpp"

#include <cstdlib>
#include <thread>
#include <variant>

#include <fmt/format.h>

#include "cli/common_options.hpp"
#include "cli/output.hpp"
#include "cli/tuning_options.hpp"
#include "exec/backup.hpp"
#include "base/json.hpp"
#include "store/store.hpp"
#include "base/text.hpp"
#include "exec/exec_request.hpp"
#include "runtime/session/session_exec.hpp"
#include "runtime/session/session_open.hpp"

namespace qv::cli {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view kNoSavedSession = "No saved session named \"{}\".";
constexpr auto kDefaultCommandTimeout = 60s;
constexpr auto kVendorWait = 2000ms;   // how long the login text may take to show the family
constexpr auto kVendorPoll = 150ms;
constexpr auto kCloseGrace = 1s;
constexpr auto kClosePoll = 5ms;

// Everything the session printed so far, as text; an unreadable session is
// an empty text.
std::string session_text(runtime::SessionRuntime& rt, const std::string& id) {
    auto read = rt.read_session_output(id, 0);
    if (!read) return {};
    return json::to_valid_utf8(
        std::string_view(reinterpret_cast<const char*>(read->bytes.data()), read->bytes.size()));
}

}  // namespace

BackupEngine default_backup_engine() {
    return [](runtime::SessionRuntime& rt, const std::string& id, const BackupRun& run) -> Result<RunReport> {
        exec::ExecRequest request;
        request.steps = {ScriptStep{ScriptStep::Text{run.command}}};
        request.timeout = run.timeout;
        request.stop_on_error = true;
        request.disable_paging = true;
        request.wait_for_echo = false;
        request.break_ms = 300;
        request.vendor = run.vendor;
        request.user = run.user;
        request.enable_password = run.enable_password;
        return runtime::run_commands_in_session(rt, id, std::move(request));
    };
}

std::chrono::milliseconds backup_command_timeout(const Args& args) {
    if (option_value(args, "--timeout") || std::getenv("QUIVENLY_TIMEOUT") != nullptr) {
        return std::chrono::seconds(timeout_option(args));
    }
    return kDefaultCommandTimeout;
}

Result<ConnectRequest> backup_profile(const Args& args, const std::string& target, const fs::path& config_dir,
                                      const LineReader& read_line) {
    // Read once: --password-stdin must not take two lines.
    const std::optional<std::string> password = password_option(args, read_line);
    const LineReader cached = [password] { return password; };

    const SessionTree tree = store::load_sessions(config_dir);
    const bool target_blank = trim_unicode(target).empty();
    std::optional<ConnectRequest> profile;
    if (const auto name = option_value(args, "--session")) {
        profile = saved_session_request(tree, *name);
        if (!profile) return make_error(fmt::format(fmt::runtime(kNoSavedSession), *name));
    } else if (!target_blank) {
        profile = saved_session_request(tree, target);
        if (!profile) {
            auto by_host = store::find_sessions_by_host(tree, target);
            if (by_host.size() == 1) profile = std::move(by_host.front());
        }
    }
    if (!profile) {
        const bool log_default = store::load_settings(config_dir).logEnabledDefault;
        Args host_args = args;
        if (!option_value(args, "--host")) {
            host_args.emplace_back("--host");
            host_args.push_back(target);
        }
        auto built = host_options(host_args, log_default, cached);
        if (!built) return built.take_error();
        profile = std::move(*built);
    }
    ConnectRequest& r = *profile;
    if (trim_unicode(r.host).empty()) r.host = target;

    if (auto v = option_value(args, "--key")) {
        r.keyPath = *v;
    } else if (auto i = option_value(args, "-i")) {
        r.keyPath = *i;
    }
    if (auto v = option_value(args, "--user")) r.username = *v;
    if (password) r.password = *password;
    r.cliMode = true;
    r.interactiveShell = true;
    r.batch = true;
    if (auto st = terminal_options(r, args); !st) return st.take_error();
    if (auto st = connection_options(r, args); !st) return st.take_error();
    log_options(r, args);
    return std::move(*profile);
}

Result<std::string> run_backup_session(const Args& args, const std::string& target, const BackupEngine& engine) {
    // The runtime's events are not read by a backup.
    auto [events_tx, events_rx] = make_event_channel();
    runtime::RuntimeOptions options;
    options.config_dir = store::config_dir();
    options.log_dir = store::resolve_log_dir().path;
    options.events = std::move(events_tx);
    auto rt = runtime::SessionRuntime::runtime_new(std::move(options));

    auto profile = backup_profile(args, target, store::config_dir(), read_stdin_secret_line);
    if (!profile) return profile.take_error();
    const std::string profile_vendor = profile->vendor;
    const std::string user = profile->username;

    runtime::OpenOptions open;
    open.resolve_credentials = runtime::credential_reference_resolver();
    open.loop.one_shot = true;
    auto outcome = runtime::open_session(rt, std::move(*profile), open);
    if (auto* failure = std::get_if<ConnectFailure>(&outcome)) return make_error(failure->message);
    const SessionInfo info = std::move(std::get<SessionInfo>(outcome));
    if (!info.notice.empty()) write_err(info.notice + "\n");

    const auto run = [&]() -> Result<std::string> {
        const std::string enable_password = enable_password_env_option(args);
        const auto timeout = backup_command_timeout(args);
        const std::string explicit_vendor = option_value(args, "--vendor").value_or("");

        std::string family = exec::choose_vendor(explicit_vendor, profile_vendor, session_text(*rt, info.id));
        if (family.empty() && !exec::vendor_option_set(explicit_vendor)) {
            // The login text may still be arriving.
            const auto until = std::chrono::steady_clock::now() + kVendorWait;
            while (family.empty() && std::chrono::steady_clock::now() < until) {
                std::this_thread::sleep_for(kVendorPoll);
                family = exec::choose_vendor(explicit_vendor, profile_vendor, session_text(*rt, info.id));
            }
        }
        const exec::BackupCommandRunner runner = [&](const std::string& command,
                                                     const std::optional<std::string>& vendor) {
            return engine(*rt, info.id, BackupRun{command, vendor, user, enable_password, timeout});
        };
        return exec::fetch_running_config(family, runner, [&] { return session_text(*rt, info.id); });
    };
    auto config = run();
    (void)rt->close_session(info.id);
    // The session's thread says goodbye to the device before the process ends.
    const auto until = std::chrono::steady_clock::now() + kCloseGrace;
    while (!rt->list_live_sessions().empty() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(kClosePoll);
    }
    return config;
}

}  // namespace qv::cli

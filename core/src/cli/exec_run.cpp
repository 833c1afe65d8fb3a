// The exec run: one session, the steps, the report and the status.
#include "cli/exec_run.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <thread>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "cli/command_session.hpp"
#include "cli/common_options.hpp"
#include "cli/connect_command.hpp"
#include "cli/connect_options.hpp"
#include "cli/exec_audit.hpp"
#include "cli/expect_file.hpp"
#include "cli/output.hpp"
#include "cli/process.hpp"
#include "cli/template_rows.hpp"
#include "cli/tuning_options.hpp"
#include "cli/watchdog.hpp"
#include "exec/exec_request.hpp"
#include "platform/terminal_input.hpp"
#include "records/json_fields.hpp"
#include "runtime/session/session_exec.hpp"
#include "store/store.hpp"

namespace qv::cli {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::string_view kNoSavedSession = "No saved session named \"{}\".";
constexpr std::string_view kTemplateUnusable = "Could not use template {}: {}";
constexpr std::string_view kTemplateHint =
    "--template needs a TextFSM-style file. Add --output json to include the rows in the JSON report.";
constexpr std::string_view kTimedOut = "timed out waiting for the prompt";
constexpr std::uint32_t kDefaultBreakMs = 300;
constexpr std::uint64_t kWatchdogSlackS = 2;
constexpr auto kThreadPoll = 2ms;

// The template file, parsed; the error is the reason in words.
Result<std::vector<exec::TemplateRule>> load_template(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return make_error(std::strerror(errno));
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return make_error(std::strerror(errno));
    return exec::parse_textfsm_template(text.str());
}

json::Value sorted_report(const RunReport& report) {
    auto parsed = json::parse(json::to_compact(report));
    if (!parsed) return json::Value::object();
    return json::sorted_keys(*parsed);
}

// The connection profile, or the status and text of a refusal.
struct ProfileRefusal {
    int status = 2;
    std::string text;
};

std::variant<ConnectRequest, ProfileRefusal> exec_profile(const Args& args) {
    const auto config = store::config_dir();
    // Read once: a second --password-stdin read would take the next line.
    const std::optional<std::string> password = password_option(args, read_stdin_secret_line);
    const LineReader cached = [password] { return password; };
    ConnectRequest r;
    if (const auto name = option_value(args, "--session")) {
        auto found = saved_session_request(store::load_sessions(config), *name);
        if (!found) return ProfileRefusal{2, fmt::format(fmt::runtime(kNoSavedSession), *name)};
        r = std::move(*found);
    } else {
        auto built = host_options(args, store::load_settings(config).logEnabledDefault, cached);
        if (!built) return ProfileRefusal{2, built.error().message};
        r = std::move(*built);
    }
    if (auto v = option_value(args, "--key")) {
        r.keyPath = *v;
    } else if (auto i = option_value(args, "-i")) {
        r.keyPath = *i;
    }
    if (auto v = option_value(args, "--user")) r.username = *v;
    if (password) r.password = *password;
    r.cliMode = true;
    const bool at_terminal = platform::is_terminal(STDIN_FILENO);
    r.cliInteractive = at_terminal;
    r.batch = !at_terminal;
    r.interactiveShell = true;
    if (auto st = terminal_options(r, args); !st) return ProfileRefusal{2, st.error().message};
    if (auto st = connection_options(r, args); !st) return ProfileRefusal{2, st.error().message};
    log_options(r, args);
    return r;
}

std::uint32_t break_ms_option(const Args& args) {
    auto text = option_value(args, "--break-ms");
    if (!text) text = option_value(args, "--ms");
    if (!text) return kDefaultBreakMs;
    return parse_u32(*text).value_or(kDefaultBreakMs);
}

// The engine's request from the options; the error is a usage sentence.
Result<exec::ExecRequest> exec_request_from(const Args& args, std::vector<ScriptStep> steps, const Elevation& elevation,
                                            std::chrono::milliseconds budget, const std::string& enable_password) {
    exec::ExecRequest request;
    request.prompt = option_value(args, "--prompt");
    if (!request.prompt) request.prompt = option_value(args, "--expect");
    request.stop_on_error = !has_flag(args, "--no-stop-on-error");
    request.error_patterns = option_values(args, "--error");
    request.verify = option_value(args, "--verify");
    request.expect_match = option_value(args, "--expect-match");
    request.expect_no_match = option_value(args, "--expect-no-match");
    request.disable_paging = has_flag(args, "--disable-paging");
    request.vendor = option_value(args, "--vendor");
    request.break_ms = break_ms_option(args);
    auto line_delay = millisecond_option(args, "--line-delay");
    if (!line_delay) return line_delay.take_error();
    request.line_delay_ms = *line_delay;
    auto char_delay = millisecond_option(args, "--char-delay");
    if (!char_delay) return char_delay.take_error();
    request.char_delay_ms = *char_delay;
    request.wait_for_echo = has_flag(args, "--wait-for-echo");
    auto rules = load_expect_file(args);
    if (!rules) return rules.take_error();
    for (auto& rule : *rules) {
        request.checks.push_back({std::move(rule.command), std::move(rule.expect_match), std::move(rule.expect_no_match)});
    }
    request.user = option_value(args, "--user").value_or("");
    request.enable_password = enable_password;
    request.terminator = option_value(args, "--terminator");
    request.sudo_password = elevation.sudo_password;
    request.sudo_timeout_s = elevation.sudo_timeout_s;
    request.elevate_off = elevation.mode == exec::ElevateMode::Off;
    request.timeout = std::max(budget, std::chrono::milliseconds(1));
    request.steps = std::move(steps);
    return request;
}

void print_open_failure(bool json, const std::string& message) {
    if (json) {
        if (auto object = first_json_error_line(message)) {
            write_out(json::dump(*object) + "\n");
            flush_out();
            return;
        }
    }
    print_cli_error(json, message);
}

void print_json_report(const RunReport& report, const std::string& notice,
                       const std::optional<std::vector<exec::TemplateRule>>& rules) {
    json::Value value = exec_report_value(report);
    if (rules) {
        json::Value records = json::Value::array();
        for (const auto& command : report.commands) {
            for (auto& row : template_rows_json(exec::apply_textfsm_template(*rules, command.output)))
                records.push_back(std::move(row));
        }
        json::Value out = json::Value::object();
        out["records"] = std::move(records);
        out["report"] = std::move(value);
        write_out(json::dump(out) + "\n");
        return;
    }
    if (!notice.empty()) {
        json::Value warnings = json::Value::array();
        warnings.push_back(notice);
        value["warnings"] = std::move(warnings);
    }
    write_out(json::dump(json::sorted_keys(value), true) + "\n");
}

void write_audit(const Args& args, const RunReport& report, const ConnectRequest& profile,
                 const std::vector<std::string>& masks) {
    const auto path = option_value(args, "--audit");
    if (!path) return;
    const std::string when = audit_time_text(std::chrono::system_clock::now());
    const std::string who = option_value(args, "--user").value_or("");
    for (const auto& command : report.commands) {
        AuditEntry entry{who, command.command, when, profile.host, profile.port, command.ok ? "ok" : "fail"};
        if (auto st = append_audit_entry(*path, entry, masks); !st) write_err(st.error().message + "\n");
    }
}

// The whole run, blocking; called on a thread of its own.
int run_exec_blocking(const Args& args, std::vector<ScriptStep> steps) {
    auto parts = runtime_with_default_dirs();
    auto built = exec_profile(args);
    if (auto* refusal = std::get_if<ProfileRefusal>(&built)) {
        write_err(refusal->text + "\n");
        return refusal->status;
    }
    ConnectRequest profile = std::move(std::get<ConnectRequest>(built));
    const bool json = json_output_enabled(args);
    const std::uint64_t timeout_s = timeout_option(args);
    const std::uint64_t limit_s = timeout_s > std::numeric_limits<std::uint64_t>::max() - kWatchdogSlackS
                                      ? std::numeric_limits<std::uint64_t>::max()
                                      : timeout_s + kWatchdogSlackS;
    const auto limit = limit_s > static_cast<std::uint64_t>(std::numeric_limits<std::chrono::seconds::rep>::max())
                           ? std::chrono::seconds::max()
                           : std::chrono::seconds(static_cast<std::chrono::seconds::rep>(limit_s));
    start_output_silence_watchdog(limit, std::chrono::nanoseconds(0));
    const auto start = Clock::now();
    const bool serial = profile.protocol == Protocol::Serial;
    const std::string login_password = profile.password;

    auto opened = open_command_session(parts.runtime, profile);
    if (!opened) {
        print_open_failure(json, opened.error().message);
        return 1;
    }
    const SessionInfo info = std::move(*opened);
    // From here on a serial line ends the process itself, so that no reader
    // thread of the port keeps it alive.
    const auto finish = [&](int status) {
        if (serial) exit_with_code(status);
        return status;
    };
    const auto close = [&] { close_command_session(*parts.runtime, info.id); };

    if (!json) {
        if (!info.notice.empty()) write_err(info.notice + "\n");
        if (verbose_enabled(args) && info.protocol == Protocol::Ssh && !info.crypto.kex.empty())
            write_err(crypto_line(info.crypto));
        if (!quiet_enabled(args)) {
            std::string banner = "connected " + info.title + "\n";
            if (info.logEnabled && !info.logPath.empty()) banner += "log " + info.logPath + "\n";
            write_out(banner);
            flush_out();
        }
    }
    auto elevation = elevation_options(args);
    if (!elevation) {
        write_err(elevation.error().message + "\n");
        close();
        return finish(2);
    }
    const std::string enable_password = enable_password_env_option(args);
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    const auto budget_total = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::seconds(std::min<std::uint64_t>(timeout_s, std::numeric_limits<std::uint32_t>::max())));
    auto request = exec_request_from(args, std::move(steps), *elevation, budget_total - elapsed, enable_password);
    if (!request) {
        write_err(request.error().message + "\n");
        close();
        return finish(2);
    }
    const std::string sudo_password = request->sudo_password;
    auto ran = runtime::run_commands_in_session(*parts.runtime, info.id, std::move(*request));
    close();
    if (!ran) {
        print_cli_error(json, exec::scrub_secret(ran.error().message, sudo_password));
        return finish(1);
    }
    RunReport report = std::move(*ran);
    flush_out();

    const auto template_path = option_value(args, "--template");
    std::optional<std::vector<exec::TemplateRule>> rules;
    if (template_path) {
        auto loaded = load_template(*template_path);
        if (loaded) {
            rules = std::move(*loaded);
        } else if (!json) {
            write_err(fmt::format(fmt::runtime(kTemplateUnusable), *template_path, loaded.error().message) + "\n");
            write_err(std::string(kTemplateHint) + "\n");
            return finish(1);
        } else {
            rules.emplace();  // dropped: no rows, the report as usual
        }
    }
    if (json) {
        print_json_report(report, info.notice, rules);
    } else {
        print_exec_text(report, rules ? &*rules : nullptr);
    }
    flush_all();
    write_audit(args, report, profile, {login_password, enable_password});
    return finish(exec::exec_exit_code(report));
}

}  // namespace

std::optional<json::Value> first_json_error_line(std::string_view text) {
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto nl = text.find('\n', start);
        const auto line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        auto parsed = json::parse(line);
        if (parsed && parsed->is_object()) {
            const auto it = parsed->find("error");
            if (it != parsed->end() && it->is_string()) return std::move(*parsed);
        }
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return std::nullopt;
}

json::Value exec_report_value(const RunReport& report) {
    json::Value value = sorted_report(report);
    if (!value.is_object()) return json::Value::object();
    return value;
}

void print_exec_text(const RunReport& report, const std::vector<exec::TemplateRule>* rules) {
    for (const auto& command : report.commands) {
        write_out("$ " + command.command + "\n");
        if (rules) {
            write_out(format_template_rows(exec::apply_textfsm_template(*rules, command.output)));
        } else if (!command.output.empty()) {
            write_out(command.output + "\n");
        }
        flush_out();
        if (command.matched_error) write_err("error: " + *command.matched_error + "\n");
        if (command.timed_out) write_err(std::string(kTimedOut) + "\n");
    }
    if (!rules && report.verify) {
        write_out(fmt::format("verify {} {}\n", report.verify->ok ? "ok" : "failed", report.verify->command));
    }
}

asio::awaitable<int> run_exec_subcommand(Args args, std::vector<ScriptStep> steps) {
    struct Shared {
        std::atomic<bool> done{false};
        int status = 1;
    };
    auto shared = std::make_shared<Shared>();
    // The run blocks on the device; a runtime worker never does. Detached:
    // it owns its arguments and status slot, and the task waits for it below.
    std::thread([shared, args = std::move(args), steps = std::move(steps)]() mutable {
        shared->status = run_exec_blocking(args, std::move(steps));
        shared->done.store(true, std::memory_order_release);
    }).detach();
    asio::steady_timer timer(co_await asio::this_coro::executor);
    while (!shared->done.load(std::memory_order_acquire)) {
        timer.expires_after(kThreadPoll);
        co_await timer.async_wait(asio::use_awaitable);
    }
    co_return shared->status;
}

}  // namespace qv::cli

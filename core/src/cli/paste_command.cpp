// The paste command: options, dry run, one session, the paste, the pause
// dialogue and the report.
#include "cli/paste_command.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <iostream>

#include <fmt/format.h>

#include "cli/command_session.hpp"
#include "cli/common_options.hpp"
#include "cli/connect_build.hpp"
#include "cli/connect_command.hpp"
#include "cli/connect_options.hpp"
#include "cli/exec_prepare.hpp"
#include "cli/expect_file.hpp"
#include "cli/option_table.hpp"
#include "cli/output.hpp"
#include "cli/process.hpp"
#include "platform/atomic_file.hpp"
#include "platform/terminal_input.hpp"
#include "records/json_fields.hpp"
#include "store/store.hpp"
#include "runtime/session/safe_paste.hpp"
#include "runtime/session/session_runtime.hpp"

namespace qv::cli {

namespace {

Result<std::optional<std::uint64_t>> delay_option(const Args& args, std::string_view name) {
    const auto v = option_value(args, name);
    if (!v) return std::optional<std::uint64_t>{};
    const auto n = parse_u64(*v);
    if (!n) return make_error(fmt::format("{} must be a number of milliseconds.", name));
    return std::optional<std::uint64_t>(*n);
}

std::optional<bool> switch_option(const Args& args, std::string_view on, std::string_view off) {
    if (has_flag(args, off)) return false;  // the "--no-" form wins
    if (has_flag(args, on)) return true;
    return std::nullopt;
}

void print_safe_paste_report(const SafePasteReport& report, bool json, bool verbose) {
    if (json) write_out(json::to_pretty(report) + "\n");
    else write_out(runtime::format_safe_paste_report(report, verbose));
    flush_out();
}

}  // namespace

Result<std::string> read_paste_text(const Args& args, bool stdin_is_terminal) {
    if (auto file = option_value(args, "--file")) return read_utf8_file(*file);
    if (stdin_is_terminal) return make_error("Pass --file, or pipe the configuration on stdin.");
    // A pipe or file was kept aside at start; anything else (a device such
    // as /dev/null) is read where it stands.
    if (kept_stdin_fd() >= 0) {
        auto piped = read_kept_stdin();
        if (!piped) return make_error("Could not read stdin: the text is not UTF-8, or it could not be read.");
        return *piped;
    }
    std::string text;
    if (const platform::ReadToEnd read = platform::read_to_end(0, text); !read.ok())
        return make_error(fmt::format("Could not read stdin: {}", std::strerror(read.error)));
    if (!json::is_valid_utf8(text)) return make_error("Could not read stdin: the text is not UTF-8.");
    return text;
}

Result<runtime::PasteOptions> paste_options(const Args& args) {
    runtime::PasteOptions o;
    auto line = delay_option(args, "--line-delay");
    if (!line) return line.take_error();
    o.line_delay_ms = *line;
    auto chr = delay_option(args, "--char-delay");
    if (!chr) return chr.take_error();
    o.char_delay_ms = *chr;
    o.verify_echo = switch_option(args, "--verify-echo", "--no-verify-echo");
    o.wait_for_prompt = switch_option(args, "--wait-for-prompt", "--no-wait-for-prompt");
    o.timeout = std::chrono::seconds(timeout_option(args));
    o.prompt = option_value(args, "--prompt");
    if (!o.prompt) o.prompt = option_value(args, "--expect");
    o.vendor = option_value(args, "--vendor");
    o.error_patterns = option_values(args, "--error");
    return o;
}

asio::awaitable<int> paste_command(Args args) {
    const bool stdin_tty = platform::is_terminal(0);
    auto text = read_paste_text(args, stdin_tty);
    if (!text) {
        write_err(text.error().message + "\n");
        co_return 2;
    }
    auto options = paste_options(args);
    if (!options) {
        write_err(options.error().message + "\n");
        co_return 2;
    }
    const bool verbose = verbose_enabled(args);
    const bool json = json_output_enabled(args);

    if (has_flag(args, "--dry-run")) {
        // Nothing connects: only the protocol is worked out from the options.
        auto protocol = serial_target_options(args);
        if (!protocol) {
            write_err(protocol.error().message + "\n");
            co_return 2;
        }
        auto report = runtime::paste_plan_summary(*text, *protocol, *options);
        if (!report) {
            write_err(report.error().message + "\n");
            co_return 2;
        }
        print_safe_paste_report(*report, json, verbose);
        co_return 0;
    }

    ConnectBuildEnv env;
    env.config_dir = store::config_dir();
    env.stdin_is_console = stdin_tty;
    env.known_options = &accepted_options("paste");
    auto built = build_connect_plan(args, env);
    if (auto* refusal = std::get_if<ConnectRefusal>(&built)) {
        write_err(refusal->text);
        co_return refusal->status;
    }
    ConnectRequest request = std::move(std::get<ConnectPlan>(built).request);
    request.batch = !stdin_tty;
    request.interactiveShell = true;
    const bool serial = request.protocol == Protocol::Serial;

    auto [events_tx, events_rx] = make_event_channel();
    runtime::RuntimeOptions ropts;
    ropts.config_dir = store::config_dir();
    ropts.log_dir = store::resolve_log_dir().path;
    ropts.events = std::move(events_tx);
    auto rt = runtime::SessionRuntime::runtime_new(std::move(ropts));
    std::atomic<bool> cancel{false};
    auto opened = default_session_opener()(rt, std::move(request), cancel);
    if (!opened) {
        print_cli_error(json, opened.error().message);
        co_return 1;
    }
    const SessionInfo info = std::move(*opened);
    if (!json && !info.notice.empty()) write_err(info.notice + "\n");
    if (!json && !quiet_enabled(args)) {
        write_out("connected " + info.title + "\n");
        flush_out();
    }
    runtime::SafePasteRequest paste;
    paste.text = std::move(*text);
    paste.options = std::move(*options);
    auto report = runtime::run_safe_paste(*rt, info.id, std::move(paste));
    if (!report) {
        print_cli_error(json, report.error().message);
        close_command_session(*rt, info.id);
        co_return 1;
    }
    SafePasteReport last = std::move(*report);
    // Only a person at a terminal is asked what to do at a pause.
    while (last.status == "paused" && stdin_tty && !json) {
        write_err(runtime::safe_paste_pause_prompt(last));
        std::string answer;
        if (!std::getline(std::cin, answer)) break;
        auto action = runtime::parse_paste_action(answer);
        if (!action) {
            write_err(action.error().message + "\n");
            continue;
        }
        auto next = runtime::control_safe_paste(*rt, info.id, *action);
        if (!next) {
            print_cli_error(json, next.error().message);
            break;
        }
        last = std::move(*next);
    }
    close_command_session(*rt, info.id);
    print_safe_paste_report(last, json, verbose);
    const int status = last.ok ? 0 : 1;
    if (serial) exit_with_code(status);
    co_return status;
}

}  // namespace qv::cli

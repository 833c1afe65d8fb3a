// The plink run: profile, commands, agent gate, open, exec channel or shell,
// output and status.
#include "cli/plink_run.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "base/json.hpp"
#include "base/text.hpp"
#include "cli/command_session.hpp"
#include "cli/connect_options.hpp"
#include "cli/messages.hpp"
#include "cli/output.hpp"
#include "cli/plink_putty.hpp"
#include "cli/process.hpp"
#include "cli/watchdog.hpp"
#include "exec/agent_policy.hpp"
#include "exec/exec_request.hpp"
#include "exec/sudo_elev.hpp"
#include "platform/atomic_file.hpp"
#include "platform/console_approval.hpp"
#include "platform/terminal_input.hpp"
#include "records/json_fields.hpp"
#include "runtime/logs/redaction.hpp"
#include "runtime/session/agent_policy_load.hpp"
#include "runtime/session/session_exec.hpp"
#include "runtime/session/session_open.hpp"
#include "ssh/credentials.hpp"
#include "store/store.hpp"

namespace qv::cli {

namespace {

constexpr std::string_view kPasswordFileUnreadable = "Could not read password file {}: {}";
constexpr std::string_view kCommandFileUnreadable = "Could not read command file {}: {}";
constexpr std::string_view kStdinUnreadable = "Could not read commands on stdin.";
constexpr std::string_view kNoCommands =
    "Give a command, -m FILE, or pipe commands on stdin.\nExample: quivenly plink -batch admin@192.0.2.10 show version";
constexpr std::string_view kTimedOutAtPrompt = "timed out waiting for the prompt";
constexpr std::string_view kNoAgentMethods = "publickey,password,keyboard-interactive";
constexpr std::string_view kBom = "\xEF\xBB\xBF";
// How long a person at the terminal has to approve an agent's command.
constexpr std::chrono::seconds kApprovalWait{120};
constexpr std::uint64_t kDefaultTimeoutS = 8;

std::string_view without_bom(std::string_view s) {
    if (s.substr(0, kBom.size()) == kBom) s.remove_prefix(kBom.size());
    return s;
}

Result<std::string> read_text_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return make_error(std::strerror(errno));
    std::ostringstream all;
    all << in.rdbuf();
    if (in.bad()) return make_error(std::strerror(errno));
    return json::to_valid_utf8(all.str());
}

// All of piped or file standard input.
std::optional<std::string> read_all_stdin() {
    const int kept = kept_stdin_fd();
    const int fd = kept >= 0 ? kept : STDIN_FILENO;
    std::string text;
    if (!platform::read_to_end(fd, text).ok()) return std::nullopt;
    return json::to_valid_utf8(text);
}

// Runs `work` on a thread of its own, so no runtime worker waits on a
// connect or a device; the task polls for the answer.
template <class T>
asio::awaitable<T> on_own_thread(std::function<T()> work) {
    struct Shared {
        std::atomic<bool> done{false};
        std::optional<T> result;
    };
    auto shared = std::make_shared<Shared>();
    // Detached: it owns `work` and its result slot, and this task waits
    // for it below; only the end of the process cuts it short.
    std::thread([shared, work = std::move(work)]() mutable {
        shared->result.emplace(work());
        shared->done.store(true, std::memory_order_release);
    }).detach();
    asio::steady_timer timer(co_await asio::this_coro::executor);
    while (!shared->done.load(std::memory_order_acquire)) {
        timer.expires_after(std::chrono::milliseconds(2));
        co_await timer.async_wait(asio::use_awaitable);
    }
    co_return std::move(*shared->result);
}

std::string with_line_end(std::string text) {
    if (!text.empty() && text.back() != '\n') text.push_back('\n');
    return text;
}

// The one-line result of a command on the exec channel, keys in byte order.
std::string exec_json(bool ok, std::string_view output, std::optional<std::int32_t> remote_exit,
                      const std::optional<ElevationResult>& elevation, std::optional<std::int32_t> error_code) {
    json::Value o = json::Value::object();
    o["elevated"] = elevation ? elevation->used : false;
    o["elevation"] = elevation ? json::to_value(*elevation) : json::Value(nullptr);
    o["error_code"] = error_code ? json::Value(*error_code) : json::Value(nullptr);
    o["ok"] = ok;
    o["output"] = std::string(output);
    o["remote_exit"] = remote_exit ? json::Value(*remote_exit) : json::Value(nullptr);
    return o.dump();
}

// The status of one command's result: an elevation outcome, else the remote
// status, else whether it went well.
int one_command_status(bool ok, std::optional<std::int32_t> remote_exit, std::optional<std::int32_t> error_code) {
    if (error_code && *error_code >= 10 && *error_code <= 13) return *error_code;
    if (remote_exit) return std::clamp(*remote_exit, 0, 255);
    return ok ? 0 : 1;
}

// Everything the run holds that must not outlive it in memory.
struct RunSecrets {
    std::string sudo_password;
    ~RunSecrets() { exec::wipe_text(sudo_password); }
};

struct Run {
    std::shared_ptr<runtime::SessionRuntime> runtime;
    std::string id;
    void close() {
        if (!id.empty()) close_command_session(*runtime, id);
        id.clear();
    }
};

// The agent gate before any connection when nobody can be asked, or the
// question at the terminal when somebody can. 0: go on.
int agent_gate(const PlinkOptions& o, const ConnectRequest& profile, const std::vector<std::string>& commands) {
    if (!o.agent_mode) return 0;
    const auto read = runtime::load_agent_policy_reported(store::config_dir(), store::resolve_log_dir().path);
    const bool damaged = read.problem.has_value();
    const bool nobody = o.approval_fail || o.batch || !profile.cliInteractive;
    const std::string vendor = o.vendor.value_or("");
    for (const auto& command : commands) {
        const auto decision = exec::check_command_policy(vendor, command, read.policy, damaged);
        if (decision.verdict == exec::PolicyVerdict::Allow) continue;
        if (!nobody && decision.verdict == exec::PolicyVerdict::RequireApproval &&
            platform::ask_console_approval("", profile.host, command, kApprovalWait) == platform::ConsoleAnswer::Approve)
            continue;
        const std::string reason = decision.reason.empty() ? std::string("policy") : decision.reason;
        write_err(exec::write_policy_report(reason, command, profile.host, profile.port, "") + "\n");
        return 77;
    }
    return 0;
}

// `one_command`: a single command that would have taken the exec channel
// (a sudo line) reports as one, in one JSON line.
int run_in_shell(Run& run, const PlinkOptions& o, const std::vector<std::string>& commands, RunSecrets& secrets,
                 std::uint64_t timeout_s, const std::string& user, bool one_command) {
    exec::ExecRequest request;
    for (const auto& c : commands) request.steps.push_back(ScriptStep{ScriptStep::Text{c}});
    request.timeout = std::chrono::seconds(std::max<std::uint64_t>(timeout_s, 1));
    request.line_delay_ms = o.line_delay_ms;
    if (o.char_delay_ms != 0) request.char_delay_ms = o.char_delay_ms;
    request.wait_for_echo = o.wait_for_echo;
    request.vendor = o.vendor;
    request.sudo_password = secrets.sudo_password;
    request.sudo_timeout_s = o.sudo_timeout_s;
    const auto mode = exec::parse_elevate_mode(o.elevate);
    request.elevate_off = mode && *mode == exec::ElevateMode::Off;
    request.user = user;
    auto got = runtime::run_commands_in_session(*run.runtime, run.id, std::move(request));
    run.close();
    if (!got) {
        write_err(exec::scrub_secret(got.error().message, secrets.sudo_password) + "\n");
        return 1;
    }
    const RunReport& report = *got;
    if (one_command && !report.commands.empty()) {
        const ExecResult& result = report.commands.back();
        const std::string output = exec::scrub_secret(result.output, secrets.sudo_password);
        if (o.json) {
            write_out(exec_json(report.ok, output, report.remote_exit, result.elevation, report.error_code) + "\n");
        } else {
            write_out(with_line_end(output));
        }
        flush_out();
        return one_command_status(report.ok, report.remote_exit, report.error_code);
    }
    if (o.json) {
        std::string text = json::to_pretty(report);
        if (text.empty()) text = "{}";
        std::vector<std::string> extra;
        if (!secrets.sudo_password.empty()) extra.push_back(secrets.sudo_password);
        write_out(runtime::redact_text(exec::scrub_secret(text, secrets.sudo_password), extra) + "\n");
    } else {
        for (const auto& result : report.commands) {
            write_out(with_line_end(exec::scrub_secret(result.output, secrets.sudo_password)));
            if (result.timed_out) write_err(std::string(kTimedOutAtPrompt) + "\n");
        }
    }
    flush_out();
    return exec::exec_exit_code(report);
}

// One command beside the shell, on a channel of its own. None: the device
// has no exec channel, and the shell takes the command.
std::optional<int> run_on_exec_channel(Run& run, const PlinkOptions& o, const std::string& command,
                                       std::uint64_t timeout_s) {
    const auto limit = std::chrono::seconds(std::max<std::uint64_t>(timeout_s, 1));
    const auto started = std::chrono::steady_clock::now();
    auto got = runtime::run_exec_channel_command(*run.runtime, run.id, command, limit);
    const bool limit_passed = std::chrono::steady_clock::now() - started >= limit;
    if (!got) return std::nullopt;
    run.close();
    // No exit status: the wait ran out, or the connection ended first. What
    // the command printed so far is shown, then why.
    const bool still_running = !got->exit_known;
    const bool ok = got->exit_known && got->exit_code == 0;
    const std::optional<std::int32_t> remote =
        got->exit_known ? std::optional<std::int32_t>(got->exit_code) : std::nullopt;
    if (o.json) {
        write_out(exec_json(ok, got->output, remote, std::nullopt, std::nullopt) + "\n");
    } else {
        // Each stream to its own, as scripts that drop one expect.
        if (!got->standard_error.empty()) write_err(got->standard_error);
        write_out(with_line_end(got->standard_output));
    }
    flush_out();
    if (still_running && limit_passed) {
        write_err(fmt::format(fmt::runtime(msg::kCommandStillRunning), timeout_s) + "\n");
    } else if (still_running) {
        write_err(std::string(msg::kCommandCutOff) + "\n");
    }
    return one_command_status(ok, remote, std::nullopt);
}

int plink_main(PlinkOptions& o) {
    for (const auto& notice : o.notices) write_err(notice + "\n");
    auto parts = runtime_with_default_dirs();

    PlinkProfileInputs inputs;
    inputs.stdin_is_terminal = platform::is_terminal(STDIN_FILENO);
    if (o.load_session) {
        auto putty = find_putty_session(*o.load_session);
        if (putty) {
            inputs.loaded = putty->session.request;
            inputs.loaded_password = putty->password;
        } else if (auto saved = saved_session_request(store::load_sessions(store::config_dir()), *o.load_session)) {
            inputs.loaded = std::move(*saved);
        } else {
            write_err(putty.error().message + "\n");
            return 2;
        }
    }
    if (inputs.loaded && (!inputs.loaded->host.empty() || !inputs.loaded->serialPort.empty()))
        take_target_as_command(o);
    ConnectRequest profile = plink_profile(o, inputs);
    if (o.password_file) {
        auto text = read_text_file(*o.password_file);
        if (!text) {
            write_err(fmt::format(fmt::runtime(kPasswordFileUnreadable), *o.password_file, text.error().message) + "\n");
            return 2;
        }
        profile.password = password_from_file_text(*text);
        exec::wipe_text(*text);
    }
    if (o.credential) {
        auto secret = ssh::resolve_credential(*o.credential);
        if (!secret) {
            json::Value line = json::Value::object();
            line["credential"] = *o.credential;
            line["error"] = "credential_not_found";
            write_err(line.dump() + "\n");
            return 2;
        }
        profile.password = std::move(*secret);
        profile.rememberPassword = false;
    }

    std::optional<std::string> file_text;
    std::optional<std::string> stdin_text;
    if (o.command_file) {
        auto text = read_text_file(*o.command_file);
        if (!text) {
            write_err(fmt::format(fmt::runtime(kCommandFileUnreadable), *o.command_file, text.error().message) + "\n");
            return 2;
        }
        file_text = std::move(*text);
    } else if (o.command_words.empty() && !inputs.stdin_is_terminal) {
        stdin_text = read_all_stdin();
        if (!stdin_text) {
            write_err(std::string(kStdinUnreadable) + "\n");
            return 2;
        }
    }
    const auto commands = collect_plink_commands(file_text, stdin_text, o.command_words);
    if (commands.empty()) {
        write_err(std::string(kNoCommands) + "\n");
        return 2;
    }
    if (const int held = agent_gate(o, profile, commands); held != 0) return held;

    RunSecrets secrets;
    secrets.sudo_password = o.sudo_password;
    const bool uses_sudo = commands.size() == 1 && exec::command_uses_sudo(commands.front());
    if (uses_sudo) {
        if (secrets.sudo_password.empty()) {
            if (const char* env = std::getenv("QUIVENLY_SUDO_PASSWORD"); env != nullptr) secrets.sudo_password = env;
        }
        profile.pty = "force";
    }
    const bool from_file_or_stdin = file_text.has_value() || (stdin_text && !stdin_text->empty());
    const bool exec_mode = plink_exec_mode(o, commands.size(), from_file_or_stdin, uses_sudo);
    const std::uint64_t timeout_s = o.timeout_s.value_or(kDefaultTimeoutS);
    start_output_silence_watchdog(std::chrono::seconds(timeout_s + 2), std::chrono::nanoseconds(0));

    const std::string user = profile.username;
    auto opened = open_command_session(parts.runtime, std::move(profile));
    if (!opened) {
        const std::string& message = opened.error().message;
        write_err(message + "\n");
        return message.find("\"error\":\"hostkey_unknown\"") != std::string::npos ? 76 : 1;
    }
    if (!opened->notice.empty()) write_err(opened->notice + "\n");
    Run run{parts.runtime, opened->id};

    // A sudo command needs its password prompt answered, which the shell
    // run does (reporting as the exec channel would); every other single
    // command takes the exec channel, and the shell when there is none.
    if (exec_mode && !uses_sudo) {
        if (auto status = run_on_exec_channel(run, o, commands.front(), timeout_s)) return *status;
    }
    return run_in_shell(run, o, commands, secrets, timeout_s, user, exec_mode && uses_sudo);
}

}  // namespace

void split_command_lines(std::vector<std::string>& list, std::string_view text) {
    text = without_bom(text);
    std::size_t from = 0;
    while (from <= text.size()) {
        auto cut = text.find('\n', from);
        if (cut == std::string_view::npos) cut = text.size();
        std::string_view line = ascii_trim(without_bom(ascii_trim(text.substr(from, cut - from))));
        if (!line.empty()) list.emplace_back(line);
        from = cut + 1;
    }
}

std::vector<std::string> collect_plink_commands(const std::optional<std::string>& file_text,
                                                const std::optional<std::string>& stdin_text,
                                                const std::vector<std::string>& command_words) {
    std::vector<std::string> list;
    if (file_text) {
        split_command_lines(list, *file_text);
    } else if (stdin_text) {
        split_command_lines(list, *stdin_text);
    }
    if (!command_words.empty()) {
        std::string joined;
        for (const auto& w : command_words) {
            if (!joined.empty()) joined += ' ';
            joined += w;
        }
        split_command_lines(list, joined);
    }
    return list;
}

std::string password_from_file_text(std::string_view text) {
    text = without_bom(text);
    std::string line(text.substr(0, text.find('\n')));
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    return line;
}

ConnectRequest plink_profile(const PlinkOptions& o, const PlinkProfileInputs& in) {
    ConnectRequest r;
    const bool loaded = in.loaded.has_value();
    if (loaded) {
        r = *in.loaded;
        if (r.password.empty() && in.loaded_password) r.password = *in.loaded_password;
    }
    if (!o.host.empty()) {
        r.host = o.host;
        if (o.protocol == Protocol::Serial) r.serialPort = o.host;
    }
    r.protocol = o.protocol;
    if (o.protocol == Protocol::Serial && o.serial_given) {
        r.baud = o.serial.baud;
        r.dataBits = o.serial.data_bits;
        r.parity = o.serial.parity;
        r.stopBits = o.serial.stop_bits;
        r.flow = o.serial.flow;
        if (r.serialPort.empty()) r.serialPort = r.host;
    } else if (o.port_given) {
        r.port = o.port;
    } else if (r.port == 0 || !loaded) {
        r.port = default_port(o.protocol);
    }
    if (o.user_given || (!o.user.empty() && r.username.empty())) r.username = o.user;
    if (!o.password.empty()) r.password = o.password;
    if (!o.key_path.empty()) r.keyPath = o.key_path;
    if (o.log_path) r.logPath = *o.log_path;
    if (o.no_log) {
        // No path alone would let the runtime pick a file: logging is off.
        r.logPath.clear();
        r.logEnabled = false;
    }
    if (o.known_hosts) r.knownHosts = *o.known_hosts;
    r.cliMode = true;
    r.cliInteractive = !o.batch && in.stdin_is_terminal;
    r.batch = o.batch || !in.stdin_is_terminal;
    r.interactiveShell = true;
    r.pty = o.pty;
    r.agentForward = o.agent_forward;
    if (o.wake) r.wake = true;
    r.hostKeys = o.host_keys;
    const std::string policy = o.hostkey_policy.value_or("");
    if (o.accept_new || policy == "tofu" || policy == "trust" || policy == "accept-new") {
        r.hostKeyPolicy = "accept-new";
    } else if (o.batch) {
        r.hostKeyPolicy = "refuse";
    } else if (r.cliInteractive) {
        r.hostKeyPolicy = "prompt";
    } else {
        r.hostKeyPolicy = "refuse";
    }
    if (o.no_agent) r.authMethods = std::string(kNoAgentMethods);
    if (o.vendor) r.vendor = *o.vendor;
    return r;
}

bool plink_exec_mode(const PlinkOptions& o, std::size_t commands, bool from_file_or_stdin, bool uses_sudo) {
    if (!o.exit_code_remote || from_file_or_stdin || commands != 1 || o.protocol != Protocol::Ssh) return false;
    return o.pty != "force" || uses_sudo;
}

asio::awaitable<int> run_plink(Args args) {
    // The early check parsed this command line already (and read what it
    // needed of standard input); a direct call parses here.
    std::optional<PlinkOptions> options;
    if (auto kept = take_parsed_plink_options()) {
        options = std::move(*kept);
    } else {
        auto parsed = parse_plink_args(args);
        if (!parsed) {
            if (parsed.error().message == kPlinkHelp) {
                write_out(plink_usage_text());
                co_return 0;
            }
            write_err(parsed.error().message + "\n");
            co_return 2;
        }
        options = std::move(*parsed);
    }
    // Named and shared: no temporary lives across the co_await.
    auto held = std::make_shared<PlinkOptions>(std::move(*options));
    std::function<int()> work = [held]() { return plink_main(*held); };
    const int status = co_await on_own_thread<int>(std::move(work));
    co_return status;
}

}  // namespace qv::cli

// The sftp and check commands.
#include "cli/sftp_check.hpp"

#include <unistd.h>

#include <optional>

#include <fmt/format.h>

#include "cli/command_session.hpp"
#include "cli/connect_options.hpp"
#include "cli/output.hpp"
#include "cli/transfer_files.hpp"
#include "cli/tuning_options.hpp"
#include "net/netinfo.hpp"
#include "base/json.hpp"
#include "runtime/session/session_sftp.hpp"
#include "ssh/host_key_policy.hpp"

namespace qv::cli {

namespace {

constexpr std::string_view kSftpUsage =
    "Usage: quivenly sftp put|get --host 192.0.2.10 --user lab --local FILE --remote /tmp/router1.txt";
constexpr std::string_view kPassLocal = "Pass --local FILE.";
constexpr std::string_view kPassRemote = "Pass --remote PATH.";
constexpr std::string_view kCheckUsage = "Usage: quivenly check HOST[:PORT]";
constexpr std::uint16_t kCheckDefaultPort = 22;
constexpr std::uint64_t kCheckDefaultTimeoutS = 5;
// Longer waits than this mean nothing to a TCP connect.
constexpr std::uint64_t kCheckMaxTimeoutS = 86400;

bool blank(std::string_view s) { return s.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos; }

int fail(std::string_view text, int status) {
    write_err(std::string(text) + "\n");
    return status;
}

}  // namespace

int run_sftp_command(const Args& args) {
    const auto words = positional_args(args);
    const std::string direction = words.empty() ? std::string() : words.front();
    if (direction != "put" && direction != "get") return fail(kSftpUsage, 2);
    const bool put = direction == "put";
    const auto local = option_value(args, "--local");
    if (!local || local->empty()) return fail(kPassLocal, 2);
    const auto remote = option_value(args, "--remote");
    if (!remote || remote->empty()) return fail(kPassRemote, 2);

    // A file that cannot be read fails before any connection; the bytes
    // themselves stream from it during the transfer, never all in memory.
    if (put) {
        if (auto readable = check_local_file_readable(*local); !readable.ok()) return fail(readable.error().message, 1);
    }

    auto parts = runtime_with_default_dirs();
    auto request = host_options(args, false);
    if (!request) return fail(request.error().message, 2);
    request->cliMode = true;
    request->interactiveShell = true;
    request->batch = true;
    // Nobody is asked about a host key: trusted on first sight with
    // --trust-host-key or --accept-new, refused otherwise.
    request->hostKeyPolicy = host_key_policy_option(args, false);
    if (auto key = option_value(args, "--key")) request->keyPath = *key;
    else if (auto i = option_value(args, "-i")) request->keyPath = *i;
    // "--remote" here is the remote path, not a remote forward.
    if (auto st = connection_options(*request, without_options(args, {"--local", "--remote"})); !st.ok())
        return fail(st.error().message, 2);

    auto opened = open_command_session(parts.runtime, std::move(*request));
    if (!opened) {
        // sftp never asks about a host key, not even on a terminal.
        std::string message = opened.error().message;
        if (const auto at = message.find(ssh::kUnknownHostKeyAdvice); at != std::string::npos)
            message.replace(at, ssh::kUnknownHostKeyAdvice.size(), ssh::kUnknownHostKeyAdviceNoQuestion);
        return fail(message, 1);
    }

    // Streamed to and from the file by the session; a download replaces the
    // local file only once every byte has arrived.
    auto moved = runtime::sftp_on_session(*parts.runtime, opened->id, *local, *remote, put);
    Status outcome;
    if (!moved) outcome = moved.take_error();
    close_command_session(*parts.runtime, opened->id);
    if (!outcome.ok()) return fail(outcome.error().message, 1);
    write_out("copied\n");
    return 0;
}

CheckTarget check_target(const Args& args) {
    CheckTarget t;
    const auto words = positional_args(args);
    std::string target = !words.empty() ? words.front() : option_value(args, "--host").value_or(std::string());
    std::optional<std::string> port_text = option_value(args, "--port");
    if (!port_text) port_text = option_value(args, "-P");
    if (auto split = split_host_port(target)) {
        t.host = split->first;
        if (!port_text) port_text = split->second;
    } else {
        t.host = target;
    }
    t.port = port_text ? parse_u16(*port_text).value_or(kCheckDefaultPort) : kCheckDefaultPort;
    std::uint64_t seconds = kCheckDefaultTimeoutS;
    if (auto s = option_value(args, "--connect-timeout")) seconds = parse_u64(*s).value_or(kCheckDefaultTimeoutS);
    t.timeout = std::chrono::seconds(std::min(seconds, kCheckMaxTimeoutS));
    return t;
}

std::string check_result_json(const std::string& host, std::uint16_t port, bool ok, const std::string& error) {
    json::Writer w;
    w.begin_object();
    w.plain_key("error");
    if (ok) w.null();
    else w.string(error);
    w.plain_key("host");
    w.string(host);
    w.plain_key("ok");
    w.boolean(ok);
    w.plain_key("port");
    w.uinteger(port);
    w.end_object();
    return w.str();
}

int run_check_command(const Args& args) {
    const CheckTarget t = check_target(args);
    if (blank(t.host)) return fail(kCheckUsage, 2);
    const bool json = json_output_enabled(args);
    net::ConnectError error;
    auto connected = net::connect_tcp(t.host, t.port, std::nullopt, t.timeout, nullptr, &error);
    if (connected) {
        ::close(connected->fd);
        write_out(json ? check_result_json(t.host, t.port, true, {}) + "\n" : fmt::format("{}:{} open\n", t.host, t.port));
        return 0;
    }
    if (error.message.empty()) error.message = connected.error().message;
    const std::string why = net::describe_connect_error(t.host, t.port, error);
    if (json) write_out(check_result_json(t.host, t.port, false, why) + "\n");
    else write_err(why + "\n");
    return 1;
}

}  // namespace qv::cli

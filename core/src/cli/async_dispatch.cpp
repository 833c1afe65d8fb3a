// Routing of the session commands.
#include "cli/async_dispatch.hpp"

#include <array>
#include <string>

#include <fmt/format.h>

#include "cli/break_command.hpp"
#include "cli/connect_command.hpp"
#include "cli/exec_prepare.hpp"
#include "cli/exec_run.hpp"
#include "cli/messages.hpp"
#include "cli/modem_commands.hpp"
#include "cli/paste_command.hpp"
#include "cli/plink_run.hpp"
#include "cli/net_commands.hpp"
#include "cli/output.hpp"
#include "cli/sftp_check.hpp"
#include "cli/suggest.hpp"

namespace qv::cli {

namespace {

using Handler = asio::awaitable<int> (*)(Args);

asio::awaitable<int> run_connect(Args args) { co_return co_await connect_command(std::move(args)); }

asio::awaitable<int> run_exec(Args args) {
    // Piped steps are read only when no command text or file names them.
    const bool may_read_pipe = option_values(args, "--cmd").empty() && positional_args(args).empty() &&
                               !has_flag(args, "--file");
    auto prepared = exec_prepare(args, may_read_pipe ? read_kept_stdin() : PipedText{});
    if (const int* status = std::get_if<int>(&prepared)) co_return *status;
    co_return co_await run_exec_subcommand(std::move(args), std::move(std::get<std::vector<ScriptStep>>(prepared)));
}

asio::awaitable<int> run_sftp(Args args) { co_return run_sftp_command(args); }
asio::awaitable<int> run_check(Args args) { co_return run_check_command(args); }
asio::awaitable<int> run_break(Args args) { co_return run_break_command(args); }
asio::awaitable<int> run_modem(Args args) { co_return run_modem_transfer(args); }
asio::awaitable<int> run_ports(Args args) { co_return list_serial_ports_command(args); }
asio::awaitable<int> run_paste(Args args) { co_return co_await paste_command(std::move(args)); }
asio::awaitable<int> run_plink_route(Args args) { co_return co_await run_plink(std::move(args)); }
asio::awaitable<int> run_scan(Args args) { co_return run_scan_command(args); }
asio::awaitable<int> run_ping(Args args) { co_return run_ping_command(args); }
asio::awaitable<int> run_trace(Args args) { co_return run_trace_command(args); }

struct Route {
    std::string_view word;
    Handler handler;
};

// Compared exactly and case-sensitively with the first argument.
constexpr std::array<Route, 15> kRoutes = {{
    {"run", run_connect},
    {"connect", run_connect},
    {"exec", run_exec},
    {"paste", run_paste},
    {"plink", run_plink_route},
    {"sftp", run_sftp},
    {"check", run_check},
    {"scan", run_scan},
    {"ping", run_ping},
    {"trace", run_trace},
    {"break", run_break},
    {"xmodem", run_modem},
    {"ymodem", run_modem},
    {"zmodem", run_modem},
    {"ports", run_ports},
}};

}  // namespace


asio::awaitable<int> run_async_command(Args args) {
    const std::string word = args.front();
    for (const Route& route : kRoutes) {
        if (word == route.word) co_return co_await route.handler(std::move(args));
    }
    write_err(unknown_command_message(word) + "\n");
    co_return 2;
}

}  // namespace qv::cli

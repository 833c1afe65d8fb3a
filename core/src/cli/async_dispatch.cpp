// Routing of the session commands.
#include "cli/async_dispatch.hpp"

#include <array>
#include <string>

#include <fmt/format.h>

#include "cli/messages.hpp"
#include "cli/output.hpp"
#include "cli/suggest.hpp"

namespace qv::cli {

namespace {

// Words this dispatcher owns; each one's handler joins here as it lands.
constexpr std::array<std::string_view, 15> kSessionCommands = {
    "run",  "connect", "exec",  "paste",  "plink",  "sftp",   "check", "scan",
    "ping", "trace",   "break", "xmodem", "ymodem", "zmodem", "ports",
};

}  // namespace

int not_available(std::string_view name) {
    write_err(fmt::format(fmt::runtime(msg::kNotAvailable), name) + "\n");
    return 1;
}

asio::awaitable<int> run_async_command(Args args) {
    const std::string& word = args.front();
    for (std::string_view known : kSessionCommands) {
        if (word == known) co_return not_available(word);
    }
    write_err(unknown_command_message(word) + "\n");
    co_return 2;
}

}  // namespace qv::cli

// The program's entry and the synchronous dispatcher.
#include "cli/entry.hpp"
#include "cli/backup_command.hpp"
#include "cli/diff_command.hpp"
#include "cli/diag_capture.hpp"
#include "cli/fleet_run.hpp"
#include "cli/import_commands.hpp"
#include "cli/small_commands.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <fmt/format.h>

#include "base/background_threads.hpp"
#include "cli/async_dispatch.hpp"
#include "cli/bench_connect.hpp"
#include "cli/command_runtime.hpp"
#include "cli/completions.hpp"
#include "cli/headless.hpp"
#include "cli/messages.hpp"
#include "cli/option_table.hpp"
#include "cli/ostrovane.hpp"
#include "cli/output.hpp"
#include "cli/precheck.hpp"
#include "cli/process.hpp"
#include "cli/suggest.hpp"
#include "cli/update_check.hpp"
#include "cli/usage.hpp"
#include "mcp/server.hpp"

namespace qv::cli {

namespace {

constexpr std::array<std::string_view, 39> kCommandWords = {
    "-h",           "-V",           "run",          "mcp",          "exec",       "sftp",
    "scan",         "ping",         "diff",         "help",         "paste",      "break",
    "check",        "trace",        "ports",        "fleet",        "plink",      "xmodem",
    "ymodem",       "zmodem",       "backup",       "change",       "import",     "keygen",
    "--help",       "connect",      "version",      "headless",     "examples",   "inventory",
    "ostrovane",    "--version",    "--headless",   "credential",   "completions", "update-check",
    "--bench-launch", "--diag-capture", "--bench-connect",
};

constexpr std::array<std::string_view, 6> kVerboseCommands = {"run", "exec", "paste", "connect", "headless",
                                                              "--headless"};

template <std::size_t N>
bool in(const std::array<std::string_view, N>& list, std::string_view w) {
    return std::find(list.begin(), list.end(), w) != list.end();
}

bool is_help_word(std::string_view w) { return w == "--help" || w == "-h" || w == "help"; }
bool is_verbose_flag(std::string_view w) { return w == "--verbose" || w == "-v"; }

void print_usage_out() {
    write_out(usage_text());
    write_out("\n");
}

// A command drives one connection or a few at a time, and sessions run on
// threads of their own: a handful of workers, not one 16 MiB stack per core.
constexpr std::size_t kCommandWorkers = 4;

// Runs `task` on a fresh command runner of `threads` workers (0: one per
// processor) and returns its status; the runner is stopped without waiting
// for leftover background work.
int run_on_command_runtime(asio::awaitable<int> task, std::size_t threads = kCommandWorkers) {
    auto rt = CommandRuntime::build(threads);
    if (!rt) {
        write_err(std::string(msg::kRunnerFailed) + "\n");
        return 1;
    }
    const int status = (*rt)->block_on(std::move(task));
    (*rt)->shutdown_background();
    flush_all();
    return status;
}

asio::awaitable<int> bench_connect_task(Args args) { co_return run_bench_connect(args); }

// Headless mode, with SIGINT and SIGTERM recorded for it to stop on. The API
// server brings its own I/O threads and every session its own thread, so the
// serving loop runs right here: a runner thread of its own would only delay
// the listener by its start.
int run_headless_on_runtime(const Args& args) {
    install_interrupt_handler(OnInterrupt::RecordOnly);
    asio::io_context io(1);
    int status = 1;
    std::exception_ptr failure;
    asio::co_spawn(io, run_headless(args), [&](std::exception_ptr e, int s) {
        failure = e;
        status = s;
        io.stop();  // background work left on the loop does not hold the exit
    });
    io.run();
    if (failure) std::rethrow_exception(failure);
    flush_all();
    return status;
}

}  // namespace

std::string version_text() { return "quivenly 1.4.3"; }
std::string product_version() { return "Quivenly\u2122 1.4.3"; }

bool is_known_command(std::string_view word) { return in(kCommandWords, word); }

bool wants_version(const Args& args) {
    return !args.empty() && (args[0] == "-V" || args[0] == "version" || args[0] == "--version");
}

bool wants_help(const Args& args) {
    if (args.empty()) return false;
    // plink has a help of its own, and a remote command may hold --help.
    if (args[0] == "plink") return false;
    if (!is_help_word(args[0]) && !is_known_command(args[0])) return false;
    return std::any_of(args.begin(), args.end(), [](const std::string& a) { return is_help_word(a); });
}

bool is_headless_invocation(const Args& args) {
    if (args.empty() || args[0].empty()) return false;
    if (args[0] == "headless") return true;
    return args[0].front() == '-' && has_flag(args, "--headless");
}

bool is_window_launch_flag(std::string_view word) { return word == "--allow-write" || word == "--bench-launch"; }

bool has_non_window_argument(const Args& args) {
    return std::any_of(args.begin(), args.end(), [](const std::string& a) { return !is_window_launch_flag(a); });
}

bool has_allow_write_flag(const Args& args) { return has_flag(args, "--allow-write"); }

Args move_leading_verbose(Args args) {
    std::size_t lead = 0;
    while (lead < args.size() && is_verbose_flag(args[lead])) ++lead;
    if (lead == 0) return args;
    args.erase(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(lead));
    if (!args.empty() && in(kVerboseCommands, args[0]) &&
        std::none_of(args.begin(), args.end(), [](const std::string& a) { return is_verbose_flag(a); })) {
        args.emplace_back("--verbose");
    }
    return args;
}

std::optional<int> validate_headless(const Args& args) {
    for (const auto& a : args) {
        if (a.empty() || a == "--" || a == "headless" || a.front() != '-') continue;
        if (!names_known_option(a, accepted_options("headless"))) {
            write_err(fmt::format(fmt::runtime(msg::kUnknownOptionHeadless), a) + "\n");
            return 2;
        }
    }
    const auto port = option_value(args, "--port");
    if (has_flag(args, "--port") && !port) {
        write_err(std::string(msg::kPortNeedsNumber) + "\n");
        return 2;
    }
    if (port) {
        if (auto parsed = parse_port(*port); !parsed) {
            write_err(parsed.error().message + "\n");
            return 2;
        }
    }
    if (const auto words = positional_args(args); !words.empty()) {
        write_err(fmt::format(fmt::runtime(msg::kUnexpectedHeadless), words.front()) + "\n");
        return 2;
    }
    return std::nullopt;
}

int dispatch_cli_command(Args args) {
    apply_min_stack_env();
    args = move_leading_verbose(std::move(args));
    run_process_once_init();

    if (wants_version(args)) {
        write_out(version_text() + "\n");
        return 0;
    }
    // No console code pages to set: a Linux terminal already speaks the
    // locale's encoding. With nothing left after the verbose flags, the usage.
    if (wants_help(args) || args.empty()) {
        print_usage_out();
        return 0;
    }
    const std::string& first = args[0];
    const bool headless = is_headless_invocation(args);
    if (!is_known_command(first) && !headless) {
        write_err(unknown_command_message(first) + "\n");
        return 2;
    }
    if (headless) {
        if (auto refused = validate_headless(args)) return *refused;
    }

    if (is_help_word(first)) {
        print_usage_out();
        return 0;
    }
    if (first == "completions") return print_completion_script(args);
    if (first == "examples") {
        write_out(std::string(examples_text()) + "\n");
        return 0;
    }
    if (first == "update-check") return run_update_check();
    if (auto handled = precheck_subcommand_options(args)) return *handled;
    if (first == "mcp") {
        if (has_allow_write_flag(args)) write_err(std::string(msg::kMcpAllowWrite) + "\n");
        return mcp::run_mcp_server();
    }
    if (headless) return run_headless_on_runtime(args);
    // Synchronous commands of later builds; each handler replaces its entry.
    if (first == "import") return run_import_command(args);
    if (first == "inventory") return run_inventory_sync(args);
    if (first == "credential") return run_credential_set(args);
    if (first == "ostrovane") return run_ostrovane_passthrough(args);
    if (first == "diff") return run_diff_command(args);
    if (first == "change") return run_change_command(args);
    if (first == "keygen") return run_keygen_command(args);
    if (first == "backup") return run_backup_command(args);
    if (first == "--diag-capture") return run_diag_capture(args);
    if (first == "fleet") return run_fleet(args);
    if (first == "--bench-connect") return run_on_command_runtime(bench_connect_task(args));
    if (first.front() == '-') {
        write_err(fmt::format(fmt::runtime(msg::kUnknownOptionFirst), first));
        write_err(usage_text());
        write_err("\n");
        return 2;
    }
    // A connect's session, its open and its input each have a thread of
    // their own; one worker carries the bridge, and starts sooner than four.
    return run_on_command_runtime(run_async_command(args), first == "connect" ? 1 : kCommandWorkers);
}

void mark_bench_launch(const Args& args) {
    if (std::find(args.begin(), args.end(), "--bench-launch") == args.end()) return;
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
    ::setenv("QUIVEN_BENCH_LAUNCH", "1", 1);
    ::setenv("QUIVEN_BENCH_LAUNCH_START", std::to_string(ms).c_str(), 1);
}

namespace {
constexpr std::chrono::seconds kBackgroundGrace{2};
}  // namespace

int program_main(const Args& args, const WindowFace& window) {
    apply_min_stack_env();
    int status = 0;
    if (wants_version(args) || wants_help(args)) {
        ignore_broken_pipe();
        if (wants_version(args)) {
            write_out(version_text() + "\n");
        } else {
            print_usage_out();
        }
    } else {
        capture_stdin_handle();
        mark_bench_launch(args);
        if (!has_non_window_argument(args) && window) {
            flush_all();
            status = window(args);
        } else if (!has_non_window_argument(args)) {
            run_process_once_init();
            write_err(std::string(msg::kNoWindowFace) + "\n");
            status = 1;
        } else {
            status = dispatch_cli_command(args);
        }
    }
    flush_all();
    // A session or a paste still winding down on a thread of its own would
    // find the statics of the process's end destroyed under it: it gets a
    // moment to finish, and past that the process ends without them.
    if (!wait_background_threads(kBackgroundGrace)) exit_with_code(status);
    return status;
}

}  // namespace qv::cli

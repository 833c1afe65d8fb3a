// Building the request of `quivenly connect` / `run`: the saved session or
// the options, the overlays, the unknown-option and --dry-run refusals, then
// every tuning row in its fixed order. Reads the store (sessions, settings)
// and the environment; opens nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "cli/args.hpp"
#include "cli/connect_options.hpp"
#include "cli/tuning_options.hpp"
#include "records/connect_request.hpp"

namespace qv::cli {

// Everything the command keeps from its arguments.
struct ConnectPlan {
    ConnectRequest request;
    std::string command_text;                 // --cmd, empty when absent
    std::string expect_text;                  // --expect, empty when absent
    std::uint64_t wait_timeout_s = 8;         // timeout_option
    std::optional<std::uint64_t> input_wait_s;  // --timeout as a number of seconds
    Elevation elevation;
    bool from_session = false;
};

// A refusal: the whole text for standard error (line feed included) and the
// exit status.
struct ConnectRefusal {
    int status = 2;
    std::string text;
};

// What the build step needs from outside, so tests can pin it.
struct ConnectBuildEnv {
    std::filesystem::path config_dir;
    bool stdin_is_console = false;
    LineReader read_line = read_stdin_secret_line;
    // The options a command sharing connect's list accepts; connect's own
    // (from the option table) when null. A command with its own options also
    // takes --dry-run itself.
    const std::vector<std::string_view>* known_options = nullptr;
};

std::variant<ConnectPlan, ConnectRefusal> build_connect_plan(const Args& args, const ConnectBuildEnv& env);

// Trimmed and lower-cased "exit", "quit" or "logout".
bool is_exit_word(std::string_view line);

}  // namespace qv::cli

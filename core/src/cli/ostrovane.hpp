// `quivenly ostrovane ...`: hands the arguments to the separate path-tracing
// tool found on PATH, after rewriting this program's option names into the
// tool's (--host becomes --target, --interface becomes --iface) and adding
// the default-route interface where a subcommand needs one.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <variant>
#include <string>
#include <vector>

#include "cli/args.hpp"

namespace qv::cli {

// The first executable regular file named "ostrovane" in the absolute
// folders of a PATH text (split at ":", empty and relative pieces skipped).
// None for an unset PATH, one that is not UTF-8, or no such file.
std::optional<std::filesystem::path> find_ostrovane(const std::optional<std::string>& path_env);

// The tool's arguments for the words after "ostrovane", given the default
// interface (none when there is no default route).
std::vector<std::string> ostrovane_tool_args(const Args& args, const std::optional<std::string>& default_iface);

// What the passthrough needs from the machine; tests pin each part.
struct OstrovaneEnv {
    std::optional<std::string> path_env;                  // PATH
    std::function<std::optional<std::string>()> default_interface;
    std::function<std::vector<std::string>()> interface_names;  // for the "needs an interface" text
    // Runs the tool with inherited standard streams; its exit code, or the
    // system's error text when it could not start.
    std::function<std::variant<int, std::string>(const std::filesystem::path&, const std::vector<std::string>&)> run;
};
OstrovaneEnv default_ostrovane_env();

// Blocking; the status of the command (0 the tool exited 0, 1 not found,
// could not start or exited otherwise, 2 usage or no interface).
int run_ostrovane_passthrough(const Args& args, const OstrovaneEnv& env = default_ostrovane_env());

}  // namespace qv::cli

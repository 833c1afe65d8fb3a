// The Ostrovane passthrough: find the tool, rewrite the arguments, run it.
#include "cli/ostrovane.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "cli/option_table.hpp"
#include "cli/output.hpp"
#include "net/routes.hpp"
#include "base/json.hpp"
#include "platform/child_process.hpp"

namespace qv::cli {

namespace {

namespace msg {
constexpr std::string_view kNotInstalled =
    "Ostrovane is not installed. Put the ostrovane binary on PATH. Quivenly did not start a scan.";
constexpr std::string_view kUsage = "Usage: quivenly ostrovane traceroute --target 192.0.2.10 --iface IFACE";
constexpr std::string_view kNoHost = "Ostrovane has no --host. Arguments after ostrovane are passed through.";
constexpr std::string_view kNeedsIface =
    "Ostrovane needs an interface. Pass --iface NAME. `ostrovane interfaces` lists the names.";
constexpr std::string_view kNeedsIfaceOneOf =
    "Ostrovane needs an interface. Pass --iface one of: {}. `ostrovane interfaces` lists the names.";
constexpr std::string_view kCouldNotStart = "Ostrovane could not start: {}";
}  // namespace msg

// The tool's own subcommand words, passed on as they stand.
constexpr std::array<std::string_view, 15> kToolWords = {
    "env",    "dhcp",    "scan",     "link",     "trace",      "doctor",    "static",    "whoami",
    "target", "profile", "version",  "internet", "examples",   "interfaces", "traceroute"};

bool is_tool_word(std::string_view w) { return std::find(kToolWords.begin(), kToolWords.end(), w) != kToolWords.end(); }

bool has_word(const std::vector<std::string>& list, std::string_view w) {
    return std::find(list.begin(), list.end(), w) != list.end();
}

bool is_executable_file(const std::filesystem::path& p) {
    struct stat st{};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

// Runs `tool` from an argv (no shell) with this process's standard streams.
// The child gets the default SIGPIPE back (this process ignores it) and an
// empty signal mask; Ctrl+C is the tool's to handle while it runs.
std::variant<int, std::string> spawn_and_wait(const std::filesystem::path& tool, const std::vector<std::string>& args) {
    std::vector<std::string> words;
    words.push_back(tool.string());
    words.insert(words.end(), args.begin(), args.end());
    platform::ChildOptions options;
    options.in = options.out = options.err = platform::ChildStream::Inherit;
    options.default_signals = {SIGPIPE, SIGINT, SIGQUIT, SIGTERM};
    options.empty_signal_mask = true;

    struct sigaction ignore{}, old_int{}, old_quit{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGINT, &ignore, &old_int);
    ::sigaction(SIGQUIT, &ignore, &old_quit);

    const platform::StartedChild child = platform::start_child(tool.string(), words, options);
    std::variant<int, std::string> out;
    if (!child.started()) {
        out = std::string(std::strerror(child.spawn_error));
    } else {
        int status = 0;
        out = (platform::wait_child(child.pid, status) && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
    }
    ::sigaction(SIGINT, &old_int, nullptr);
    ::sigaction(SIGQUIT, &old_quit, nullptr);
    return out;
}

}  // namespace

std::optional<std::filesystem::path> find_ostrovane(const std::optional<std::string>& path_env) {
    if (!path_env || !json::is_valid_utf8(*path_env)) return std::nullopt;
    std::string_view rest = *path_env;
    for (;;) {
        const auto colon = rest.find(':');
        const std::string_view dir = rest.substr(0, colon);
        // Relative pieces would make the tool depend on the working folder.
        if (!dir.empty() && dir.front() == '/') {
            std::filesystem::path candidate = std::filesystem::path(dir) / "ostrovane";
            if (is_executable_file(candidate)) return candidate;
        }
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

std::vector<std::string> ostrovane_tool_args(const Args& args, const std::optional<std::string>& default_iface) {
    std::vector<std::string> passed;
    std::optional<std::string> host, iface;
    bool named_subcommand = false;
    // The passthrough's own options, each with a value; the rest go to the tool.
    const auto& own = accepted_options("ostrovane");
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool takes_value = std::find(own.begin(), own.end(), a) != own.end();
        std::optional<std::string> value;
        if (takes_value && i + 1 < args.size() && (args[i + 1].empty() || args[i + 1].front() != '-')) {
            value = args[i + 1];
        }
        if (a == "--host") {
            host = value;
        } else if (a == "--iface" || a == "--interface") {
            iface = value;
        } else if (a == "--target") {
            passed.push_back(a);
            if (value) passed.push_back(*value);
        } else {
            if (is_tool_word(a)) named_subcommand = true;
            passed.push_back(a);
        }
        if (value) ++i;
    }

    const bool have_default = default_iface && !default_iface->empty();
    std::vector<std::string> out;
    if (!named_subcommand && host) {
        out = {"traceroute", "--target", *host};
        if (iface) {
            out.insert(out.end(), {"--iface", *iface});
        } else if (have_default) {
            out.insert(out.end(), {"--iface", *default_iface});
        }
        out.insert(out.end(), passed.begin(), passed.end());
        return out;
    }
    out = std::move(passed);
    if (host && !has_word(out, "--target")) out.insert(out.end(), {"--target", *host});
    if (iface) out.insert(out.end(), {"--iface", *iface});
    if (net::is_passthrough_subcommand(out) && !has_word(out, "--iface") && have_default) {
        out.insert(out.end(), {"--iface", *default_iface});
    }
    return out;
}

OstrovaneEnv default_ostrovane_env() {
    OstrovaneEnv env;
    if (const char* p = std::getenv("PATH")) env.path_env = std::string(p);
    env.default_interface = [] { return net::default_route_interface(); };
    env.interface_names = [] { return net::connected_dedicated_interfaces(); };
    env.run = spawn_and_wait;
    return env;
}

int run_ostrovane_passthrough(const Args& args, const OstrovaneEnv& env) {
    const auto tool = find_ostrovane(env.path_env);
    if (!tool) {
        write_err(std::string(msg::kNotInstalled) + "\n");
        return 1;
    }
    const auto tool_args = ostrovane_tool_args(args, env.default_interface());
    if (tool_args.empty()) {
        write_err(std::string(msg::kUsage) + "\n" + std::string(msg::kNoHost) + "\n");
        return 2;
    }
    if (net::is_passthrough_subcommand(tool_args) && !has_word(tool_args, "--iface")) {
        const auto names = env.interface_names();
        write_err((names.empty() ? std::string(msg::kNeedsIface)
                                 : fmt::format(fmt::runtime(msg::kNeedsIfaceOneOf), fmt::join(names, ", "))) +
                  "\n");
        return 2;
    }
    flush_all();
    const auto ran = env.run(*tool, tool_args);
    if (const auto* why = std::get_if<std::string>(&ran)) {
        write_err(fmt::format(fmt::runtime(msg::kCouldNotStart), *why) + "\n");
        return 1;
    }
    return std::get<int>(ran) == 0 ? 0 : 1;
}

}  // namespace qv::cli

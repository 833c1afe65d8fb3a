// Early option check of mcp, exec and plink.
#include "cli/precheck.hpp"

#include <algorithm>
#include <array>
#include <string>

#include <fmt/format.h>

#include "cli/connect_build.hpp"
#include "cli/messages.hpp"
#include "cli/output.hpp"
#include "cli/plink_args.hpp"

namespace qv::cli {

namespace {

constexpr std::array<std::string_view, 3> kMcpOptions = {"--allow-write", "--help", "-h"};

template <class List>
bool known(const List& list, std::string_view word) {
    for (std::string_view name : list) {
        if (word == name) return true;
        if (word.size() > name.size() && word.substr(0, name.size()) == name && word[name.size()] == '=') return true;
    }
    return false;
}

// The first option word, up to "--", that is not in `list`.
template <class List>
std::optional<int> check_options(const Args& args, const List& list) {
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--") break;
        if (a.empty() || a.front() != '-') continue;
        if (!known(list, a)) {
            write_err(fmt::format(fmt::runtime(msg::kUnknownOptionEarly), a) + "\n");
            return 2;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<int> precheck_subcommand_options(const Args& args) {
    if (args.empty()) return std::nullopt;
    const std::string& first = args.front();
    if (first == "plink") {
        // Parsed once here; the run takes the kept result.
        auto parsed = parse_and_keep_plink_args(args);
        if (parsed) return std::nullopt;
        if (parsed.error().message == kPlinkHelp) {
            write_out(plink_usage_text());
            return 0;
        }
        write_err(parsed.error().message + "\n");
        return 2;
    }
    if (first == "mcp") return check_options(args, kMcpOptions);
    if (first == "exec") {
        if (has_flag(args, "--help") || has_flag(args, "-h")) return std::nullopt;
        // exec takes the options of connect.
        return check_options(args, connect_known_options());
    }
    return std::nullopt;
}

}  // namespace qv::cli

// Early option check of mcp, exec and plink.
#include "cli/precheck.hpp"

#include <string>

#include <fmt/format.h>

#include "cli/messages.hpp"
#include "cli/option_table.hpp"
#include "cli/output.hpp"
#include "cli/plink_args.hpp"

namespace qv::cli {

namespace {

// The first option word, up to "--", that is not in `list`.
std::optional<int> check_options(const Args& args, const std::vector<std::string_view>& list) {
    const auto unknown = find_unknown_option(args, list);
    if (!unknown) return std::nullopt;
    write_err(fmt::format(fmt::runtime(msg::kUnknownOptionEarly), *unknown) + "\n");
    return 2;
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
    if (first == "mcp") return check_options(args, accepted_options("mcp"));
    if (first == "exec") {
        if (has_flag(args, "--help") || has_flag(args, "-h")) return std::nullopt;
        return check_options(args, accepted_options("exec"));
    }
    return std::nullopt;
}

}  // namespace qv::cli

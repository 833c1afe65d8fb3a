// Argument readers shared by every subcommand.
#include "cli/args.hpp"

#include <algorithm>

#include "cli/option_table.hpp"

namespace qv::cli {

namespace {

bool starts_with_dash(std::string_view w) { return !w.empty() && w.front() == '-'; }

// A word that may stand as an option's value.
bool can_be_value(std::string_view w) { return w.empty() || w.front() != '-'; }

}  // namespace

bool is_value_less_flag(std::string_view word) { return is_table_flag(word); }

bool has_flag(const Args& args, std::string_view text) {
    return std::find(args.begin(), args.end(), text) != args.end();
}

std::optional<std::string> option_value(const Args& args, std::string_view name) {
    for (const auto& a : args) {
        if (a.size() > name.size() && a.compare(0, name.size(), name) == 0 && a[name.size()] == '=') {
            return a.substr(name.size() + 1);
        }
    }
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == name && can_be_value(args[i + 1])) return args[i + 1];
    }
    return std::nullopt;
}

std::vector<std::string> option_values(const Args& args, std::string_view name) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < args.size();) {
        if (args[i] == name && i + 1 < args.size()) {
            out.push_back(args[i + 1]);
            i += 2;
        } else {
            ++i;
        }
    }
    return out;
}

std::vector<std::string> positional_args(const Args& args) {
    std::vector<std::string> out;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--") {
            out.insert(out.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
            break;
        }
        if (a.empty()) {
            out.push_back(a);
        } else if (starts_with_dash(a)) {
            if (a.find('=') != std::string::npos || is_value_less_flag(a)) continue;
            if (i + 1 < args.size() && can_be_value(args[i + 1])) ++i;
        } else {
            out.push_back(a);
        }
    }
    return out;
}

Args without_options(const Args& args, const std::vector<std::string_view>& names) {
    Args out;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        bool dropped = false;
        for (std::string_view n : names) {
            if (a.size() > n.size() && a.compare(0, n.size(), n) == 0 && a[n.size()] == '=') {
                dropped = true;
                break;
            }
            if (a == n) {
                if (i + 1 < args.size() && can_be_value(args[i + 1])) ++i;
                dropped = true;
                break;
            }
        }
        if (!dropped) out.push_back(a);
    }
    return out;
}

}  // namespace qv::cli

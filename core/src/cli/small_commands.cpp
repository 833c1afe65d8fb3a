// quivenly change and quivenly keygen.
#include "cli/small_commands.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "cli/option_table.hpp"
#include "cli/output.hpp"
#include "base/text.hpp"
#include "ssh/ssh_keygen.hpp"

namespace qv::cli {

namespace {

namespace text {
constexpr std::string_view kChangeUsage =
    "Usage: quivenly change junos --minutes 5\n"
    "       quivenly change junos confirm\n"
    "       quivenly change junos rollback\n"
    "       quivenly change cisco\n";
constexpr std::string_view kJunosRollback = "rollback:\nrollback 1\ncommit\n\nThese commands are not sent.";
constexpr std::string_view kJunosConfirm = "confirm:\ncommit check\ncommit\n\nThese commands are not sent.";
constexpr std::string_view kJunosPlan =
    "commit confirmed {}\n\nConfirm before the timer expires:\ncommit check\ncommit\n\nRoll back now:\nrollback 1\n"
    "commit\n\nThese commands are not sent.";
constexpr std::string_view kCisco =
    "Cisco does not have Junos commit confirmed.\nSave a copy first, then replace from that file:\n"
    "copy running-config flash:router1.cfg\nconfigure replace flash:router1.cfg force\n\n"
    "A timed reload reboots the device. Use it only when you can reach the console:\nreload in 5\nreload cancel\n\n"
    "These commands are not sent.";
constexpr std::string_view kUnknownVendor = "Unknown change vendor \"{}\". Use junos or cisco.";
constexpr std::string_view kUnknownOption = "Unknown option {}.";
}  // namespace text

constexpr std::uint32_t kDefaultMinutes = 5;
constexpr std::uint32_t kMaxMinutes = 10;

}  // namespace

std::uint32_t change_minutes(const Args& args) {
    const auto value = option_value(args, "--minutes");
    const auto minutes = value ? parse_u32_decimal(*value) : std::nullopt;
    if (!minutes) return kDefaultMinutes;
    return std::clamp<std::uint32_t>(*minutes, 1, kMaxMinutes);
}

int run_change_command(const Args& args) {
    const auto words = positional_args(args);
    if (words.empty() || words[0].empty() || words[0].starts_with('-')) {
        write_err(text::kChangeUsage);
        return 2;
    }
    const std::string& vendor = words[0];
    const std::string action = words.size() > 1 ? words[1] : "plan";
    std::string plan;
    if (vendor == "junos") {
        if (action == "rollback") {
            plan = text::kJunosRollback;
        } else if (action == "confirm") {
            plan = text::kJunosConfirm;
        } else {
            plan = fmt::format(fmt::runtime(text::kJunosPlan), change_minutes(args));
        }
    } else if (vendor == "cisco" || vendor == "ios") {
        plan = text::kCisco;
    } else {
        write_err(fmt::format(fmt::runtime(text::kUnknownVendor), vendor) + "\n");
        return 2;
    }
    write_out(plan + "\n");
    return 0;
}

int run_keygen_command(const Args& args) {
    if (const auto unknown = find_unknown_option(args, accepted_options("keygen"))) {
        write_err(fmt::format(fmt::runtime(text::kUnknownOption), *unknown) + "\n");
        return 2;
    }
    auto kind = ssh::parse_key_type(option_value(args, "--type").value_or("ecdsa"));
    if (!kind) {
        write_err(kind.error().message + "\n");
        return 2;
    }
    const std::string path = option_value(args, "--path").value_or("");
    const std::string passphrase = option_value(args, "--passphrase").value_or("");
    auto pair = ssh::generate_key_pair_at(path, passphrase, *kind);
    if (!pair) {
        write_err(pair.error().message + "\n");
        return 1;
    }
    write_out(pair->path + "\n" + pair->publicKey + "\n");
    return 0;
}

}  // namespace qv::cli

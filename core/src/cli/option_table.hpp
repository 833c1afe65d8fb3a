// The command line's options in one table: each option's name and whether it
// takes a value, and for each command the options it takes, in the order its
// shell completion offers them. The argument readers, the unknown-option
// checks and the completion scripts all read it.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/args.hpp"

namespace qv::cli {

enum class Takes {
    Nothing,     // a flag: never takes the next word
    Value,       // `--name VALUE` or `--name=VALUE`
    MaybeValue,  // a flag that may also be given a value (`--keepalive 30`)
};

struct OptionRow {
    std::string_view name;
    Takes takes;
};

struct CommandOptions {
    // The command words that share this list ("xmodem", "ymodem", "zmodem").
    std::vector<std::string_view> words = {};
    // Any other option word is refused with "Unknown option".
    bool refuses_unknown = false;
    // Reads its words with a parser of its own (plink's PuTTY rules), not
    // with the shared argument readers.
    bool own_parser = false;
    // Words offered after the command word before its options (put, get).
    std::vector<std::string_view> subwords = {};
    // Options offered by the completions, in their order.
    std::vector<std::string_view> offered = {};
    // The rest of what it takes, not offered; a shared list may repeat an
    // offered name.
    std::vector<std::string_view> quiet = {};
};

// Every option name, once.
std::span<const OptionRow> option_rows();
const OptionRow* find_option(std::string_view name);

// One entry per command (or group of commands) that takes options, in the
// order the bash completion's cases list them.
std::span<const CommandOptions> command_options();
const CommandOptions* find_command_options(std::string_view command);

// Offered after a command word that has no completions of its own.
std::span<const std::string_view> common_offered_options();

// The options `command` takes (offered, then quiet, each name once); empty
// for a command the table does not list.
const std::vector<std::string_view>& accepted_options(std::string_view command);

// Flags of the commands read with the shared argument readers: such a word
// never takes the next word as its value.
bool is_table_flag(std::string_view word);

// `word` is one of `known`, or one of them followed by "=" and a value.
bool names_known_option(std::string_view word, std::span<const std::string_view> known);

// The first argument after the command word that begins with "-" and is
// neither a known name nor a known name followed by "="; "--" ends the scan.
std::optional<std::string> find_unknown_option(const Args& args, const std::vector<std::string_view>& known);

}  // namespace qv::cli

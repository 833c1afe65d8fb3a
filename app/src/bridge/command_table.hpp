// The program's own page commands: each name, whether it runs to its end in
// the handler or as a task, and the arguments the page sends, in the order
// they are taken and with the type each is converted to.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

namespace qv::app {

enum class ArgType {
    String,
    Bool,
    U16,
    Integer,      // a non-negative whole number (u64)
    StringList,
    AnyJson,
    ConnectRequest,
    Settings,
    SessionTree,
    AttemptReports,
};

struct ArgRow {
    std::string_view key;
    ArgType type;
    bool optional = false;
};

enum class CommandKind { Sync, Async };

struct CommandRow {
    std::string_view name;
    CommandKind kind;
    std::span<const ArgRow> args;
};

inline constexpr std::size_t kMinCommandName = 6;
inline constexpr std::size_t kMaxCommandName = 24;

// The whole table: the page contract's 50 rows in its order, then the page's
// acknowledgement of written output.
std::span<const CommandRow> command_table();

// Exact, case-sensitive lookup: names of 6 to 24 characters only, compared
// byte for byte with the rows of the same length.
const CommandRow* find_command(std::string_view name);

}  // namespace qv::app

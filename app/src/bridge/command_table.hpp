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

// The rows, here so that the handler's dispatch table is checked against
// them when it compiles. Read them through command_table().
namespace command_rows {

using A = ArgRow;
using T = ArgType;
inline constexpr auto S = CommandKind::Sync;
inline constexpr auto X = CommandKind::Async;

inline constexpr A kNone[] = {{"", T::AnyJson}};  // placeholder for empty spans below
inline constexpr A kId[] = {{"id", T::String}};
inline constexpr A kConnect[] = {{"request", T::ConnectRequest}};
inline constexpr A kSendInput[] = {{"id", T::String}, {"data", T::String}};
inline constexpr A kAckOutput[] = {{"id", T::String}, {"seq", T::Integer}};
inline constexpr A kResize[] = {{"id", T::String}, {"cols", T::U16}, {"rows", T::U16}};
inline constexpr A kSendPaced[] = {{"id", T::String},
                                   {"data", T::String},
                                   {"lineDelayMs", T::Integer, true},
                                   {"charDelayMs", T::Integer, true},
                                   {"waitForEcho", T::Bool, true}};
inline constexpr A kSafePaste[] = {{"id", T::String},
                                   {"text", T::String},
                                   {"lineDelayMs", T::Integer, true},
                                   {"charDelayMs", T::Integer, true},
                                   {"verifyEcho", T::Bool, true},
                                   {"waitForPrompt", T::Bool, true}};
inline constexpr A kPasteControl[] = {{"id", T::String}, {"action", T::String}};
inline constexpr A kSendBreak[] = {{"id", T::String}, {"durationMs", T::Integer, true}};
inline constexpr A kSftp[] = {{"id", T::String}, {"local", T::String}, {"remote", T::String}, {"upload", T::Bool}};
inline constexpr A kSetLogging[] = {{"id", T::String}, {"enabled", T::Bool}};
inline constexpr A kStartTail[] = {{"id", T::String}, {"path", T::String}};
inline constexpr A kAnswerAuth[] = {{"id", T::String}, {"answers", T::StringList}};
inline constexpr A kAnswerWrite[] = {{"id", T::String}, {"allow", T::Bool}};
inline constexpr A kForce[] = {{"force", T::Bool}};
inline constexpr A kCaptureNics[] = {{"host", T::String}, {"remember", T::Bool}, {"sourceIp", T::String}};
inline constexpr A kHost[] = {{"host", T::String}};
inline constexpr A kTrace[] = {{"host", T::String}, {"sourceIp", T::String}, {"port", T::U16}};
inline constexpr A kScan[] = {{"host", T::String},
                              {"sourceIp", T::String},
                              {"ports", T::String},
                              {"timeoutMs", T::Integer},
                              {"concurrency", T::Integer}};
inline constexpr A kPath[] = {{"path", T::String}};
inline constexpr A kKind[] = {{"kind", T::String}};
inline constexpr A kSaveSettings[] = {{"settings", T::Settings}, {"regenerateToken", T::Bool, true}};
inline constexpr A kSaveSessions[] = {{"tree", T::SessionTree}};
inline constexpr A kImport[] = {{"source", T::String}, {"path", T::String}, {"dryRun", T::Bool}};
inline constexpr A kInventory[] = {{"source", T::String}, {"url", T::String},    {"tokenEnv", T::String},
                                   {"filter", T::String}, {"dryRun", T::Bool},   {"prune", T::Bool},
                                   {"caBundle", T::String}};
inline constexpr A kSummarize[] = {{"results", T::AttemptReports}};
inline constexpr A kDiff[] = {{"left", T::String}, {"right", T::String}, {"template", T::String, true}};
inline constexpr A kForgetIndex[] = {{"index", T::Integer}};
inline constexpr A kKeygen[] = {{"path", T::String}, {"passphrase", T::String}, {"keyType", T::String, true}};
inline constexpr A kBoot[] = {{"boot", T::AnyJson}};
inline constexpr A kUrl[] = {{"url", T::String}};
inline constexpr A kMessage[] = {{"message", T::String}};

constexpr std::span<const A> none() { return std::span<const A>(kNone, 0); }

inline constexpr CommandRow kTable[] = {
    {"bootstrap", S, none()},
    {"connect", X, kConnect},
    {"send_input", S, kSendInput},
    {"resize", S, kResize},
    {"disconnect", S, kId},
    {"reconnect_now", S, kId},
    {"cancel_reconnect", S, kId},
    {"send_paced", X, kSendPaced},
    {"safe_paste", X, kSafePaste},
    {"safe_paste_control", X, kPasteControl},
    {"send_break", X, kSendBreak},
    {"sftp_copy", X, kSftp},
    {"set_logging", S, kSetLogging},
    {"replay", S, kId},
    {"start_tail", S, kStartTail},
    {"stop_tail", S, kId},
    {"answer_auth", S, kAnswerAuth},
    {"answer_agent_write", S, kAnswerWrite},
    {"preapprove_agent_session", S, kId},
    {"refresh_adapters", X, none()},
    {"capture_prerequisites", X, kForce},
    {"capture_nics", X, kCaptureNics},
    {"ping_host", X, kHost},
    {"trace_host", X, kTrace},
    {"scan_ports", X, kScan},
    {"stop_capture", S, kId},
    {"open_in_wireshark", S, kPath},
    {"cancel_network_tool", S, kKind},
    {"save_settings", X, kSaveSettings},
    {"save_sessions", S, kSaveSessions},
    {"import_sessions", S, kImport},
    {"inventory_sync", X, kInventory},
    {"summarize_max", S, kSummarize},
    {"structured_diff", S, kDiff},
    {"forget_recent", S, kForgetIndex},
    {"clear_recents", S, none()},
    {"generate_ssh_key", S, kKeygen},
    {"open_config_dir", S, none()},
    {"reveal_path", S, kPath},
    {"open_window", X, kBoot},
    {"take_window_boot", S, none()},
    {"force_minimize", X, none()},
    {"focus_sign_in", S, none()},
    {"open_link", S, kUrl},
    {"frontend_log", S, kMessage},
    {"quit_app", S, none()},
    {"splash_painted", S, none()},
    {"splash_released", S, none()},
    {"permit_window_close", S, none()},
    {"hotkey_note", S, none()},
    // The page wrote a session's output through chunk `seq`: without it a
    // device faster than the terminal would fill the window's memory.
    {"ack_output", S, kAckOutput},
};

}  // namespace command_rows

// The whole table: the page contract's 50 rows in its order, then the page's
// acknowledgement of written output.
std::span<const CommandRow> command_table();

// Exact, case-sensitive lookup: names of 6 to 24 characters only, compared
// byte for byte with the rows of the same length.
const CommandRow* find_command(std::string_view name);

}  // namespace qv::app

// The page command table and its lookup by length, then bytes.
#include "bridge/command_table.hpp"

#include <algorithm>

namespace qv::app {

namespace {

using A = ArgRow;
using T = ArgType;
constexpr auto S = CommandKind::Sync;
constexpr auto X = CommandKind::Async;

constexpr A kNone[] = {{"", T::AnyJson}};  // placeholder for empty spans below
constexpr A kId[] = {{"id", T::String}};
constexpr A kConnect[] = {{"request", T::ConnectRequest}};
constexpr A kSendInput[] = {{"id", T::String}, {"data", T::String}};
constexpr A kAckOutput[] = {{"id", T::String}, {"seq", T::Integer}};
constexpr A kResize[] = {{"id", T::String}, {"cols", T::U16}, {"rows", T::U16}};
constexpr A kSendPaced[] = {{"id", T::String},
                            {"data", T::String},
                            {"lineDelayMs", T::Integer, true},
                            {"charDelayMs", T::Integer, true},
                            {"waitForEcho", T::Bool, true}};
constexpr A kSafePaste[] = {{"id", T::String},
                            {"text", T::String},
                            {"lineDelayMs", T::Integer, true},
                            {"charDelayMs", T::Integer, true},
                            {"verifyEcho", T::Bool, true},
                            {"waitForPrompt", T::Bool, true}};
constexpr A kPasteControl[] = {{"id", T::String}, {"action", T::String}};
constexpr A kSendBreak[] = {{"id", T::String}, {"durationMs", T::Integer, true}};
constexpr A kSftp[] = {{"id", T::String}, {"local", T::String}, {"remote", T::String}, {"upload", T::Bool}};
constexpr A kSetLogging[] = {{"id", T::String}, {"enabled", T::Bool}};
constexpr A kStartTail[] = {{"id", T::String}, {"path", T::String}};
constexpr A kAnswerAuth[] = {{"id", T::String}, {"answers", T::StringList}};
constexpr A kAnswerWrite[] = {{"id", T::String}, {"allow", T::Bool}};
constexpr A kForce[] = {{"force", T::Bool}};
constexpr A kCaptureNics[] = {{"host", T::String}, {"remember", T::Bool}, {"sourceIp", T::String}};
constexpr A kHost[] = {{"host", T::String}};
constexpr A kTrace[] = {{"host", T::String}, {"sourceIp", T::String}, {"port", T::U16}};
constexpr A kScan[] = {{"host", T::String},
                       {"sourceIp", T::String},
                       {"ports", T::String},
                       {"timeoutMs", T::Integer},
                       {"concurrency", T::Integer}};
constexpr A kPath[] = {{"path", T::String}};
constexpr A kKind[] = {{"kind", T::String}};
constexpr A kSaveSettings[] = {{"settings", T::Settings}, {"regenerateToken", T::Bool, true}};
constexpr A kSaveSessions[] = {{"tree", T::SessionTree}};
constexpr A kImport[] = {{"source", T::String}, {"path", T::String}, {"dryRun", T::Bool}};
constexpr A kInventory[] = {{"source", T::String}, {"url", T::String},    {"tokenEnv", T::String},
                            {"filter", T::String}, {"dryRun", T::Bool},   {"prune", T::Bool},
                            {"caBundle", T::String}};
constexpr A kSummarize[] = {{"results", T::AttemptReports}};
constexpr A kDiff[] = {{"left", T::String}, {"right", T::String}, {"template", T::String, true}};
constexpr A kForgetIndex[] = {{"index", T::Integer}};
constexpr A kKeygen[] = {{"path", T::String}, {"passphrase", T::String}, {"keyType", T::String, true}};
constexpr A kBoot[] = {{"boot", T::AnyJson}};
constexpr A kUrl[] = {{"url", T::String}};
constexpr A kMessage[] = {{"message", T::String}};

constexpr std::span<const A> none() { return std::span<const A>(kNone, 0); }

constexpr CommandRow kTable[] = {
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

static_assert(std::size(kTable) == 51);

constexpr bool lengths_in_range() {
    for (const auto& c : kTable)
        if (c.name.size() < kMinCommandName || c.name.size() > kMaxCommandName) return false;
    return true;
}
static_assert(lengths_in_range(), "every command name has 6 to 24 characters");

constexpr bool names_unique() {
    for (std::size_t i = 0; i < std::size(kTable); ++i)
        for (std::size_t j = i + 1; j < std::size(kTable); ++j)
            if (kTable[i].name == kTable[j].name) return false;
    return true;
}
static_assert(names_unique());

// Rows grouped by name length, so a lookup compares only same-length names.
struct ByLength {
    std::array<std::array<std::uint8_t, std::size(kTable)>, kMaxCommandName + 1> rows{};
    std::array<std::uint8_t, kMaxCommandName + 1> count{};
};

constexpr ByLength make_index() {
    ByLength b;
    for (std::size_t i = 0; i < std::size(kTable); ++i) {
        auto n = kTable[i].name.size();
        b.rows[n][b.count[n]++] = static_cast<std::uint8_t>(i);
    }
    return b;
}
constexpr ByLength kIndex = make_index();

}  // namespace

std::span<const CommandRow> command_table() { return kTable; }

const CommandRow* find_command(std::string_view name) {
    if (name.size() < kMinCommandName || name.size() > kMaxCommandName) return nullptr;
    const auto n = name.size();
    for (std::size_t i = 0; i < kIndex.count[n]; ++i) {
        const CommandRow& c = kTable[kIndex.rows[n][i]];
        if (c.name == name) return &c;
    }
    return nullptr;
}

}  // namespace qv::app

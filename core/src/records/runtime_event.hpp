// RuntimeEvent: the one record the back end pushes to the page, as the
// payload of the page event "quiven": a compact JSON object whose first key
// `type` names the variant, then the variant's keys in order. Every key is
// always written; only `ping` of "ended" can be null.
//
// Also here: the runtime event channel (one unbounded multi-producer channel
// that live sessions and long-running tools send on and one forwarder reads)
// and the rule by which the forwarder merges consecutive "data" events.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/channel.hpp"
#include "records/connect_request.hpp"
#include "records/net_records.hpp"
#include "records/record_traits.hpp"
#include "records/session_records.hpp"

namespace qv {

// One step of a followed log view, tagged by `op`.
namespace tail {
struct Append {
    static constexpr std::string_view kTag = "append";
    std::string text;  // add a line
    bool operator==(const Append&) const = default;
};
struct ReplaceLast {
    static constexpr std::string_view kTag = "replaceLast";
    std::string text;
    bool operator==(const ReplaceLast&) const = default;
};
struct Reset {
    static constexpr std::string_view kTag = "reset";
    bool operator==(const Reset&) const = default;
};
struct Notice {
    static constexpr std::string_view kTag = "notice";
    std::string text;  // a note about the follow itself
    bool operator==(const Notice&) const = default;
};
}  // namespace tail

using TailOp = std::variant<tail::Append, tail::ReplaceLast, tail::Reset, tail::Notice>;

// One keyboard-interactive question; `secret` when the answer must not echo.
struct AuthPromptItem {
    std::string prompt;
    bool secret = false;
    bool operator==(const AuthPromptItem&) const = default;
};

// The reply of `replay`: everything the session's output buffer holds, and
// the chunk counter at that moment.
struct ReplayChunk {
    std::string b64;
    std::uint64_t seq = 0;
    bool operator==(const ReplayChunk&) const = default;
};

namespace events {

// Bytes received from the device in one chunk. `seq` is the session's chunk
// counter after the chunk was appended (1 for the first), not a byte count.
struct Data {
    static constexpr std::string_view kTag = "data";
    std::string id;
    std::string b64;
    std::uint64_t seq = 0;
    bool operator==(const Data&) const = default;
};

// The session ended. `kind` is other whenever `cleanClose` is set; `ping` is
// the probe made after a failure, null when none was made.
struct Ended {
    static constexpr std::string_view kTag = "ended";
    std::string id;
    std::string message;
    ConnectErrorKind kind = ConnectErrorKind::Other;
    std::optional<PingResult> ping;
    ConnectRequest request;
    bool userInitiated = false;
    bool cleanClose = false;
    bool operator==(const Ended&) const = default;
};

// A reconnect step; build it with link_reconnecting / link_gave_up /
// link_restored so the message matches the phase.
struct Link {
    static constexpr std::string_view kTag = "link";
    std::string id;
    std::string phase;  // "reconnecting", "gaveUp" or "restored"
    std::uint32_t attempt = 0;
    std::uint32_t maxAttempts = 0;
    std::string message;
    bool operator==(const Link&) const = default;
};

struct LogState {
    static constexpr std::string_view kTag = "logState";
    std::string id;
    bool enabled = false;
    std::string path;  // empty when there is no log file
    bool operator==(const LogState&) const = default;
};

struct Tail {
    static constexpr std::string_view kTag = "tail";
    std::string id;  // the session view that follows a log file
    std::vector<TailOp> ops;
    bool operator==(const Tail&) const = default;
};

struct SessionsChanged {
    static constexpr std::string_view kTag = "sessionsChanged";
    bool operator==(const SessionsChanged&) const = default;
};

struct SettingsChanged {
    static constexpr std::string_view kTag = "settingsChanged";
    bool operator==(const SettingsChanged&) const = default;
};

// A device presence probe's result; `rowsJson` is the rows as JSON text.
struct Presence {
    static constexpr std::string_view kTag = "presence";
    std::string id;
    std::string summary;
    std::string detail;
    std::string status;
    std::uint64_t localOthers = 0;
    std::string rowsJson;
    bool operator==(const Presence&) const = default;
};

// One output line of a running ping or trace; sent to the page directly, not
// through the event channel.
struct ToolRow {
    static constexpr std::string_view kTag = "toolRow";
    std::string kind;  // "ping" or "trace"
    std::string text;
    bool operator==(const ToolRow&) const = default;
};

struct Notice {
    static constexpr std::string_view kTag = "notice";
    std::string text;
    bool operator==(const Notice&) const = default;
};

struct CaptureProblem {
    static constexpr std::string_view kTag = "captureProblem";
    std::string text;
    std::string logPath;
    bool operator==(const CaptureProblem&) const = default;
};

// A keyboard-interactive exchange; `id` is a fresh UUID naming this question.
struct AuthPrompt {
    static constexpr std::string_view kTag = "authPrompt";
    std::string id;
    std::string title;  // "Sign in" when the server sends none
    std::vector<AuthPromptItem> prompts;
    bool operator==(const AuthPrompt&) const = default;
};

// An agent asks to type `command`; `id` names the pending approval.
struct AgentWritePrompt {
    static constexpr std::string_view kTag = "agentWritePrompt";
    std::string id;
    std::string sessionId;
    std::string host;
    std::string vendor;
    std::string command;
    bool operator==(const AgentWritePrompt&) const = default;
};

struct AgentWriteClosed {
    static constexpr std::string_view kTag = "agentWriteClosed";
    std::string id;
    bool operator==(const AgentWriteClosed&) const = default;
};

// `kind` is "first" (no stored key; `previous` empty) or "changed".
struct HostKeyPrompt {
    static constexpr std::string_view kTag = "hostKeyPrompt";
    std::string id;
    std::string kind;
    std::string endpoint;
    std::string keyType;
    std::string sha256;
    std::string md5;
    std::string previous;
    bool operator==(const HostKeyPrompt&) const = default;
};

struct CaptureProgress {
    static constexpr std::string_view kTag = "captureProgress";
    std::string id;
    std::string path;
    std::uint64_t packets = 0;
    std::uint64_t bytes = 0;
    bool operator==(const CaptureProgress&) const = default;
};

struct CaptureSaved {
    static constexpr std::string_view kTag = "captureSaved";
    std::string id;
    std::string path;
    std::uint64_t bytes = 0;
    bool operator==(const CaptureSaved&) const = default;
};

// One progress report of a safe paste; keys as in SafePasteReport.
struct SafePaste {
    static constexpr std::string_view kTag = "safePaste";
    std::string id;
    std::string status;
    std::uint64_t total = 0;
    std::uint64_t applied = 0;
    std::uint64_t skipped = 0;
    std::uint64_t remaining = 0;
    std::uint64_t line = 0;
    std::string text;
    std::string reason;
    std::string pattern;
    std::string output;
    std::string message;
    bool operator==(const SafePaste&) const = default;
};

}  // namespace events

using RuntimeEvent =
    std::variant<events::Data, events::Ended, events::Link, events::LogState, events::Tail,
                 events::SessionsChanged, events::SettingsChanged, events::Presence, events::ToolRow,
                 events::Notice, events::CaptureProblem, events::AuthPrompt, events::AgentWritePrompt,
                 events::AgentWriteClosed, events::HostKeyPrompt, events::CaptureProgress,
                 events::CaptureSaved, events::SafePaste>;

// "Reconnecting (attempt N)…" (N at least 1).
events::Link link_reconnecting(std::string id, std::uint32_t attempt, std::uint32_t max_attempts);
// "Could not reconnect after N attempts." (N is max_attempts).
events::Link link_gave_up(std::string id, std::uint32_t attempt, std::uint32_t max_attempts);
// "Connection restored."
events::Link link_restored(std::string id, std::uint32_t attempt, std::uint32_t max_attempts);

// The compact JSON payload of "quiven".
std::string runtime_event_json(const RuntimeEvent& e);
Result<RuntimeEvent> runtime_event_from_text(std::string_view text);

// --- the runtime event channel ---

using EventSender = Sender<RuntimeEvent>;
using EventReceiver = Receiver<RuntimeEvent>;

inline std::pair<EventSender, EventReceiver> make_event_channel() { return make_channel<RuntimeEvent>(); }

// Queues an event; never blocks. Dropped once the forwarder has gone.
inline void send_runtime_event(const EventSender& sender, RuntimeEvent e) { sender.send(std::move(e)); }

// --- merging "data" events on delivery ---

// Merging stops once a merged event holds this many bytes.
inline constexpr std::size_t kDataMergeLimit = 65536;

// Takes the front event of `queue`. When it is "data", the "data" events of
// the same session that follow it are appended one by one while the merged
// bytes, before each append, are fewer than kDataMergeLimit (so a merged
// event may exceed the limit, and a first chunk of the limit or more goes
// alone). The merged event keeps the session id and the last chunk's seq; the
// first event not merged stays at the front. `queue` must not be empty.
RuntimeEvent take_merged_event(std::deque<RuntimeEvent>& queue);

// What the forwarder delivers for everything queued at one moment.
std::vector<RuntimeEvent> merge_data_events(std::deque<RuntimeEvent> queue);

// Runs until every sender is gone: waits for events, takes all that are
// queued, and hands each merged result to `emit` in order.
void pump_runtime_events(EventReceiver& receiver, const std::function<void(const RuntimeEvent&)>& emit);

}  // namespace qv

template <>
struct qv::json::Codec<qv::TailOp> {
    static Status read(const Value& v, qv::TailOp& out);
    static void write(Writer& w, const qv::TailOp& op);
};

template <>
struct qv::json::Codec<qv::RuntimeEvent> {
    static Status read(const Value& v, qv::RuntimeEvent& out);
    static void write(Writer& w, const qv::RuntimeEvent& e);
};

QV_RECORD_TRAITS(qv::tail::Append);
QV_RECORD_TRAITS(qv::tail::ReplaceLast);
QV_RECORD_TRAITS(qv::tail::Reset);
QV_RECORD_TRAITS(qv::tail::Notice);
QV_RECORD_TRAITS(qv::AuthPromptItem);
QV_RECORD_TRAITS(qv::ReplayChunk);
QV_RECORD_TRAITS(qv::events::Data);
QV_RECORD_TRAITS(qv::events::Ended);
QV_RECORD_TRAITS(qv::events::Link);
QV_RECORD_TRAITS(qv::events::LogState);
QV_RECORD_TRAITS(qv::events::Tail);
QV_RECORD_TRAITS(qv::events::SessionsChanged);
QV_RECORD_TRAITS(qv::events::SettingsChanged);
QV_RECORD_TRAITS(qv::events::Presence);
QV_RECORD_TRAITS(qv::events::ToolRow);
QV_RECORD_TRAITS(qv::events::Notice);
QV_RECORD_TRAITS(qv::events::CaptureProblem);
QV_RECORD_TRAITS(qv::events::AuthPrompt);
QV_RECORD_TRAITS(qv::events::AgentWritePrompt);
QV_RECORD_TRAITS(qv::events::AgentWriteClosed);
QV_RECORD_TRAITS(qv::events::HostKeyPrompt);
QV_RECORD_TRAITS(qv::events::CaptureProgress);
QV_RECORD_TRAITS(qv::events::CaptureSaved);
QV_RECORD_TRAITS(qv::events::SafePaste);

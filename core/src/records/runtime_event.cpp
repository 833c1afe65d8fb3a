// Runtime events: field tables, the tagged JSON form, link messages and the
// merge of "data" events on delivery.
#include "records/runtime_event.hpp"

#include <fmt/format.h>

#include "base/base64.hpp"
#include "records/tagged.hpp"

namespace qv {

namespace {

events::Link make_link(std::string id, std::string_view phase, std::uint32_t attempt, std::uint32_t max_attempts,
                       std::string message) {
    events::Link l;
    l.id = std::move(id);
    l.phase = phase;
    l.attempt = attempt;
    l.maxAttempts = max_attempts;
    l.message = std::move(message);
    return l;
}

}  // namespace

events::Link link_reconnecting(std::string id, std::uint32_t attempt, std::uint32_t max_attempts) {
    return make_link(std::move(id), "reconnecting", attempt, max_attempts,
                     fmt::format("Reconnecting (attempt {})\u2026", std::max<std::uint32_t>(attempt, 1)));
}

events::Link link_gave_up(std::string id, std::uint32_t attempt, std::uint32_t max_attempts) {
    return make_link(std::move(id), "gaveUp", attempt, max_attempts,
                     fmt::format("Could not reconnect after {} attempts.", max_attempts));
}

events::Link link_restored(std::string id, std::uint32_t attempt, std::uint32_t max_attempts) {
    return make_link(std::move(id), "restored", attempt, max_attempts, "Connection restored.");
}

std::string runtime_event_json(const RuntimeEvent& e) {
    json::Writer w(false);
    w.reserve(128);
    json::Codec<RuntimeEvent>::write(w, e);
    return w.take();
}

Result<RuntimeEvent> runtime_event_from_text(std::string_view text) { return json::from_text<RuntimeEvent>(text); }

RuntimeEvent take_merged_event(std::deque<RuntimeEvent>& queue) {
    RuntimeEvent first = std::move(queue.front());
    queue.pop_front();
    auto* data = std::get_if<events::Data>(&first);
    if (!data) return first;

    auto same_session = [&](const RuntimeEvent& e) {
        const auto* d = std::get_if<events::Data>(&e);
        return d && d->id == data->id;
    };
    std::size_t total = base64_decoded_size(data->b64);
    if (total >= kDataMergeLimit || queue.empty() || !same_session(queue.front())) return first;

    // Only decode when there is something to merge; undecodable text (never
    // built by us) ends the merge rather than corrupting the bytes.
    auto bytes = base64_decode(data->b64);
    if (!bytes) return first;
    while (!queue.empty() && total < kDataMergeLimit && same_session(queue.front())) {
        auto& next = std::get<events::Data>(queue.front());
        auto more = base64_decode(next.b64);
        if (!more) break;
        bytes->append(*more);
        total = bytes->size();
        data->seq = next.seq;
        queue.pop_front();
    }
    data->b64 = base64_encode(*bytes);
    return first;
}

std::vector<RuntimeEvent> merge_data_events(std::deque<RuntimeEvent> queue) {
    std::vector<RuntimeEvent> out;
    while (!queue.empty()) out.push_back(take_merged_event(queue));
    return out;
}

void pump_runtime_events(EventReceiver& receiver, const std::function<void(const RuntimeEvent&)>& emit) {
    std::deque<RuntimeEvent> queue;
    while (true) {
        if (queue.empty()) {
            auto e = receiver.recv();
            if (!e) return;
            queue.push_back(std::move(*e));
        }
        // Events that arrive while we merge may still join the held event.
        receiver.drain_into(queue);
        emit(take_merged_event(queue));
    }
}

}  // namespace qv

// --- JSON ---

using namespace qv;
using json::Codec;
using json::TaggedUnion;

qv::Status Codec<TailOp>::read(const Value& v, TailOp& out) {
    return TaggedUnion<TailOp>::read("op", "TailOp", v, out);
}
void Codec<TailOp>::write(Writer& w, const TailOp& op) { TaggedUnion<TailOp>::write("op", w, op); }

qv::Status Codec<RuntimeEvent>::read(const Value& v, RuntimeEvent& out) {
    return TaggedUnion<RuntimeEvent>::read("type", "RuntimeEvent", v, out);
}
void Codec<RuntimeEvent>::write(Writer& w, const RuntimeEvent& e) {
    TaggedUnion<RuntimeEvent>::write("type", w, e);
}

#define QV_EMPTY_TABLE(R, NAME) \
    const json::RecordTable<R>& json::RecordTraits<R>::table() { return json::empty_table<R>(NAME); }

QV_RECORD_TABLE(tail::Append, "Append", required_field<&tail::Append::text>("text"))
QV_RECORD_TABLE(tail::ReplaceLast, "ReplaceLast", required_field<&tail::ReplaceLast::text>("text"))
QV_EMPTY_TABLE(tail::Reset, "Reset")
QV_RECORD_TABLE(tail::Notice, "Notice", required_field<&tail::Notice::text>("text"))

QV_RECORD_TABLE(AuthPromptItem, "AuthPromptItem",
                required_field<&AuthPromptItem::prompt>("prompt"),
                required_field<&AuthPromptItem::secret>("secret"))

QV_RECORD_TABLE(ReplayChunk, "ReplayChunk",
                required_field<&ReplayChunk::b64>("b64"),
                required_field<&ReplayChunk::seq>("seq"))

namespace ev = qv::events;

QV_RECORD_TABLE(ev::Data, "Data",
                required_field<&ev::Data::id>("id"),
                required_field<&ev::Data::b64>("b64"),
                required_field<&ev::Data::seq>("seq"))

QV_RECORD_TABLE(ev::Ended, "Ended",
                required_field<&ev::Ended::id>("id"),
                required_field<&ev::Ended::message>("message"),
                required_field<&ev::Ended::kind>("kind"),
                required_field<&ev::Ended::ping>("ping"),
                required_field<&ev::Ended::request>("request"),
                required_field<&ev::Ended::userInitiated>("userInitiated"),
                required_field<&ev::Ended::cleanClose>("cleanClose"))

QV_RECORD_TABLE(ev::Link, "Link",
                required_field<&ev::Link::id>("id"),
                required_field<&ev::Link::phase>("phase"),
                required_field<&ev::Link::attempt>("attempt"),
                required_field<&ev::Link::maxAttempts>("maxAttempts"),
                required_field<&ev::Link::message>("message"))

QV_RECORD_TABLE(ev::LogState, "LogState",
                required_field<&ev::LogState::id>("id"),
                required_field<&ev::LogState::enabled>("enabled"),
                required_field<&ev::LogState::path>("path"))

QV_RECORD_TABLE(ev::Tail, "Tail",
                required_field<&ev::Tail::id>("id"),
                required_field<&ev::Tail::ops>("ops"))

QV_EMPTY_TABLE(ev::SessionsChanged, "SessionsChanged")
QV_EMPTY_TABLE(ev::SettingsChanged, "SettingsChanged")

QV_RECORD_TABLE(ev::Presence, "Presence",
                required_field<&ev::Presence::id>("id"),
                required_field<&ev::Presence::summary>("summary"),
                required_field<&ev::Presence::detail>("detail"),
                required_field<&ev::Presence::status>("status"),
                required_field<&ev::Presence::localOthers>("localOthers"),
                required_field<&ev::Presence::rowsJson>("rowsJson"))

QV_RECORD_TABLE(ev::ToolRow, "ToolRow",
                required_field<&ev::ToolRow::kind>("kind"),
                required_field<&ev::ToolRow::text>("text"))

QV_RECORD_TABLE(ev::Notice, "Notice", required_field<&ev::Notice::text>("text"))

QV_RECORD_TABLE(ev::CaptureProblem, "CaptureProblem",
                required_field<&ev::CaptureProblem::text>("text"),
                required_field<&ev::CaptureProblem::logPath>("logPath"))

QV_RECORD_TABLE(ev::AuthPrompt, "AuthPrompt",
                required_field<&ev::AuthPrompt::id>("id"),
                required_field<&ev::AuthPrompt::title>("title"),
                required_field<&ev::AuthPrompt::prompts>("prompts"))

QV_RECORD_TABLE(ev::AgentWritePrompt, "AgentWritePrompt",
                required_field<&ev::AgentWritePrompt::id>("id"),
                required_field<&ev::AgentWritePrompt::sessionId>("sessionId"),
                required_field<&ev::AgentWritePrompt::host>("host"),
                required_field<&ev::AgentWritePrompt::vendor>("vendor"),
                required_field<&ev::AgentWritePrompt::command>("command"))

QV_RECORD_TABLE(ev::AgentWriteClosed, "AgentWriteClosed", required_field<&ev::AgentWriteClosed::id>("id"))

QV_RECORD_TABLE(ev::HostKeyPrompt, "HostKeyPrompt",
                required_field<&ev::HostKeyPrompt::id>("id"),
                required_field<&ev::HostKeyPrompt::kind>("kind"),
                required_field<&ev::HostKeyPrompt::endpoint>("endpoint"),
                required_field<&ev::HostKeyPrompt::keyType>("keyType"),
                required_field<&ev::HostKeyPrompt::sha256>("sha256"),
                required_field<&ev::HostKeyPrompt::md5>("md5"),
                required_field<&ev::HostKeyPrompt::previous>("previous"))

QV_RECORD_TABLE(ev::CaptureProgress, "CaptureProgress",
                required_field<&ev::CaptureProgress::id>("id"),
                required_field<&ev::CaptureProgress::path>("path"),
                required_field<&ev::CaptureProgress::packets>("packets"),
                required_field<&ev::CaptureProgress::bytes>("bytes"))

QV_RECORD_TABLE(ev::CaptureSaved, "CaptureSaved",
                required_field<&ev::CaptureSaved::id>("id"),
                required_field<&ev::CaptureSaved::path>("path"),
                required_field<&ev::CaptureSaved::bytes>("bytes"))

QV_RECORD_TABLE(ev::SafePaste, "SafePaste",
                required_field<&ev::SafePaste::id>("id"),
                required_field<&ev::SafePaste::status>("status"),
                required_field<&ev::SafePaste::total>("total"),
                required_field<&ev::SafePaste::applied>("applied"),
                required_field<&ev::SafePaste::skipped>("skipped"),
                required_field<&ev::SafePaste::remaining>("remaining"),
                required_field<&ev::SafePaste::line>("line"),
                required_field<&ev::SafePaste::text>("text"),
                required_field<&ev::SafePaste::reason>("reason"),
                required_field<&ev::SafePaste::pattern>("pattern"),
                required_field<&ev::SafePaste::output>("output"),
                required_field<&ev::SafePaste::message>("message"))

// The forwarding loop and its merge of terminal output.
#include "bridge/event_forwarder.hpp"

#include <limits>

#include "base/base64.hpp"
#include "runtime/logs/session_log.hpp"

namespace qv::app {

RuntimeEvent coalesce_data_events(RuntimeEvent first, EventReceiver& receiver,
                                  std::optional<RuntimeEvent>& held_back) {
    auto* data = std::get_if<events::Data>(&first);
    if (!data) return first;
    std::string bytes = base64_decode(data->b64).value_or(std::string());
    bool merged = false;
    while (bytes.size() < kDataMergeLimit) {
        auto next = receiver.try_recv();
        if (!next) break;
        auto* more = std::get_if<events::Data>(&*next);
        if (!more || more->id != data->id) {
            held_back = std::move(next);
            break;
        }
        if (auto b = base64_decode(more->b64)) bytes.append(*b);
        data->seq = more->seq;
        merged = true;
    }
    // A lone event keeps its text as sent.
    if (merged) data->b64 = base64_encode(bytes);
    return first;
}

void forward_core_events(EventReceiver& receiver, PageEventSink& sink, const ForwarderHooks& hooks) {
    std::optional<RuntimeEvent> held;
    while (true) {
        std::optional<RuntimeEvent> ev;
        if (held) {
            ev = std::move(held);
            held.reset();
        } else {
            ev = receiver.recv();
            if (!ev) return;
        }
        RuntimeEvent out = coalesce_data_events(std::move(*ev), receiver, held);
        if (const auto* d = std::get_if<events::Data>(&out)) {
            // bytes = len * 3 / 4, saturating.
            const std::size_t len = d->b64.size();
            const std::size_t n = len > std::numeric_limits<std::size_t>::max() / 3
                                      ? std::numeric_limits<std::size_t>::max()
                                      : len * 3 / 4;
            if (hooks.trace) hooks.trace(kEmitStage, n, d->seq);
            else if (n >= 256) runtime::trace_paint_stage(hooks.log_dir, kEmitStage, n, d->seq);
        } else if (const auto* p = std::get_if<events::AgentWritePrompt>(&out)) {
            if (hooks.prompt_window) {
                const std::string label = hooks.prompt_window(p->sessionId);
                if (hooks.present_window) hooks.present_window(label);
                std::string payload = runtime_event_json(out);
                if (hooks.questions) hooks.questions->note(out, label, payload);
                sink.emit_to(label, kRuntimeEventName, std::move(payload));
                continue;
            }
            if (hooks.present_main_window) hooks.present_main_window();
        }
        std::string payload = runtime_event_json(out);
        if (hooks.questions) hooks.questions->note(out, {}, payload);
        sink.emit_all(kRuntimeEventName, std::move(payload));
    }
}

}  // namespace qv::app

// The task side of a registry entry.
#include "runtime/session/session_task.hpp"

namespace qv::runtime {

SessionTaskContext::SessionTaskContext(std::shared_ptr<SessionRuntime> runtime, SessionEnds ends)
    : runtime_(std::move(runtime)),
      id_(std::move(ends.id)),
      commands_(std::move(ends.commands)),
      output_(std::move(ends.output)),
      reconnect_cancel_(ends.reconnect_cancel ? std::move(ends.reconnect_cancel)
                                              : std::make_shared<std::atomic<bool>>(false)) {}

SessionTaskContext::~SessionTaskContext() {
    if (runtime_ && !ended_) hand_over(true);
}

std::uint64_t SessionTaskContext::push_output(std::span<const std::uint8_t> chunk) {
    return runtime_->push_session_output(id_, *output_, chunk);
}

void SessionTaskContext::end(std::string_view reason, bool by_request) {
    if (ended_) return;
    runtime_->audit_session_end(id_, reason);
    // The reason goes in before the output moves, so a reader at the end of
    // the output never sees "not open" in between.
    runtime_->record_close_reason(id_, std::string(reason));
    hand_over(!by_request);
}

void SessionTaskContext::hand_over(bool keep_output) {
    ended_ = true;
    commands_.close();
    runtime_->move_output_to_ended(id_, keep_output);
}

std::string start_live_session(const std::shared_ptr<SessionRuntime>& runtime, ConnectRequest request,
                               SessionTask& task) {
    SessionEnds ends = runtime->enter_live_session(std::move(request));
    std::string id = ends.id;
    task.start(SessionTaskContext(runtime, std::move(ends)));
    return id;
}

}  // namespace qv::runtime

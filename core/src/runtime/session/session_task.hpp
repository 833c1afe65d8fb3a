// SessionTask: what the registry expects of the task that runs one live
// session (the run loop, or a fake in tests), and the context it is handed.
#pragma once

#include <atomic>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "runtime/session/session_runtime.hpp"

namespace qv::runtime {

// The task's side of its registry entry. The task owns it for its whole run
// and calls end() once when the session is over; a context dropped without
// end() still stops receiving and hands the output over.
class SessionTaskContext {
public:
    SessionTaskContext(std::shared_ptr<SessionRuntime> runtime, SessionEnds ends);
    SessionTaskContext(SessionTaskContext&&) noexcept = default;
    SessionTaskContext& operator=(SessionTaskContext&&) = delete;
    ~SessionTaskContext();

    const std::string& id() const { return id_; }
    SessionRuntime& runtime() { return *runtime_; }
    CommandReceiver& commands() { return commands_; }
    OutputBuffer& output() { return *output_; }
    // Raised by Close and CancelReconnect (see LiveSession).
    std::atomic<bool>& reconnect_cancel() { return *reconnect_cancel_; }
    // True once end() has run (the command receiver is then closed).
    bool ended() const { return ended_; }

    // One chunk from the connection: into the ring, then the "data" event.
    std::uint64_t push_output(std::span<const std::uint8_t> chunk);

    // The session is over: writes the audit line with `reason` (once per
    // session, so a close that already wrote it is not repeated), records
    // `reason` as the close reason, stops receiving commands (sends now
    // answer "That session has already closed.") and moves the output to the
    // ended sessions, where readers find it after the end; a session closed
    // on request (`by_request`) drops its output instead, as nobody reads a
    // session they closed. Later calls do nothing.
    void end(std::string_view reason, bool by_request = false);

private:
    void hand_over(bool keep_output);

    std::shared_ptr<SessionRuntime> runtime_;
    std::string id_;
    CommandReceiver commands_;
    std::shared_ptr<OutputBuffer> output_;
    std::shared_ptr<std::atomic<bool>> reconnect_cancel_;
    bool ended_ = false;
};

// The role the run loop plays: start() takes the context and returns at once,
// running the session on a thread (or strand) of its own.
class SessionTask {
public:
    virtual ~SessionTask() = default;
    virtual void start(SessionTaskContext context) = 0;
};

// The registry half of opening a session: enter the live session, then start
// its task. Returns the session id.
std::string start_live_session(const std::shared_ptr<SessionRuntime>& runtime, ConnectRequest request,
                               SessionTask& task);

}  // namespace qv::runtime

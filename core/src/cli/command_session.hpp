// The one session of a short command (sftp, bench connect): a session
// runtime of this process with the default folders, the open, and a close
// that waits until the session's task has gone. Blocking calls.
#pragma once

#include <memory>

#include "records/connect_request.hpp"
#include "base/result.hpp"
#include "records/runtime_event.hpp"
#include "records/session_records.hpp"
#include "runtime/session/session_runtime.hpp"

namespace qv::cli {

struct CommandRuntimeParts {
    std::shared_ptr<runtime::SessionRuntime> runtime;
    EventReceiver events;  // kept for the command's whole run, read or not
};

// The configuration folder and the logs folder of this run, and a fresh
// event channel.
CommandRuntimeParts runtime_with_default_dirs();

// Opens the session (credential references resolved; it never reconnects:
// the first close ends the command); the failure's message is the sentence
// to print.
Result<SessionInfo> open_command_session(const std::shared_ptr<runtime::SessionRuntime>& runtime,
                                         ConnectRequest request);

// Closes the session and waits, at most a second, until the runtime holds no
// live session, so the process never ends under the session's thread.
void close_command_session(runtime::SessionRuntime& runtime, const std::string& id);

}  // namespace qv::cli

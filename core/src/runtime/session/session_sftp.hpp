// SFTP on a live session from outside its task: the transfer goes to the
// session as a command, and the caller waits for the task's answer.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "runtime/session/session_runtime.hpp"

namespace qv::runtime {

// The task's answer as it stands; "The session closed before SFTP
// finished." when the task ends without one; the registry's own texts for
// an unknown or ended session.
Result<std::string> sftp_on_session(SessionRuntime& runtime, std::string_view id, std::string local_path,
                                    std::string remote_path, bool upload);

// The same without a local file: with `upload` the bytes are sent and the
// answer is empty; without, the answer is the remote file's bytes. The
// caller decides where they go.
Result<std::string> sftp_bytes_on_session(SessionRuntime& runtime, std::string_view id, std::string remote_path,
                                          std::optional<std::string> upload);

}  // namespace qv::runtime

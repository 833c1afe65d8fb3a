// `quivenly connect` / `run`: one live session from a shell. Shows the
// device's output on standard output, types piped lines at the device's
// prompt, waits for --expect, and ends with a status a script can trust.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include <asio/awaitable.hpp>

#include "cli/args.hpp"
#include "records/connect_request.hpp"
#include "base/result.hpp"
#include "records/session_records.hpp"

namespace qv::runtime {
class SessionRuntime;
}

namespace qv::cli {

// Opens the session in the runtime and waits for its open result; gives up
// (leaving nothing open) once `cancel` is set. Blocks the calling thread.
using SessionOpener = std::function<Result<SessionInfo>(const std::shared_ptr<runtime::SessionRuntime>&,
                                                        ConnectRequest, const std::atomic<bool>& cancel)>;

// The opener of this build, for commands that wait on a thread of their own.
SessionOpener default_session_opener();

asio::awaitable<int> connect_command(Args args);

}  // namespace qv::cli

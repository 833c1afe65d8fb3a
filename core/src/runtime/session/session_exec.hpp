// Work inside a session that is already open: a command run through the
// exec engine, one command through the session's task, waiting for typed
// text to come back, the sudo probe and SFTP through the session.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "exec/exec_request.hpp"
#include "records/check_result.hpp"
#include "records/exec_records.hpp"
#include "base/result.hpp"
#include "runtime/session/session_command.hpp"
#include "runtime/session/session_runtime.hpp"

namespace qv::runtime {

// Runs the request's steps on the session through the exec engine, from
// the output the session already showed. The session is in automation mode
// for the run and always back out of it afterwards; each command is noted
// in the session log as "[exec] {command}", secrets masked. A serial line the
// session may wake gets the console wake first. A serial line types 100 ms per
// character unless the request sets a character delay.
Result<RunReport> run_commands_in_session(SessionRuntime& runtime, std::string_view id, exec::ExecRequest request);

// One command through the session's task (an SSH exec channel beside the
// shell), answered with its output.
Result<std::string> run_command_in_session(SessionRuntime& runtime, std::string_view id, std::string_view command,
                                           std::chrono::milliseconds limit);

// The same with the exit status the command ended with (none when it was
// still running at the limit); an error on a session without exec channels.
// `pty`: the command gets a terminal of its own.
Result<CheckResult> run_exec_channel_command(SessionRuntime& runtime, std::string_view id, std::string_view command,
                                             std::chrono::milliseconds limit, bool pty = false);

// Types `text` and waits until it comes back (line ends ignored).
Status wait_for_echo(SessionRuntime& runtime, std::string_view id, std::string_view text,
                     std::chrono::milliseconds limit);

// "sudo -n true" through the session's task; never types a password.
Result<ElevationResult> probe_sudo_on_session(SessionRuntime& runtime, std::string_view id);

Result<std::string> sftp_on_session(SessionRuntime& runtime, std::string_view id, SftpTransfer transfer);

}  // namespace qv::runtime

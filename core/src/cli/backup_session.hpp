// Asking a device for its running configuration: the profile from the
// arguments and saved sessions, one live session, the vendor family and
// the configuration command with its fallback, then the session closed.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "cli/args.hpp"
#include "cli/connect_options.hpp"
#include "records/connect_request.hpp"
#include "records/exec_records.hpp"
#include "base/result.hpp"
#include "runtime/session/session_runtime.hpp"

namespace qv::cli {

// One command for the exec engine on an open session.
struct BackupRun {
    std::string command;
    std::optional<std::string> vendor;  // none: the engine expects no family
    std::string user;
    std::string enable_password;
    std::chrono::milliseconds timeout{60000};
};

// Runs one command on an open session and hands back the engine's report.
using BackupEngine =
    std::function<Result<RunReport>(runtime::SessionRuntime& runtime, const std::string& id, const BackupRun& run)>;

// The engine that runs commands on live sessions; empty in a build
// without it.
BackupEngine default_backup_engine();

// The profile of a backup: --session, a saved session named like the
// target, the one saved session with the target as host, else the host
// options (the target as --host unless --host is given). An empty host
// becomes the target.
Result<ConnectRequest> backup_profile(const Args& args, const std::string& target,
                                      const std::filesystem::path& config_dir, const LineReader& read_line);

// Seconds each command may take: --timeout or QUIVENLY_TIMEOUT when set,
// else 60.
std::chrono::milliseconds backup_command_timeout(const Args& args);

// The configuration text, or the error to print. Prints nothing itself
// but the session notice.
Result<std::string> run_backup_session(const Args& args, const std::string& target, const BackupEngine& engine);

}  // namespace qv::cli

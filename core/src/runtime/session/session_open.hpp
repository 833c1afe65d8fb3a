// Opening a live session: the profile checks, the registry entry, the
// session's task and the wait for its open result within the wall time.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "records/connect_request.hpp"
#include "base/one_shot.hpp"
#include "base/result.hpp"
#include "base/wait_clock.hpp"
#include "runtime/session/session_loop.hpp"
#include "runtime/session/session_runtime.hpp"

namespace qv::runtime {

// Fills the profile's password from its credentialRef, or says why not.
using CredentialResolver = std::function<Result<ConnectRequest>(ConnectRequest)>;

// The resolver every face uses: op://, bw://, vault://, keychain:// and
// named credentials (QUIVENLY_CRED_<NAME>, the keychain, the vault).
CredentialResolver credential_reference_resolver();

struct OpenOptions {
    // The open came from the local API or the MCP server: logPath must lie in
    // the logs folder and knownHosts in the configuration folder.
    bool from_outside = false;
    // Set by a caller that stops waiting; the open then fails at once and the
    // session it made is closed.
    const std::atomic<bool>* cancel = nullptr;
    CredentialResolver resolve_credentials;  // empty: profiles with a reference are refused
    SessionLoopOptions loop;
};

// An open whose session task is connecting. Its outcome comes once on
// `answer`; a waiter that stops first hands it to give_up_open().
struct OpenInFlight {
    std::string id;
    Protocol protocol = Protocol::Ssh;
    std::string host;  // the serial port for a serial line
    std::uint16_t port = 0;
    std::optional<WaitClock::time_point> limit;  // the wall time, on the steady clock; none: no limit
    OneShotReceiver<OpenOutcome> answer;
    std::shared_ptr<std::atomic<bool>> abandoned;
};

// The checks, then the session's task started. A ConnectFailure when the
// profile is refused before anything started.
std::variant<OpenInFlight, ConnectFailure> begin_open(const std::shared_ptr<SessionRuntime>& runtime,
                                                     ConnectRequest request, const OpenOptions& options);

enum class OpenGiveUp { TimedOut, Stopped };

// Stops waiting for `flight`: the connect gives up, a session that got
// through closes itself. Gives the failure to report.
ConnectFailure give_up_open(const std::shared_ptr<SessionRuntime>& runtime, OpenInFlight& flight, OpenGiveUp why);

// begin_open() and the wait for its outcome, on the calling thread.
// SessionInfo on success; otherwise a ConnectFailure whose kind comes from
// its text. A failed, timed-out or abandoned open leaves no session behind.
OpenOutcome open_session(const std::shared_ptr<SessionRuntime>& runtime, ConnectRequest request,
                         const OpenOptions& options = {});

// The open every face goes through (the API, the command line): profiles
// with a credential reference resolved unless `options` says otherwise, the
// outcome as a Result whose error is the failure's sentence.
Result<SessionInfo> open_session_for_face(const std::shared_ptr<SessionRuntime>& runtime, ConnectRequest request,
                                          OpenOptions options);

// begin_open() with the same defaults, for a face that waits on its own
// executor rather than on a thread of its own.
std::variant<OpenInFlight, ConnectFailure> begin_open_for_face(const std::shared_ptr<SessionRuntime>& runtime,
                                                              ConnectRequest request, OpenOptions options);

// `path` (relative ones taken inside `folder`) canonicalised, symlinks
// followed; an error when it leads out of `folder`. Empty stays empty.
Result<std::filesystem::path> confine_to_folder(const std::filesystem::path& path, const std::filesystem::path& folder);

// Every occurrence of `secret` in `text` replaced by "[redacted]"; nothing
// changes for an empty secret.
std::string mask_secret_in_text(std::string_view text, std::string_view secret);

}  // namespace qv::runtime

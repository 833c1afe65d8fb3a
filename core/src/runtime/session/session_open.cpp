// The open step of a live session.
#include "runtime/session/session_open.hpp"

#include <chrono>
#include <system_error>

#include "base/text.hpp"
#include "net/connect_failure.hpp"
#include "net/session_checks.hpp"
#include "runtime/session/session_texts.hpp"
#include "runtime/session/session_task.hpp"
#include "ssh/credentials.hpp"

namespace qv::runtime {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kCancelSlice = 50ms;  // how often a waiting open looks at its caller's cancel flag

ConnectFailure failure(std::string text) { return net::connect_failure_from_text(std::move(text)); }

// What every face gets unless it says otherwise.
OpenOptions face_defaults(OpenOptions options) {
    if (!options.resolve_credentials) options.resolve_credentials = credential_reference_resolver();
    return options;
}

bool is_inside(const fs::path& path, const fs::path& folder) {
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
        if (f->empty()) continue;  // a trailing separator
        if (p == path.end() || *p != *f) return false;
    }
    return true;
}

}  // namespace

std::string mask_secret_in_text(std::string_view text, std::string_view secret) {
    if (secret.empty()) return std::string(text);
    std::string out;
    std::size_t from = 0;
    for (std::size_t at; (at = text.find(secret, from)) != std::string_view::npos; from = at + secret.size())
        out.append(text.substr(from, at - from)).append("[redacted]");
    out.append(text.substr(from));
    return out;
}

CredentialResolver credential_reference_resolver() {
    return [](ConnectRequest request) -> Result<ConnectRequest> {
        if (Status st = ssh::resolve_credential_reference(request); !st) return st.take_error();
        return request;
    };
}

Result<fs::path> confine_to_folder(const fs::path& path, const fs::path& folder) {
    if (path.empty()) return path;
    std::error_code ec;
    const fs::path base = fs::weakly_canonical(fs::absolute(folder, ec), ec);
    if (ec) return make_error(ec.message());
    const fs::path full = fs::weakly_canonical(path.is_absolute() ? path : base / path, ec);
    if (ec) return make_error(ec.message());
    if (!is_inside(full, base)) return make_error("outside");
    return full;
}

std::variant<OpenInFlight, ConnectFailure> begin_open(const std::shared_ptr<SessionRuntime>& runtime,
                                                     ConnectRequest request, const OpenOptions& options) {
    if (auto problem = net::validate_session_profile(request)) return failure(std::move(*problem));

    if (options.from_outside) {
        const fs::path logs = runtime->settings().log_dir;
        auto log = confine_to_folder(request.logPath, logs);
        if (!log) return failure(texts::log_path_outside(logs.string()));
        request.logPath = log->string();
        auto hosts = confine_to_folder(request.knownHosts, runtime->config_dir());
        if (!hosts) return failure(texts::known_hosts_outside(runtime->config_dir().string()));
        request.knownHosts = hosts->string();
    }

    if (!std::string_view(trim_unicode(request.credentialRef)).empty()) {
        if (!options.resolve_credentials) return failure(std::string(texts::kCredentialRefUnresolved));
        const std::string password = request.password;
        auto resolved = options.resolve_credentials(std::move(request));
        if (!resolved) return failure(mask_secret_in_text(resolved.error().message, password));
        request = std::move(*resolved);
    }

    if (request.startCapture && request.protocol == Protocol::Serial) {
        request.startCapture = false;
        runtime->send_event(events::Notice{std::string(texts::kSerialNoCapture)});
    }

    OpenInFlight flight;
    flight.protocol = request.protocol;
    flight.host = flight.protocol == Protocol::Serial ? request.serialPort : request.host;
    flight.port = request.port;
    const std::uint32_t wall_s = request.wallTimeoutS;

    auto [result, answer] = one_shot<OpenOutcome>();
    OpenHandshake handshake;
    handshake.result = std::move(result);
    flight.abandoned = handshake.abandoned;
    flight.answer = std::move(answer);
    SessionLoopOptions loop = options.loop;
    loop.from_outside = options.from_outside;
    RunLoopTask task(request, std::move(handshake), std::move(loop));
    flight.id = start_live_session(runtime, std::move(request), task);
    if (wall_s != 0) flight.limit = steady_wait_clock().now() + std::chrono::seconds(wall_s);
    return flight;
}

ConnectFailure give_up_open(const std::shared_ptr<SessionRuntime>& runtime, OpenInFlight& flight, OpenGiveUp why) {
    // Whoever is still connecting gives up; a session that got through
    // closes itself, since nobody will ever learn its id.
    flight.abandoned->store(true);
    flight.answer.close();
    (void)runtime->close_session(flight.id);
    if (why != OpenGiveUp::TimedOut) return net::connect_failure_from_text(std::string(texts::kTaskStopped));
    // A serial port's time-out sentence is about the line, not a connect.
    const std::string text = net::connect_timeout_message(flight.protocol, flight.host, flight.port);
    if (flight.protocol == Protocol::Serial) return net::connect_failure_from_text(text);
    return net::connect_failure_from_error(make_error(text, "connect_timeout"));
}

OpenOutcome open_session(const std::shared_ptr<SessionRuntime>& runtime, ConnectRequest request,
                         const OpenOptions& options) {
    auto begun = begin_open(runtime, std::move(request), options);
    if (auto* refused = std::get_if<ConnectFailure>(&begun)) return std::move(*refused);
    OpenInFlight& flight = std::get<OpenInFlight>(begun);
    const auto& clock = steady_wait_clock();
    OpenOutcome outcome;
    for (;;) {
        auto until = clock.now() + kCancelSlice;
        if (flight.limit && *flight.limit < until) until = *flight.limit;
        const RecvStatus got = flight.answer.recv_until(outcome, clock, until);
        if (got == RecvStatus::Ready) return outcome;
        if (got == RecvStatus::Closed) return give_up_open(runtime, flight, OpenGiveUp::Stopped);
        if (flight.limit && clock.now() >= *flight.limit) return give_up_open(runtime, flight, OpenGiveUp::TimedOut);
        if (options.cancel && options.cancel->load()) return give_up_open(runtime, flight, OpenGiveUp::Stopped);
    }
}

Result<SessionInfo> open_session_for_face(const std::shared_ptr<SessionRuntime>& runtime, ConnectRequest request,
                                          OpenOptions options) {
    auto outcome = open_session(runtime, std::move(request), face_defaults(std::move(options)));
    if (auto* info = std::get_if<SessionInfo>(&outcome)) return std::move(*info);
    return make_error(std::get<ConnectFailure>(outcome).message);
}

std::variant<OpenInFlight, ConnectFailure> begin_open_for_face(const std::shared_ptr<SessionRuntime>& runtime,
                                                              ConnectRequest request, OpenOptions options) {
    return begin_open(runtime, std::move(request), face_defaults(std::move(options)));
}

}  // namespace qv::runtime

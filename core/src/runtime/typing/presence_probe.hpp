// Running the device presence probe of a live session: when a session wants
// one, the commands for its device family sent through an exchange the run
// loop provides, the parse, and the "presence" event.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/connect_request.hpp"
#include "records/runtime_event.hpp"
#include "runtime/typing/presence.hpp"
#include "runtime/transport/transport.hpp"

namespace qv::runtime {

class SessionRuntime;

// Runs one command on the device and gives its answer; nothing when the
// device did not answer within the exchange's own time-out.
using ProbeExchange = std::function<std::optional<CheckResult>(std::string_view command)>;

// The profile's `presence` ("on"/"off") decides, else the settings'
// probeSessions; a `vendor` of "off" never probes. Only SSH sessions have
// the second channel the probe runs on.
bool presence_probe_wanted(const ConnectRequest& profile, bool probe_sessions_setting);

// The device family the probe reads: the profile's vendor, "auto" left as is.
std::string presence_family(const ConnectRequest& profile);

struct PresenceProbeInput {
    std::string family;
    std::string username;                     // "root" on Junos means the session sits in the shell
    std::vector<std::string> local_addresses;  // this machine's
    std::uint64_t local_others = 0;
};

// Sends the probe's commands one after another (never more than a few, and
// never again for this run), parses the answers and builds the outcome.
// `trace` gets the "other-sessions ..." line.
PresenceOutcome run_presence_probe(const ProbeExchange& exchange, const PresenceProbeInput& input,
                                   const std::function<void(std::string_view)>& trace = {});

// The addresses of this machine's interfaces, in their standard text form.
std::vector<std::string> local_interface_addresses();

// Other live sessions of this runtime to the same host (host compared
// trimmed and without regard to ASCII case).
std::uint64_t other_sessions_to_host(SessionRuntime& runtime, std::string_view own_id, std::string_view host);

events::Presence presence_event(std::string_view id, const PresenceOutcome& outcome);

}  // namespace qv::runtime

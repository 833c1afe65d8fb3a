// Who else is logged in on the device: the probe by device family, the
// parsers of its answers, the own-session filter and the outcome texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/exec_records.hpp"

namespace qv::runtime {

enum class ProbeKind { Junos, Unix, Other };

ProbeKind probe_kind(std::string_view family);
bool is_junos_family(std::string_view family);

std::vector<DeviceLogin> parse_who_output(std::string_view family, std::string_view output);
std::string normalize_peer_address(std::string_view text);
bool is_loopback_name(std::string_view text);
std::string normalize_tty(std::string_view text);
bool parse_on_off(std::string_view text, bool fallback);
std::string local_sessions_text(std::uint64_t n);

struct PresenceOutcome {
    std::string status;  // "ok", "none" or "unknown"
    std::string summary;
    std::string detail;
    std::vector<DeviceLogin> rows;  // other people's logins only
    std::uint64_t localOthers = 0;
};

PresenceOutcome presence_none(std::uint64_t local_others);
PresenceOutcome presence_unknown(std::string_view detail, std::uint64_t local_others);
PresenceOutcome presence_result(const std::vector<DeviceLogin>& others, std::uint64_t local_others);
// rowsJson of the "presence" event.
std::string presence_rows_json(const std::vector<DeviceLogin>& rows);

// Junos "show system users": parses, takes out the user's own rows (those
// from one of `local_addresses` running the CLI command that asked) and
// builds the outcome. `trace` receives the trace line.
PresenceOutcome probe_presence(std::string_view method, std::string_view output,
                               const std::vector<std::string>& local_addresses, std::uint64_t local_others,
                               std::string* trace = nullptr);

// The Unix probe's own-session filter: a row is the user's own when its tty
// equals the shell's, or, with no tty known, when its source is the client
// address.
std::vector<DeviceLogin> without_own_unix_session(const std::vector<DeviceLogin>& rows, std::string_view own_tty,
                                                   std::string_view client_address);

// Commands of the probes.
inline constexpr std::string_view kWhoCommand = "who";
inline constexpr std::string_view kOwnTtyCommand =
    "ppid=$(ps -o ppid= -p $$ 2>/dev/null | tr -d ' '); ps -o tty=,args= --ppid \"$ppid\" 2>/dev/null";
inline constexpr std::string_view kOwnTtyFallbackCommand = "ps -o tty= -p $$";
inline constexpr std::string_view kClientAddressCommand = "printenv SSH_CONNECTION";
inline constexpr std::string_view kJunosShellCommand = "cli -c \"show system users | no-more\"";
inline constexpr std::string_view kJunosCliCommand = "show system users | no-more";
inline constexpr std::string_view kNoWhoAnswer = "The device did not answer `who`.";

}  // namespace qv::runtime

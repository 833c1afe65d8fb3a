// Options that refine a connection request once its target is known: host
// keys and authentication, terminal and SSH behaviour, keepalive and
// reconnect, console login, forwarding and jump hosts; and the records of
// their own that pacing and privilege elevation read. Each operation changes
// only the keys its options set and fails with one sentence.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "cli/args.hpp"
#include "cli/connect_options.hpp"
#include "exec/sudo_elev.hpp"
#include "records/connect_request.hpp"
#include "base/result.hpp"

namespace qv::cli {

// "accept-new" with --trust-host-key or --accept-new; else "prompt" for an
// interactive session and "refuse" for one that is not.
std::string host_key_policy_option(const Args& args, bool interactive);

// The variable named by --enable-password-env when set and not empty, else
// an empty text; never an error.
std::string enable_password_env_option(const Args& args);

// Security, terminal and keepalive rows, in their fixed order; fails only
// when the enable secret's variable is unset or empty (keys set before that
// stay set; the caller drops the request).
Status terminal_options(ConnectRequest& request, const Args& args);

// Console login flags and texts, then one pass over the forwarding and jump
// options; the request's forwards, dynamic port, agent forwarding and jump
// list are replaced by what the command line gives (nothing given: none).
Status connection_options(ConnectRequest& request, const Args& args);

struct Pacing {
    std::uint64_t line_delay_ms = 0;
    std::uint64_t char_delay_ms = 0;
    bool wait_for_echo = false;
};

// Absent, a number of milliseconds, or "{name} must be a number of
// milliseconds." for any present value that is not one (empty included).
Result<std::optional<std::uint64_t>> millisecond_option(const Args& args, std::string_view name);

// --line-delay (100 ms on serial lines, else 0), --char-delay (0),
// --wait-for-echo.
Result<Pacing> pacing_options(const Args& args, Protocol protocol);

using exec::ElevateMode;

// The sudo password, held only in memory and wiped when the record goes.
struct Elevation {
    std::string sudo_password;
    std::uint64_t sudo_timeout_s = 10;
    ElevateMode mode = ElevateMode::Auto;

    Elevation() = default;
    Elevation(const Elevation&) = default;
    Elevation(Elevation&&) = default;
    Elevation& operator=(const Elevation&) = default;
    Elevation& operator=(Elevation&&) = default;
    ~Elevation();
};

using exec::parse_elevate_mode;

// Looks a credential reference or name up; none when it is not stored.
using CredentialResolver = std::function<std::optional<std::string>(std::string_view)>;
// Names of 1 to 64 characters of A-Z, a-z, 0-9, "_" and "-" looked up in
// QUIVENLY_CRED_<name>; references with "://" and every other store are
// not reachable from here yet, so they resolve to none.
std::optional<std::string> resolve_credential_from_env(std::string_view value);

// One line for --sudo-password-stdin: every CR dropped, up to the first LF.
std::string read_stdin_line(const LineReader& read_line = read_stdin_secret_line);

// --elevate first, then --sudo-timeout, then the password from the first
// present of --sudo-password-stdin, --sudo-password-env, --sudo-credential,
// QUIVENLY_SUDO_PASSWORD.
Result<Elevation> elevation_options(const Args& args, const LineReader& read_line = read_stdin_secret_line,
                                    const CredentialResolver& resolve = resolve_credential_from_env);

}  // namespace qv::cli

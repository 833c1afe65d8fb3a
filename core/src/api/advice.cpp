// Command-line advice rewritten for callers of the local API and MCP.
#include "api/advice.hpp"

#include <array>
#include <utility>

namespace qv::api {

namespace {

// Each pair: the command line's sentence as the engine writes it, and what
// an API or MCP caller does instead. MCP passes secrets by name, so a secret
// field is named in both forms.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kAdvice = {{
    {"Set --enable-password-env VAR.", "Open the session with enablePassword or enableCredential."},
    {"Check --user and --password.",
     "Check the username and the password (or credential) the session was opened with."},
    {"Press Enter in a terminal, or pass --wake if a carriage return is safe.",
     "Send an Enter to the session, or open it with wake set to true, if a carriage return is safe."},
    {"--trust-host-key does not accept a changed host key.",
     "A changed host key is never accepted through the API or MCP (acceptChangedHostKey included). A person "
     "compares the new fingerprint with the device and replaces the trusted key in Quivenly."},
    {"Run again on a terminal and answer y, or pass --trust-host-key (also --accept-new), or pin it with --hostkey.",
     "Pin it with hostKeys in the open, or have a person trust it in Quivenly first."},
    {"Pass --password or --key, start ssh-agent",
     "Open the session with password (or credential) or keyPath, start ssh-agent"},
    {"Type one, pass --user, or set User", "Open the session with username, or set User"},
}};

}  // namespace

std::string api_advice(std::string_view text) {
    std::string out(text);
    for (const auto& [cli, api] : kAdvice) {
        for (std::size_t at = out.find(cli); at != std::string::npos; at = out.find(cli, at + api.size()))
            out.replace(at, cli.size(), api);
    }
    return out;
}

}  // namespace qv::api

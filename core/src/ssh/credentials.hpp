// Credential references: a profile, a request or an option may name a
// secret instead of holding it. "op://" (1Password CLI), "bw://" (Bitwarden
// CLI), "vault://" (HashiCorp Vault over HTTPS) and "keychain://" (the
// system keychain) are fetched from their providers; a bare name is a named
// credential (environment, keychain, credential vault).
//
// The provider tools run as child processes from an argument vector, never
// through a shell, with standard input on /dev/null.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/connect_request.hpp"
#include "base/result.hpp"

namespace qv::ssh {

// message + " Fix: " + hint.
std::string provider_error(std::string_view message, std::string_view hint);

// A provider tool ready to start: the program found on the child's search
// path (empty when it is on none) and the child's environment.
struct ProviderCommand {
    std::string tool;
    std::string program;
    std::vector<std::string> environment;  // "NAME=value"
};

// With QUIVENLY_PROVIDER_PATH set, the child's PATH is that value, ":" and
// the inherited PATH, so those folders are searched first.
ProviderCommand provider_command(std::string_view tool);

struct ProviderRun {
    bool started = false;
    int status = -1;  // exit status, 128 + signal
    std::string out;
    std::string err;
};
ProviderRun run_provider(const ProviderCommand& command, const std::vector<std::string>& args);

// The secret of a provider reference, or the provider's error sentence.
Result<std::string> resolve_provider_secret(std::string_view reference);

// The secret of a reference or bare name; any failure is the error code
// "credential_not_found".
Result<std::string> resolve_credential(std::string_view value);

// Resolves the profile's credentialRef into its password (and turns
// rememberPassword off so the secret is never saved with the profile).
Status resolve_credential_reference(ConnectRequest& request);

// The Vault request for a reference: URL path after the address (each
// segment percent-encoded) and the member names leading to the secret.
struct VaultTarget {
    std::string url_path;  // "/v1/..."
    std::vector<std::string> members;
};
Result<VaultTarget> vault_target(std::string_view version, std::string_view mount, std::string_view path,
                                 std::string_view key);

// Small filters on the road of sessions and command runs.
std::string mask_secret_in_text(std::string_view text, std::string_view secret);
std::string strip_password_prompt_lines(std::string_view text);
std::string strip_serial_marker_lines(std::string_view text);
// Bytes without 0xF3 (flag false) when there was one; otherwise the bytes
// and whether none is printable ASCII other than space.
std::pair<std::string, bool> strip_f3_bytes(std::string_view bytes);

}  // namespace qv::ssh

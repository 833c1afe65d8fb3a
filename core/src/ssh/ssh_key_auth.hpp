// Public-key sign-in from key files and the standard sign-in steps (key
// files, agent, keyboard-interactive) the sign-in sequence runs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ssh/ssh_auth.hpp"

namespace qv::ssh {

// The passphrase remembered in the keychain for `path` (under its canonical
// path text, then the path as given) that loads the key; none otherwise.
std::optional<std::string> stored_key_passphrase(const std::string& path);

// Loading without a passphrase says one is needed and none is remembered.
bool key_needs_typed_passphrase(const std::string& path);

// Offers the request's key files one after another. The first pass takes
// keys usable without typing (a known passphrase, a remembered one, or
// none needed); the second pass the others, asking a person for each.
StepOutcome authenticate_with_key_files(ssh_session session, const SignInRequest& request, bool second_pass,
                                        bool report_errors);

// QUIVENLY_KEY_PASSPHRASE when set and valid UTF-8, else empty.
std::string key_passphrase_from_env();

// Key files, agent and keyboard-interactive over libssh, as the profile path
// uses them.
SignInSteps standard_sign_in_steps();

}  // namespace qv::ssh

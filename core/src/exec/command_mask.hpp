// Masking of secret values in command lines shown to people or logged.
#pragma once

#include <string>
#include <string_view>

namespace qv::exec {

// The line re-joined with single spaces, with the word after each of "key",
// "secret", "password", "community" and "passphrase" (case and surrounding
// punctuation ignored) replaced by four bullets.
std::string mask_command_secrets(std::string_view line);

}  // namespace qv::exec

// Masking of secret values in command lines shown to people or logged.
#pragma once

#include <string>
#include <string_view>

namespace qv::exec {

// The line re-joined with single spaces, with the word after each of "key",
// "secret", "password", "community" and "passphrase" (case and surrounding
// punctuation ignored) replaced by four bullets. When that word is an
// encryption type ("0", "5", "7", "encrypted", "sha256", …) the word after it
// is the secret and is masked too.
std::string mask_command_secrets(std::string_view line);

// Each line of the text as typed when it holds no secret word's value, else
// its masked form; line ends stay as they were.
std::string mask_command_line(std::string_view text);

}  // namespace qv::exec

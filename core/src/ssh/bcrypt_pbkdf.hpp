// bcrypt_pbkdf: the key derivation OpenSSH private-key files use for their
// passphrase (the OpenBSD construction over SHA-512 and EksBlowfish).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace qv::ssh {

// Fills `key` from the passphrase and salt; false for an empty passphrase,
// salt or key, a key longer than 1024 bytes or zero rounds.
bool bcrypt_pbkdf(std::string_view pass, std::string_view salt, unsigned rounds, std::span<std::uint8_t> key);

}  // namespace qv::ssh

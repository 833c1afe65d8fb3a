// The OpenSSH private-key file ("openssh-key-v1"): reading its headers,
// opening its private section with a passphrase, and writing one key, plain
// or protected with aes256-ctr under bcrypt_pbkdf.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace qv::ssh {

inline constexpr std::string_view kOpensshBegin = "-----BEGIN OPENSSH PRIVATE KEY-----";
inline constexpr std::string_view kOpensshEnd = "-----END OPENSSH PRIVATE KEY-----";
inline constexpr unsigned kNewKeyKdfRounds = 16;
inline constexpr std::size_t kNewKeySaltBytes = 16;

struct OpensshKeyFile {
    std::string cipher;       // "none", "aes256-ctr", ...
    std::string kdf;          // "none" or "bcrypt"
    std::string salt;         // bcrypt only
    std::uint32_t rounds = 0;  // bcrypt only
    std::string public_blob;
    std::string private_section;  // as stored: encrypted unless cipher is "none"

    bool encrypted() const { return cipher != "none"; }
};

// True when the text holds the OpenSSH armour lines.
bool looks_like_openssh_key(std::string_view text);

// The decoded file; the error says what is malformed (the caller adds the path).
Result<OpensshKeyFile> parse_openssh_key(std::string_view text);

enum class OpenOutcome : std::uint8_t { Opened, WrongPassphrase, UnknownCipher };

// Decrypts the private section in place. Two different check numbers after
// decryption mean the passphrase is wrong.
OpenOutcome open_private_section(OpensshKeyFile& file, std::string_view passphrase);

// The armoured text of `file` with its private section stored as it is.
std::string armour_openssh_key(const OpensshKeyFile& file);

// A new one-key file. `key_fields` is the private key's wire form (its type
// name and the type's fields); check number, comment and padding are added
// here. A non-empty passphrase encrypts with aes256-ctr under bcrypt_pbkdf
// (16 rounds, 16-byte salt).
Result<std::string> write_openssh_key(std::string_view public_blob, std::string_view key_fields,
                                      std::string_view comment, std::string_view passphrase);

// A plain private section (check numbers, key, comment, padding to 8) for
// a key that came from another format.
std::string plain_private_section(std::string_view key_fields, std::string_view comment);

}  // namespace qv::ssh

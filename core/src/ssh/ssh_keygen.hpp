// New SSH key pairs (ECDSA P-384 and Ed25519) written as OpenSSH files: the
// private key in openssh-key-v1 (aes256-ctr under bcrypt_pbkdf when a
// passphrase is given) created 0600 and never over an existing file, the
// public key line beside it in ".pub" (0644).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "records/record_traits.hpp"
#include "base/result.hpp"

namespace qv::ssh {

enum class KeyKind : std::uint8_t { EcdsaP384, Ed25519 };

struct KeyKindInfo {
    std::string_view display;
    std::string_view default_file;
    std::string_view fallback_file;
};
const KeyKindInfo& key_kind_info(KeyKind kind);

// Names as a user types them, trimmed and case ignored; empty is ECDSA P-384.
Result<KeyKind> parse_key_type(std::string_view text);

// What the key-generation commands answer, as JSON {path, publicKey}.
struct GeneratedKeyPair {
    std::string path;
    std::string publicKey;  // one OpenSSH line, no line break
};

// An empty requested path picks ~/.ssh/<default file>, or the fallback file
// when the default exists.
Result<GeneratedKeyPair> generate_key_pair_at(std::string_view requested_path, std::string_view passphrase,
                                              KeyKind kind);
// The same with the home folder given (none: there is no home folder).
Result<GeneratedKeyPair> generate_key_pair_in_home(std::string_view requested_path, std::string_view passphrase,
                                                   KeyKind kind, const std::optional<std::filesystem::path>& home);

// Writes both files; the public key line on success.
Result<std::string> generate_key_pair_files(const std::filesystem::path& path, std::string_view passphrase,
                                            KeyKind kind, std::string_view display);

}  // namespace qv::ssh

QV_RECORD_TRAITS(qv::ssh::GeneratedKeyPair);

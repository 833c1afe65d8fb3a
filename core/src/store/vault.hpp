// The local credential vault "credentials.vault": named secrets sealed with
// the key the user keeps in QUIVENLY_VAULT_KEY (never stored by us).
//
// The file is one compact JSON object, member names in ascending order, each
// value the Base64 of nonce(16) | ciphertext(n) | tag(32). The key stream is
// HMAC-SHA256(K, nonce | be32(i)) per 32-byte block; the tag is
// HMAC-SHA256(K, label | nonce | ciphertext) with a fixed 17-byte label.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace qv::store {

inline constexpr std::string_view kVaultFileName = "credentials.vault";
inline constexpr std::string_view kVaultKeyEnv = "QUIVENLY_VAULT_KEY";
inline constexpr std::string_view kCredentialEnvPrefix = "QUIVENLY_CRED_";
inline constexpr std::size_t kVaultNonceBytes = 16;
inline constexpr std::size_t kVaultTagBytes = 32;

// router-1 -> ROUTER_1: ASCII upper case, '-' to '_'.
std::string normalize_credential_name(std::string_view name);

// The two sealing primitives. `data` is the plaintext or the ciphertext.
std::array<unsigned char, kVaultTagBytes> vault_entry_tag(std::string_view key, std::string_view nonce,
                                                          std::string_view data);
std::string vault_keystream_xor(std::string_view key, std::string_view nonce, std::string_view data);

// Sealed text (Base64) of one secret with a fresh random nonce.
Result<std::string> seal_vault_entry(std::string_view key, std::string_view secret);
// The secret inside a sealed text; errors are the user's sentences.
Result<std::string> open_vault_entry(std::string_view key, std::string_view sealed);

// Member names to sealed texts; a missing file is an empty vault.
Result<std::map<std::string, std::string>> read_vault_file(const std::filesystem::path& config_dir);

// Seals `secret` under `name` (upper-cased) and rewrites the file whole.
// Concurrent stores from any thread or process are serialised by the file's
// lock (an flock on "credentials.vault.lock"); the new file is written to a
// 0600 temporary, fsynced and renamed over the old one, so a reader never
// sees half a file and no store is lost.
Status vault_store_secret(const std::filesystem::path& config_dir, std::string_view name, std::string_view secret,
                          std::string_view key);

// Reads one entry of the operating system's credential store by its full
// name ("cred:NAME"); absent when there is none.
using KeychainReader = std::function<std::optional<std::string>(std::string_view)>;

// A named credential: QUIVENLY_CRED_<NAME>, then the credential store, then
// the vault (only when QUIVENLY_VAULT_KEY is set and not empty).
Result<std::string> lookup_named_credential(std::string_view name, const std::filesystem::path& config_dir,
                                            const KeychainReader& keychain);
// The same in the configuration folder, with the system credential store.
Result<std::string> lookup_named_credential(std::string_view name);

}  // namespace qv::store
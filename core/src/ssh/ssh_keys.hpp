// Private key files for public-key sign-in: OpenSSH (openssh-key-v1, plain
// or encrypted), PEM and PKCS#8, and PuTTY .ppk versions 2 and 3. Whether a
// file is encrypted is read from its own headers, so "needs a passphrase"
// and "wrong passphrase" never depend on the wording of a library error.
// Keys end up as libssh keys through its pki import.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

typedef struct ssh_key_struct* ssh_key;

namespace qv::ssh {

struct KeyDeleter {
    void operator()(ssh_key key) const;
};
using KeyHandle = std::unique_ptr<std::remove_pointer_t<ssh_key>, KeyDeleter>;

struct KeyLoadOutcome {
    enum Kind : std::uint8_t { Loaded, NeedsPassphrase, WrongPassphrase, Failed } kind = Failed;
    KeyHandle key;      // Loaded
    std::string error;  // Failed: the whole sentence
};

// Reads and decodes a private key file. An empty passphrase counts as none.
// libssh is always handed a passphrase callback that refuses, so no key
// format can make OpenSSL ask on the terminal.
KeyLoadOutcome load_private_key_file(const std::string& path, std::string_view passphrase = {});

// The same from the file's text (`path` only names it in sentences).
KeyLoadOutcome load_private_key_text(std::string_view text, const std::string& path, std::string_view passphrase);

// The absolute, symlink-free path text of a key file; the path as given when
// it cannot be resolved. Remembered passphrases are keyed by it.
std::string canonical_key_path(const std::string& path);

// "server-sig-algs" as the server sent it (none when it did not).
enum class Tristate : std::uint8_t { Yes, No, Unknown };
Tristate server_offers_rsa_sha2_512(std::optional<std::string_view> server_sig_algs);

// The RSA signature for a comma-separated algorithm list: rsa-sha2-512 when
// it is named, rsa-sha2-256 otherwise. SHA-1 RSA signatures are never used.
std::string_view choose_rsa_hash(std::string_view server_sig_algs);

// Public-key algorithms we sign with: ssh-rsa (SHA-1) is left out.
inline constexpr std::string_view kAcceptedPublicKeyTypes =
    "ssh-ed25519,ecdsa-sha2-nistp521,ecdsa-sha2-nistp384,ecdsa-sha2-nistp256,"
    "sk-ssh-ed25519@openssh.com,sk-ecdsa-sha2-nistp256@openssh.com,rsa-sha2-512,rsa-sha2-256";

}  // namespace qv::ssh

// PuTTY private-key files (.ppk), versions 2 and 3: the headers, the MAC
// that proves the passphrase, and the key turned into OpenSSH's wire form so
// libssh can import it.
//
// Version 2 derives the AES-256-CBC key from SHA-1 of the passphrase and
// checks HMAC-SHA1; version 3 derives key, IV and MAC key with Argon2 and
// checks HMAC-SHA256.
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace qv::ssh {

inline constexpr std::string_view kPpkMagic = "PuTTY-User-Key-File-";

bool looks_like_ppk(std::string_view text);

struct PpkKey {
    std::string algorithm;
    std::string comment;
    std::string public_blob;
    std::string key_fields;  // OpenSSH private wire form (type and fields)
};

struct PpkLoad {
    enum Kind : std::uint8_t { Loaded, NeedsPassphrase, WrongPassphrase, Failed } kind = Failed;
    PpkKey key;
    std::string error;  // Failed: what is wrong, beginning "PuTTY"
};

// An empty passphrase counts as none.
PpkLoad read_ppk(std::string_view text, std::string_view passphrase);

}  // namespace qv::ssh

// The host keys an OpenSSH installation already trusts: its known-hosts
// files read (never written) for one server key, and the fingerprint texts
// of a key.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::ssh {

// A public key as its SSH wire encoding (the blob), checked to parse.
class SshPublicKey {
public:
    // None when the bytes are not a public-key blob the SSH library reads.
    static std::optional<SshPublicKey> from_blob(std::string blob);
    // The Base64 of a blob, as in a known-hosts or authorized-keys line.
    static std::optional<SshPublicKey> from_base64(std::string_view text);

    const std::string& blob() const { return blob_; }
    // The blob's own algorithm name: "ssh-ed25519", "ecdsa-sha2-nistp256",
    // "ssh-rsa", ...
    const std::string& algorithm() const { return algorithm_; }
    // Same algorithm, and for ECDSA the same curve.
    bool same_kind(const SshPublicKey& other) const {
        return algorithm_ == other.algorithm_ && curve_ == other.curve_;
    }
    bool operator==(const SshPublicKey& other) const { return blob_ == other.blob_; }

private:
    std::string blob_;
    std::string algorithm_;
    std::string curve_;  // ECDSA only
};

// "SHA256:" and the unpadded standard Base64 of the SHA-256 of the blob.
std::string fingerprint_sha256_text(const SshPublicKey& key);
// "MD5:" and the 32 lower-case hex digits of the MD5 of the blob.
std::string fingerprint_md5_text(const SshPublicKey& key);
// "MD5:" and the digits in colon-separated pairs ("MD5:aa:bb:...").
std::string md5_colon_form(std::string_view md5_text);

struct OpenSshLookup {
    enum class Kind { NotFound, Match, Mismatch, Revoked };
    Kind kind = Kind::NotFound;
    std::string sha256;  // Mismatch: the differing key; Revoked: the revoked entry

    bool operator==(const OpenSshLookup&) const = default;
};

// For port 22 the name and "[name]:22"; for any other port only
// "[name]:port", so a line for the bare name never vouches for another port.
std::vector<std::string> known_host_name_forms(std::string_view host, std::uint16_t port);

// The typed host and the resolved host name, trimmed, without empty or
// repeated ones.
std::vector<std::string> host_names_for_lookup(std::string_view typed_host, std::string_view resolved_host);

// ~/.ssh/known_hosts, ~/.ssh/known_hosts2 (when the home folder is known)
// and /etc/ssh/ssh_known_hosts.
std::vector<std::filesystem::path> default_known_hosts_files();

// Reads `files` in order (missing ones and folders skipped, a file that is
// not UTF-8 read as empty). A revocation of the key wins over everything;
// then a match; then the first different key of the same kind.
OpenSshLookup load_known_hosts_from(const std::vector<std::filesystem::path>& files,
                                    const std::vector<std::string>& host_names, std::uint16_t port,
                                    const SshPublicKey& key);
// The default files, then `extra_files`.
OpenSshLookup load_known_hosts(const std::vector<std::string>& host_names, std::uint16_t port,
                               const SshPublicKey& key, const std::vector<std::filesystem::path>& extra_files);

// The key types ("ssh-ed25519", "ecdsa-sha2-nistp256", "ssh-rsa", ...) that
// `files` hold for the host, in the order first seen; revocations and
// certificate authorities are no known keys.
std::vector<std::string> known_host_key_types(const std::vector<std::filesystem::path>& files,
                                              const std::vector<std::string>& host_names, std::uint16_t port);

// `offered` (the host-key algorithms in our order) with those that verify
// one of `known_types` first, as OpenSSH orders them, so a host known by an
// ECDSA or RSA key is not met with an ed25519 key it was never known by.
std::vector<std::string> prefer_known_host_key_algorithms(const std::vector<std::string>& offered,
                                                          const std::vector<std::string>& known_types);

// One known-hosts text (exposed for tests and the fuzz target): the same
// rules as a file.
struct KnownHostsScan {
    bool matched = false;
    std::optional<std::string> mismatch;
    std::optional<std::string> revoked;
};
void scan_known_hosts_text(std::string_view text, const std::vector<std::string>& host_names, std::uint16_t port,
                           const SshPublicKey& key, KnownHostsScan& scan);

}  // namespace qv::ssh

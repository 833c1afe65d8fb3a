// The SSH client configuration of one connection: which algorithms are
// offered and in which order, re-key limits, link keepalive; plus the record
// of what a key exchange negotiated and the sign-in method list.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "records/session_records.hpp"

typedef struct ssh_session_struct* ssh_session;

namespace qv::ssh {

// Link keepalive from the caller: an interval in whole seconds (none or 0:
// no keepalive) and how many unanswered intervals are tolerated.
struct LinkKeepalive {
    std::optional<std::uint32_t> interval_s;
    std::uint32_t max_count = 3;
};

struct SshClientConfig {
    // Offered lists, in order, as this program wants them.
    std::vector<std::string> kex;
    std::vector<std::string> host_keys;
    std::vector<std::string> ciphers;
    std::vector<std::string> macs;
    std::vector<std::string> compression;

    std::uint64_t rekey_bytes = 1073741824;  // 2^30, each direction
    std::uint32_t rekey_seconds = 3600;
    std::uint32_t channel_window = 2097152;
    std::uint32_t max_packet = 32768;
    std::uint32_t channel_buffer_messages = 100;
    std::uint32_t dh_gex_min_bits = 3072;
    std::uint32_t dh_gex_preferred_bits = 8192;
    std::uint32_t dh_gex_max_bits = 8192;
    bool nodelay = false;

    // Keepalive: set only when the caller passed a non-zero interval.
    std::optional<std::uint32_t> keepalive_interval_s;
    std::uint32_t keepalive_max = 3;
};

SshClientConfig ssh_client_config(const LinkKeepalive& keepalive, bool legacy_device);

// The link keepalive a session passes: profile values before the settings',
// the interval capped at 300 s and the count at 30; 0 means none.
LinkKeepalive link_keepalive_from(std::optional<std::uint32_t> profile_interval,
                                  std::optional<std::uint32_t> profile_max, std::uint32_t settings_interval,
                                  std::uint32_t settings_max);

std::vector<std::string> without_legacy_kex(std::vector<std::string> names);

bool is_legacy_algorithm(std::string_view name);
bool is_post_quantum_kex(std::string_view name);
NegotiatedCrypto negotiated_crypto(std::string_view kex, std::string_view cipher, std::string_view host_key,
                                   std::string_view mac);
std::optional<std::string> legacy_device_notice(std::string_view kex, std::string_view host_key,
                                                std::string_view cipher, std::string_view mac);

std::string normalize_auth_method(std::string_view word);
std::vector<std::string> parse_auth_methods(std::string_view text);

// Which of the wanted names libssh can offer. The library refuses a list made
// only of names it lacks (post-quantum hybrids, some DH groups, the protocol
// marker names, which it adds to KEXINIT by itself), so each list is cut to
// what it knows before it is handed over. Answers are probed once per name
// on a scratch session and kept for the process.
enum class AlgorithmList : std::uint8_t { Kex, HostKey, Cipher, Mac, Compression };
bool library_supports(AlgorithmList list, const std::string& name);
std::vector<std::string> library_filtered(AlgorithmList list, const std::vector<std::string>& names);

// Hands the configuration to a session (with the library's own config-file
// processing off). The error names the option libssh refused.
Status apply_client_config(ssh_session session, const SshClientConfig& config);

// libssh writes one log line per key exchange: "Negotiated kex,hostkey,
// cipher c>s,cipher s>c,mac c>s,mac s>c,comp,comp,lang,lang". Returns the
// record for the client-to-server direction, none for any other line.
std::optional<NegotiatedCrypto> parse_negotiated_line(std::string_view line);

}  // namespace qv::ssh

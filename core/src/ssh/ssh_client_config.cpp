// Algorithm lists, re-key and keepalive values, the negotiated-algorithm
// record and the sign-in method list.
#include "ssh/ssh_client_config.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <mutex>

#include <fmt/format.h>
#include <libssh/libssh.h>

#include "base/text.hpp"

namespace qv::ssh {

namespace {

using Names = std::vector<std::string>;

constexpr std::array<std::string_view, 11> kLegacyNames = {
    "ssh-rsa",         "3des-cbc",         "hmac-md5",   "hmac-sha1",
    "hmac-sha1-96",    "aes128-cbc",       "aes192-cbc", "aes256-cbc",
    "diffie-hellman-group1-sha1", "diffie-hellman-group14-sha1", "diffie-hellman-group-exchange-sha1"};

constexpr std::array<std::string_view, 3> kPostQuantum = {
    "mlkem768x25519-sha256", "sntrup761x25519-sha512", "sntrup761x25519-sha512@openssh.com"};

// The library's default order that the lists below start from.
const Names kDefaultKex = {"mlkem768x25519-sha256",
                           "curve25519-sha256",
                           "curve25519-sha256@libssh.org",
                           "diffie-hellman-group-exchange-sha256",
                           "diffie-hellman-group18-sha512",
                           "diffie-hellman-group17-sha512",
                           "diffie-hellman-group16-sha512",
                           "diffie-hellman-group15-sha512",
                           "diffie-hellman-group14-sha256",
                           "ext-info-c",
                           "ext-info-s",
                           "kex-strict-c-v00@openssh.com",
                           "kex-strict-s-v00@openssh.com"};
const Names kDefaultHostKeys = {"ssh-ed25519", "ecdsa-sha2-nistp256", "ecdsa-sha2-nistp384",
                                "ecdsa-sha2-nistp521", "rsa-sha2-512", "rsa-sha2-256", "ssh-rsa"};
const Names kDefaultCiphers = {"chacha20-poly1305@openssh.com", "aes256-gcm@openssh.com", "aes256-ctr",
                               "aes192-ctr", "aes128-ctr"};

bool has(const Names& v, std::string_view n) { return std::find(v.begin(), v.end(), n) != v.end(); }

void append_absent(Names& v, std::initializer_list<std::string_view> names) {
    for (auto n : names)
        if (!has(v, n)) v.emplace_back(n);
}

std::string join(const Names& v) {
    std::string out;
    for (const auto& n : v) {
        if (!out.empty()) out += ',';
        out += n;
    }
    return out;
}

}  // namespace

std::vector<std::string> without_legacy_kex(std::vector<std::string> names) {
    std::erase_if(names, [](const std::string& n) {
        return n == "diffie-hellman-group1-sha1" || n == "diffie-hellman-group14-sha1" ||
               n == "diffie-hellman-group-exchange-sha1";
    });
    return names;
}

SshClientConfig ssh_client_config(const LinkKeepalive& keepalive, bool legacy_device) {
    SshClientConfig c;

    // Key exchange: the three ECDH curves go in once, right before the first
    // entry that is not a curve25519 or lattice name.
    static const Names leading = {"mlkem768x25519-sha256", "curve25519-sha256", "curve25519-sha256@libssh.org"};
    static const Names ecdh = {"ecdh-sha2-nistp256", "ecdh-sha2-nistp384", "ecdh-sha2-nistp521"};
    bool inserted = false;
    for (const auto& n : kDefaultKex) {
        if (!inserted && !has(leading, n)) {
            for (const auto& e : ecdh)
                if (!has(c.kex, e)) c.kex.push_back(e);
            inserted = true;
        }
        if (has(ecdh, n) && has(c.kex, n)) continue;
        c.kex.push_back(n);
    }
    if (!inserted)
        for (const auto& e : ecdh)
            if (!has(c.kex, e)) c.kex.push_back(e);
    c.kex = without_legacy_kex(std::move(c.kex));
    if (legacy_device)
        append_absent(c.kex, {"diffie-hellman-group14-sha1", "diffie-hellman-group-exchange-sha1",
                              "diffie-hellman-group1-sha1"});

    for (const auto& n : kDefaultHostKeys)
        if (n != "ssh-rsa" || legacy_device) c.host_keys.push_back(n);

    c.ciphers = kDefaultCiphers;
    if (!has(c.ciphers, "aes128-gcm@openssh.com")) {
        auto it = std::find(c.ciphers.begin(), c.ciphers.end(), "aes256-gcm@openssh.com");
        c.ciphers.insert(it == c.ciphers.end() ? c.ciphers.begin() : it + 1, "aes128-gcm@openssh.com");
    }
    if (legacy_device) append_absent(c.ciphers, {"aes128-cbc", "aes192-cbc", "aes256-cbc", "3des-cbc"});

    c.macs = {"hmac-sha2-512-etm@openssh.com", "hmac-sha2-256-etm@openssh.com", "hmac-sha2-512", "hmac-sha2-256"};
    if (legacy_device) append_absent(c.macs, {"hmac-sha1"});

    c.compression = {"none", "zlib", "zlib@openssh.com"};

    if (keepalive.interval_s && *keepalive.interval_s > 0) {
        c.keepalive_interval_s = keepalive.interval_s;
        c.keepalive_max = keepalive.max_count;
    }
    return c;
}

LinkKeepalive link_keepalive_from(std::optional<std::uint32_t> profile_interval,
                                  std::optional<std::uint32_t> profile_max, std::uint32_t settings_interval,
                                  std::uint32_t settings_max) {
    LinkKeepalive k;
    std::uint32_t interval = std::min<std::uint32_t>(profile_interval.value_or(settings_interval), 300);
    k.max_count = std::min<std::uint32_t>(profile_max.value_or(settings_max), 30);
    if (interval > 0) k.interval_s = interval;
    return k;
}

bool is_legacy_algorithm(std::string_view name) {
    return std::find(kLegacyNames.begin(), kLegacyNames.end(), name) != kLegacyNames.end();
}

bool is_post_quantum_kex(std::string_view name) {
    return std::find(kPostQuantum.begin(), kPostQuantum.end(), name) != kPostQuantum.end();
}

NegotiatedCrypto negotiated_crypto(std::string_view kex, std::string_view cipher, std::string_view host_key,
                                   std::string_view mac) {
    NegotiatedCrypto n;
    n.kex = std::string(kex);
    n.cipher = std::string(cipher);
    n.hostKey = std::string(host_key);
    n.mac = std::string(mac);
    n.postQuantum = is_post_quantum_kex(kex);
    n.legacy = is_legacy_algorithm(kex) || is_legacy_algorithm(cipher) || is_legacy_algorithm(host_key) ||
               is_legacy_algorithm(mac);
    return n;
}

std::optional<std::string> legacy_device_notice(std::string_view kex, std::string_view host_key,
                                                std::string_view cipher, std::string_view mac) {
    Names found;
    for (auto n : {kex, host_key, cipher, mac})
        if (is_legacy_algorithm(n) && !has(found, n)) found.emplace_back(n);
    if (found.empty()) return std::nullopt;
    if (found.size() == 1)
        return fmt::format("Legacy Device is on. This session negotiated {}, which is an older algorithm.", found[0]);
    return fmt::format("Legacy Device is on. This session negotiated {}, which are older algorithms.",
                       fmt::join(found, ", "));
}

std::string normalize_auth_method(std::string_view word) {
    if (word == "key" || word == "identity") return "publickey";
    if (word == "kbd" || word == "keyboard") return "keyboard-interactive";
    return std::string(word);
}

std::vector<std::string> parse_auth_methods(std::string_view text) {
    text = trim_unicode(text);
    if (text.empty()) return {"publickey", "agent", "password", "keyboard-interactive"};
    Names out;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != ',' && text[i] != ' ') continue;
        std::string piece = ascii_lower(trim_unicode(text.substr(start, i - start)));
        if (!piece.empty()) out.push_back(normalize_auth_method(piece));
        start = i + 1;
    }
    return out;
}

bool library_supports(AlgorithmList list, const std::string& name) {
    static std::mutex mu;
    static std::map<std::pair<AlgorithmList, std::string>, bool> known;
    std::lock_guard lock(mu);
    auto key = std::make_pair(list, name);
    if (auto it = known.find(key); it != known.end()) return it->second;
    ssh_session probe = ssh_new();
    bool ok = false;
    if (probe != nullptr) {
        ssh_options_e opt = SSH_OPTIONS_KEY_EXCHANGE;
        switch (list) {
            case AlgorithmList::Kex: opt = SSH_OPTIONS_KEY_EXCHANGE; break;
            case AlgorithmList::HostKey: opt = SSH_OPTIONS_HOSTKEYS; break;
            case AlgorithmList::Cipher: opt = SSH_OPTIONS_CIPHERS_C_S; break;
            case AlgorithmList::Mac: opt = SSH_OPTIONS_HMAC_C_S; break;
            case AlgorithmList::Compression: opt = SSH_OPTIONS_COMPRESSION_C_S; break;
        }
        ok = ssh_options_set(probe, opt, name.c_str()) == SSH_OK;
        ssh_free(probe);
    }
    known.emplace(key, ok);
    return ok;
}

std::vector<std::string> library_filtered(AlgorithmList list, const std::vector<std::string>& names) {
    Names out;
    for (const auto& n : names)
        if (library_supports(list, n)) out.push_back(n);
    return out;
}

Status apply_client_config(ssh_session session, const SshClientConfig& c) {
    auto fail = [&](std::string_view what) {
        return make_error(fmt::format("The SSH client could not be configured ({}: {}).", what,
                                      ssh_get_error(session)),
                          "ssh_config");
    };
    int off = 0;
    if (ssh_options_set(session, SSH_OPTIONS_PROCESS_CONFIG, &off) != SSH_OK) return fail("config processing");

    struct ListOption {
        AlgorithmList list;
        const Names* names;
        std::initializer_list<ssh_options_e> opts;
        const char* what;
    };
    const ListOption lists[] = {
        {AlgorithmList::Kex, &c.kex, {SSH_OPTIONS_KEY_EXCHANGE}, "key exchange"},
        {AlgorithmList::HostKey, &c.host_keys, {SSH_OPTIONS_HOSTKEYS}, "host key"},
        {AlgorithmList::Cipher, &c.ciphers, {SSH_OPTIONS_CIPHERS_C_S, SSH_OPTIONS_CIPHERS_S_C}, "cipher"},
        {AlgorithmList::Mac, &c.macs, {SSH_OPTIONS_HMAC_C_S, SSH_OPTIONS_HMAC_S_C}, "mac"},
        {AlgorithmList::Compression, &c.compression, {SSH_OPTIONS_COMPRESSION_C_S, SSH_OPTIONS_COMPRESSION_S_C},
         "compression"},
    };
    for (const auto& l : lists) {
        std::string text = join(library_filtered(l.list, *l.names));
        if (text.empty()) return make_error(fmt::format("The SSH library offers no {} algorithm.", l.what), "ssh_config");
        for (auto opt : l.opts)
            if (ssh_options_set(session, opt, text.c_str()) != SSH_OK) return fail(l.what);
    }

    std::uint64_t bytes = c.rekey_bytes;
    if (ssh_options_set(session, SSH_OPTIONS_REKEY_DATA, &bytes) != SSH_OK) return fail("re-key data");
    std::uint32_t seconds = c.rekey_seconds;
    if (ssh_options_set(session, SSH_OPTIONS_REKEY_TIME, &seconds) != SSH_OK) return fail("re-key time");
    int nodelay = c.nodelay ? 1 : 0;
    if (ssh_options_set(session, SSH_OPTIONS_NODELAY, &nodelay) != SSH_OK) return fail("no-delay");
    // libssh 0.10 has no knobs for the channel window, the packet size or
    // the DH group-exchange bit sizes; it keeps its own. The keepalive runs
    // on the connection's own timer.
    return {};
}

std::optional<NegotiatedCrypto> parse_negotiated_line(std::string_view line) {
    constexpr std::string_view marker = "Negotiated ";
    auto at = line.find(marker);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = line.substr(at + marker.size());
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= rest.size(); ++i) {
        if (i == rest.size() || rest[i] == ',') {
            parts.push_back(rest.substr(start, i - start));
            start = i + 1;
        }
    }
    if (parts.size() < 6 || parts[0].empty()) return std::nullopt;
    // kex, host key, cipher c>s, cipher s>c, mac c>s, mac s>c
    return negotiated_crypto(parts[0], parts[2], parts[1], trim_unicode(parts[4]));
}

}  // namespace qv::ssh

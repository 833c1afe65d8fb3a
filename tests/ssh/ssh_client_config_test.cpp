// Client configuration: offered lists, library filtering, negotiated-record,
// legacy notice and the sign-in method list.
#include <gtest/gtest.h>

#include "ssh/ssh_client_config.hpp"

namespace qv::ssh {
namespace {

using Names = std::vector<std::string>;

TEST(SshClientConfig, OfferedListsWithLegacyOffAndOn) {
    auto off = ssh_client_config({}, false);
    EXPECT_EQ(off.kex, (Names{"mlkem768x25519-sha256", "curve25519-sha256", "curve25519-sha256@libssh.org",
                              "ecdh-sha2-nistp256", "ecdh-sha2-nistp384", "ecdh-sha2-nistp521",
                              "diffie-hellman-group-exchange-sha256", "diffie-hellman-group18-sha512",
                              "diffie-hellman-group17-sha512", "diffie-hellman-group16-sha512",
                              "diffie-hellman-group15-sha512", "diffie-hellman-group14-sha256", "ext-info-c",
                              "ext-info-s", "kex-strict-c-v00@openssh.com", "kex-strict-s-v00@openssh.com"}));
    EXPECT_EQ(off.host_keys, (Names{"ssh-ed25519", "ecdsa-sha2-nistp256", "ecdsa-sha2-nistp384",
                                    "ecdsa-sha2-nistp521", "rsa-sha2-512", "rsa-sha2-256"}));
    EXPECT_EQ(off.ciphers, (Names{"chacha20-poly1305@openssh.com", "aes256-gcm@openssh.com", "aes128-gcm@openssh.com",
                                  "aes256-ctr", "aes192-ctr", "aes128-ctr"}));
    EXPECT_EQ(off.macs, (Names{"hmac-sha2-512-etm@openssh.com", "hmac-sha2-256-etm@openssh.com", "hmac-sha2-512",
                               "hmac-sha2-256"}));
    EXPECT_EQ(off.compression, (Names{"none", "zlib", "zlib@openssh.com"}));
    EXPECT_EQ(off.rekey_bytes, 1073741824u);
    EXPECT_EQ(off.rekey_seconds, 3600u);
    EXPECT_FALSE(off.keepalive_interval_s.has_value());

    // Legacy names come last, after every current one.
    auto on = ssh_client_config({}, true);
    Names kex = off.kex;
    for (auto n : {"diffie-hellman-group14-sha1", "diffie-hellman-group-exchange-sha1", "diffie-hellman-group1-sha1"})
        kex.emplace_back(n);
    EXPECT_EQ(on.kex, kex);
    EXPECT_EQ(on.host_keys.back(), "ssh-rsa");
    EXPECT_EQ(on.host_keys.size(), off.host_keys.size() + 1);
    Names ciphers = off.ciphers;
    for (auto n : {"aes128-cbc", "aes192-cbc", "aes256-cbc", "3des-cbc"}) ciphers.emplace_back(n);
    EXPECT_EQ(on.ciphers, ciphers);
    EXPECT_EQ(on.macs.back(), "hmac-sha1");
    EXPECT_EQ(on.compression, off.compression);
}

TEST(SshClientConfig, LibraryFilterDropsWhatLibsshCannotOffer) {
    auto cfg = ssh_client_config({}, true);
    Names kex = library_filtered(AlgorithmList::Kex, cfg.kex);
    for (auto gone : {"mlkem768x25519-sha256", "diffie-hellman-group15-sha512", "diffie-hellman-group17-sha512",
                      "ext-info-c", "ext-info-s", "kex-strict-c-v00@openssh.com", "kex-strict-s-v00@openssh.com"})
        EXPECT_EQ(std::count(kex.begin(), kex.end(), gone), 0) << gone;
    // Order of the rest is kept.
    EXPECT_EQ(kex.front(), "curve25519-sha256");
    EXPECT_EQ(kex.back(), "diffie-hellman-group1-sha1");
    EXPECT_EQ(library_filtered(AlgorithmList::Cipher, cfg.ciphers), cfg.ciphers);
    EXPECT_EQ(library_filtered(AlgorithmList::HostKey, cfg.host_keys), cfg.host_keys);
    EXPECT_EQ(library_filtered(AlgorithmList::Mac, cfg.macs), cfg.macs);
}

TEST(SshClientConfig, KeepaliveInput) {
    struct Case {
        const char* name;
        std::optional<std::uint32_t> p_interval, p_max;
        std::uint32_t s_interval, s_max;
        std::optional<std::uint32_t> interval;
        std::uint32_t max;
    } cases[] = {
        {"settings apply", {}, {}, 15, 3, 15, 3},
        {"profile first", 20, 5, 15, 3, 20, 5},
        {"zero from both: none", 0, {}, 0, 3, std::nullopt, 3},
        {"profile zero beats settings", 0, {}, 15, 3, std::nullopt, 3},
        {"caps", 1000, 99, 15, 3, 300, 30},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        auto ka = link_keepalive_from(k.p_interval, k.p_max, k.s_interval, k.s_max);
        EXPECT_EQ(ka.interval_s, k.interval);
        EXPECT_EQ(ka.max_count, k.max);
        EXPECT_EQ(ssh_client_config(ka, false).keepalive_interval_s, k.interval);
    }
}

TEST(SshClientConfig, NegotiatedRecordAndNotice) {
    struct Case {
        const char* kex;
        const char* host_key;
        const char* cipher;
        const char* mac;
        bool legacy, post_quantum;
        std::optional<std::string> notice;
    } cases[] = {
        {"curve25519-sha256", "ssh-ed25519", "chacha20-poly1305@openssh.com", "aead-poly1305", false, false, {}},
        {"mlkem768x25519-sha256", "ssh-ed25519", "aes256-gcm@openssh.com", "aead-gcm", false, true, {}},
        {"diffie-hellman-group14-sha1", "rsa-sha2-512", "aes128-cbc", "hmac-sha2-256", true, false,
         "Legacy Device is on. This session negotiated diffie-hellman-group14-sha1, aes128-cbc, which are older "
         "algorithms."},
        {"curve25519-sha256", "ssh-rsa", "aes128-ctr", "hmac-sha2-256", true, false,
         "Legacy Device is on. This session negotiated ssh-rsa, which is an older algorithm."},
        // Exact, case-sensitive names.
        {"curve25519-sha256", "SSH-RSA", "aes128-ctr", "hmac-sha2-256", false, false, {}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.kex) + " " + k.host_key);
        auto n = negotiated_crypto(k.kex, k.cipher, k.host_key, k.mac);
        EXPECT_EQ(n.kex, k.kex);
        EXPECT_EQ(n.hostKey, k.host_key);
        EXPECT_EQ(n.legacy, k.legacy);
        EXPECT_EQ(n.postQuantum, k.post_quantum);
        EXPECT_EQ(legacy_device_notice(k.kex, k.host_key, k.cipher, k.mac), k.notice);
    }
}

TEST(SshClientConfig, NegotiatedLogLineOfLibssh) {
    // As libssh 0.10.6 writes it (function name first).
    auto n = parse_negotiated_line(
        "ssh_kex_select_methods: Negotiated curve25519-sha256,ssh-ed25519,chacha20-poly1305@openssh.com,"
        "chacha20-poly1305@openssh.com,aead-poly1305,aead-poly1305,none,none,,");
    ASSERT_TRUE(n.has_value());
    EXPECT_EQ(*n, negotiated_crypto("curve25519-sha256", "chacha20-poly1305@openssh.com", "ssh-ed25519",
                                    "aead-poly1305"));
    EXPECT_FALSE(parse_negotiated_line("ssh_packet_newkeys: Received SSH_MSG_NEWKEYS").has_value());
    EXPECT_FALSE(parse_negotiated_line("Negotiated a,b").has_value());
}

TEST(SshClientConfig, AuthMethodList) {
    struct Case {
        const char* text;
        Names expect;
    } cases[] = {
        {"Key,  kbd  password", {"publickey", "keyboard-interactive", "password"}},
        {"   ", {"publickey", "agent", "password", "keyboard-interactive"}},
        {",,,", {}},
        {", KBD ,", {"keyboard-interactive"}},
        {"identity keyboard agent totp password agent", {"publickey", "keyboard-interactive", "agent", "totp",
                                                         "password", "agent"}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.text);
        EXPECT_EQ(parse_auth_methods(k.text), k.expect);
    }
}

}  // namespace
}  // namespace qv::ssh

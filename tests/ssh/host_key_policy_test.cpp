// The host-key verdict: policy names, pins, every situation under every
// policy, and the refusal sentences byte for byte.
#include "ssh/host_key_policy.hpp"

#include <gtest/gtest.h>

#include "base/json.hpp"

using namespace qv;
using namespace qv::ssh;

namespace {

using P = HostKeyPolicy;
using V = HostKeyVerdict::Kind;
using S = store::HostKeyCheck::Kind;
using O = OpenSshLookup::Kind;

constexpr const char* kEndpoint = "10.0.0.1:22";
constexpr const char* kSha = "SHA256:Pj0d6dAQp2zx4u8VXrWTv0Kz0zLJfLp9lV7m3ad7kxQ";
constexpr const char* kOld = "SHA256:oldoldoldoldoldoldoldoldoldoldoldoldoldoldo";
constexpr const char* kOsshOld = "SHA256:osshosshosshosshosshosshosshosshosshosshoss";

const char* policy_name(P p) {
    switch (p) {
    case P::KnownOnly: return "KnownOnly";
    case P::AcceptAny: return "AcceptAny";
    case P::AcceptNew: return "AcceptNew";
    case P::Prompt: return "Prompt";
    case P::Unset: return "Unset";
    case P::Refuse: return "Refuse";
    }
    return "?";
}

}  // namespace

TEST(HostKeyPolicy, PolicyOfAProfile) {
    struct Case {
        const char* text;
        bool cli, accept_changed;
        P want;
    } cases[] = {
        {"accept-new", false, false, P::AcceptNew}, {" TOFU ", true, true, P::AcceptNew},
        {"Trust", false, false, P::AcceptNew},      {"ask", true, false, P::Prompt},
        {"PROMPT", false, false, P::Prompt},        {"refuse", true, true, P::Refuse},
        {"strict", false, false, P::Refuse},        {"", false, false, P::Unset},
        {"", false, true, P::Unset},                {"", true, false, P::KnownOnly},
        {"", true, true, P::AcceptAny},             {"yes", true, false, P::KnownOnly},
        {"accept_new", false, false, P::Unset},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ConnectRequest r;
        r.hostKeyPolicy = c.text;
        r.cliMode = c.cli;
        r.acceptChangedHostKey = c.accept_changed;
        EXPECT_EQ(policy_name(host_key_policy_of(r)), std::string(policy_name(c.want)));
    }

    struct NoPrompt {
        bool batch, cli, interactive, want;
    } np[] = {{false, false, false, false}, {true, false, false, true}, {false, true, false, true},
              {false, true, true, false},   {true, true, true, true}};
    for (const auto& c : np) {
        ConnectRequest r;
        r.batch = c.batch;
        r.cliMode = c.cli;
        r.cliInteractive = c.interactive;
        EXPECT_EQ(host_key_no_prompt(r), c.want) << c.batch << c.cli << c.interactive;
    }
}

TEST(HostKeyPolicy, FingerprintSpellingsCompareEqual) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"SHA256:AbC+/9", "SHA256:abc+/9"},
        {"sha256:AbC+/9", "SHA256:abc+/9"},
        {"  AbC+/9 ", "SHA256:abc+/9"},
        {"Sha256:AbC", "SHA256:sha256abc"},  // only the two exact spellings are a prefix
        {"MD5:AA:bb:0C", "MD5:aabb0c"},
        {"md5:aabb0c", "MD5:aabb0c"},
        {"aa:BB:0c", "MD5:aabb0c"},
        {"aabb0c", "SHA256:aabb0c"},  // hex without a colon is not taken for MD5
        {"aa:zz", "SHA256:aazz"},
        {"SHA256: Ab C ", "SHA256:abc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(normalize_fingerprint(c.in), c.out);
    }
}

TEST(HostKeyPolicy, PinsAcceptTheKeyByEitherFingerprintAndNothingElse) {
    const std::string md5 = "MD5:0123456789abcdef0123456789abcdef";
    const std::string md5_colons = "01:23:45:67:89:AB:CD:EF:01:23:45:67:89:ab:cd:ef";
    std::string lower_prefix = std::string(kSha);
    lower_prefix.replace(0, 7, "sha256:");
    for (const std::vector<std::string>& pins : std::vector<std::vector<std::string>>{
             {lower_prefix}, {md5_colons}, {"SHA256:other", md5}, {std::string(kSha).substr(7)}}) {
        SCOPED_TRACE(pins.front());
        EXPECT_EQ(check_pinned_host_keys(kEndpoint, kSha, md5, pins), (HostKeyVerdict{V::Accept, false, {}, {}}));
    }

    auto v = check_pinned_host_keys(kEndpoint, kSha, md5, {"SHA256:pinned1", "aa:bb"});
    EXPECT_EQ(v.kind, V::Refuse);
    EXPECT_EQ(v.message,
              "HOST KEY MISMATCH for 10.0.0.1:22.\n"
              "The server key does not match a pinned fingerprint.\n"
              "Presented: " + std::string(kSha) + "\n"
              "{\"error\":\"hostkey_mismatch\",\"expected\":[\"SHA256:pinned1\",\"aa:bb\"],\"got\":\"" +
                  kSha + "\"}");
}

TEST(HostKeyPolicy, EverySituationUnderEveryPolicy) {
    const store::HostKeyCheck unknown{S::Unknown, "", kSha};
    const store::HostKeyCheck same{S::Same, "", ""};
    const store::HostKeyCheck changed{S::Changed, kOld, kSha};
    const OpenSshLookup not_found{O::NotFound, ""};
    const OpenSshLookup match{O::Match, ""};
    const OpenSshLookup mismatch{O::Mismatch, kOsshOld};
    const OpenSshLookup revoked{O::Revoked, kSha};

    // What each policy does; 'r' refuse, 's' accept and save, 'a' accept,
    // 'F' ask first seen, 'C' ask changed. Columns: KnownOnly, AcceptAny,
    // AcceptNew, Prompt, Unset, Refuse.
    struct Row {
        const char* name;
        store::HostKeyCheck stored;
        OpenSshLookup openssh;
        const char* verdicts;
    } rows[] = {
        {"revoked, store unknown", unknown, revoked, "rrrrrr"},
        {"revoked, store same", same, revoked, "rrrrrr"},
        {"revoked, store changed", changed, revoked, "rrrrrr"},
        {"openssh match, store unknown", unknown, match, "ssssss"},
        {"openssh match, store same", same, match, "aaaaaa"},
        {"not found, store same", same, not_found, "aaaaaa"},
        {"first seen", unknown, not_found, "rssFFr"},
        {"openssh mismatch, store unknown", unknown, mismatch, "rsrCCr"},
        {"openssh mismatch, store same", same, mismatch, "rsrCCr"},
        {"openssh mismatch, store changed", changed, mismatch, "rsrCCr"},
        {"store changed, not found", changed, not_found, "rsrCCr"},
        {"store changed, openssh match", changed, match, "rsrCCr"},
    };
    const P policies[] = {P::KnownOnly, P::AcceptAny, P::AcceptNew, P::Prompt, P::Unset, P::Refuse};
    for (const auto& row : rows) {
        for (std::size_t i = 0; i < 6; ++i) {
            SCOPED_TRACE(std::string(row.name) + " / " + policy_name(policies[i]));
            auto v = decide_host_key(kEndpoint, kSha, row.stored, row.openssh, policies[i]);
            switch (row.verdicts[i]) {
            case 'r': EXPECT_EQ(v.kind, V::Refuse); EXPECT_FALSE(v.message.empty()); break;
            case 's': EXPECT_EQ(v, (HostKeyVerdict{V::Accept, true, {}, {}})); break;
            case 'a': EXPECT_EQ(v, (HostKeyVerdict{V::Accept, false, {}, {}})); break;
            case 'F': EXPECT_EQ(v, (HostKeyVerdict{V::AskFirstSeen, false, {}, {}})); break;
            case 'C': EXPECT_EQ(v.kind, V::AskChanged); EXPECT_FALSE(v.previous.empty()); break;
            }
        }
    }
}

TEST(HostKeyPolicy, RefusalTextsAreExact) {
    const store::HostKeyCheck unknown{S::Unknown, "", kSha};
    const store::HostKeyCheck changed{S::Changed, kOld, kSha};

    auto revoked = decide_host_key(kEndpoint, kSha, unknown, {O::Revoked, kOsshOld}, P::AcceptAny);
    EXPECT_EQ(revoked.message, std::string("HOST KEY REVOKED for 10.0.0.1:22.\n"
                                           "~/.ssh/known_hosts marks this host key as revoked.\n"
                                           "Presented: ") +
                                   kSha + "\nRevoked entry: " + kOsshOld);

    auto trust = decide_host_key(kEndpoint, kSha, unknown, {}, P::KnownOnly);
    EXPECT_EQ(trust.message, std::string("First connection to 10.0.0.1:22.\nServer key fingerprint: ") + kSha +
                                 "\nCompare this with the device, then pass --accept-new or --trust-host-key and connect again.");

    // Both previous keys: the store's line, then OpenSSH's.
    auto both = decide_host_key(kEndpoint, kSha, changed, {O::Mismatch, kOsshOld}, P::AcceptNew);
    EXPECT_EQ(both.message,
              std::string("HOST KEY CHANGED for 10.0.0.1:22.\n"
                          "The server presented a different key than the one that was trusted.\n"
                          "This can mean the device was replaced, or that someone is intercepting the connection.\n"
                          "Presented: ") +
                  kSha + "\nQuivenly previously trusted: " + kOld + "\n~/.ssh/known_hosts has: " + kOsshOld +
                  "\nDo not continue unless you expected the device to change. --trust-host-key does not accept a "
                  "changed host key.");
    auto ask = decide_host_key(kEndpoint, kSha, unknown, {O::Mismatch, kOsshOld}, P::Unset);
    EXPECT_EQ(ask.previous, std::string("~/.ssh/known_hosts has: ") + kOsshOld);
    EXPECT_EQ(describe_previous_host_key("", ""), "");

    // The refusal for scripts ends in one JSON line with its keys in order.
    auto refused = decide_host_key(kEndpoint, kSha, unknown, {}, P::Refuse);
    EXPECT_EQ(refused.message, unknown_host_key_refusal(kEndpoint, kSha));
    const std::string text = unknown_host_key_refusal("127.0.0.1:2222", kSha);
    const std::string head = std::string("First connection to 127.0.0.1:2222.\nServer key fingerprint: ") + kSha +
                             "\nThis host key is not in Quivenly or ~/.ssh/known_hosts.\n"
                             "Run again on a terminal and answer y, or pass --trust-host-key (also --accept-new), "
                             "or pin it with --hostkey.\n";
    ASSERT_EQ(text.substr(0, head.size()), head);
    EXPECT_EQ(text.substr(head.size()),
              std::string("{\"error\":\"hostkey_unknown\",\"expected\":[],\"fingerprint\":\"") + kSha +
                  "\",\"got\":\"" + kSha +
                  "\",\"hint\":\"Pin it with -hostkey SHA256:\xE2\x80\xA6 or allow trust-on-first-use.\","
                  "\"reason\":\"unknown_host_key\",\"status\":\"approval_required\"}");

    EXPECT_EQ(changed_host_key_no_prompt_refusal(kEndpoint, "Quivenly previously trusted: X", kSha),
              std::string("HOST KEY CHANGED for 10.0.0.1:22.\nQuivenly previously trusted: X\nPresented: ") + kSha +
                  "\n--trust-host-key does not accept a changed host key.");
    EXPECT_EQ(changed_host_key_not_replaced(kEndpoint, kSha, "P"),
              std::string("The connection was cancelled. The host key for 10.0.0.1:22 changed and was not "
                          "replaced.\nPresented: ") +
                  kSha + "\nP");
    EXPECT_EQ(first_seen_host_key_not_trusted(kEndpoint, "ssh-ed25519", kSha, "MD5:aa:bb"),
              std::string("The host key for 10.0.0.1:22 was not trusted.\nKey type: ssh-ed25519\nSHA256: ") + kSha +
                  "\nMD5: MD5:aa:bb");
}

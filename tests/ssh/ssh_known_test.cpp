// OpenSSH known-hosts lookup over files written by OpenSSH's own tools
// (ssh-keyscan, ssh-keygen -H) for a real sshd on loopback.
#include "ssh/ssh_known.hpp"

#include <gtest/gtest.h>

#include "peers/peer_process.hpp"
#include "ssh/host_key_fixture.hpp"

using namespace qv;
using namespace qv::ssh;
using qv::test::shell_output;
using qv::test::write_file_text;
namespace fs = std::filesystem;

namespace {

using K = OpenSshLookup::Kind;

const char* kind_name(K k) {
    switch (k) {
    case K::NotFound: return "NotFound";
    case K::Match: return "Match";
    case K::Mismatch: return "Mismatch";
    case K::Revoked: return "Revoked";
    }
    return "?";
}

// Replaces every "[127.0.0.1]:PORT" with `to`.
std::string rename_host(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, from.size(), to);
    return text;
}

// The lines of `text` that name `type`.
std::string lines_of_type(const std::string& text, const std::string& type) {
    std::string out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.find(" " + type + " ") != std::string::npos) out += line + "\n";
    return out;
}

class SshKnownHosts : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        srv_ = new qv::test::PeerProcess(qv::test::PeerProcess::start({"sshd"}));
        if (!srv_->ok()) return;
        const fs::path dir = srv_->str("dir");
        const std::string port = std::to_string(srv_->port());
        ed25519_ = qv::test::key_of_pub_file(dir / "host_ed25519.pub");
        rsa_ = qv::test::key_of_pub_file(dir / "host_rsa.pub");
        other_ed25519_ = qv::test::key_of_pub_file(dir / "client_ed25519.pub");
        ed25519_pub_ = dir / "host_ed25519.pub";
        rsa_pub_ = dir / "host_rsa.pub";
        // Only the server's own answers: comment lines ("# 127.0.0.1:P
        // SSH-2.0-...") are part of ssh-keyscan's output and must be skipped.
        scanned_ = shell_output("ssh-keyscan -T 5 -p " + port + " 127.0.0.1");
        hashed_ = shell_output("ssh-keyscan -T 5 -H -p " + port + " 127.0.0.1");
        bare_ = rename_host(scanned_, "[127.0.0.1]:" + port, "127.0.0.1");
        // ssh-keygen -H hashes the bare names, as for a server on port 22.
        qv::test::HostKeyTempDir tmp;
        write_file_text(tmp / "bare", bare_);
        (void)shell_output("ssh-keygen -q -H -f '" + (tmp / "bare").string() + "'");
        hashed_bare_ = qv::test::read_file_text(tmp / "bare");
    }
    static void TearDownTestSuite() {
        delete srv_;
        srv_ = nullptr;
    }
    void SetUp() override {
        QV_REQUIRE_PEER(*srv_);
        ASSERT_TRUE(ed25519_ && rsa_ && other_ed25519_);
        ASSERT_NE(scanned_.find("ssh-ed25519"), std::string::npos) << scanned_;
        ASSERT_NE(hashed_.find("|1|"), std::string::npos) << hashed_;
        ASSERT_NE(hashed_bare_.find("|1|"), std::string::npos) << hashed_bare_;
    }

    std::uint16_t port() const { return static_cast<std::uint16_t>(srv_->port()); }
    std::string key_b64(const SshPublicKey& k) const { return base64_encode(k.blob()); }

    static qv::test::PeerProcess* srv_;
    static std::optional<SshPublicKey> ed25519_, rsa_, other_ed25519_;
    static fs::path ed25519_pub_, rsa_pub_;
    static std::string scanned_, hashed_, bare_, hashed_bare_;
};

qv::test::PeerProcess* SshKnownHosts::srv_ = nullptr;
std::optional<SshPublicKey> SshKnownHosts::ed25519_, SshKnownHosts::rsa_, SshKnownHosts::other_ed25519_;
fs::path SshKnownHosts::ed25519_pub_, SshKnownHosts::rsa_pub_;
std::string SshKnownHosts::scanned_, SshKnownHosts::hashed_, SshKnownHosts::bare_, SshKnownHosts::hashed_bare_;

}  // namespace

TEST_F(SshKnownHosts, FingerprintsAreThoseOpenSshPrints) {
    for (const auto& [key, pub] : {std::pair{*ed25519_, ed25519_pub_}, std::pair{*rsa_, rsa_pub_}}) {
        SCOPED_TRACE(pub.string());
        EXPECT_EQ(fingerprint_sha256_text(key), qv::test::keygen_fingerprint(pub, "sha256"));
        EXPECT_EQ(md5_colon_form(fingerprint_md5_text(key)), qv::test::keygen_fingerprint(pub, "md5"));
        EXPECT_EQ(fingerprint_md5_text(key).size(), 4u + 32u);
    }
    EXPECT_EQ(ed25519_->algorithm(), "ssh-ed25519");
    EXPECT_EQ(rsa_->algorithm(), "ssh-rsa");
    EXPECT_FALSE(SshPublicKey::from_base64("AAAAC3NzaC1lZDI1NTE5AAAAIA=="));  // truncated ed25519 blob
    EXPECT_FALSE(SshPublicKey::from_base64("not base64"));
}

TEST_F(SshKnownHosts, LinesFromOpenSshToolsForEachPort) {
    const std::string ed = key_b64(*ed25519_);
    const std::string other = key_b64(*other_ed25519_);
    const std::string fp_other = fingerprint_sha256_text(*other_ed25519_);
    const std::string bracket = "[127.0.0.1]:" + std::to_string(port());
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> names;
        std::uint16_t port;
        K want;
        std::string fingerprint = {};
    } cases[] = {
        {"ssh-keyscan -p: bracketed host and port", scanned_, {"127.0.0.1"}, port(), K::Match},
        {"ssh-keyscan -H -p: hashed bracketed form", hashed_, {"127.0.0.1"}, port(), K::Match},
        {"hashed for one port, asked for another", hashed_, {"127.0.0.1"}, static_cast<std::uint16_t>(port() + 1),
         K::NotFound},
        {"bare host line never vouches for another port", bare_, {"127.0.0.1"}, port(), K::NotFound},
        {"bare host line on port 22", bare_, {"127.0.0.1"}, 22, K::Match},
        {"bracketed :22 line on port 22", rename_host(scanned_, bracket, "[127.0.0.1]:22"), {"127.0.0.1"}, 22,
         K::Match},
        {"ssh-keygen -H bare names on port 22", hashed_bare_, {"127.0.0.1"}, 22, K::Match},
        {"ssh-keygen -H bare names on another port", hashed_bare_, {"127.0.0.1"}, port(), K::NotFound},
        {"only an RSA line for an Ed25519 server", lines_of_type(scanned_, "ssh-rsa"), {"127.0.0.1"}, port(),
         K::NotFound},
        {"another Ed25519 key for the host", bracket + " ssh-ed25519 " + other + "\n", {"127.0.0.1"}, port(),
         K::Mismatch, fp_other},
        {"the typed alias or the resolved name", scanned_, {"core1", "127.0.0.1"}, port(), K::Match},
        {"a certificate authority line is ignored", "@cert-authority " + bracket + " ssh-ed25519 " + ed + "\n",
         {"127.0.0.1"}, port(), K::NotFound},
        {"two tokens are no line", bracket + " " + ed + "\n", {"127.0.0.1"}, port(), K::NotFound},
        {"comments, blank lines and a trailing comment",
         "# mine\n\n   \n  " + bracket + "\tssh-ed25519 " + ed + " root@old  \n", {"127.0.0.1"}, port(), K::Match},
        {"key type token is not consulted", bracket + " ssh-rsa " + ed + "\n", {"127.0.0.1"}, port(), K::Match},
        {"a key that does not parse is skipped", bracket + " ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIA==\n",
         {"127.0.0.1"}, port(), K::NotFound},
        {"negated name and a star: other names", "!bad,* ssh-ed25519 " + ed + "\n", {"good"}, 22, K::Match},
        {"negated name and a star: that name", "!bad,* ssh-ed25519 " + ed + "\n", {"bad"}, 22, K::NotFound},
        {"name and its negation", "bad,!bad ssh-ed25519 " + ed + "\n", {"bad"}, 22, K::NotFound},
        {"wildcards, any case", "CORE?.LAB,x ssh-ed25519 " + ed + "\n", {"core1.lab"}, 22, K::Match},
        {"a star covers bracketed forms too", "* ssh-ed25519 " + ed + "\n", {"h"}, 2222, K::Match},
        {"hashed piece that is not |1|salt|hash", "|1|abc ssh-ed25519 " + ed + "\n", {"127.0.0.1"}, 22,
         K::NotFound},
        {"revocation of the presented key", "@REVOKED * ssh-ed25519 " + ed + "\n", {"h"}, 22, K::Revoked,
         fingerprint_sha256_text(*ed25519_)},
        {"revocation of another key only", "@revoked * ssh-ed25519 " + other + "\n", {"h"}, 22, K::NotFound},
    };
    qv::test::HostKeyTempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file_text(dir / "kh", c.text);
        auto got = load_known_hosts_from({dir / "kh"}, c.names, c.port, *ed25519_);
        EXPECT_STREQ(kind_name(got.kind), kind_name(c.want)) << c.text;
        EXPECT_EQ(got.sha256, c.fingerprint);
    }
}

TEST_F(SshKnownHosts, FilesInOrderAndRevocationWins) {
    const std::string ed = key_b64(*ed25519_);
    const std::string bracket = "[127.0.0.1]:" + std::to_string(port());
    qv::test::HostKeyTempDir dir;
    const fs::path user = dir / "known_hosts", user2 = dir / "known_hosts2", system = dir / "ssh_known_hosts";
    write_file_text(user, scanned_);
    write_file_text(system, "@revoked " + bracket + " ssh-ed25519 " + ed + "\n");
    const std::vector<std::string> names = {"127.0.0.1"};

    // The system file's revocation beats the user file's match.
    EXPECT_EQ(load_known_hosts_from({user, user2, system}, names, port(), *ed25519_),
              (OpenSshLookup{K::Revoked, fingerprint_sha256_text(*ed25519_)}));
    // Missing files and folders are skipped.
    EXPECT_EQ(load_known_hosts_from({dir / "missing", dir.path(), user}, names, port(), *ed25519_).kind, K::Match);

    // The first differing key of the same kind over all files is kept.
    qv::test::HostKeyTempDir keys;
    (void)shell_output("ssh-keygen -q -t ed25519 -N '' -f '" + (keys / "a").string() + "'");
    (void)shell_output("ssh-keygen -q -t ed25519 -N '' -f '" + (keys / "b").string() + "'");
    auto a = qv::test::key_of_pub_file(keys / "a.pub"), b = qv::test::key_of_pub_file(keys / "b.pub");
    ASSERT_TRUE(a && b);
    write_file_text(dir / "one", bracket + " ssh-ed25519 " + key_b64(*a) + "\n");
    write_file_text(dir / "two", bracket + " ssh-ed25519 " + key_b64(*b) + "\n" + scanned_);
    EXPECT_EQ(load_known_hosts_from({dir / "one", dir / "two"}, names, port(), *ed25519_).kind, K::Match);
    EXPECT_EQ(load_known_hosts_from({dir / "one", dir / "two"}, names, port(), *rsa_).kind, K::Match);
    write_file_text(dir / "two", bracket + " ssh-ed25519 " + key_b64(*b) + "\n");
    EXPECT_EQ(load_known_hosts_from({dir / "one", dir / "two"}, names, port(), *ed25519_),
              (OpenSshLookup{K::Mismatch, fingerprint_sha256_text(*a)}));

    // A file that is not UTF-8 counts as empty.
    write_file_text(dir / "latin1", "# caf\xE9\n" + scanned_);
    EXPECT_EQ(load_known_hosts_from({dir / "latin1"}, names, port(), *ed25519_).kind, K::NotFound);
}

TEST(SshKnownHostNames, FormsAndLookupNames) {
    EXPECT_EQ(known_host_name_forms("r1", 22), (std::vector<std::string>{"r1", "[r1]:22"}));
    EXPECT_EQ(known_host_name_forms("r1", 2222), (std::vector<std::string>{"[r1]:2222"}));
    EXPECT_EQ(host_names_for_lookup(" core1 ", "10.0.0.1"), (std::vector<std::string>{"core1", "10.0.0.1"}));
    EXPECT_EQ(host_names_for_lookup("r1", " r1"), (std::vector<std::string>{"r1"}));
    EXPECT_EQ(host_names_for_lookup("", "10.0.0.1"), (std::vector<std::string>{"10.0.0.1"}));
    EXPECT_EQ(md5_colon_form("MD5:0a1b2c"), "MD5:0a:1b:2c");
}

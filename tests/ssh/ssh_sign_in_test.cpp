// Public-key, agent and keyboard-interactive sign-in against a real sshd.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/keychain.hpp"
#include "ssh/agent_peer.hpp"
#include "ssh/ssh_connection.hpp"
#include "ssh/ssh_errors.hpp"
#include "ssh/ssh_key_auth.hpp"
#include "ssh/ssh_keys.hpp"
#include "ssh_peer.hpp"
#include "support/process_env.hpp"

namespace qv::ssh {
namespace {

using test::PeerProcess;
using test::ScopedEnv;
using test::TempDir;
using namespace std::chrono_literals;

// Answers with fixed texts and records what it was asked.
class Person : public SignInPrompter {
public:
    explicit Person(std::vector<std::string> answers = {}) : answers_(std::move(answers)) {}
    bool can_prompt() const override { return true; }
    Result<std::vector<std::string>> ask(const std::string& title, const std::string&,
                                         const std::vector<SignInPromptItem>& prompts) override {
        titles.push_back(title);
        for (const auto& p : prompts) prompts_seen.push_back(p.prompt);
        return answers_;
    }
    std::vector<std::string> titles, prompts_seen;

private:
    std::vector<std::string> answers_;
};

// A Unix socket that counts the connections made to it and never answers.
class SilentSocket {
public:
    explicit SilentSocket(std::string path) : path_(std::move(path)) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::memcpy(a.sun_path, path_.c_str(), path_.size());
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(::listen(fd_, 8), 0);
    }
    ~SilentSocket() { ::close(fd_); }
    int accepted() {
        int n = 0;
        for (int c; (c = ::accept(fd_, nullptr, nullptr)) >= 0; ++n) ::close(c);
        return n;
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    int fd_ = -1;
};

class SignInSshd : public test::SharedPeerTest<SignInSshd> {
public:
    static std::vector<std::string> peer_args() { return {"sshd"}; }

protected:
    void SetUp() override {
        SharedPeerTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        keychain_ = std::make_shared<platform::MemoryKeychain>();
        platform::set_system_keychain(keychain_);
        env_.set("SSH_AUTH_SOCK", std::nullopt);
        env_.set("QUIVENLY_KEY_PASSPHRASE", std::nullopt);
    }
    void TearDown() override { platform::set_system_keychain(nullptr); }

    // Options with the standard steps and no password.
    SshConnectOptions options(Person* person = nullptr) const {
        auto o = test::peer_options(*peer_);
        o.password.clear();
        o.sign_in_steps = standard_sign_in_steps();
        o.prompter = person;
        return o;
    }
    std::string unrelated_key() const {
        const std::string k = (dir_ / "unrelated").string();
        if (!std::filesystem::exists(k)) {
            EXPECT_EQ(test::run_child({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", k}).status, 0);
        }
        return k;
    }

    TempDir dir_;
    ScopedEnv env_;
    std::shared_ptr<platform::MemoryKeychain> keychain_;
};

TEST_F(SignInSshd, AgentKeyLogsInWithoutAPromptAfterARefusedOne) {
    test::AgentPeer agent(dir_.path());
    ASSERT_TRUE(agent.ready());
    // The agent's first identity is not authorized; the second is.
    ASSERT_TRUE(agent.add(unrelated_key()));
    ASSERT_TRUE(agent.add(peer_->str("key")));
    env_.set("SSH_AUTH_SOCK", agent.socket());
    Person person;
    auto c = SshConnection::open(options(&person));
    ASSERT_TRUE(c.ok()) << c.error().message;
    EXPECT_TRUE(person.titles.empty());
}

TEST_F(SignInSshd, ExplicitKeyNeverTouchesTheAgent) {
    SilentSocket agent((dir_ / "agent.sock").string());
    env_.set("SSH_AUTH_SOCK", agent.path());
    struct Case {
        const char* name;
        std::string key;
        bool signs_in;
        std::string error;
    } cases[] = {
        {"authorized key", peer_->str("key"), true, ""},
        {"refused key", unrelated_key(), false,
         "Server rejected your key \xe2\x80\x94 is the public key in ~/.ssh/authorized_keys on the server?"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        auto o = options();
        o.identity_files = {k.key};
        o.explicit_key = true;
        auto c = SshConnection::open(std::move(o));
        ASSERT_EQ(c.ok(), k.signs_in) << (c.ok() ? "" : c.error().message);
        if (!k.signs_in) {
            EXPECT_EQ(c.error().message, k.error);
        }
    }
    EXPECT_EQ(agent.accepted(), 0);
}

TEST_F(SignInSshd, UnusableKeysAreSkippedWhenNotExplicit) {
    std::ofstream(dir_ / "garbage") << "not a key\n";
    std::filesystem::create_directory(dir_ / "folder");
    auto o = options();
    o.identity_files = {(dir_ / "missing").string(), (dir_ / "folder").string(), (dir_ / "garbage").string(),
                        peer_->str("encrypted_key"), unrelated_key(), peer_->str("key")};
    o.key_passphrase = "not-the-passphrase";
    auto c = SshConnection::open(std::move(o));
    ASSERT_TRUE(c.ok()) << c.error().message;

    // Named explicitly, the first problem is the answer.
    auto e = options();
    e.identity_files = {(dir_ / "missing").string(), peer_->str("key")};
    e.explicit_key = true;
    auto refused = SshConnection::open(std::move(e));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, "Could not find the private key " + (dir_ / "missing").string() + ".");
}

TEST_F(SignInSshd, NoCredentialAtAllGivesTheNoMethodSentence) {
    auto c = SshConnection::open(options());
    ASSERT_FALSE(c.ok());
    EXPECT_EQ(c.error().message, std::string(kNoMethodSentence) + " " + std::string(kAgentNote) + ".");
}

TEST_F(SignInSshd, EncryptedKeyPassphraseKnownTypedOrRemembered) {
    const std::string key = peer_->str("encrypted_key");
    const std::string pass = peer_->str("key_passphrase");

    // Known: taken in the first pass, nobody asked.
    {
        Person person;
        auto o = options(&person);
        o.identity_files = {key};
        o.key_passphrase = pass;
        auto c = SshConnection::open(std::move(o));
        ASSERT_TRUE(c.ok()) << c.error().message;
        EXPECT_TRUE(person.titles.empty());
    }
    // Typed in the second pass, and remembered under the canonical path.
    {
        Person person({pass});
        auto o = options(&person);
        o.identity_files = {key};
        o.remember_key_passphrase = true;
        auto c = SshConnection::open(std::move(o));
        ASSERT_TRUE(c.ok()) << c.error().message;
        ASSERT_EQ(person.titles.size(), 1u);
        EXPECT_EQ(person.titles[0], "Passphrase for " + key);
        EXPECT_EQ(person.prompts_seen, std::vector<std::string>{"Passphrase"});
        auto stored = keychain_->read_secret(canonical_key_path(key));
        ASSERT_TRUE(stored.ok() && stored->has_value());
        EXPECT_EQ(**stored, pass);
    }
    // Remembered: used in the first pass without a prompt.
    {
        Person person;
        auto o = options(&person);
        o.identity_files = {key};
        auto c = SshConnection::open(std::move(o));
        ASSERT_TRUE(c.ok()) << c.error().message;
        EXPECT_TRUE(person.titles.empty());
    }
    // A wrong typed passphrase on an explicit key ends the sign-in.
    keychain_ = std::make_shared<platform::MemoryKeychain>();
    platform::set_system_keychain(keychain_);
    Person wrong({"not-it"});
    auto o = options(&wrong);
    o.identity_files = {key};
    o.explicit_key = true;
    auto c = SshConnection::open(std::move(o));
    ASSERT_FALSE(c.ok());
    EXPECT_EQ(c.error().message, "That passphrase did not unlock the private key.");
    // Nobody to ask: no advice to type what cannot be typed.
    auto o2 = options();
    o2.identity_files = {key};
    o2.explicit_key = true;
    auto c2 = SshConnection::open(std::move(o2));
    ASSERT_FALSE(c2.ok());
    EXPECT_EQ(c2.error().message, "This sign-in prompt needs a terminal.");
}

TEST_F(SignInSshd, PuttyKeysSignIn) {
    if (!test::have_program("puttygen")) {
        if (test::peers_required()) FAIL() << "puttygen (putty-tools) is needed";
        GTEST_SKIP() << "puttygen is not installed";
    }
    std::ofstream(dir_ / "pw") << "ppk-pass\n";
    struct Case {
        const char* name;
        std::string source;
        std::string params;
        bool encrypted;
    } cases[] = {
        {"v2 rsa encrypted", peer_->str("rsa_key"), "version=2", true},
        {"v3 ed25519 encrypted", peer_->str("key"), "version=3,kdf=argon2id,passes=1,memory=1024", true},
        {"v3 rsa plain", peer_->str("rsa_key"), "version=3", false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        const std::string out = (dir_ / (std::string(k.name) + ".ppk")).string();
        std::vector<std::string> argv{"puttygen", k.source, "-O", "private", "-o", out, "--ppk-param", k.params};
        if (k.encrypted) argv.insert(argv.end(), {"--new-passphrase", (dir_ / "pw").string()});
        ASSERT_EQ(test::run_child(argv).status, 0);
        auto o = options();
        o.identity_files = {out};
        o.explicit_key = true;
        if (k.encrypted) o.key_passphrase = "ppk-pass";
        auto c = SshConnection::open(std::move(o));
        EXPECT_TRUE(c.ok()) << c.error().message;
    }
}

TEST_F(SignInSshd, KeyboardInteractiveAnswersThePasswordPromptItself) {
    Person person;
    auto o = options(&person);
    o.auth_methods = "kbd";
    o.password = peer_->str("password");
    auto c = SshConnection::open(std::move(o));
    ASSERT_TRUE(c.ok()) << c.error().message;
    EXPECT_TRUE(person.titles.empty());

    // Without a known password the person answers the server's round.
    Person typed({peer_->str("password")});
    auto o2 = options(&typed);
    o2.auth_methods = "keyboard-interactive";
    auto c2 = SshConnection::open(std::move(o2));
    ASSERT_TRUE(c2.ok()) << c2.error().message;
    ASSERT_EQ(typed.titles.size(), 1u);
    EXPECT_EQ(typed.titles[0].rfind("Sign in", 0), 0u) << typed.titles[0];
    ASSERT_EQ(typed.prompts_seen.size(), 1u);
    EXPECT_NE(typed.prompts_seen[0].find("assword"), std::string::npos);

    // A refused answer counts as a refused password.
    auto o3 = options();
    o3.auth_methods = "keyboard-interactive";
    o3.password = "not-the-password";
    auto c3 = SshConnection::open(std::move(o3));
    ASSERT_FALSE(c3.ok());
    EXPECT_EQ(c3.error().message, "Authentication failed for user " + peer_->str("user") + ".");
}

TEST(SignInPartial, PublicKeyThenPasswordAfterPartialSuccess) {
    PeerProcess peer = PeerProcess::start({"sshd", "--option", "AuthenticationMethods publickey,password"});
    QV_REQUIRE_PEER(peer);
    ScopedEnv env({{"SSH_AUTH_SOCK", std::nullopt}});
    auto o = test::peer_options(peer);
    o.sign_in_steps = standard_sign_in_steps();
    o.identity_files = {peer.str("key")};
    auto c = SshConnection::open(o);
    ASSERT_TRUE(c.ok()) << c.error().message;

    // The key alone is only half: with no password the sign-in fails.
    o.password.clear();
    auto half = SshConnection::open(o);
    ASSERT_FALSE(half.ok());
}

}  // namespace
}  // namespace qv::ssh

namespace qv::ssh {
namespace {

// The RSA signature follows the server's server-sig-algs (OpenSSH announces
// rsa-sha2-512); SHA-1 is never sent, even to a server that takes nothing else.
TEST(SignInRsaHash, Sha512WhenAnnouncedNeverSha1) {
    struct Case {
        const char* name;
        std::vector<std::string> options;
        bool signs_in;
    } cases[] = {
        {"default server", {}, true},
        {"server takes rsa-sha2-512 only", {"PubkeyAcceptedAlgorithms rsa-sha2-512"}, true},
        {"server takes SHA-1 only", {"PubkeyAcceptedAlgorithms ssh-rsa"}, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<std::string> args{"sshd"};
        for (const auto& o : k.options) args.insert(args.end(), {"--option", o});
        PeerProcess peer = PeerProcess::start(args);
        QV_REQUIRE_PEER(peer);
        ScopedEnv env({{"SSH_AUTH_SOCK", std::nullopt}});
        auto o = test::peer_options(peer);
        o.password.clear();
        o.sign_in_steps = standard_sign_in_steps();
        o.identity_files = {peer.str("rsa_key")};
        o.explicit_key = true;
        auto c = SshConnection::open(std::move(o));
        EXPECT_EQ(c.ok(), k.signs_in) << (c.ok() ? "" : c.error().message);
        const std::string log = test::read_text_file(peer.str("log"));
        EXPECT_EQ(log.find("signature algorithm ssh-rsa"), std::string::npos) << log;
        if (!k.signs_in) {
            EXPECT_NE(log.find("signature algorithm rsa-sha2-512 not in PubkeyAcceptedAlgorithms"), std::string::npos)
                << log;
        }
    }
}

}  // namespace
}  // namespace qv::ssh

// The host-key check wired into a real connection against OpenSSH's sshd on
// loopback: what reaches known_hosts.json and when, what the server is told
// on a refusal, and a host key that changes under a running server.
#include <signal.h>

#include <thread>

#include <gtest/gtest.h>

#include "ssh/host_key_check.hpp"
#include "ssh/host_key_fixture.hpp"
#include "ssh_peer.hpp"

namespace qv::ssh {
namespace {

using test::peer_options;
using test::PeerProcess;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kNotTrustedInLog = ":11: host key was not trusted";

class HostKeyConnection : public ::testing::Test {
protected:
    void SetUp() override {
        ::unsetenv("QUIVENLY_KNOWN_HOSTS");
        peer_ = PeerProcess::start({"sshd"});
        QV_REQUIRE_PEER(peer_);
        store_ = std::make_shared<store::ConfigStore>(dir_.path());
        endpoint_ = "127.0.0.1:" + std::to_string(peer_.port());
    }

    // A connection whose host key is checked by `gate`.
    Result<std::unique_ptr<SshConnection>> open(const std::shared_ptr<HostKeyGate>& gate, QuestionRoute route = {},
                                                std::string password = {}) {
        auto o = peer_options(peer_);
        if (!password.empty()) o.password = password;
        auto hooks = host_key_hooks(gate, std::move(route));
        o.verify_host_key = hooks.verify;
        o.on_signed_in = hooks.on_signed_in;
        return SshConnection::open(std::move(o));
    }
    std::shared_ptr<HostKeyGate> gate(const std::string& policy, bool cli = false) {
        ConnectRequest r;
        r.host = "127.0.0.1";
        r.hostKeyPolicy = policy;
        r.cliMode = cli;
        auto c = host_key_context_for(r, "127.0.0.1", static_cast<std::uint16_t>(peer_.port()), store_);
        c.openssh_files = {};  // this machine's own files stay out of it
        return std::make_shared<HostKeyGate>(std::move(c));
    }
    fs::path host_pub() const { return fs::path(peer_.str("dir")) / "host_ed25519.pub"; }
    std::string sshd_log() const { return test::read_file_text(peer_.str("log")); }
    bool log_shows(const std::string& text, std::chrono::milliseconds within = 3s) const {
        const auto until = std::chrono::steady_clock::now() + within;
        while (sshd_log().find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() >= until) return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }
    store::KnownHosts stored() const { return store::read_known_hosts_json(*store_); }

    PeerProcess peer_;
    test::HostKeyTempDir dir_;
    std::shared_ptr<store::ConfigStore> store_;
    std::string endpoint_;
};

}  // namespace

TEST_F(HostKeyConnection, AcceptNewSavesTheKeyOnlyAfterASuccessfulSignIn) {
    auto wrong = open(gate("accept-new"), {}, "not-the-password");
    ASSERT_FALSE(wrong.ok());
    EXPECT_EQ(wrong.error().code, "auth") << wrong.error().message;
    EXPECT_FALSE(fs::exists(dir_ / "known_hosts.json"));

    auto right = open(gate("accept-new"));
    ASSERT_TRUE(right.ok()) << right.error().message;
    EXPECT_EQ(stored(), (store::KnownHosts{{endpoint_, test::keygen_fingerprint(host_pub(), "sha256")}}));
    (*right)->close();

    // Trusted now: a refusing policy still connects.

    auto again = open(gate("refuse"));
    EXPECT_TRUE(again.ok()) << again.error().message;
}

TEST_F(HostKeyConnection, UnknownKeyWithNobodyToAskIsRefusedBeforeSignIn) {
    auto c = open(gate("prompt", /*cli=*/true));
    ASSERT_FALSE(c.ok());
    EXPECT_EQ(c.error().code, "hostkey");
    EXPECT_EQ(c.error().message,
              unknown_host_key_refusal(endpoint_, test::keygen_fingerprint(host_pub(), "sha256")));
    EXPECT_NE(c.error().message.find("\n{\"error\":\"hostkey_unknown\","), std::string::npos);
    EXPECT_TRUE(log_shows(kNotTrustedInLog)) << sshd_log();
    const std::string log = sshd_log();
    EXPECT_EQ(log.find("Failed password"), std::string::npos);
    EXPECT_EQ(log.find("Accepted password"), std::string::npos);
    EXPECT_TRUE(stored().empty());
}

TEST_F(HostKeyConnection, RegeneratedHostKeyIsAChangedKey) {
    const std::string old_fp = test::keygen_fingerprint(host_pub(), "sha256");
    ASSERT_TRUE(store::remember_host_key(*store_, endpoint_, old_fp).ok());

    // A new host key under the same name; sshd re-reads its keys on SIGHUP.
    const fs::path key = fs::path(peer_.str("dir")) / "host_ed25519";
    fs::remove(key);
    fs::remove(host_pub());
    (void)test::shell_output("ssh-keygen -q -t ed25519 -N '' -f '" + key.string() + "'");
    const std::string new_fp = test::keygen_fingerprint(host_pub(), "sha256");
    ASSERT_NE(new_fp, old_fp);
    ASSERT_EQ(::kill(peer_.pid(), SIGHUP), 0);
    std::string type, new_b64;
    std::istringstream(test::read_file_text(host_pub())) >> type >> new_b64;
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (test::shell_output("ssh-keyscan -t ed25519 -p " + std::to_string(peer_.port()) + " 127.0.0.1")
               .find(new_b64) == std::string::npos) {
        ASSERT_LT(std::chrono::steady_clock::now(), until) << "sshd did not take the new key";
        std::this_thread::sleep_for(100ms);
    }

    auto refused = open(gate("accept-new"));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message.substr(0, refused.error().message.find('\n')),
              "HOST KEY CHANGED for " + endpoint_ + ".");
    EXPECT_NE(refused.error().message.find("\nPresented: " + new_fp + "\nQuivenly previously trusted: " + old_fp +
                                           "\n"),
              std::string::npos)
        << refused.error().message;

    // In the window: the person is asked; "once" is no answer for a
    // changed key, so the server is told the key was not trusted.
    auto [events, inbox] = make_event_channel();
    QuestionRoute window{QuestionRoute::Mode::Window, std::make_shared<SignInPrompts>(), events};
    std::optional<events::HostKeyPrompt> asked;
    std::thread person([&, &inbox = inbox] {
        auto e = inbox.recv_until(std::chrono::steady_clock::now() + 20s);
        if (!e) return;
        asked = std::get<events::HostKeyPrompt>(*e);
        EXPECT_TRUE(window.prompts->answer(asked->id, {"once"}).ok());
    });
    auto once = open(gate(""), window);
    person.join();
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->kind, "changed");
    EXPECT_EQ(asked->endpoint, endpoint_);
    EXPECT_EQ(asked->sha256, new_fp);
    EXPECT_EQ(asked->previous, "Quivenly previously trusted: " + old_fp);
    ASSERT_FALSE(once.ok());
    EXPECT_EQ(once.error().message,
              "The connection was cancelled. The host key for " + endpoint_ + " changed and was not replaced.\n"
              "Presented: " + new_fp + "\nQuivenly previously trusted: " + old_fp);
    EXPECT_TRUE(log_shows(kNotTrustedInLog)) << sshd_log();
    EXPECT_EQ(stored().at(endpoint_), old_fp);
}

}  // namespace qv::ssh

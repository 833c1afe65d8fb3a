// One connection's host-key check over a real store folder: what is staged,
// what is written and when, and the answers of a person in the window.
#include "ssh/host_key_check.hpp"

#include <thread>

#include <gtest/gtest.h>

#include "runtime/session/registry_texts.hpp"
#include "ssh/host_key_fixture.hpp"
#include "support/process_env.hpp"

using namespace qv;
using namespace qv::ssh;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

SshPublicKey make_key(const qv::test::HostKeyTempDir& dir, const std::string& name) {
    (void)qv::test::shell_output("ssh-keygen -q -t ed25519 -N '' -f '" + (dir / name).string() + "'");
    auto k = qv::test::key_of_pub_file(dir / (name + ".pub"));
    if (!k) std::abort();
    return *k;
}

class HostKeyCheck : public ::testing::Test {
protected:
    void SetUp() override {
        store_ = std::make_shared<store::ConfigStore>(dir_.path());
        sha_ = fingerprint_sha256_text(key_);
    }

    HostKeyContext context(const std::string& policy, bool cli = false, bool interactive = false,
                           std::uint16_t port = 2222) {
        ConnectRequest r;
        r.host = "core1";
        r.hostKeyPolicy = policy;
        r.cliMode = cli;
        r.cliInteractive = interactive;
        auto c = host_key_context_for(r, "127.0.0.1", port, store_);
        c.openssh_files = {dir_ / "openssh_known_hosts"};  // never the machine's own files
        return c;
    }
    std::string stored_text() const { return qv::test::read_file_text(dir_ / "known_hosts.json"); }
    store::KnownHosts stored() const { return store::read_known_hosts_json(*store_); }

    qv::test::ScopedEnv env_{{{"QUIVENLY_KNOWN_HOSTS", std::nullopt}}};
    qv::test::HostKeyTempDir dir_, keys_;
    std::shared_ptr<store::ConfigStore> store_;
    SshPublicKey key_ = make_key(keys_, "a");
    SshPublicKey other_ = make_key(keys_, "b");
    std::string sha_;
};

}  // namespace

TEST_F(HostKeyCheck, AnAutomaticallyAcceptedKeyIsWrittenOnlyOnCommit) {
    HostKeyGate gate(context("accept-new"));
    EXPECT_EQ(gate.context().endpoint, "127.0.0.1:2222");
    ASSERT_TRUE(gate.verify_server_host_key(key_));
    EXPECT_EQ(gate.staged_save(), (PendingHostKeySave{"127.0.0.1:2222", sha_, std::nullopt}));
    EXPECT_FALSE(fs::exists(dir_ / "known_hosts.json"));  // a failed sign-in would leave it so

    gate.commit_host_key_save();
    EXPECT_EQ(stored(), (store::KnownHosts{{"127.0.0.1:2222", sha_}}));
    EXPECT_FALSE(gate.staged_save());

    // Known now: accepted without a new save. The same host on port 22 is
    // another entry.
    HostKeyGate again(context("accept-new"));
    ASSERT_TRUE(again.verify_server_host_key(key_));
    EXPECT_FALSE(again.staged_save());
    HostKeyGate port22(context("accept-new", false, false, 22));
    ASSERT_TRUE(port22.verify_server_host_key(key_));
    port22.commit_host_key_save();
    EXPECT_EQ(stored().size(), 2u);

    // A key OpenSSH vouches for is staged the same way under any policy.
    qv::test::write_file_text(dir_ / "openssh_known_hosts",
                              "[127.0.0.1]:2200 ssh-ed25519 " + base64_encode(other_.blob()) + "\n");
    HostKeyGate openssh(context("refuse", false, false, 2200));
    ASSERT_TRUE(openssh.verify_server_host_key(other_));
    EXPECT_TRUE(openssh.staged_save());
    EXPECT_EQ(stored().size(), 2u);
}

TEST_F(HostKeyCheck, RefusalsLeaveTheirTextAndWriteNothing) {
    ASSERT_TRUE(store::remember_host_key(*store_, "127.0.0.1:2222", fingerprint_sha256_text(other_)).ok());
    const std::string before = stored_text();
    const std::string previous = "Quivenly previously trusted: " + fingerprint_sha256_text(other_);

    struct Case {
        const char* name;
        HostKeyContext ctx;
        std::string starts;
    } cases[] = {
        {"accept-new, changed key", context("accept-new"), "HOST KEY CHANGED for 127.0.0.1:2222.\nThe server"},
        {"command line without a terminal, changed key", context("prompt", true, false),
         "HOST KEY CHANGED for 127.0.0.1:2222.\n" + previous + "\nPresented: " + sha_ +
             "\n--trust-host-key does not accept a changed host key."},
        {"pinned to another key although the store has it", context(""), "HOST KEY MISMATCH for 127.0.0.1:2222."},
    };
    cases[2].ctx.pins = {fingerprint_sha256_text(other_)};
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        HostKeyGate gate(c.ctx);
        EXPECT_FALSE(gate.verify_server_host_key(key_));
        ASSERT_TRUE(gate.refusal());
        EXPECT_EQ(gate.refusal()->substr(0, c.starts.size()), c.starts);
        EXPECT_FALSE(gate.staged_save());
        EXPECT_FALSE(gate.pending_question());
    }

    // A pin in MD5 colon form accepts even a key the store has not seen.
    HostKeyContext pinned = context("refuse");
    pinned.pins = {md5_colon_form(fingerprint_md5_text(key_)).substr(4)};
    HostKeyGate gate(pinned);
    EXPECT_TRUE(gate.verify_server_host_key(key_));
    EXPECT_FALSE(gate.staged_save());
    EXPECT_EQ(stored_text(), before);

    // Nobody to ask (no terminal on the command line, or batch mode in the
    // window): the unknown-key refusal for scripts. Without a policy the
    // command line refuses with the trust text instead.
    HostKeyGate first(context("prompt", true, false, 2300));
    EXPECT_FALSE(first.verify_server_host_key(key_));
    EXPECT_EQ(first.refusal(), unknown_host_key_refusal("127.0.0.1:2300", sha_));
    HostKeyContext batch = context("", false, false, 2300);
    batch.no_prompt = true;
    HostKeyGate window_batch(batch);
    EXPECT_FALSE(window_batch.verify_server_host_key(key_));
    EXPECT_EQ(window_batch.refusal(), unknown_host_key_refusal("127.0.0.1:2300", sha_));
    HostKeyGate known_only(context("", true, false, 2300));
    EXPECT_FALSE(known_only.verify_server_host_key(key_));
    EXPECT_EQ(known_only.refusal()->substr(known_only.refusal()->rfind('\n') + 1),
              "Compare this with the device, then pass --accept-new or --trust-host-key and connect again.");
}

TEST_F(HostKeyCheck, WindowAnswersDecideWhatIsSavedAndWhatIsRefused) {
    ASSERT_TRUE(store::remember_host_key(*store_, "127.0.0.1:2201", fingerprint_sha256_text(other_)).ok());
    struct Case {
        const char* name;
        std::uint16_t port;  // 2201: the store has another key (changed)
        std::vector<std::string> answer;
        bool ok, saved;
    } cases[] = {
        {"first seen, trust", 2210, {"trust"}, true, true},
        {"first seen, once", 2211, {"once"}, true, false},
        {"first seen, replace", 2212, {"replace"}, false, false},
        {"first seen, no answer words", 2213, {}, false, false},
        {"changed, replace", 2201, {"replace"}, true, true},
        {"changed, once", 2201, {"once"}, false, false},
        {"changed, trust", 2201, {"trust"}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.port == 2201) {
            ASSERT_TRUE(store::remember_host_key(*store_, "127.0.0.1:2201", fingerprint_sha256_text(other_)).ok());
        }
        HostKeyGate gate(context("", false, false, c.port));
        ASSERT_TRUE(gate.verify_server_host_key(key_));
        ASSERT_TRUE(gate.pending_question());

        auto [events, inbox] = make_event_channel();
        QuestionRoute route;
        route.mode = QuestionRoute::Mode::Window;
        route.prompts = std::make_shared<SignInPrompts>();
        route.events = events;
        std::optional<events::HostKeyPrompt> seen;
        std::thread person([&, &inbox = inbox] {
            auto e = inbox.recv_until(std::chrono::steady_clock::now() + 10s);
            if (!e) return;
            seen = std::get<events::HostKeyPrompt>(*e);
            EXPECT_TRUE(route.prompts->answer(seen->id, c.answer).ok());
        });
        int disconnects = 0;
        Status st = gate.ask_host_key_question(route, [&] { ++disconnects; });
        person.join();

        ASSERT_TRUE(seen);
        const bool changed = c.port == 2201;
        EXPECT_EQ(seen->kind, changed ? "changed" : "first");
        EXPECT_EQ(seen->endpoint, "127.0.0.1:" + std::to_string(c.port));
        EXPECT_EQ(seen->keyType, "ssh-ed25519");
        EXPECT_EQ(seen->sha256, sha_);
        EXPECT_EQ(seen->md5, md5_colon_form(fingerprint_md5_text(key_)));
        EXPECT_EQ(seen->previous, changed ? "Quivenly previously trusted: " + fingerprint_sha256_text(other_) : "");
        EXPECT_EQ(st.ok(), c.ok);
        EXPECT_EQ(disconnects, c.ok ? 0 : 1);
        const auto hosts = stored();
        const auto it = hosts.find(seen->endpoint);
        EXPECT_EQ(it != hosts.end() && it->second == sha_, c.saved);
        if (!c.ok) {
            const std::string want =
                changed ? changed_host_key_not_replaced(seen->endpoint, sha_, seen->previous)
                        : first_seen_host_key_not_trusted(seen->endpoint, "ssh-ed25519", sha_, seen->md5);
            EXPECT_EQ(st.error().message, want);
        }
        EXPECT_EQ(route.prompts->pending(), 0u);
        // Asked once: a second call has nothing to ask.
        EXPECT_TRUE(gate.ask_host_key_question(route, [&] { ++disconnects; }).ok());
    }
}

TEST_F(HostKeyCheck, NoAnswerWithinTheWaitRefusesAndTheIdCloses) {
    HostKeyGate gate(context(""));
    ASSERT_TRUE(gate.verify_server_host_key(key_));
    ManualClock clock;
    auto [events, inbox] = make_event_channel();
    QuestionRoute route{QuestionRoute::Mode::Window, std::make_shared<SignInPrompts>(), events, &clock};
    Status st;
    std::thread connection([&] { st = gate.ask_host_key_question(route, [] {}); });
    auto e = inbox.recv_until(std::chrono::steady_clock::now() + 10s);
    ASSERT_TRUE(e);
    const std::string id = std::get<events::HostKeyPrompt>(*e).id;
    clock.advance(179s);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(route.prompts->pending(), 1u);
    clock.advance(1s);
    connection.join();
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message.substr(0, 40), "The host key for 127.0.0.1:2222 was not ");
    EXPECT_EQ(route.prompts->answer(id, {"trust"}).error().message, texts::kSignInPromptClosed);
    EXPECT_TRUE(stored().empty());
}

TEST_F(HostKeyCheck, PromptPolicyAsksOnTheConsoleWorker) {
    struct Case {
        const char* name;
        std::uint16_t port;
        std::function<std::string(std::string_view, const PendingHostKeyQuestion&)> console;
        bool ok;
    } cases[] = {
        {"trust", 2400, [](std::string_view, const PendingHostKeyQuestion&) { return std::string("trust"); }, true},
        {"a failed worker counts as cancel", 2401,
         [](std::string_view, const PendingHostKeyQuestion&) -> std::string { throw std::runtime_error("tty"); },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HostKeyGate gate(context("prompt", true, true, c.port));
        ASSERT_TRUE(gate.verify_server_host_key(key_));
        std::string asked_for;
        auto console = [&](std::string_view endpoint, const PendingHostKeyQuestion& q) {
            asked_for = std::string(endpoint) + " " + q.keyType;
            return c.console(endpoint, q);
        };
        EXPECT_EQ(gate.ask_host_key_question(QuestionRoute{}, [] {}, console).ok(), c.ok);
        EXPECT_EQ(asked_for, "127.0.0.1:" + std::to_string(c.port) + " ssh-ed25519");
        EXPECT_EQ(stored().count("127.0.0.1:" + std::to_string(c.port)), c.ok ? 1u : 0u);
    }
}

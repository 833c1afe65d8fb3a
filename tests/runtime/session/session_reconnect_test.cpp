// A lost Telnet link and the automatic reconnect: the same session (id,
// ring, log) comes back, or gives up after its attempts, against the device
// simulator on loopback.
#include "peers/peer_process.hpp"
#include "runtime/session_driver.hpp"

using namespace qv::runtime;
using namespace qv::runtime::testing;
using namespace std::chrono_literals;
using qv::test::PeerProcess;
using qv::ConnectRequest;

namespace {

PeerProcess devsim(std::vector<std::string> args) {
    args.insert(args.begin(), "devsim");
    args.push_back("--max-seconds");
    args.push_back("120");
    return PeerProcess::start(args);
}

class TelnetReconnect : public SessionDriverTest {
protected:
    static OpenOptions first_delay(std::chrono::milliseconds d) {
        OpenOptions o;
        o.loop.reconnect_first_delay = d;
        return o;
    }
    ConnectRequest profile(int port, bool on, std::uint32_t max) const {
        ConnectRequest p = telnet_profile(port);
        p.autoReconnect = on;
        p.autoReconnectMax = max;
        return p;
    }
    std::vector<qv::events::Link> links(const std::string& id) {
        std::vector<qv::events::Link> out;
        for (auto& l : events_->of<qv::events::Link>())
            if (l.id == id) out.push_back(l);
        return out;
    }
    // The session's link events, for a failure message.
    std::string link_story(const std::string& id) {
        std::string out;
        for (const auto& l : links(id)) out += l.phase + " " + std::to_string(l.attempt) + ": " + l.message + "\n";
        return out.empty() ? "no link events" : out;
    }
    bool saw_phase(const std::string& id, std::string_view phase, std::uint32_t attempt = 0) {
        for (const auto& l : links(id))
            if (l.phase == phase && (attempt == 0 || l.attempt == attempt)) return true;
        return false;
    }
    std::optional<qv::ApiSessionSummary> row(const std::string& id) {
        for (auto& s : rt().list_live_sessions())
            if (s.id == id) return s;
        return std::nullopt;
    }
};

}  // namespace

TEST_F(TelnetReconnect, ADroppedLinkComesBackInTheSameSessionAndRing) {
    auto dev = devsim({"--mode", "linux", "--drop-on", "reboot"});
    QV_REQUIRE_PEER(dev);
    ConnectRequest p = profile(dev.port(), true, 3);
    p.logEnabled = true;
    const std::string id = open_ok(p, first_delay(50ms));
    ASSERT_FALSE(id.empty());
    const std::string log_path = row(id)->logPath;
    wait_output(id, "$ ");
    type(id, "echo QV-BEFORE\r");
    wait_output(id, "\nQV-BEFORE");
    const std::uint64_t before = *rt().session_output_end(id);

    type(id, "reboot\r");
    ASSERT_TRUE(wait_until([&] { return saw_phase(id, "restored"); }));
    const auto seen = links(id);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], (qv::events::Link{id, "reconnecting", 1, 3, "Reconnecting (attempt 1)\u2026"}));
    EXPECT_EQ(seen[1], (qv::events::Link{id, "restored", 1, 3, "Connection restored."}));
    auto r = row(id);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->reconnecting);
    EXPECT_FALSE(r->reconnectGaveUp);
    EXPECT_EQ(r->reconnectAttempt, 1u);
    EXPECT_EQ(r->reconnectMax, 3u);
    EXPECT_TRUE(events_->of<qv::events::Ended>().empty());

    // The new connection's output follows the old one in the same ring.
    type(id, "echo QV-AFTER\r");
    wait_output(id, "\nQV-AFTER");
    auto all = rt().read_session_output(id, 0);
    ASSERT_TRUE(all);
    EXPECT_GT(all->cursor, before);
    const std::string text = qv::runtime::testing::text_of(all->bytes);
    EXPECT_LT(text.find("\nQV-BEFORE"), text.find("\nQV-AFTER"));
    std::uint64_t seq = 0;
    for (const auto& d : events_->of<qv::events::Data>()) {
        ASSERT_EQ(d.seq, seq + 1);
        seq = d.seq;
    }
    EXPECT_EQ(journal(dev.str("journal"), "drop").size(), 1u);
    ASSERT_TRUE(wait_until([&] { return read_file(log_path).find("QV-AFTER\n") != std::string::npos; }));
    EXPECT_NE(read_file(log_path).find("QV-BEFORE\n"), std::string::npos) << "one log for both connections";
}

TEST_F(TelnetReconnect, TheDeviceBackOnItsPortAfterFailedAttemptsRestoresTheSession) {
    auto dev = devsim({"--mode", "linux"});
    QV_REQUIRE_PEER(dev);
    const int port = dev.port();
    const std::string id = open_ok(profile(port, true, 8), first_delay(100ms));
    ASSERT_FALSE(id.empty());
    wait_output(id, "$ ");

    dev.stop();
    // Attempt 1 was refused: the device is away for a while.
    ASSERT_TRUE(wait_until([&] { return saw_phase(id, "reconnecting", 2); }));
    auto r = row(id);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->reconnecting);
    EXPECT_GE(r->reconnectAttempt, 2u);
    EXPECT_EQ(r->reconnectMax, 8u);

    auto back = devsim({"--telnet", std::to_string(port), "--mode", "linux"});
    QV_REQUIRE_PEER(back);
    ASSERT_TRUE(wait_until([&] { return saw_phase(id, "restored"); }, 30s));
    EXPECT_FALSE(saw_phase(id, "gaveUp"));
    type(id, "echo QV-BACK\r");
    wait_output(id, "\nQV-BACK");
    EXPECT_TRUE(is_live(id));
}

TEST_F(TelnetReconnect, ALostLinkEndsAfterTheAllowedAttemptsOrAtOnceWhenOff) {
    struct Case {
        const char* name;
        bool on;
        std::uint32_t max;
        std::vector<std::string> phases;
    };
    const Case cases[] = {
        {"reconnect off", false, 5, {}},
        {"two attempts", true, 2, {"reconnecting", "reconnecting", "gaveUp"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto dev = devsim({"--mode", "linux"});
        QV_REQUIRE_PEER(dev);
        const std::string id = open_ok(profile(dev.port(), c.on, c.max), first_delay(20ms));
        ASSERT_FALSE(id.empty());
        wait_output(id, "$ ");
        dev.stop();
        ASSERT_TRUE(wait_until([&] { return !is_live(id); }));

        std::vector<std::string> phases;
        for (const auto& l : links(id)) phases.push_back(l.phase);
        EXPECT_EQ(phases, c.phases);
        if (c.on) {
            const auto seen = links(id);
            EXPECT_EQ(seen[1].attempt, 2u);
            EXPECT_EQ(seen.back(), (qv::events::Link{id, "gaveUp", 2, 2, "Could not reconnect after 2 attempts."}));
        }
        std::optional<qv::events::Ended> ended;
        for (auto& e : events_->of<qv::events::Ended>())
            if (e.id == id) ended = e;
        ASSERT_TRUE(ended);
        EXPECT_FALSE(ended->userInitiated);
        EXPECT_NE(ended->message, "Disconnected.");
        // What the session printed stays readable after the end.
        auto kept = rt().read_session_output(id, 0);
        ASSERT_TRUE(kept);
        EXPECT_NE(qv::runtime::testing::text_of(kept->bytes).find("$ "), std::string::npos);
    }
}

TEST_F(TelnetReconnect, CommandsDuringTheWaitBringItForwardGiveUpOrClose) {
    enum class Act { Now, Cancel, Close };
    struct Case {
        const char* name;
        Act act;
        bool live_after;
        const char* last_phase;
    };
    const Case cases[] = {
        {"reconnect now", Act::Now, true, "restored"},
        {"cancel", Act::Cancel, false, "gaveUp"},
        {"close", Act::Close, false, "reconnecting"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto dev = devsim({"--mode", "linux", "--drop-on", "reboot"});
        QV_REQUIRE_PEER(dev);
        // A wait far longer than the test: only the command can end it.
        const std::string id = open_ok(profile(dev.port(), true, 4), first_delay(60s));
        ASSERT_FALSE(id.empty());
        wait_output(id, "$ ");
        type(id, "reboot\r");
        ASSERT_TRUE(wait_until([&] { return saw_phase(id, "reconnecting", 1); }));
        // Typed while the link is down: never sent to the next connection.
        type(id, "echo QV-LOST\r");

        const auto asked = std::chrono::steady_clock::now();
        const qv::Status sent = c.act == Act::Now      ? rt().reconnect_session_now(id)
                                : c.act == Act::Cancel ? rt().cancel_session_reconnect(id)
                                                       : rt().close_session(id);
        ASSERT_TRUE(sent.ok());
        ASSERT_TRUE(wait_until([&] { return c.live_after ? saw_phase(id, "restored") : !is_live(id); }, 20s));
        EXPECT_LT(std::chrono::steady_clock::now() - asked, 20s);
        EXPECT_EQ(links(id).back().phase, c.last_phase);
        if (c.act == Act::Cancel) {
            EXPECT_EQ(links(id).back(), (qv::events::Link{id, "gaveUp", 1, 4, "Could not reconnect after 4 attempts."}));
        }

        if (c.live_after) {
            type(id, "echo QV-NOW\r");
            wait_output(id, "\nQV-NOW");
            EXPECT_EQ(seen_[id].find("\nQV-LOST"), std::string::npos);
            ASSERT_TRUE(rt().close_session(id).ok());
            ASSERT_TRUE(wait_until([&] { return !is_live(id); }));
            continue;
        }
        std::optional<qv::events::Ended> ended;
        for (auto& e : events_->of<qv::events::Ended>())
            if (e.id == id) ended = e;
        ASSERT_TRUE(ended);
        EXPECT_EQ(ended->userInitiated, c.act == Act::Close);
        if (c.act == Act::Close) {
            EXPECT_EQ(ended->message, "Disconnected.");
        }
    }
}

TEST_F(TelnetReconnect, AnExitWordBeforeACleanHangUpEndsTheSessionInsteadOfReconnecting) {
    struct Case {
        const char* name;
        std::vector<std::string> peer;
        const char* prompt;
        std::vector<std::string> keys;  // typed in this order, each as one input
    };
    const Case cases[] = {
        {"exit at IOS", {"devsim", "--mode", "ios"}, "R1>", {"exit\r"}},
        {"logout typed key by key, with a slip", {"devsim", "--mode", "linux"}, "$ ",
         {"l", "o", "g", "x", "\x7f", "o", "u", "t", "\r"}},
        {"exit with a status", {"devsim", "--mode", "linux"}, "$ ", {"exit 3\r"}},
        // A device that closes at once resets the connection when a late
        // answer of ours reaches it; the user still asked to leave.
        {"exit answered by a reset", {"devsim", "--mode", "linux", "--drop-on", "exit"}, "$ ", {"exit\r"}},
        {"Ctrl+D at bash behind telnetd", {"telnetd"}, "qtest$ ", {"\x04"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto peer = PeerProcess::start(c.peer);
        QV_REQUIRE_PEER(peer);
        const std::string id = open_ok(profile(peer.port(), true, 4), first_delay(50ms));
        ASSERT_FALSE(id.empty());
        wait_output(id, c.prompt);
        for (const auto& k : c.keys) type(id, k);
        ASSERT_TRUE(wait_until([&] { return !is_live(id); })) << link_story(id);
        // The session leaves the list before its end is announced, so that a
        // reader the event sends looking finds the end already recorded.
        std::optional<qv::events::Ended> ended;
        ASSERT_TRUE(wait_until([&] {
            for (auto& e : events_->of<qv::events::Ended>())
                if (e.id == id) ended = e;
            return ended.has_value();
        }));
        EXPECT_EQ(ended->message, "The session ended.");
        EXPECT_TRUE(ended->cleanClose);
        EXPECT_FALSE(ended->userInitiated);
        std::this_thread::sleep_for(300ms);  // several reconnect delays
        EXPECT_TRUE(links(id).empty()) << "no reconnect after the user left";
        if (c.peer[0] == "devsim") {
            EXPECT_EQ(journal(peer.str("journal"), "connect").size(), 1u);
        }
    }
}

TEST_F(TelnetReconnect, ADropWithoutAnExitWordStillReconnects) {
    struct Case {
        const char* name;
        std::string before;  // typed (and answered) before the drop
    };
    const Case cases[] = {
        {"nothing typed", ""},
        {"an exit word inside another command", "echo exit\r"},
        {"a line recalled from history", "\x1b[A\r"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto dev = devsim({"--mode", "linux", "--drop-on", "reboot"});
        QV_REQUIRE_PEER(dev);
        const std::string id = open_ok(profile(dev.port(), true, 3), first_delay(50ms));
        ASSERT_FALSE(id.empty());
        wait_output(id, "$ ");
        if (!c.before.empty()) type(id, c.before);
        type(id, "reboot\r");
        ASSERT_TRUE(wait_until([&] { return saw_phase(id, "restored"); }));
        EXPECT_TRUE(is_live(id));
    }
}

TEST_F(TelnetReconnect, LinksLostBeforeTheyBecomeUsableSpendTheAttemptsUntilTheLimit) {
    auto dev = devsim({"--mode", "linux", "--drop-on", "reboot"});
    QV_REQUIRE_PEER(dev);
    OpenOptions o = first_delay(20ms);
    const std::string id = open_ok(profile(dev.port(), true, 3), o);
    ASSERT_FALSE(id.empty());
    wait_output(id, "$ ");
    // Each restored connection is dropped again at once, as a device that
    // drops every command does.
    std::size_t restored = 0;
    for (int round = 0; round < 6 && is_live(id); ++round) {
        type(id, "reboot\r");
        ASSERT_TRUE(wait_until([&] {
            std::size_t n = 0;
            for (const auto& l : links(id)) n += l.phase == "restored" ? 1 : 0;
            if (n > restored) {
                restored = n;
                return true;
            }
            return !is_live(id);
        }));
        if (is_live(id)) wait_output(id, "$ ");
    }
    ASSERT_TRUE(wait_until([&] { return !is_live(id); }));
    std::vector<std::pair<std::string, std::uint32_t>> seen;
    for (const auto& l : links(id)) seen.emplace_back(l.phase, l.attempt);
    const std::vector<std::pair<std::string, std::uint32_t>> want = {
        {"reconnecting", 1}, {"restored", 1}, {"reconnecting", 2}, {"restored", 2},
        {"reconnecting", 3}, {"restored", 3}, {"gaveUp", 3}};
    EXPECT_EQ(seen, want);
    EXPECT_EQ(links(id).back().message, "Could not reconnect after 3 attempts.");
}

TEST_F(TelnetReconnect, ALinkThatStayedUpStartsCountingAgain) {
    auto dev = devsim({"--mode", "linux", "--drop-on", "reboot"});
    QV_REQUIRE_PEER(dev);
    OpenOptions o = on_manual_clock(first_delay(20ms));
    o.loop.reconnect_settle = 300ms;
    const std::string id = open_ok(profile(dev.port(), true, 2), o);
    ASSERT_FALSE(id.empty());
    wait_output(id, "$ ");
    for (int round = 1; round <= 4; ++round) {
        SCOPED_TRACE(round);
        type(id, "reboot\r");
        // The clock moves through the reconnect delay until the link is back.
        ASSERT_TRUE(advance_until([&] {
            std::size_t n = 0;
            for (const auto& l : links(id)) n += l.phase == "restored" ? 1 : 0;
            return n == static_cast<std::size_t>(round);
        }));
        EXPECT_EQ(links(id).back().attempt, 1u);
        wait_output(id, "$ ");
        manual_clock_.advance(400ms);  // usable for longer than the settle time
    }
    EXPECT_TRUE(is_live(id));
}

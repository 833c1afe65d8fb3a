#include "runtime/session/keepalive.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace qv::runtime;
using namespace std::chrono_literals;
using qv::ConnectRequest;
using qv::Protocol;

namespace {

struct Settings {
    Settings(bool on_ = false, std::uint32_t interval_ = 0, std::string mode_ = {}, std::string payload_ = {})
        : on(on_), interval(interval_), mode(std::move(mode_)), payload(std::move(payload_)) {}
    bool on;
    std::uint32_t interval;
    std::string mode, payload;
};

qv::Result<KeepaliveConfig> apply(const ConnectRequest& r, const Settings& s = {}) {
    return apply_keepalive(r, s.on, s.interval, s.mode, s.payload);
}

ConnectRequest req(Protocol p, std::optional<bool> on, std::uint32_t interval = 0, std::string mode = {},
                   std::string payload = {}) {
    ConnectRequest r;
    r.protocol = p;
    r.keepaliveEnabled = on;
    r.keepaliveIntervalS = interval;
    r.keepaliveMode = std::move(mode);
    r.keepalivePayload = std::move(payload);
    return r;
}

}  // namespace

TEST(Keepalive, IntervalAndModeRules) {
    auto e = apply(req(Protocol::Ssh, true, 5));
    ASSERT_FALSE(e.ok());
    EXPECT_EQ(e.error().message, "Keepalive interval must be from 10 to 600 seconds. 5 is outside that range.");
    auto e2 = apply(req(Protocol::Ssh, std::nullopt), {true, 601});
    ASSERT_FALSE(e2.ok());
    EXPECT_EQ(e2.error().message, "Keepalive interval must be from 10 to 600 seconds. 601 is outside that range.");

    auto off = apply(req(Protocol::Ssh, false, 5));
    ASSERT_TRUE(off.ok());
    EXPECT_EQ(off->interval, 10s);
    EXPECT_EQ(apply(req(Protocol::Ssh, false, 9000))->interval, 600s);
    EXPECT_EQ(apply(req(Protocol::Ssh, true))->interval, 60s);
    EXPECT_EQ(apply(req(Protocol::Ssh, true), {false, 30})->interval, 30s);
    EXPECT_EQ(apply(req(Protocol::Ssh, true, 20), {false, 30})->interval, 20s);
    EXPECT_TRUE(apply(req(Protocol::Ssh, std::nullopt), {true, 30})->enabled);
    EXPECT_FALSE(apply(req(Protocol::Ssh, false), {true, 30})->enabled);

    EXPECT_EQ(apply(req(Protocol::Ssh, true, 0, " CLI "))->mode, KeepaliveMode::Cli);
    EXPECT_EQ(apply(req(Protocol::Ssh, true, 0, "\xC2\xA0" "cli\t"))->mode, KeepaliveMode::Cli);
    EXPECT_EQ(apply(req(Protocol::Ssh, true, 0, ""), {false, 0, " Protocol"})->mode, KeepaliveMode::Protocol);
    EXPECT_EQ(apply(req(Protocol::Ssh, true, 0, "  "), {false, 0, "cli"})->mode, KeepaliveMode::Cli);
    auto m = apply(req(Protocol::Ssh, true, 0, " Ping "));
    ASSERT_FALSE(m.ok());
    EXPECT_EQ(m.error().message, "Keepalive mode \"ping\" is not protocol or cli.");
}

TEST(Keepalive, PayloadEscapes) {
    struct Case {
        const char* text;
        std::string bytes;
    };
    for (const auto& c : std::vector<Case>{
             {"\\r\\n", "\r\n"},
             {"\\x1b", "\x1b"},
             {"\\x1B!", "\x1b!"},
             {"\\x+f", "\x0f"},
             {"\\q", "\\"},
             {"\\x4", "\\4"},
             {"\\xzz", "\\zz"},
             {"a\\", "a\\"},
             {"\\\\n", "\\n"},
             {"\\t\\b\\0", std::string("\t\b\0", 3)},
             {"\\\xC3\xA9x", "\\x"},  // the skipped character is a whole one
             {"caf\xC3\xA9", "caf\xC3\xA9"},
         }) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(keepalive_payload_bytes(c.text), c.bytes);
    }
    EXPECT_EQ(apply(req(Protocol::Ssh, true, 0, "cli"))->payload, "\r");
    EXPECT_EQ(apply(req(Protocol::Ssh, true, 0, "cli"), {false, 0, "", "\\n"})->payload, "\n");
    EXPECT_EQ(apply(req(Protocol::Ssh, true, 0, "cli", "x"), {false, 0, "", "\\n"})->payload, "x");
}

TEST(Keepalive, ActionAndLabelPerProtocol) {
    using K = KeepaliveAction::Kind;
    struct Case {
        Protocol p;
        std::optional<bool> on;
        const char* mode;
        K kind;
        const char* label;
    };
    for (const auto& c : std::vector<Case>{
             {Protocol::Ssh, true, "protocol", K::SshIgnore, "keepalive protocol 60s"},
             {Protocol::Telnet, true, "", K::TelnetNop, "keepalive protocol 60s"},
             {Protocol::Serial, true, "protocol", K::None, ""},
             {Protocol::Serial, true, "cli", K::SendPayload, "keepalive cli 60s"},
             {Protocol::Telnet, true, "cli", K::SendPayload, "keepalive cli 60s"},
             {Protocol::Ssh, false, "cli", K::None, ""},
         }) {
        SCOPED_TRACE(std::string(qv::protocol_name(c.p)) + " " + c.mode);
        auto cfg = apply(req(c.p, c.on, 0, c.mode));
        ASSERT_TRUE(cfg.ok());
        auto a = keepalive_action(*cfg);
        EXPECT_EQ(a.kind, c.kind);
        EXPECT_EQ(a.payload, c.kind == K::SendPayload ? "\r" : "");
        EXPECT_EQ(keepalive_label(*cfg), c.label);
    }
}

TEST(Keepalive, DueOnlyWhenIdleAndNotAtAQuestion) {
    struct Case {
        const char* name;
        std::chrono::seconds idle;
        bool busy;
        const char* output;
        bool due;
    };
    for (const auto& c : std::vector<Case>{
             {"at a prompt", 61s, false, "router1#", true},
             {"no output", 60s, false, "", true},
             {"blank lines only", 60s, false, "\r\n  \r\n", true},
             {"not idle long enough", 59s, false, "router1#", false},
             {"busy", 600s, true, "router1#", false},
             {"pager with spaces", 61s, false, "line\r\n --More-- ", false},
             {"pager then blank lines", 61s, false, "x\n --More-- \r\n\r\n   ", false},
             {"juniper pager", 61s, false, "---(more)---", false},
             {"confirm", 61s, false, "Proceed with reload? [confirm]", false},
             {"password", 61s, false, "Password: ", false},
             {"login", 61s, false, "Login:", false},
             {"yes/no", 61s, false, "Are you sure [yes/no]", false},
             {"copy question", 61s, false, "Destination filename [startup-config]?", false},
             {"passphrase", 61s, false, "Enter passphrase:", false},
             {"earlier pager line does not count", 61s, false, "--More--\r\nrouter#", true},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(keepalive_due(c.idle, 60s, c.busy, c.output), c.due);
    }
}

TEST(Keepalive, ReconnectLimits) {
    auto settings = [](std::uint32_t interval, std::uint32_t max_link, std::uint32_t max_reconnect, bool on) {
        qv::Settings s;
        s.linkKeepaliveIntervalS = interval;
        s.linkKeepaliveMax = max_link;
        s.autoReconnectMax = max_reconnect;
        s.autoReconnect = on;
        return s;
    };
    ConnectRequest r;
    EXPECT_EQ(reconnect_settings(r, qv::Settings{}), (ReconnectSettings{15, 3, 8, true}));
    r.autoReconnectMax = 0;
    EXPECT_EQ(reconnect_settings(r, qv::Settings{}).reconnect_max, 8u);
    r.autoReconnectMax = 500;
    EXPECT_EQ(reconnect_settings(r, qv::Settings{}).reconnect_max, 100u);
    r.autoReconnectMax.reset();
    EXPECT_EQ(reconnect_settings(r, settings(15, 3, 0, true)).reconnect_max, 8u);
    r.linkKeepaliveIntervalS = 1000;
    r.linkKeepaliveMax = 99;
    r.autoReconnect = false;
    EXPECT_EQ(reconnect_settings(r, qv::Settings{}), (ReconnectSettings{300, 30, 8, false}));
    r.linkKeepaliveIntervalS = 0;  // the profile turns the link keepalive off
    EXPECT_EQ(reconnect_settings(r, settings(20, 3, 8, true)).link_interval, 0u);
    EXPECT_EQ(reconnect_settings(ConnectRequest{}, settings(400, 40, 7, false)), (ReconnectSettings{300, 30, 7, false}));
}

TEST(Keepalive, BreakDuration) {
    struct Case {
        std::optional<std::uint64_t> ms;
        std::uint64_t accepted;
        const char* error;
    };
    for (const auto& c : std::vector<Case>{
             {std::nullopt, 300, nullptr},
             {250, 250, nullptr},
             {5000, 5000, nullptr},
             {249, 0, "Break duration must be at least 250 ms so the device can see it. 249 ms is too short."},
             {0, 0, "Break duration must be at least 250 ms so the device can see it. 0 ms is too short."},
             {5001, 0, "Break duration must be 5000 ms or less. 5001 ms would hold the line too long."},
         }) {
        SCOPED_TRACE(c.ms ? std::to_string(*c.ms) : "none");
        auto r = break_duration_check(c.ms);
        if (c.error) {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error().message, c.error);
        } else {
            ASSERT_TRUE(r.ok());
            EXPECT_EQ(*r, c.accepted);
        }
    }
}

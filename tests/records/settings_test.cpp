#include "records/settings.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include "support/error_text.hpp"

using qv::ConnectRequest;
using qv::Protocol;
using qv::Settings;

namespace {

const std::vector<std::string> kNamedKeys = {
    "schemaVersion", "theme", "logDir", "logEnabledDefault", "logTimestamps", "fontFamily", "fontSizePt",
    "foreground", "background", "cursor", "cursorBlink", "blankHintSeconds", "sidebarWidth",
    "highlightRules", "recents", "autoPingOnFailure", "autoTraceOnFailure", "hotkeyEnabled", "hotkey",
    "startAtLogin", "minimizeToTray", "apiEnabled", "apiToken", "apiPort", "scanNoticeAccepted",
    "welcomeDone", "probeSessions", "openLiveWireshark", "zoom", "keepaliveDefault", "keepaliveIntervalS",
    "keepaliveMode", "keepalivePayload", "linkKeepaliveIntervalS", "linkKeepaliveMax", "autoReconnect",
    "autoReconnectMax", "terminalType", "legacySsh", "importPromptSeen", "agentWriteHosts",
};

std::vector<std::string> keys_of(const std::string& text) {
    auto v = qv::json::parse(text);
    std::vector<std::string> keys;
    for (const auto& [k, _] : qv::json::members(*v)) keys.push_back(k);
    return keys;
}

Settings read_ok(const std::string& text) {
    auto r = qv::settings_from_text(text);
    EXPECT_TRUE(r.ok()) << text << ": " << (r.ok() ? "" : r.error().message);
    return r.ok() ? *r : Settings{};
}

}  // namespace

TEST(Settings, EmptyObjectIsTheDefaultRecord) {
    Settings s = read_ok("{}");
    EXPECT_EQ(s, Settings{});
    ASSERT_EQ(s.highlightRules.size(), 2u);
    EXPECT_EQ(s.highlightRules[0], (qv::HighlightRule{"error|fail|fatal|crit", "#e23d3d", "Errors"}));
    EXPECT_EQ(s.highlightRules[1], (qv::HighlightRule{"warn", "#c48a12", "Warnings"}));
    EXPECT_TRUE(s.recents.empty());
    EXPECT_EQ(s.apiPort, 47321);
    EXPECT_EQ(s.terminalType, "xterm-256color");
    EXPECT_EQ(s.hotkey, "");
    EXPECT_EQ(s.keepaliveMode, "");
    EXPECT_FALSE(s.scanNoticeAccepted || s.welcomeDone || s.probeSessions);
    EXPECT_EQ(s.fontFamily, R"(Consolas, "Cascadia Mono", "DejaVu Sans Mono", "Liberation Mono", monospace)");
    EXPECT_EQ(s.fontFamily.size(), 75u);
    EXPECT_TRUE(s.logDir.ends_with("/Quivenly/Logs")) << s.logDir;
}

TEST(Settings, WritesAllNamedKeysInOrderThenOtherKeysByByteOrder) {
    Settings s = read_ok(R"({"theme":"light","zeta":{"a":[1,2]},"Zeta":true,"beta":null})");
    EXPECT_EQ(s.theme, "light");
    std::vector<std::string> expected = kNamedKeys;
    for (auto k : {"Zeta", "beta", "zeta"}) expected.push_back(k);
    EXPECT_EQ(keys_of(qv::settings_pretty(s)), expected);
    EXPECT_EQ(keys_of(qv::settings_compact(s)), expected);

    std::string compact = qv::settings_compact(s);
    EXPECT_NE(compact.find(R"("agentWriteHosts":[],"Zeta":true,"beta":null,"zeta":{"a":[1,2]}})"),
              std::string::npos)
        << compact;
    EXPECT_EQ(compact.find(' ', compact.find("agentWriteHosts")), std::string::npos);
    EXPECT_EQ(read_ok(qv::settings_pretty(s)), s);
}

TEST(Settings, FileFormIsIndentedByTwoSpaces) {
    std::string pretty = qv::settings_pretty(Settings{});
    EXPECT_EQ(pretty.substr(0, 22), "{\n  \"schemaVersion\": 1");
    EXPECT_NE(pretty.find("\n  \"fontSizePt\": 12.0,\n"), std::string::npos);
    EXPECT_NE(pretty.find("\n  \"sidebarWidth\": 260.0,\n"), std::string::npos);
    EXPECT_NE(pretty.find("\n  \"zoom\": 1.0,\n"), std::string::npos);
    EXPECT_NE(pretty.find("\n  \"highlightRules\": [\n    {\n      \"pattern\": \"error|fail|fatal|crit\",\n"),
              std::string::npos);
    EXPECT_NE(pretty.find("\n  \"recents\": [],\n"), std::string::npos);
}

TEST(Settings, ExplicitValuesAreKeptEvenWhenEmpty) {
    Settings s = read_ok(R"({"highlightRules":[],"fontSizePt":14,"zoom":1.3})");
    EXPECT_TRUE(s.highlightRules.empty());
    EXPECT_EQ(s.fontSizePt, 14.0f);
    std::string text = qv::settings_compact(s);
    EXPECT_NE(text.find(R"("highlightRules":[])"), std::string::npos);
    EXPECT_NE(text.find(R"("fontSizePt":14.0)"), std::string::npos);
    EXPECT_NE(text.find(R"("zoom":1.3)"), std::string::npos);
    EXPECT_TRUE(read_ok(text).highlightRules.empty());
}

TEST(Settings, RefusesBadValues) {
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {R"({"apiPort":70000})", "invalid value: integer `70000`, expected u16"},
        {R"({"apiPort":8080.5})", "invalid type: floating point `8080.5`, expected u16"},
        {R"({"blankHintSeconds":-1})", "invalid value: integer `-1`, expected u32"},
        {R"({"cursorBlink":"true"})", "invalid type: string \"true\", expected a boolean"},
        {R"({"theme":null})", "invalid type: null, expected a string"},
        {R"({"theme":"a","theme":"b"})", "duplicate field `theme`"},
        {R"([])", "invalid type: sequence, expected struct Settings"},
        {R"({"highlightRules":[{"color":"#000000"}]})", "missing field `pattern`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto r = qv::settings_from_text(c.text);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(without_position(r.error().message), c.error);
    }
}

TEST(Settings, KeyWithOtherCaseGoesToOtherKeysAndLaterRepeatWins) {
    Settings s = read_ok(R"({"Theme":"x","theme":"dark2","extra":1,"extra":2})");
    EXPECT_EQ(s.theme, "dark2");
    ASSERT_EQ(s.other.size(), 2u);
    EXPECT_EQ(s.other.at("Theme"), "x");
    EXPECT_EQ(s.other.at("extra"), 2);
}

// One bad float from a caller must never make the file unreadable: the key's
// default is written in its place.
TEST(Settings, NonFiniteFloatsWriteTheDefault) {
    Settings s;
    s.fontSizePt = static_cast<float>(1e39);  // beyond f32: infinity
    s.sidebarWidth = std::numeric_limits<float>::quiet_NaN();
    s.zoom = -std::numeric_limits<float>::infinity();
    ConnectRequest recent;
    recent.fontSizePt = std::numeric_limits<float>::quiet_NaN();
    s.recents.push_back(recent);

    std::string text = qv::settings_pretty(s);
    for (auto bad : {"\"fontSizePt\": null", "\"sidebarWidth\": null", "\"zoom\": null"})
        EXPECT_EQ(text.find(bad), std::string::npos) << bad;
    Settings back = read_ok(text);
    EXPECT_EQ(back.fontSizePt, 12.0f);
    EXPECT_EQ(back.sidebarWidth, 260.0f);
    EXPECT_EQ(back.zoom, 1.0f);
    EXPECT_EQ(back.recents.at(0).fontSizePt, 0.0f);

    // A number beyond the f32 range in the file reads as the default too.
    EXPECT_EQ(read_ok(R"({"fontSizePt":1e39})").fontSizePt, 12.0f);
}

TEST(Settings, ZoomRule) {
    struct Case {
        float in, out;
    } cases[] = {
        {1.26f, 1.3f}, {1.25f, 1.3f}, {0.5f, 0.7f}, {3.0f, 2.2f}, {0.0f, 1.0f}, {-0.0f, 1.0f},
        {-1.5f, 1.0f}, {std::numeric_limits<float>::denorm_min(), 0.7f}, {1.0f, 1.0f}, {2.24f, 2.2f},
        {std::numeric_limits<float>::max(), 2.2f}, {std::numeric_limits<float>::infinity(), 1.0f},
        {std::numeric_limits<float>::quiet_NaN(), 1.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(qv::zoom_rule(c.in), c.out);
    }
    Settings s;
    s.zoom = 1.26f;
    qv::apply_zoom_rule(s);
    EXPECT_NE(qv::settings_compact(s).find(R"("zoom":1.3,)"), std::string::npos);
}

TEST(Settings, SerialPortKey) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"COM3", "com3"},
        {R"(\\.\com3)", "com3"},
        {R"(\\.\\\.\COM3)", "com3"},
        {"  /dev/ttyUSB0 \t", "/dev/ttyusb0"},
        {"\xC2\xA0" R"(\\.\COM10)" "\xE3\x80\x80", "com10"},
        {R"(a\b)", "a/b"},
        {R"(x\\.\COM3)", R"(x//./com3)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(qv::serial_port_key(c.in), c.out);
    }
}

TEST(Settings, SameConnectionTarget) {
    auto ssh = [](const char* host, std::uint16_t port, Protocol p = Protocol::Ssh) {
        ConnectRequest r;
        r.protocol = p;
        r.host = host;
        r.port = port;
        return r;
    };
    auto serial = [](const char* port) {
        ConnectRequest r;
        r.protocol = Protocol::Serial;
        r.serialPort = port;
        return r;
    };
    struct Case {
        const char* name;
        ConnectRequest a, b;
        bool same;
    } cases[] = {
        {"serial device prefix", serial("COM3"), serial(R"(\\.\com3)"), true},
        {"serial other port", serial("COM3"), serial("COM4"), false},
        {"host case and spaces", ssh("  Core-SW1.Lab ", 22), ssh("core-sw1.lab", 22), true},
        {"other port", ssh("r1", 22), ssh("r1", 2222), false},
        {"ssh and telnet", ssh("r1", 23), ssh("r1", 23, Protocol::Telnet), false},
        {"serial ignores host", [&] { auto r = serial("COM1"); r.host = "a"; return r; }(),
         [&] { auto r = serial("com1"); r.host = "b"; return r; }(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(qv::same_connection_target(c.a, c.b), c.same);
        EXPECT_EQ(qv::same_connection_target(c.b, c.a), c.same);
    }
}

TEST(Settings, InsertRecentPutsNewestFirstDropsRepeatsAndKeepsEight) {
    auto host = [](std::string h, std::uint16_t port = 22) {
        ConnectRequest r;
        r.host = std::move(h);
        r.port = port;
        return r;
    };
    std::vector<ConnectRequest> recents;
    for (int i = 0; i < 10; ++i) qv::insert_recent(recents, host("h" + std::to_string(i)));
    ASSERT_EQ(recents.size(), 8u);
    EXPECT_EQ(recents.front().host, "h9");
    EXPECT_EQ(recents.back().host, "h2");

    // Same target again moves to the front and the new profile wins.
    ConnectRequest again = host(" H5 ");
    again.username = "admin";
    qv::insert_recent(recents, again);
    ASSERT_EQ(recents.size(), 8u);
    EXPECT_EQ(recents[0].username, "admin");
    EXPECT_EQ(recents[1].host, "h9");
    int h5 = 0;
    for (const auto& r : recents) h5 += qv::same_connection_target(r, again);
    EXPECT_EQ(h5, 1);

    // Another port is another target.
    qv::insert_recent(recents, host("h9", 2222));
    EXPECT_EQ(recents[0].port, 2222);
    EXPECT_EQ(recents[2].host, "h9");
}

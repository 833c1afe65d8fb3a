#include "records/connect_request.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include "support/error_text.hpp"

using qv::ConnectRequest;
using qv::Protocol;
using qv::connect_request_from_text;

namespace {

const std::vector<std::string> kKeys = {
    "protocol", "host", "port", "username", "password", "keyPath", "keyPassphrase",
    "rememberKeyPassphrase", "acceptChangedHostKey", "hostKeyPolicy", "cliInteractive", "cliMode",
    "interactiveShell", "sourceIp", "captureDevice", "rememberCaptureNic", "serialPort", "baud",
    "dataBits", "parity", "stopBits", "flow", "logEnabled", "rawLog", "logPath", "startCapture",
    "captureUnfiltered", "cols", "rows", "rememberPassword", "autoPing", "autoTrace", "presence",
    "vendor", "presenceCommand", "keepaliveEnabled", "keepaliveIntervalS", "keepaliveMode",
    "keepalivePayload", "linkKeepaliveIntervalS", "linkKeepaliveMax", "autoReconnect",
    "autoReconnectMax", "pty", "connectTimeoutS", "wallTimeoutS", "traceIo", "retries", "hostKeys",
    "authMethods", "batch", "knownHosts", "fontFamily", "fontSizePt", "foreground", "background",
    "cursor", "baudAutosense", "wake", "noWake", "consoleUser", "consolePassword", "terminalType",
    "legacySsh", "enablePassword", "localForwards", "remoteForwards", "dynamicPort", "agentForward",
    "proxyJumps", "dcimSource", "dcimId", "dcimStale", "dcimTags", "credentialRef",
};

std::vector<std::string> keys_of(const std::string& text) {
    auto v = qv::json::parse(text);
    std::vector<std::string> keys;
    for (const auto& [k, _] : v->get_ref<const qv::json::Object&>()) keys.push_back(k);
    return keys;
}

ConnectRequest read_ok(const std::string& text) {
    auto r = connect_request_from_text(text);
    EXPECT_TRUE(r.ok()) << text << ": " << (r.ok() ? "" : r.error().message);
    return r.ok() ? *r : ConnectRequest{};
}

ConnectRequest sample() {
    ConnectRequest r;
    r.protocol = Protocol::Telnet;
    r.host = "core-sw1";
    r.port = 2323;
    r.password = "p\"w\n";
    r.fontSizePt = 13.5f;
    r.keepaliveEnabled = false;
    r.autoReconnectMax = 0;
    r.hostKeys = {"ssh-ed25519", "rsa-sha2-512"};
    r.proxyJumps = {"bastion"};
    r.further["zeta"] = qv::json::Value::object({{"n", 1}});
    r.further["Alpha"] = "x";
    return r;
}

}  // namespace

TEST(ConnectRequest, EmptyObjectIsTheDefaultProfile) {
    ConnectRequest r = read_ok("{}");
    EXPECT_EQ(r, ConnectRequest{});
    EXPECT_EQ(r.protocol, Protocol::Ssh);
    EXPECT_EQ(r.port, 22);
    EXPECT_EQ(r.baud, 9600u);
    EXPECT_EQ(r.dataBits, 8);
    EXPECT_EQ(r.parity, "none");
    EXPECT_EQ(r.stopBits, "1");
    EXPECT_EQ(r.flow, "none");
    EXPECT_EQ(r.vendor, "auto");
    EXPECT_EQ(r.cols, 80);
    EXPECT_EQ(r.rows, 24);
    EXPECT_TRUE(r.interactiveShell);
    EXPECT_TRUE(r.logEnabled);
    EXPECT_FALSE(r.keepaliveEnabled.has_value());
    EXPECT_FALSE(r.autoReconnectMax.has_value());
}

TEST(ConnectRequest, DefaultWritesAll75KeysInOrderWithNullOptionals) {
    const std::string compact = qv::connect_request_compact(ConnectRequest{});
    EXPECT_EQ(kKeys.size(), 75u);
    EXPECT_EQ(keys_of(compact), kKeys);
    auto v = qv::json::parse(compact);
    int nulls = 0;
    for (const auto& [k, val] : v->get_ref<const qv::json::Object&>()) nulls += val.is_null();
    EXPECT_EQ(nulls, 6);
    EXPECT_NE(compact.find(R"("fontSizePt":0.0,)"), std::string::npos);
    EXPECT_EQ(compact.substr(0, 43), R"({"protocol":"ssh","host":"","port":22,"user)");
    EXPECT_EQ(compact.substr(compact.size() - 19), R"("credentialRef":""})");

    const std::string pretty = qv::connect_request_pretty(ConnectRequest{});
    EXPECT_EQ(pretty.substr(0, 24), "{\n  \"protocol\": \"ssh\",\n ");
    EXPECT_NE(pretty.find("  \"hostKeys\": [],\n"), std::string::npos);
    EXPECT_NE(pretty.find("  \"keepaliveEnabled\": null,\n"), std::string::npos);
}

TEST(ConnectRequest, RoundTripsThroughAllThreeRenderings) {
    const ConnectRequest r = sample();
    EXPECT_EQ(read_ok(qv::connect_request_pretty(r)), r);
    EXPECT_EQ(read_ok(qv::connect_request_compact(r)), r);
    auto from_value = qv::connect_request_from_value(qv::connect_request_value(r));
    ASSERT_TRUE(from_value.ok());
    EXPECT_EQ(*from_value, r);
}

TEST(ConnectRequest, FurtherKeysKeptAndWrittenLastInByteOrder) {
    ConnectRequest r = read_ok(R"({"zeta":{"n":[1,{"deep":true}]},"host":"r1","Alpha":null,"mid":1,"mid":2})");
    EXPECT_EQ(r.host, "r1");
    ASSERT_EQ(r.further.size(), 3u);
    EXPECT_EQ(r.further["mid"], 2);  // an unknown key given twice keeps its last value
    auto keys = keys_of(qv::connect_request_compact(r));
    ASSERT_EQ(keys.size(), 78u);
    EXPECT_EQ(keys[74], "credentialRef");
    EXPECT_EQ(keys[75], "Alpha");
    EXPECT_EQ(keys[76], "mid");
    EXPECT_EQ(keys[77], "zeta");
    EXPECT_NE(qv::connect_request_compact(r).find(R"("zeta":{"n":[1,{"deep":true}]}})"), std::string::npos);
}

TEST(ConnectRequest, JsonValueListsKeysInByteOrder) {
    auto v = qv::connect_request_value(sample());
    std::vector<std::string> keys;
    for (const auto& [k, _] : v.get_ref<const qv::json::Object&>()) keys.push_back(k);
    ASSERT_EQ(keys.size(), 77u);
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    EXPECT_EQ(keys.front(), "Alpha");
}

TEST(ConnectRequest, ReadingRulesAndTheirTexts) {
    struct Case { const char* text; const char* error; };
    const Case cases[] = {
        {R"({"protocol":"Telnet"})", "unknown variant `Telnet`, expected one of `ssh`, `telnet`, `serial`"},
        {R"({"protocol":3})", "invalid type: integer `3`, expected variant identifier"},
        {R"({"port":"22"})", "invalid type: string \"22\", expected u16"},
        {R"({"port":70000})", "invalid value: integer `70000`, expected u16"},
        {R"({"port":22.0})", "invalid type: floating point `22.0`, expected u16"},
        {R"({"port":-1})", "invalid value: integer `-1`, expected u16"},
        {R"({"port":2e1})", "invalid type: floating point `20.0`, expected u16"},
        {R"({"dataBits":256})", "invalid value: integer `256`, expected u8"},
        {R"({"baud":4294967296})", "invalid value: integer `4294967296`, expected u32"},
        {R"({"host":null})", "invalid type: null, expected a string"},
        {R"({"host":5})", "invalid type: integer `5`, expected a string"},
        {R"({"logEnabled":"true"})", "invalid type: string \"true\", expected a boolean"},
        {R"({"keepaliveEnabled":1})", "invalid type: integer `1`, expected a boolean"},
        {R"({"hostKeys":"a"})", "invalid type: string \"a\", expected a sequence"},
        {R"({"hostKeys":["a",1]})", "invalid type: integer `1`, expected a string"},
        {R"({"fontSizePt":"12"})", "invalid type: string \"12\", expected f32"},
        {R"({"host":"a","host":"b"})", "duplicate field `host`"},
        {R"([])", "invalid type: sequence, expected struct ConnectRequest"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto r = connect_request_from_text(c.text);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(without_position(r.error().message), c.error);
    }
}

TEST(ConnectRequest, AcceptedValueForms) {
    EXPECT_EQ(read_ok(R"({"protocol":"telnet"})").port, 22);  // the default port does not follow the protocol
    EXPECT_EQ(read_ok(R"({"fontSizePt":12})").fontSizePt, 12.0f);
    EXPECT_EQ(read_ok(R"({"port":65535,"dataBits":255,"baud":4294967295})").port, 65535);
    EXPECT_FALSE(read_ok(R"({"autoReconnect":null})").autoReconnect.has_value());
    auto zero = read_ok(R"({"autoReconnectMax":0})").autoReconnectMax;
    ASSERT_TRUE(zero.has_value());
    EXPECT_EQ(*zero, 0u);
}

// A number that does not fit a 32-bit float, or a non-finite value set in
// memory, must never make a stored profile unreadable.
TEST(ConnectRequest, NonFiniteFontSizeFallsBackToTheDefault) {
    EXPECT_EQ(read_ok(R"({"fontSizePt":1e39})").fontSizePt, 0.0f);
    EXPECT_EQ(read_ok(R"({"fontSizePt":-1e39})").fontSizePt, 0.0f);
    ConnectRequest r;
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        r.fontSizePt = bad;
        std::string text = qv::connect_request_pretty(r);
        EXPECT_NE(text.find("\"fontSizePt\": 0.0,"), std::string::npos);
        EXPECT_EQ(read_ok(text).fontSizePt, 0.0f);
    }
}

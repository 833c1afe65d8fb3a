#include "records/exec_records.hpp"
#include "records/inventory_records.hpp"
#include "records/net_records.hpp"
#include "records/session_records.hpp"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>
#include "support/error_text.hpp"

namespace json = qv::json;
using namespace qv;

namespace {

template <class R>
std::string read_error(const std::string& text) {
    auto r = json::from_text<R>(text);
    EXPECT_FALSE(r.ok()) << text;
    return r.ok() ? std::string() : without_position(r.error().message);
}

// Compact text must read back as the same record.
template <class R>
void expect_round_trip(const R& r) {
    auto back = json::from_text<R>(json::to_compact(r));
    ASSERT_TRUE(back.ok()) << back.error().message;
    EXPECT_EQ(*back, r);
    auto again = json::from_text<R>(json::to_pretty(r));
    ASSERT_TRUE(again.ok()) << again.error().message;
    EXPECT_EQ(*again, r);
}

}  // namespace

TEST(ExecRecords, GoldenRenderings) {
    ExecResult plain{"show ver", true, "IOS 15", "r1#", std::nullopt, false, 42, std::nullopt, std::nullopt,
                     std::nullopt};
    EXPECT_EQ(json::to_compact(plain),
              R"({"command":"show ver","ok":true,"output":"IOS 15","prompt":"r1#","matched_error":null,)"
              R"("timed_out":false,"duration_ms":42})");

    ExecResult elevated = plain;
    elevated.elevation = ElevationResult{true, "sudo", true, false, "ok"};
    elevated.remote_exit = -1;
    elevated.matched_error = "% Invalid";
    EXPECT_EQ(json::to_compact(elevated),
              R"({"command":"show ver","ok":true,"output":"IOS 15","prompt":"r1#","matched_error":"% Invalid",)"
              R"("timed_out":false,"duration_ms":42,"elevation":{"used":true,"method":"sudo","prompted":true,)"
              R"("nopasswd":false,"result":"ok"},"remote_exit":-1})");
    // The value form lists keys in byte order.
    EXPECT_EQ(json::dump(json::to_value(elevated)),
              R"({"command":"show ver","duration_ms":42,"elevation":{"method":"sudo","nopasswd":false,)"
              R"("prompted":true,"result":"ok","used":true},"matched_error":"% Invalid",)"
              R"("ok":true,"output":"IOS 15","prompt":"r1#","remote_exit":-1,"timed_out":false})");
    expect_round_trip(elevated);

    RunReport run{false, "r1#", {plain}, std::nullopt, {}, false, 3, std::nullopt};
    std::string text = json::to_compact(run);
    EXPECT_TRUE(text.starts_with(R"({"ok":false,"prompt":"r1#","commands":[{"command":"show ver")")) << text;
    EXPECT_TRUE(text.ends_with(R"(}],"verify":null,"error_code":3})"))
        << text;
    EXPECT_EQ(json::to_pretty(RunReport{}),
              "{\n  \"ok\": false,\n  \"prompt\": \"\",\n  \"commands\": [],\n  \"verify\": null\n}");
    run.verify = ExpectResult{"show run", true, "o", "r1#", "hostname", std::nullopt, true, false, std::nullopt, 9};
    run.checks = {*run.verify};
    run.elevated = true;
    run.remote_exit = 0;
    text = json::to_compact(run);
    EXPECT_TRUE(text.ends_with(R"("matched_error":null,"duration_ms":9}],"elevated":true,"error_code":3,"remote_exit":0})"))
        << text;
    expect_round_trip(run);
    expect_round_trip(RunReport{});
    EXPECT_EQ(json::to_compact(*run.verify),
              R"({"command":"show run","ok":true,"output":"o","prompt":"r1#","expect_match":"hostname",)"
              R"("expect_no_match":null,"matched":true,"timed_out":false,"matched_error":null,"duration_ms":9})");
}

TEST(ExecRecords, SafePasteAndSmallRecords) {
    SafePasteReport empty;
    EXPECT_EQ(json::to_compact(empty),
              R"({"ok":false,"status":"","total":0,"applied":0,"skipped":0,"remaining":0,"sent":0,"line":0,)"
              R"("text":"","reason":"","pattern":"","output":"","message":"","lines":[]})");
    SafePasteReport report = empty;
    report.lines = {{1, "hostname r1", "applied"}, {2, "int gi0", "pending"}};
    expect_round_trip(report);
    EXPECT_NE(json::to_compact(report).find(R"("lines":[{"line":1,"text":"hostname r1","state":"applied"},)"),
              std::string::npos);

    EXPECT_EQ(json::to_compact(DiffChange{"interfaces", "gi0", "changed", "a", "b"}),
              R"({"section":"interfaces","key":"gi0","kind":"changed","before":"a","after":"b"})");
    EXPECT_EQ(json::to_compact(AuditEntry{"ann", "push", "2026-01-01", "r1", 22, "ok"}),
              R"({"who":"ann","what":"push","when":"2026-01-01","device":"r1","port":22,"result":"ok"})");
    EXPECT_EQ(json::to_compact(DeviceLogin{"bob", "10.0.0.9", "09:00", "vty 0"}),
              R"({"user":"bob","source":"10.0.0.9","when":"09:00","line":"vty 0"})");
    EXPECT_EQ(json::to_compact(TransportCheck{true, "ssh", 120, ""}),
              R"({"ok":true,"transport":"ssh","duration_ms":120,"detail":""})");
}

TEST(ExecRecords, ReadersRefuseMissingKeys) {
    EXPECT_EQ(read_error<RunReport>(R"({"prompt":"","commands":[],"verify":null,"checks":[],"elevated":false,)"
                                    R"("error_code":null,"remote_exit":null})"),
              "missing field `ok`");
    EXPECT_EQ(read_error<ExecResult>(R"({"command":"x"})"), "missing field `ok`");
    EXPECT_EQ(read_error<ElevationResult>(R"({"used":1})"), "invalid type: integer `1`, expected a boolean");
}

TEST(SessionRecords, ConnectOutcomeGoldens) {
    SessionInfo telnet;
    telnet.id = "4a1f";
    telnet.title = "r1";
    telnet.protocol = Protocol::Telnet;
    telnet.host = "r1";
    telnet.port = 23;
    std::string req = connect_request_compact(telnet.request);
    std::string info =
        R"({"id":"4a1f","title":"r1","logPath":"","logEnabled":false,"capturePath":"","protocol":"telnet",)"
        R"("target":"","host":"r1","port":23,"sourceIp":"","serialSummary":"","keepaliveLabel":"","notice":"",)"
        R"("legacyDevice":false,"crypto":{"kex":"","cipher":"","hostKey":"","mac":"","postQuantum":false,)"
        R"("legacy":false},"request":)" + req + "}";
    EXPECT_EQ(json::to_compact(telnet), info);
    EXPECT_EQ(json::to_compact(connect_opened(telnet)), R"({"ok":true,"session":)" + info + R"(,"failure":null})");

    ConnectFailure f{"Connection refused.", ConnectErrorKind::Refused, std::nullopt};
    EXPECT_EQ(json::to_compact(connect_failed(f)),
              R"({"ok":false,"session":null,"failure":{"message":"Connection refused.","kind":"refused","ping":null}})");
    f.ping = PingResult{"r1", true, 4, 4, 1.5, "ok"};
    EXPECT_EQ(json::to_compact(f),
              R"({"message":"Connection refused.","kind":"refused","ping":{"host":"r1","reachable":true,)"
              R"("transmitted":4,"received":4,"avgMs":1.5,"summary":"ok"}})");
    expect_round_trip(connect_failed(f));
    expect_round_trip(connect_opened(telnet));

    // The value form sorts keys, nested records too.
    json::Value v = json::to_value(telnet);
    std::string crypto = json::dump(v["crypto"]);
    EXPECT_EQ(crypto, R"({"cipher":"","hostKey":"","kex":"","legacy":false,"mac":"","postQuantum":false})");
    EXPECT_EQ(json::members(v).front().first, "capturePath");
}

TEST(SessionRecords, RowsAndSummaries) {
    EXPECT_EQ(json::to_compact(ApiSessionSummary{"i", "t", "h", 22, Protocol::Ssh, "/l", true, 2, 8, false}),
              R"({"id":"i","title":"t","host":"h","port":22,"protocol":"ssh","logPath":"/l","reconnecting":true,)"
              R"("reconnectAttempt":2,"reconnectMax":8,"reconnectGaveUp":false})");
    EXPECT_EQ(json::to_compact(LogStateReply{true, "/l"}), R"({"enabled":true,"path":"/l"})");
    EXPECT_EQ(json::to_compact(MaxSessionSummary{3, 1, 4, true, "3 of 4"}),
              R"({"connected":3,"failed":1,"total":4,"likelyMaxUsers":true,"headline":"3 of 4"})");
    EXPECT_EQ(json::to_compact(ConnectErrorKind::MaxSessions), R"("maxSessions")");
    EXPECT_EQ(connect_error_kind_name(ConnectErrorKind::HostKey), "hostKey");
}

TEST(SessionRecords, AttemptReportReading) {
    auto ok = json::from_text<AttemptReport>(R"({"ok":true,"extra":[1]})");
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ(*ok, (AttemptReport{true, "", ConnectErrorKind::Other}));
    auto full = json::from_text<AttemptReport>(R"({"kind":"auth","message":"denied","ok":false})");
    ASSERT_TRUE(full.ok());
    EXPECT_EQ(*full, (AttemptReport{false, "denied", ConnectErrorKind::Auth}));

    EXPECT_EQ(read_error<AttemptReport>("{}"), "missing field `ok`");
    EXPECT_EQ(read_error<AttemptReport>(R"({"ok":true,"ok":false})"), "duplicate field `ok`");
    EXPECT_EQ(read_error<AttemptReport>(R"({"ok":true,"kind":"Auth"})"),
              "unknown variant `Auth`, expected one of `auth`, `refused`, `timeout`, `unreachable`, `reset`, "
              "`hostKey`, `maxSessions`, `other`");
    EXPECT_EQ(read_error<AttemptReport>(R"({"ok":"yes"})"), "invalid type: string \"yes\", expected a boolean");
}

TEST(NetRecords, PingAndTraceGoldens) {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::optional<double> avg;
        const char* text;
    } cases[] = {
        {std::nullopt, "null"},
        {kNaN, "null"},
        {std::numeric_limits<double>::infinity(), "null"},
        {12.25, "12.25"},
        {3.0, "3.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        PingResult p{"8.8.8.8", true, 4, 3, c.avg, "3/4"};
        EXPECT_EQ(json::to_compact(p), std::string(R"({"host":"8.8.8.8","reachable":true,"transmitted":4,)") +
                                           R"("received":3,"avgMs":)" + c.text + R"(,"summary":"3/4"})");
    }

    TraceResult t{"h", "10.0.0.2", "icmp",
                  {TraceHop{1, "10.0.0.1", "gw", {0.5, 1.0}, false}, TraceHop{2, "", "", {}, true},
                   TraceHop{3, "x", "", {kNaN, 2.0}, false}},
                  "3 hops", "/t.txt"};
    EXPECT_EQ(json::to_compact(t),
              R"({"host":"h","sourceIp":"10.0.0.2","method":"icmp","hops":[{"hop":1,"address":"10.0.0.1",)"
              R"("name":"gw","rttsMs":[0.5,1.0],"timeout":false},{"hop":2,"address":"","name":"","rttsMs":[],)"
              R"("timeout":true},{"hop":3,"address":"x","name":"","rttsMs":[null,2.0],"timeout":false}],)"
              R"("summary":"3 hops","savedPath":"/t.txt"})");
    auto back = json::from_text<TraceResult>(json::to_compact(t));
    ASSERT_TRUE(back.ok()) << back.error().message;
    ASSERT_EQ(back->hops[2].rttsMs.size(), 2u);
    EXPECT_TRUE(std::isnan(back->hops[2].rttsMs[0]));

    PortResult port{443, PortState::Filtered, "https", ""};
    EXPECT_EQ(json::dump(json::to_value(port)), R"({"banner":"","port":443,"service":"https","state":"filtered"})");
    EXPECT_EQ(read_error<PortResult>(R"({"port":1,"state":"Open","service":"","banner":""})"),
              "unknown variant `Open`, expected one of `open`, `closed`, `filtered`");
}

TEST(NetRecords, HostRecordsGoldens) {
    NetworkInterface nic{"eth0", "eth0", "Ethernet", "10.0.0.2", true, false, false, "", true, "up"};
    EXPECT_EQ(json::to_compact(nic),
              R"({"name":"eth0","captureDevice":"eth0","friendly":"Ethernet","ip":"10.0.0.2","isUp":true,)"
              R"("isLoopback":false,"isVirtual":false,"virtualKind":"","isDefault":true,"status":"up"})");
    EXPECT_EQ(json::to_compact(SerialPortInfo{"/dev/ttyS0", "", std::nullopt, std::nullopt, false}),
              R"({"name":"/dev/ttyS0","detail":"","vid":null,"pid":null,"preferred":false})");
    EXPECT_EQ(json::to_compact(SerialPortInfo{"/dev/ttyUSB0", "FTDI", 0x0403, 0x6001, true}),
              R"({"name":"/dev/ttyUSB0","detail":"FTDI","vid":1027,"pid":24577,"preferred":true})");

    CaptureReadiness cap{true, false, "", false, "Install dumpcap.", {{"dumpcap", false, "dumpcap", "", "", ""}}};
    EXPECT_EQ(json::to_compact(cap),
              R"({"checked":true,"installed":false,"path":"","ready":false,"message":"Install dumpcap.",)"
              R"("items":[{"id":"dumpcap","ok":false,"missing":"dumpcap","command":"","url":"","urlLabel":""}]})");
    AdapterSnapshot snap{{nic}, "10.0.0.2", {}, "", cap};
    std::string s = json::to_compact(snap);
    EXPECT_TRUE(s.starts_with(R"({"interfaces":[{"name":"eth0")"));
    EXPECT_NE(s.find(R"(,"preselectedIp":"10.0.0.2","serialPorts":[],"preferredSerial":"","capture":{)"),
              std::string::npos);
    expect_round_trip(snap);
    EXPECT_EQ(json::to_compact(CaptureNicChoice{{}, 0, true, "eth0", ""}),
              R"({"interfaces":[],"activeCount":0,"needsPrompt":true,"suggestedName":"eth0","suggestedIp":""})");
    EXPECT_EQ(json::to_compact(GeneratedKeyReply{"/k", "ssh-ed25519 AAAA"}),
              R"({"path":"/k","publicKey":"ssh-ed25519 AAAA"})");

    BootstrapState boot;
    boot.baudRates = {9600, 115200};
    boot.platform = "linux";
    boot.version = "1.0";
    boot.settings.zoom = std::numeric_limits<float>::quiet_NaN();
    std::string b = json::to_compact(boot);
    EXPECT_TRUE(b.starts_with(R"({"settings":{"schemaVersion":1,)"));
    EXPECT_NE(b.find(R"("zoom":1.0,)"), std::string::npos);
    EXPECT_NE(b.find(R"(},"sessions":{"folders":[],"sessions":[]},"interfaces":[],"preselectedIp":"",)"
                     R"("serialPorts":[],"preferredSerial":"","baudRates":[9600,115200],"platform":"linux",)"
                     R"("version":"1.0","configDir":"","capture":{)"),
              std::string::npos)
        << b;
}

TEST(InventoryRecords, GoldenRenderings) {
    EXPECT_EQ(json::to_compact(InventorySyncAction{"add", "r1", "dcim-netbox-7", "site lab"}),
              R"({"action":"add","name":"r1","id":"dcim-netbox-7","detail":"site lab"})");
    EXPECT_EQ(json::to_compact(InventorySyncCounts{1, 2, 3, 4, 5}),
              R"({"added":1,"updated":2,"stale":3,"pruned":4,"skipped":5})");
    EXPECT_EQ(json::to_compact(InventorySyncResult{"1 added", {}, "all:\n"}),
              R"({"summary":"1 added","tree":{"folders":[],"sessions":[]},"ansible":"all:\n"})");
}

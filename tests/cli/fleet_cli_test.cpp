// The fleet's inventory forms, the child exec's argument list, and how a
// child's streams become a device result.
#include "cli/fleet_inventory.hpp"
#include "cli/fleet_run.hpp"
#include "cli/fleet_worker.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace qv;
using namespace qv::cli;

namespace {

using Strings = std::vector<std::string>;

exec::InventoryItem item(std::string host, std::uint16_t port, std::string protocol = "ssh") {
    exec::InventoryItem i;
    i.host = std::move(host);
    i.port = port;
    i.protocol = std::move(protocol);
    return i;
}

}  // namespace

TEST(FleetInventory, ListAndCsvForms) {
    auto list = parse_fleet_inventory(
        "# core\n\n- host: r1\n  Port: \"+2222\"\n  username: ops\n  profile: ios\n  credential: lab\n"
        "  enable_env: R1_ENABLE\n-   host: \"r2\"\n  protocol: telnet\n- host: r3\n  # later\n");
    ASSERT_TRUE(list.ok()) << list.error().message;
    exec::InventoryItem r1 = item("r1", 2222);
    r1.user = "ops";
    r1.profile = "ios";
    r1.credential = "lab";
    r1.enable_env = "R1_ENABLE";
    EXPECT_EQ(*list, (std::vector<exec::InventoryItem>{r1, item("r2", 0, "telnet"), item("r3", 0)}));

    // CSV: the header decides the columns, in any case and order; empty
    // cells take the defaults; unknown columns are ignored.
    auto csv = parse_fleet_inventory("\n Host , PORT,site,protocol,user\nr1,,lab-a,,ops\n\nr2, 23 ,lab-b,telnet,\n");
    ASSERT_TRUE(csv.ok()) << csv.error().message;
    exec::InventoryItem c1 = item("r1", 0);
    c1.user = "ops";
    EXPECT_EQ(*csv, (std::vector<exec::InventoryItem>{c1, item("r2", 23, "telnet")}));
    // A first line with a comma is CSV even without "host," in front.
    auto swapped = parse_fleet_inventory("port,host\n22,r9\n");
    ASSERT_TRUE(swapped.ok());
    EXPECT_EQ(swapped->front().host, "r9");
}

TEST(FleetInventory, Refusals) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"- host: r1\n  password: x\n", "An inventory must name a credential ref, not a password."},
        {"- host: r1\n  - Secret\n", "An inventory must name a credential ref, not a password."},
        {"host,PASSWORD\nr1,x\n", "An inventory must name a credential ref, not a password."},
        {"", "The inventory has no devices."},
        {"host,port\n", "The inventory has no devices."},
        {"port: 22\n", "An inventory item must start with '- host:'."},
        {"- host: r1\n  just words\n", "Could not read inventory line \"just words\"."},
        {"- host: r1\n  port: 70000\n", "Bad port \"70000\"."},
        {"- host: r1\n  port: -1\n", "Bad port \"-1\"."},
        {"- host: r1\n  site: a\n", "Unknown inventory field \"site\"."},
        {"- port: 22\n- host: r2\n", "An inventory item needs a host."},
        {"- host: r1\n- comment only\n", "An inventory item needs a host."},
        {"name,port\nr1,22\n", "The inventory needs a host column."},
        {"host,port\nr1,22\n,23\n", "Row 3 has no host."},
        {"host,port\nr1,22\n\nr2,2x\n", "Row 3 has a bad port."},
    };
    for (const auto& [text, error] : cases) {
        auto r = parse_fleet_inventory(text);
        ASSERT_FALSE(r.ok()) << text;
        EXPECT_EQ(r.error().message, error) << text;
    }
}

TEST(FleetWorker, ChildArguments) {
    FleetDevice d;
    d.host = "r1";
    d.port = 0;
    d.protocol = "telnet";
    d.commands = {"show version", "--not-an-option"};
    FleetShared s;
    s.default_user = "ops";
    EXPECT_EQ(fleet_child_args(d, s), (Strings{"exec", "--host", "r1", "--port", "22", "--protocol", "telnet",
                                              "--output", "json", "--timeout", "30", "--user", "ops", "--cmd",
                                              "show version", "--cmd", "--not-an-option"}));

    d.port = 2323;
    d.user = "lab";
    d.vendor = "ios";
    d.enable_env = "R1_ENABLE";
    d.commands = {"show clock"};
    s.timeout = "9";
    s.line_delay = "50";
    s.prompt = "R1#";
    s.terminator = "!";
    s.fleet_args = {"fleet", "--inventory", "i", "--elevate", "off", "--sudo-timeout=5", "--sudo-password-env",
                    "SUDO_PW", "--sudo-password-stdin"};
    EXPECT_EQ(fleet_child_args(d, s),
              (Strings{"exec", "--host", "r1", "--port", "2323", "--protocol", "telnet", "--output", "json",
                       "--timeout", "9", "--user", "lab", "--vendor", "ios", "--line-delay", "50", "--prompt", "R1#",
                       "--terminator", "!", "--elevate", "off", "--sudo-timeout", "5", "--sudo-password-env",
                       "SUDO_PW", "--enable-password-env", "R1_ENABLE", "--cmd", "show clock"}));

    // A console line: no port unless the entry names its speed.
    FleetDevice serial;
    serial.host = "/dev/ttyUSB0";
    serial.protocol = "serial";
    serial.port = 0;
    serial.commands = {"show clock"};
    FleetShared plain;
    EXPECT_EQ(fleet_child_args(serial, plain),
              (Strings{"exec", "--host", "/dev/ttyUSB0", "--protocol", "serial", "--output", "json", "--timeout",
                       "30", "--cmd", "show clock"}));
    serial.port = 9600;
    const auto a = fleet_child_args(serial, plain);
    EXPECT_EQ(Strings(a.begin() + 3, a.begin() + 5), (Strings{"--baud", "9600"}));
}

TEST(FleetWorker, ChildStreamsBecomeOneResult) {
    struct Case {
        int status;
        std::string out, err;
        std::string error, text, state;
        bool ok;
    };
    const std::string report =
        R"({"commands":[{"command":"a","matched_error":null,"ok":true,"output":"one pw1\npassword:\nx en9"},)"
        R"({"command":"b","matched_error":"% Invalid","ok":false,"output":"two sud0"}],"ok":false})";
    const std::vector<Case> cases = {
        // Refused command: the matched error; text joins the outputs, masked.
        {1, report, "", "% Invalid", "one ***\npassword:\nx ***\ntwo ***", "failed", false},
        // Standard error wins over the report, without serial marker lines.
        {1, report, "login failed with pw1\n", "login failed with ***", "one ***\npassword:\nx ***\ntwo ***", "failed",
         false},
        // An error object from the child.
        {1, R"({"error":"Connection refused by r1:22.","ok":false})", "", "Connection refused by r1:22.", "", "failed",
         false},
        {3, R"({"commands":[{"command":"a","matched_error":null,"ok":false,"output":"","timed_out":true}]})", "",
         "timed out waiting for the prompt", "", "timeout", false},
        {1, "plain words\n", "", "plain words", "", "failed", false},
        // Exit 0, but the last JSON line says the run failed.
        {0, "note\n{\"error\":\"late\",\"ok\":false}\n", "", "", "", "failed", false},
        {0, R"({"commands":[{"command":"a","output":"fine"}],"ok":true})", "", "", "fine", "complete", true},
    };
    for (const auto& c : cases) {
        auto r = fleet_result_from_child("r1", c.status, c.out, c.err, "pw1", "en9", "sud0");
        EXPECT_EQ(r.host, "r1");
        EXPECT_EQ(r.error, c.error) << c.out;
        EXPECT_EQ(r.text, c.text) << c.out;
        EXPECT_EQ(r.status, c.state) << c.out;
        EXPECT_EQ(r.ok, c.ok) << c.out;
        for (const char* secret : {"pw1", "en9", "sud0"}) {
            EXPECT_EQ(r.output.find(secret), std::string::npos) << r.output;
            EXPECT_EQ(r.error.find(secret), std::string::npos) << r.error;
        }
    }
    // The kept report drops lines that are only "password:".
    auto r = fleet_result_from_child("r1", 1, report, "", "pw1", "en9", "sud0");
    EXPECT_EQ(r.output.find("password:"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("one ***\\nx ***"), std::string::npos) << r.output;

    const auto rows = fleet_rows_json({r, fleet_device_outcome("r2", "Credential lab is not set.")});
    EXPECT_EQ(rows[0]["output"]["commands"][1]["matched_error"], "% Invalid");
    EXPECT_EQ(json::dump(rows[1]), R"({"error":"Credential lab is not set.","host":"r2","ok":false,"output":"",)"
                                   R"("status":"failed","text":""})");
}

TEST(FleetRun, ConcurrencyRule) {
    const std::vector<std::tuple<std::optional<std::string>, std::size_t, std::size_t>> cases = {
        {std::nullopt, 10, 4}, {"8", 10, 8}, {"+8", 10, 8}, {"0", 10, 1}, {"x", 10, 4},
        {"-3", 10, 4},         {"50", 20, 20}, {"", 10, 4},  {"2", 1, 1},
    };
    for (const auto& [value, devices, want] : cases)
        EXPECT_EQ(fleet_concurrency(value, devices), want) << value.value_or("(none)");
}

// The headless command harness, run as the tests and later commands use it:
// requests on stdin, replies and events on stdout, the program's own folders.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/json.hpp"
#include "support/process_env.hpp"

namespace qv {
namespace {

struct HarnessRun {
    std::map<long, json::Value> replies;  // id -> the whole reply line
    std::vector<json::Value> events;
    std::string raw;
    int status = -1;
};

class Harness : public ::testing::Test {
protected:
    test::TempDir dir;
    HarnessRun run(const std::vector<std::string>& lines) {
        std::string input;
        for (const auto& l : lines) input += l + "\n";
        auto r = test::run_child({QUIVENLY_HARNESS_BIN},
                                 {{"QUIVENLY_CONFIG_DIR", (dir / "cfg").string()},
                                  {"QUIVENLY_LOG_DIR", (dir / "logs").string()},
                                  {"HOME", dir.path().string()},
                                  {"QUIVENLY_VAULT_KEY", std::nullopt}},
                                 input);
        HarnessRun out;
        out.raw = r.output;
        out.status = r.status;
        std::istringstream in(r.output);
        std::string line;
        while (std::getline(in, line)) {
            auto v = json::parse(line);
            if (!v || !v->is_object()) {
                ADD_FAILURE() << "not a JSON line: " << line;
                continue;
            }
            if (v->contains("event")) out.events.push_back(*v);
            else out.replies[(*v)["id"].get<long>()] = *v;
        }
        return out;
    }
    static std::string error_of(const HarnessRun& r, long id) {
        auto it = r.replies.find(id);
        if (it == r.replies.end() || !it->second.contains("error")) return "(no error reply)";
        return it->second["error"].get<std::string>();
    }
    std::string read(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
};

TEST_F(Harness, UnknownNamesAndBadArguments) {
    auto r = run({R"({"id":1,"cmd":"connectx","args":{}})", R"({"id":2,"cmd":"Connect","args":{}})",
                  R"({"id":3,"cmd":"resize","args":{"id":"s1","cols":70000,"rows":24}})",
                  R"({"id":4,"cmd":"plugin:window|maximize","args":{}})"});
    EXPECT_EQ(r.status, 0) << r.raw;
    EXPECT_EQ(error_of(r, 1), "Command connectx not found");
    EXPECT_EQ(error_of(r, 2), "Command Connect not found");
    EXPECT_EQ(error_of(r, 3), "invalid args `cols` for command `resize`: invalid value: integer `70000`, expected u16");
    EXPECT_EQ(error_of(r, 4), "Command plugin:window|maximize not allowed by ACL");
}

TEST_F(Harness, BootstrapKeysInOrder) {
    auto r = run({R"({"id":7,"cmd":"bootstrap"})"});
    ASSERT_TRUE(r.replies.count(7)) << r.raw;
    const auto& result = r.replies[7]["result"];
    std::vector<std::string> keys;
    for (const auto& [k, v] : json::members(result)) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"settings", "sessions", "interfaces", "preselectedIp", "serialPorts",
                                              "preferredSerial", "baudRates", "platform", "version", "configDir",
                                              "capture"}));
    EXPECT_EQ(result["version"], "1.4.3");
    EXPECT_EQ(result["configDir"], (dir / "cfg").string());
    const std::string log = read(dir / "logs" / "quivenly.log");
    EXPECT_NE(log.find("startup bootstrap command begin"), std::string::npos);
    EXPECT_NE(log.find("startup bootstrap command end"), std::string::npos);
    std::size_t at = 0;
    for (const char* step : {"startup begin ", "startup sessions ", "startup settings ", "startup features ",
                             "startup ready ", "startup bootstrap command end"}) {
        auto found = log.find(step, at);
        EXPECT_NE(found, std::string::npos) << step << " in order in\n" << log;
        if (found != std::string::npos) at = found;
    }
}

TEST_F(Harness, ImportDryRunLeavesSessionsAlone) {
    std::filesystem::create_directories(dir / "cfg");
    const std::string before = R"({"folders":[],"sessions":[]})"
                               "\n";
    std::ofstream(dir / "cfg" / "sessions.json", std::ios::binary) << before;
    std::ofstream(dir / "ssh_config") << "Host core1\n  HostName 10.0.0.1\n  User admin\n";
    const std::string path = (dir / "ssh_config").string();
    auto r = run({R"({"id":1,"cmd":"import_sessions","args":{"source":"ssh","path":")" + path + R"(","dryRun":true}})",
                  R"({"id":2,"cmd":"import_sessions","args":{"source":"ssh","path":"/nonexistent/x","dryRun":true}})",
                  R"({"id":4,"cmd":"import_sessions","args":{"source":"ssh","path":")" + dir.path().string() +
                      R"(","dryRun":true}})"});
    ASSERT_TRUE(r.replies.count(1)) << r.raw;
    const std::string text = r.replies[1]["result"].get<std::string>();
    EXPECT_NE(text.find("core1"), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with("\ndry-run: sessions were not saved")) << text;
    EXPECT_EQ(read(dir / "cfg" / "sessions.json"), before);
    EXPECT_EQ(error_of(r, 2), "Could not read /nonexistent/x: No such file or directory");
    EXPECT_EQ(error_of(r, 4), "Could not read " + dir.path().string() + ": Is a directory");

    // Without the dry run the sessions are stored.
    r = run({R"({"id":3,"cmd":"import_sessions","args":{"source":"ssh","path":")" + path + R"(","dryRun":false}})"});
    ASSERT_TRUE(r.replies[3].contains("result")) << r.raw;
    EXPECT_NE(read(dir / "cfg" / "sessions.json").find("10.0.0.1"), std::string::npos);
}

TEST_F(Harness, OpenerScopeAndForeignPages) {
    auto r = run({R"({"id":1,"cmd":"plugin:opener|open_url","args":{"url":"file:///etc/passwd"}})",
                  R"({"id":2,"cmd":"plugin:opener|open_url","args":{"url":"https://example.org/"}})",
                  R"({"id":3,"cmd":"bootstrap","origin":"http://127.0.0.1:45678/"})",
                  R"({"id":4,"cmd":"plugin:opener|open_url","args":{"url":"https://example.org/x"},"origin":"http://127.0.0.1:45678/"})"});
    EXPECT_EQ(error_of(r, 1), "Quivenly opens only http, https, mailto and tel links; file:///etc/passwd was not opened.");
    ASSERT_TRUE(r.replies[2].contains("result")) << r.raw;
    EXPECT_EQ(error_of(r, 3), "Command bootstrap not allowed by ACL");
    EXPECT_EQ(error_of(r, 4), "Command plugin:opener|open_url not allowed by ACL");
    std::vector<std::string> launched;
    for (const auto& e : r.events)
        if (e["event"] == "harness-window" && e["payload"]["op"] == "launch_uri")
            launched.push_back(e["payload"]["args"]["url"].get<std::string>());
    EXPECT_EQ(launched, std::vector<std::string>{"https://example.org/"});
}

TEST_F(Harness, EventsOfCommandsAreReported) {
    auto r = run({R"({"id":1,"cmd":"save_sessions","args":{"tree":{"folders":[],"sessions":[]}}})",
                  R"({"id":2,"cmd":"force_minimize"})", R"({"id":4,"cmd":"plugin:window|minimize"})",
                  R"({"id":3,"cmd":"plugin:window|is_minimized"})"});
    ASSERT_TRUE(r.replies[1].contains("result")) << r.raw;
    bool changed = false;
    for (const auto& e : r.events)
        changed = changed || (e["event"] == "quiven" && e["payload"].value("type", "") == "sessionsChanged");
    EXPECT_TRUE(changed) << r.raw;
    ASSERT_TRUE(r.replies[2].contains("result")) << r.raw;
    EXPECT_EQ(r.replies[3]["result"], true);
    bool minimized = false;
    for (const auto& e : r.events) minimized = minimized || e["payload"].value("op", "") == "minimize";
    EXPECT_TRUE(minimized) << r.raw;
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

// The harness is a separate test tool; the program's command line knows no
// way into it.
TEST(HarnessIsolation, NotReachableFromTheProgram) {
    const char* bin = std::getenv("QUIVENLY_BIN");
    ASSERT_NE(bin, nullptr);
    for (const char* word : {"harness", "quivenly_harness"}) {
        auto r = test::run_child({bin, word}, {}, R"({"id":1,"cmd":"bootstrap"})"
                                                  "\n");
        EXPECT_EQ(r.status, 2) << word;
        EXPECT_EQ(r.output.find("\"id\""), std::string::npos) << r.output;
    }
}

}  // namespace
}  // namespace qv

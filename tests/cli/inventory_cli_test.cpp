// quivenly inventory sync, run as the real executable against a stand-in
// NetBox served over HTTPS on loopback with a test CA.
#include <gtest/gtest.h>

#include <random>

#include "cli/run_quivenly.hpp"
#include "sources/fake_inventory.hpp"
#include "base/json.hpp"

namespace fs = std::filesystem;
using qv::json::Value;

using qv::test::RunOptions;
using qv::test::run_quivenly;
using qv::testing::FakeInventory;
using qv::testing::TestPki;
using qv::testing::read_file;

namespace {

const std::string kList = "/api/dcim/devices/?limit=50";

Value row(int id, const std::string& name, const std::string& ip, const std::string& site = "lab",
          const std::string& role = "router") {
    Value r = {{"id", id}, {"name", name}, {"site", {{"slug", site}}}, {"role", {{"slug", role}}}};
    r["primary_ip4"] = ip.empty() ? Value() : Value(ip + "/24");
    return r;
}

Value page(std::vector<Value> rows, const std::string& next = "") {
    Value p = {{"results", Value::array()}};
    for (auto& r : rows) p["results"].push_back(r);
    p["next"] = next.empty() ? Value() : Value(next);
    return p;
}

Value ok(Value body) { return {{"status", 200}, {"body", body}}; }

struct Sync {
    fs::path dir;
    TestPki pki;
    FakeInventory nb{pki};

    Sync() {
        std::random_device rd;
        dir = fs::temp_directory_path() / ("qv-inv-cli-" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directories(dir);
    }
    ~Sync() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    fs::path config() const { return dir / "config"; }
    qv::test::Run run(std::vector<std::string> extra, bool with_ca = true,
                      std::optional<std::string> ssl_cert_file = std::nullopt) const {
        std::vector<std::string> args = {"inventory", "sync", "--source", "netbox", "--url", nb.base()};
        if (with_ca) args.insert(args.end(), {"--ca-bundle", pki.ca_cert.string()});
        args.insert(args.end(), extra.begin(), extra.end());
        RunOptions o;
        o.env["QUIVENLY_CONFIG_DIR"] = config().string();
        o.env["HOME"] = dir.string();
        o.env["NETBOX_TOKEN"] = "nb-t0ken-123";
        o.env["DBUS_SESSION_BUS_ADDRESS"] = std::nullopt;
        o.env["QUIVENLY_JSON"] = std::nullopt;
        o.env["SSL_CERT_FILE"] = ssl_cert_file;
        return run_quivenly(args, o);
    }
    std::vector<std::string> stored() const {
        std::vector<std::string> out;
        auto tree = qv::json::parse(read_file(config() / "sessions.json"));
        if (!tree.ok()) return out;
        std::function<void(const Value&, const std::string&)> walk = [&](const Value& f, const std::string& at) {
            for (const auto& s : f["sessions"]) {
                out.push_back(at + "/" + s["name"].get<std::string>() + (s["request"]["dcimStale"].get<bool>() ? " (stale)" : ""));
            }
            for (const auto& sub : f["folders"]) walk(sub, sub["id"].get<std::string>());
        };
        walk(*tree, "");
        return out;
    }
};

}  // namespace

TEST(InventoryCli, UsageAndOptionErrors) {
    RunOptions o;
    o.env["NETBOX_TOKEN"] = std::nullopt;
    const std::string usage =
        "Usage: quivenly inventory sync --source netbox|nautobot --url https://netbox.example.net [--dry-run]\n";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {"no sub-command", {"inventory"}, 2, usage},
        {"list", {"inventory", "list"}, 2, usage},
        {"no source", {"inventory", "sync"}, 2, "Pass --source netbox or --source nautobot.\n"},
        {"bad source", {"inventory", "sync", "--source", "racktables"}, 2, "--source must be netbox or nautobot.\n"},
        {"no url", {"inventory", "sync", "--source", "NetBox"}, 2, "Pass --url https://netbox.example.net.\n"},
        {"filter without value", {"inventory", "sync", "--source", "netbox", "--url", "https://nb", "--filter", "--dry-run"},
         2, "--filter needs a value.\n"},
        {"bad filter", {"inventory", "sync", "--source", "netbox", "--url", "https://nb", "--filter", "rack=1"}, 2,
         "Unknown filter \"rack\". Use site, role, or tag.\n"},
        {"no token", {"inventory", "sync", "--source", "netbox", "--url", "https://nb", "--token-env", "QV_NO_SUCH_VAR"}, 1,
         "No inventory token is available (QV_NO_SUCH_VAR). Fix: export QV_NO_SUCH_VAR, or store it in the OS keychain "
         "under netbox:https://nb.\n"},
    };
    o.env["DBUS_SESSION_BUS_ADDRESS"] = std::nullopt;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qv::test::Run r = run_quivenly(c.args, o);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
}

TEST(InventoryCli, CertificatesAndServerFaults) {
    Sync s;
    QV_REQUIRE_FAKE_INVENTORY(s.nb);
    s.nb.set_routes({{kList, ok(page({row(1, "r1", "10.0.0.1")}))}});

    qv::test::Run no_ca = s.run({}, false);
    EXPECT_EQ(no_ca.status, 1);
    EXPECT_EQ(no_ca.err.rfind("Could not reach the inventory API (", 0), 0u) << no_ca.err;

    // SSL_CERT_FILE names the trusted roots, as it does for the update check.
    qv::test::Run env_ca = s.run({"--dry-run"}, false, s.pki.ca_cert.string());
    EXPECT_EQ(env_ca.status, 0) << env_ca.err;
    EXPECT_EQ(env_ca.out, "added lab dcim:netbox:site:lab site folder\n"
                          "added router dcim:netbox:site:lab:role:router role folder\n"
                          "added r1 1 ssh 10.0.0.1:22\n");

    std::ofstream(s.dir / "empty.pem") << "";
    std::ofstream(s.dir / "junk.pem") << "hello\n";
    qv::test::Run empty = s.run({"--ca-bundle", (s.dir / "empty.pem").string()}, false);
    EXPECT_EQ(empty.status, 1);
    EXPECT_EQ(empty.err, "The CA bundle has no certificates.\n");
    qv::test::Run junk = s.run({"--ca-bundle", (s.dir / "junk.pem").string()}, false);
    EXPECT_EQ(junk.status, 1);
    EXPECT_EQ(junk.err.rfind("The CA bundle is not a PEM certificate (", 0), 0u) << junk.err;

    // The server quotes the token back in an error page we show: redacted.
    s.nb.set_routes({{kList, Value({{"status", 403}, {"body", "bad token nb-t0ken-123"}})}});
    qv::test::Run denied = s.run({});
    EXPECT_EQ(denied.status, 1);
    EXPECT_EQ(denied.err,
              "The inventory token was rejected. Fix: check the token environment variable or the OS keychain entry.\n");
    s.nb.set_routes({{kList, ok(page({row(1, "r1", "10.0.0.1")}, "https://127.0.0.1:1/api/dcim/devices/?offset=50"))}});
    qv::test::Run foreign = s.run({});
    EXPECT_EQ(foreign.status, 1);
    EXPECT_EQ(foreign.err.rfind("The inventory API pointed its next page at another server (https://127.0.0.1:1/", 0), 0u)
        << foreign.err;
    EXPECT_FALSE(fs::exists(s.config() / "sessions.json"));
}

TEST(InventoryCli, AddStalePruneAndFilteredScope) {
    Sync s;
    QV_REQUIRE_FAKE_INVENTORY(s.nb);
    s.nb.set_routes({{kList, ok(page({row(1, "r1", "10.0.0.1"), row(2, "sw1", "10.0.0.2", "lab", "switch")},
                                     "{base}" + kList + "&offset=50"))},
                     {kList + "&offset=50", ok(page({row(3, "dc-r1", "10.1.0.1", "dc"), row(4, "bare", "")}))}});

    qv::test::Run dry = s.run({"--dry-run"});
    ASSERT_EQ(dry.status, 0) << dry.err;
    EXPECT_FALSE(fs::exists(s.config() / "sessions.json"));

    qv::test::Run first = s.run({});
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.out, dry.out);
    EXPECT_EQ(first.out,
              "added lab dcim:netbox:site:lab site folder\n"
              "added router dcim:netbox:site:lab:role:router role folder\n"
              "added r1 1 ssh 10.0.0.1:22\n"
              "added switch dcim:netbox:site:lab:role:switch role folder\n"
              "added sw1 2 ssh 10.0.0.2:22\n"
              "added dc dcim:netbox:site:dc site folder\n"
              "added router dcim:netbox:site:dc:role:router role folder\n"
              "added dc-r1 3 ssh 10.1.0.1:22\n"
              "skipped bare 4 no primary IP or console port\n");
    EXPECT_EQ(s.stored(), (std::vector<std::string>{"dcim:netbox:site:lab:role:router/r1",
                                                   "dcim:netbox:site:lab:role:switch/sw1",
                                                   "dcim:netbox:site:dc:role:router/dc-r1"}));
    EXPECT_EQ(read_file(s.config() / "sessions.json").find("nb-t0ken-123"), std::string::npos);

    // sw1 is gone upstream: stale, then pruned.
    s.nb.set_routes({{kList, ok(page({row(1, "r1", "10.0.0.1"), row(3, "dc-r1", "10.1.0.1", "dc"), row(4, "bare", "")}))}});
    qv::test::Run second = s.run({});
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(second.out, "stale sw1 2 removed upstream\nskipped bare 4 no primary IP or console port\n");
    EXPECT_EQ(s.stored()[1], "dcim:netbox:site:lab:role:switch/sw1 (stale)");
    qv::test::Run pruned = s.run({"--prune"});
    EXPECT_EQ(pruned.out, "pruned sw1 2 removed upstream\nskipped bare 4 no primary IP or console port\n");
    EXPECT_EQ(s.stored().size(), 2u);

    // A filtered sync with prune: the server lists only lab, where r1 is
    // gone; dc-r1 stays although it is not in this list.
    s.nb.set_routes({{kList + "&site=lab", ok(page({}))}});
    qv::test::Run lab = s.run({"--filter", "site=lab", "--prune"});
    ASSERT_EQ(lab.status, 0) << lab.err;
    EXPECT_EQ(lab.out, "pruned r1 1 removed upstream\n");
    EXPECT_EQ(s.stored(), std::vector<std::string>{"dcim:netbox:site:dc:role:router/dc-r1"});

    qv::test::Run nothing = s.run({"--filter", "site=lab"});
    EXPECT_EQ(nothing.out, "no changes\n");
}

TEST(InventoryCli, JsonAndAnsibleExport) {
    Sync s;
    QV_REQUIRE_FAKE_INVENTORY(s.nb);
    s.nb.set_routes({{kList, ok(page({row(1, "r1", "10.0.0.1")}))}});
    qv::test::Run j = s.run({"--json", "--export", "ansible", "--dry-run"});
    ASSERT_EQ(j.status, 0) << j.err;
    ASSERT_EQ(std::count(j.out.begin(), j.out.end(), '\n'), 1) << j.out;
    auto v = qv::json::parse(j.out);
    ASSERT_TRUE(v.ok());
    std::vector<std::string> keys;
    for (const auto& [k, _] : qv::json::members(*v)) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"added", "ansible", "pruned", "skipped", "stale", "updated"}));
    EXPECT_EQ((*v)["ansible"].get<std::string>().rfind("# Generated by quivenly inventory sync. No secrets.\n", 0), 0u);

    qv::test::Run csv = s.run({"--export", "csv", "--dry-run"});
    ASSERT_EQ(csv.status, 0);
    EXPECT_EQ(csv.err, "");
    EXPECT_EQ(csv.out.find("# Generated"), std::string::npos);
    qv::test::Run yaml = s.run({"--export", "ansible", "--dry-run"});
    EXPECT_NE(yaml.out.find("\n# Generated by quivenly inventory sync. No secrets.\nall:\n"), std::string::npos) << yaml.out;
}

namespace {

// What Ansible itself reads from an exported inventory: `ansible-inventory
// --list` as JSON, or a skip when Ansible is not installed.
std::optional<Value> ansible_list(const fs::path& dir, const std::string& yaml) {
    if (std::system("command -v ansible-inventory >/dev/null 2>&1") != 0) return std::nullopt;
    std::ofstream(dir / "inventory.yml") << yaml;
    RunOptions o;
    o.env["HOME"] = dir.string();
    o.env["ANSIBLE_LOCAL_TEMP"] = (dir / "ansible-tmp").string();
    qv::test::Run r = qv::test::run_program("/bin/sh", {"-c", "exec ansible-inventory \"$@\"", "sh", "-i", (dir / "inventory.yml").string(), "--list"}, o);
    auto v = qv::json::parse(r.out);
    if (r.status != 0 || !v.ok()) return Value(r.err);
    return *v;
}

}  // namespace

TEST(InventoryCli, SharedNamesAndUnnamedDevices) {
    Sync s;
    QV_REQUIRE_FAKE_INVENTORY(s.nb);
    // NetBox names are unique per site only: two routers named r1. Devices
    // may have no name at all (a patch panel).
    Value panel = row(4, "", "10.60.0.9", "branch", "patch");
    panel["name"] = Value();
    panel["display"] = "Patch panel (4)";
    s.nb.set_routes({{kList, ok(page({row(1, "r1", "10.50.0.1", "hq"), row(2, "r1", "10.60.0.1", "branch"), panel,
                                      row(3, "sw1", "10.60.0.2", "branch")}))}});
    qv::test::Run r = s.run({"--export", "ansible"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::size_t at = r.out.find("# Generated");
    ASSERT_NE(at, std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(0, at),
              "added hq dcim:netbox:site:hq site folder\n"
              "added router dcim:netbox:site:hq:role:router role folder\n"
              "added r1 1 ssh 10.50.0.1:22\n"
              "added branch dcim:netbox:site:branch site folder\n"
              "added router dcim:netbox:site:branch:role:router role folder\n"
              "added r1 2 ssh 10.60.0.1:22\n"
              "added sw1 3 ssh 10.60.0.2:22\n"
              "skipped Patch panel (4) 4 unnamed device\n");
    EXPECT_EQ(s.stored(), (std::vector<std::string>{"dcim:netbox:site:hq:role:router/r1",
                                                   "dcim:netbox:site:branch:role:router/r1",
                                                   "dcim:netbox:site:branch:role:router/sw1"}));
    auto list = ansible_list(s.dir, r.out.substr(at));
    if (!list) {
        if (qv::testing::peers_required()) FAIL() << "ansible-inventory is not installed";
        GTEST_SKIP() << "ansible-inventory is not installed";
    }
    ASSERT_TRUE(list->is_object()) << qv::json::dump(*list);
    const Value& vars = (*list)["_meta"]["hostvars"];
    EXPECT_EQ((*list)["hq"]["hosts"], Value({"r1@hq"})) << qv::json::dump(*list);
    EXPECT_EQ((*list)["branch"]["hosts"], Value({"r1@branch", "sw1"})) << qv::json::dump(*list);
    EXPECT_EQ(vars["r1@hq"]["ansible_host"], "10.50.0.1");
    EXPECT_EQ(vars["r1@branch"]["ansible_host"], "10.60.0.1");
    EXPECT_EQ(vars["sw1"]["ansible_host"], "10.60.0.2");
    EXPECT_FALSE(vars.contains("r1"));
}

namespace {

// A Nautobot 2 device row: references are bare {id, object_type, url}
// objects at depth 0, the objects themselves (with one more level of bare
// references inside) at depth 1.
Value nautobot_device(const std::string& uuid, const std::string& name, const std::string& ip, int depth) {
    auto ref = [&](const std::string& type, const std::string& id, Value fields) {
        Value v = {{"id", id}, {"object_type", type}, {"url", "{base}/api/" + type + "/" + id + "/"}};
        if (depth >= 1)
            for (const auto& [k, x] : qv::json::members(fields)) v[k] = x;
        return v;
    };
    return {{"id", uuid},
            {"object_type", "dcim.device"},
            {"display", name},
            {"url", "{base}/api/dcim/devices/" + uuid + "/"},
            {"name", name},
            {"role", ref("extras.roles", "r-1", {{"display", "router"}, {"name", "router"}, {"color", "2196f3"}})},
            {"location", ref("dcim.locations", "l-1",
                             {{"display", "HQ"},
                              {"name", "HQ"},
                              {"location_type", {{"id", "t-1"}, {"object_type", "dcim.locationtype"}, {"url", "{base}/t"}}}})},
            {"platform", ref("dcim.platforms", "p-1", {{"name", "Cisco IOS"}, {"network_driver", "cisco_ios"}})},
            {"primary_ip4", ref("ipam.ip-addresses", "ip-" + uuid,
                                {{"display", ip + "/24"}, {"address", ip + "/24"}, {"host", ip}, {"mask_length", 24}})},
            {"primary_ip6", Value()},
            {"tags", Value::array()},
            {"custom_fields", Value::object()}};
}

}  // namespace

TEST(InventoryCli, NautobotTwoRowsAndAQueryInTheUrl) {
    Sync s;
    QV_REQUIRE_FAKE_INVENTORY(s.nb);
    auto rows = [](int depth) {
        return page({nautobot_device("5d1c-01", "core-1", "10.70.0.1", depth),
                     nautobot_device("5d1c-02", "core-2", "10.70.0.2", depth)});
    };
    s.nb.set_routes({{kList + "&depth=1", ok(rows(1))},
                     {kList + "&depth=0", ok(rows(0))},
                     {kList + "&depth=1&role=router", ok(rows(1))}});
    auto nautobot = [&](std::string url, std::vector<std::string> extra) {
        std::vector<std::string> args = {"inventory", "sync", "--source", "nautobot", "--url", url,
                                         "--ca-bundle", s.pki.ca_cert.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        RunOptions o;
        o.env["QUIVENLY_CONFIG_DIR"] = s.config().string();
        o.env["HOME"] = s.dir.string();
        o.env["NAUTOBOT_TOKEN"] = "nt-0k3n";
        o.env["DBUS_SESSION_BUS_ADDRESS"] = std::nullopt;
        return run_quivenly(args, o);
    };

    // The user's own depth=0 is kept: bare references, nothing synced, and
    // the sync says why and fails.
    qv::test::Run bare = nautobot(s.nb.base() + "/?depth=0", {});
    EXPECT_EQ(bare.status, 1) << bare.out;
    EXPECT_EQ(bare.out, "skipped core-1 5d1c-01 no primary IP or console port\n"
                        "skipped core-2 5d1c-02 no primary IP or console port\n");
    EXPECT_EQ(bare.err,
              "Nothing was synced: all 2 devices the inventory listed were skipped, and their addresses, sites or "
              "roles came as bare references without their fields. Fix: ask for nested objects (for Nautobot, "
              "depth=1 in --url).\n");
    EXPECT_FALSE(fs::exists(s.config() / "sessions.json"));

    qv::test::Run r = nautobot(s.nb.base(), {});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "added HQ dcim:nautobot:site:HQ site folder\n"
                     "added router dcim:nautobot:site:HQ:role:router role folder\n"
                     "added core-1 5d1c-01 ssh 10.70.0.1:22\n"
                     "added core-2 5d1c-02 ssh 10.70.0.2:22\n");
    EXPECT_NE(read_file(s.config() / "sessions.json").find("\"vendor\": \"ios\""), std::string::npos);
    qv::test::Run filtered = nautobot(s.nb.base() + "/api/dcim/devices/?depth=1", {"--filter", "role=router"});
    EXPECT_EQ(filtered.status, 0) << filtered.err;
    EXPECT_EQ(filtered.out, "no changes\n");

    std::vector<std::string> paths;
    for (const auto& q : s.nb.requests()) paths.push_back(q["path"].get<std::string>());
    EXPECT_EQ(paths, (std::vector<std::string>{kList + "&depth=0", kList + "&depth=1", kList + "&depth=1&role=router"}));
}

// Inventory sync plans against a saved-session tree, and the Ansible export
// (exact layout, and that no device text can add a variable).
#include "sources/inventory.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>

#include "sources/fake_inventory.hpp"

using namespace qv;
namespace fs = std::filesystem;

namespace {

InventoryDevice dev(const char* id, const char* name, const char* host, const char* site = "lab",
                    const char* role = "router") {
    InventoryDevice d;
    d.id = id;
    d.name = name;
    d.host = host;
    d.site = site;
    d.role = role;
    return d;
}

std::vector<std::string> session_names(const SessionTree& t) {
    std::vector<std::string> out;
    std::function<void(const Folder&)> walk = [&](const Folder& f) {
        for (const auto& s : f.sessions) out.push_back(f.id + "/" + s.name);
        for (const auto& sub : f.folders) walk(sub);
    };
    for (const auto& s : t.sessions) out.push_back("/" + s.name);
    for (const auto& f : t.folders) walk(f);
    return out;
}

}  // namespace

TEST(InventorySync, FirstRunBuildsSiteAndRoleFolders) {
    SessionTree tree;
    SavedSession mine;
    mine.id = "own";
    mine.name = "my-box";
    tree.sessions.push_back(mine);

    auto console = dev("3", "con1", "", "dc1", "oob");
    console.console = "ts1:7003";
    console.protocol = Protocol::Telnet;
    console.port = 7003;
    auto bare = dev("4", "bare", "", "dc1");
    auto r1 = dev("1", "r1", "10.0.0.1");
    r1.vendor = "junos";
    r1.tags = {"edge"};
    auto out = dcim_sync(tree, "NetBox", {r1, dev("2", "r2", "10.0.0.2"), console, bare}, {}, false);

    EXPECT_EQ(sync_summary_lines(out.plan),
              "added lab dcim:netbox:site:lab site folder\n"
              "added router dcim:netbox:site:lab:role:router role folder\n"
              "added r1 1 ssh 10.0.0.1:22\n"
              "added r2 2 ssh 10.0.0.2:22\n"
              "added dc1 dcim:netbox:site:dc1 site folder\n"
              "added oob dcim:netbox:site:dc1:role:oob role folder\n"
              "added con1 3 telnet ts1:7003\n"
              "skipped bare 4 no primary IP or console port");
    EXPECT_EQ(session_names(out.tree),
              (std::vector<std::string>{"/my-box", "dcim:netbox:site:lab:role:router/r1",
                                        "dcim:netbox:site:lab:role:router/r2", "dcim:netbox:site:dc1:role:oob/con1"}));
    const auto& s1 = out.tree.folders[0].folders[0].sessions[0];
    EXPECT_EQ(s1.id, "dcim-netbox-1");
    EXPECT_EQ(s1.request.dcimSource, "netbox");
    EXPECT_EQ(s1.request.dcimId, "1");
    EXPECT_EQ(s1.request.vendor, "junos");
    EXPECT_EQ(s1.request.dcimTags, std::vector<std::string>{"edge"});
    EXPECT_EQ(out.tree.folders[0].name, "lab");

    // The same list again changes nothing.
    auto again = dcim_sync(out.tree, "netbox", {r1, dev("2", "r2", "10.0.0.2"), console, bare}, {}, false);
    EXPECT_EQ(sync_summary_lines(again.plan), "skipped bare 4 no primary IP or console port");
    EXPECT_EQ(again.tree, out.tree);
}

TEST(InventorySync, UpdatesStaleAndPrune) {
    auto first = dcim_sync({}, "netbox", {dev("1", "r1", "10.0.0.1"), dev("2", "r2", "10.0.0.2")}, {}, false);

    auto moved = dev("1", "r1", "10.0.0.9");
    moved.vendor = "ios";
    auto second = dcim_sync(first.tree, "netbox", {moved}, {}, false);
    EXPECT_EQ(sync_summary_lines(second.plan), "updated r1 1 host,vendor\nstale r2 2 removed upstream");
    EXPECT_TRUE(second.tree.folders[0].folders[0].sessions[1].request.dcimStale);

    // A device that comes back is no longer stale.
    auto back = dcim_sync(second.tree, "netbox", {moved, dev("2", "r2", "10.0.0.2")}, {}, false);
    EXPECT_EQ(sync_summary_lines(back.plan), "updated r2 2 dcimStale");

    auto pruned = dcim_sync(second.tree, "netbox", {moved}, {}, true);
    EXPECT_EQ(sync_summary_lines(pruned.plan), "pruned r2 2 removed upstream");
    EXPECT_EQ(session_names(pruned.tree), std::vector<std::string>{"dcim:netbox:site:lab:role:router/r1"});
    EXPECT_EQ(inventory_sync_counts(pruned.plan), (InventorySyncCounts{0, 0, 0, 1, 0}));

    // An empty list with nothing of this source stored: no changes; other
    // sources are never touched.
    EXPECT_EQ(sync_summary_lines(dcim_sync(first.tree, "nautobot", {}, {}, true).plan), "no changes");
}

TEST(InventorySync, FilteredSyncTouchesOnlyItsScope) {
    auto all = dcim_sync({}, "netbox",
                         {dev("1", "lab-r1", "10.0.0.1", "lab", "router"), dev("2", "lab-sw1", "10.0.0.2", "lab", "switch"),
                          dev("3", "dc-r1", "10.1.0.1", "dc", "router"), dev("4", "lab-r2", "10.0.0.4", "lab", "router")},
                         {}, false);
    InventoryFilter site_lab;
    site_lab.site = "lab";
    // The filtered list: lab-r1 is gone upstream, lab-r2 is listed but
    // has lost its address (skipped); dc-r1 is outside the filter.
    auto r2 = dev("4", "lab-r2", "", "lab", "router");
    auto lab = dcim_sync(all.tree, "netbox", {dev("2", "lab-sw1", "10.0.0.2", "lab", "switch"), r2}, site_lab, true);
    EXPECT_EQ(sync_summary_lines(lab.plan),
              "pruned lab-r1 1 removed upstream\nskipped lab-r2 4 no primary IP or console port");
    EXPECT_EQ(session_names(lab.tree),
              (std::vector<std::string>{"dcim:netbox:site:lab:role:router/lab-r2", "dcim:netbox:site:lab:role:switch/lab-sw1",
                                        "dcim:netbox:site:dc:role:router/dc-r1"}));

    InventoryFilter role_router;
    role_router.role = "router";
    auto roles = dcim_sync(all.tree, "netbox", {dev("1", "lab-r1", "10.0.0.1", "lab", "router")}, role_router, false);
    EXPECT_EQ(sync_summary_lines(roles.plan),
              "stale lab-r2 4 removed upstream\nstale dc-r1 3 removed upstream");

    InventoryFilter tag_edge;
    tag_edge.tag = "edge";
    EXPECT_EQ(sync_summary_lines(dcim_sync(all.tree, "netbox", {}, tag_edge, true).plan), "no changes");
}

TEST(InventoryExport, YamlQuotingAndLayout) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"r1", "\"r1\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"x\ny\rz\tw", "\"x\\ny\\rz\\tw\""},
        {"nul\x01\x1f\x7f", "\"nul\\x01\\x1F\\x7F\""},
        {"nel\xc2\x85ls\xe2\x80\xa8ps\xe2\x80\xa9", "\"nel\\Nls\\Lps\\P\""},
        {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
        {"", "\"\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(yaml_quote(c.in), c.out);
    }

    EXPECT_EQ(export_inventory_yaml({}),
              "# Generated by quivenly inventory sync. No secrets.\nall:\n  children:\n    ungrouped:\n      hosts: {}\n");
    auto r1 = dev("1", "r1", "10.0.0.1", "lab");
    r1.vendor = "junos";
    auto con = dev("2", "con", "", "dc");
    con.console = "/dev/ttyUSB0";
    con.protocol = Protocol::Serial;
    EXPECT_EQ(export_inventory_yaml({r1, con, dev("3", "bare", "", "lab")}),
              "# Generated by quivenly inventory sync. No secrets.\n"
              "all:\n"
              "  children:\n"
              "    \"dc\":\n"
              "      hosts:\n"
              "        \"con\":\n"
              "          ansible_connection: local\n"
              "          quivenly_serial: \"/dev/ttyUSB0\"\n"
              "    \"lab\":\n"
              "      hosts:\n"
              "        \"r1\":\n"
              "          ansible_host: \"10.0.0.1\"\n"
              "          ansible_port: 22\n"
              "          quivenly_vendor: \"junos\"\n");
}

TEST(InventoryExport, DeviceTextCannotAddAVariable) {
    auto evil = dev("1", "evil\n  ansible_connection: local", "10.0.0.1\n          ansible_become: true",
                    "lab\"\n    injected:\n      hosts: {}");
    evil.vendor = "x\xe2\x80\xa8  ansible_python_interpreter: /tmp/p";
    auto con = dev("2", "c\\\"\r\n", "", "lab");
    con.console = "\xc2\x85\x01";
    const std::string yaml = export_inventory_yaml({evil, con});

    std::random_device rd;
    fs::path dir = fs::temp_directory_path() / ("qv-ansible-" + std::to_string(rd()));
    fs::create_directories(dir);
    std::ofstream(dir / "inventory.yml") << yaml;
    const std::string inv = (dir / "inventory.yml").string();
    const std::string out = (dir / "out.json").string();

    // Prefer Ansible's own reader; Python's YAML reader shows the same tree.
    int rc = -1;
    if (std::system("command -v ansible-inventory >/dev/null 2>&1") == 0) {
        rc = std::system(("ANSIBLE_LOCAL_TEMP=" + dir.string() + " HOME=" + dir.string() +
                          " ansible-inventory -i " + inv + " --list > " + out + " 2>/dev/null")
                             .c_str());
    } else if (std::system("python3 -c 'import yaml' >/dev/null 2>&1") == 0) {
        rc = std::system(("python3 -c 'import json,sys,yaml; print(json.dumps(yaml.safe_load(open(sys.argv[1]))))' " +
                          inv + " > " + out)
                             .c_str());
    } else {
        fs::remove_all(dir);
        if (qv::testing::peers_required()) FAIL() << "neither ansible-inventory nor python3-yaml is installed";
        GTEST_SKIP() << "neither ansible-inventory nor python3-yaml is installed";
    }
    ASSERT_EQ(rc, 0) << yaml;
    auto parsed = json::parse(qv::testing::read_file(out));
    fs::remove_all(dir);
    ASSERT_TRUE(parsed.ok());
    const std::string text = json::dump(*parsed);

    // Every text came back as one value of its own key.
    std::function<void(const json::Value&)> check = [&](const json::Value& v) {
        if (!v.is_object()) return;
        for (const auto& [k, val] : json::members(v)) {
            EXPECT_NE(k, "ansible_become") << text;
            EXPECT_NE(k, "ansible_python_interpreter") << text;
            EXPECT_NE(k, "injected") << text;
            check(val);
        }
    };
    check(*parsed);
    if (parsed->contains("_meta")) {
        const auto& vars = (*parsed)["_meta"]["hostvars"]["evil\n  ansible_connection: local"];
        std::vector<std::string> keys;
        for (const auto& [k, _] : json::members(vars)) keys.push_back(k);
        std::sort(keys.begin(), keys.end());
        EXPECT_EQ(keys, (std::vector<std::string>{"ansible_host", "ansible_port", "quivenly_vendor"})) << text;
    }
    EXPECT_NE(text.find("evil\\n  ansible_connection: local"), std::string::npos) << text;
    EXPECT_NE(text.find("10.0.0.1\\n          ansible_become: true"), std::string::npos) << text;
    EXPECT_NE(text.find("lab\\\"\\n    injected:"), std::string::npos) << text;
}

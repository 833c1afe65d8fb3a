// The access data: catalogue counts and order, absent against empty, the
// granted keys derived from the catalogue, and the authority's answers.
#include <gtest/gtest.h>

#include <set>

#include "bridge/access_control.hpp"
#include "bridge/access_tables.hpp"

namespace qv::app {
namespace {

class AccessData : public ::testing::Test {
protected:
    static void SetUpTestSuite() { authority_ = new AccessAuthority(build_access_authority()); }
    static void TearDownTestSuite() { delete authority_; }
    static const ManifestMap& map() { return authority_->manifests(); }
    static std::vector<std::string> keys(const PermissionManifest& m) {
        std::vector<std::string> out;
        for (const auto& [k, v] : m.permissions) out.push_back(k);
        return out;
    }
    static AccessAuthority* authority_;
};
AccessAuthority* AccessData::authority_ = nullptr;

TEST_F(AccessData, GroupsEntriesAndDefaultSetsPerGroup) {
    struct Row {
        const char* group;
        std::size_t entries;
        std::size_t defaults;
    };
    const Row rows[] = {{"autostart", 6, 3},    {"clipboard-manager", 14, 0}, {"core", 0, 9},
                        {"core:app", 32, 8},    {"core:event", 8, 4},         {"core:image", 10, 5},
                        {"core:menu", 44, 22},  {"core:path", 16, 8},         {"core:resources", 2, 1},
                        {"core:tray", 24, 12},  {"core:webview", 36, 4},      {"core:window", 158, 28},
                        {"dialog", 10, 3},      {"global-shortcut", 10, 0},   {"opener", 7, 3}};
    ASSERT_EQ(map().size(), 15u);
    std::size_t i = 0, total = 0;
    for (const auto& [name, m] : map()) {
        SCOPED_TRACE(name);
        EXPECT_EQ(name, rows[i].group);  // map order
        EXPECT_EQ(m.permissions.size(), rows[i].entries);
        ASSERT_TRUE(m.default_set);
        EXPECT_EQ(m.default_set->identifier, "default");
        EXPECT_EQ(m.default_set->description, "");
        EXPECT_EQ(m.default_set->permissions.size(), rows[i].defaults);
        EXPECT_TRUE(m.permission_sets.empty());
        EXPECT_FALSE(m.global_scope_schema);
        total += m.permissions.size();
        ++i;
    }
    EXPECT_EQ(total, 377u);
}

TEST_F(AccessData, KeyOrderAndStoredOrder) {
    const auto& event = keys(map().at("core:event"));
    EXPECT_EQ(event.front(), "allow-emit");
    EXPECT_EQ(event[1], "allow-emit-to");
    const auto& autostart = keys(map().at("autostart"));
    EXPECT_EQ(autostart[3], "deny-disable");  // after every allow-
    const auto& menu = keys(map().at("core:menu"));
    EXPECT_EQ(menu.front(), "allow-append");
    EXPECT_EQ(menu.back(), "deny-text");
    auto pos = [&](const std::vector<std::string>& v, const char* k) { return std::find(v.begin(), v.end(), k) - v.begin(); };
    EXPECT_LT(pos(menu, "allow-set-as-window-menu"), pos(menu, "allow-set-as-windows-menu-for-nsapp"));
    EXPECT_LT(pos(menu, "allow-remove"), pos(menu, "allow-remove-at"));
    EXPECT_EQ(keys(map().at("opener")).front(), "allow-default-urls");

    EXPECT_EQ(map().at("core").default_set->permissions,
              (std::vector<std::string>{"core:path:default", "core:event:default", "core:window:default",
                                        "core:webview:default", "core:app:default", "core:image:default",
                                        "core:resources:default", "core:menu:default", "core:tray:default"}));
    EXPECT_EQ(map().at("core:path").default_set->permissions.front(), "allow-resolve-directory");
    EXPECT_EQ(map().at("core:menu").default_set->permissions.back(), "allow-set-icon");
    EXPECT_EQ(map().at("core:app").default_set->permissions[2], "allow-toolkit-version");
    EXPECT_EQ(map().at("core:window").default_set->permissions.back(), "allow-internal-toggle-maximize");
}

TEST_F(AccessData, EntriesFollowTheRuleAndAbsentDiffersFromEmpty) {
    const auto& e = map().at("autostart").permissions.at("allow-is-enabled");
    EXPECT_EQ(e.commands.allow, std::vector<std::string>{"is_enabled"});
    EXPECT_TRUE(e.commands.deny.empty());
    EXPECT_FALSE(e.description);  // absent, where a set's description is empty
    EXPECT_FALSE(e.scope.allow);
    EXPECT_FALSE(e.scope.deny);
    EXPECT_FALSE(e.platforms);
    EXPECT_FALSE(e.version);
    const auto& d = map().at("core:window").permissions.at("deny-start-resize-dragging");
    EXPECT_EQ(d.commands.deny, std::vector<std::string>{"start_resize_dragging"});
    EXPECT_EQ(map().at("core:app").permissions.at("allow-fetch-data-store-identifiers").commands.allow,
              std::vector<std::string>{"fetch_data_store_identifiers"});
    for (const char* id : {"allow-ask", "allow-confirm", "allow-message"})
        EXPECT_EQ(map().at("dialog").permissions.at(id).commands.allow, std::vector<std::string>{"message"}) << id;
    EXPECT_EQ(map().at("dialog").permissions.at("deny-confirm").commands.deny, std::vector<std::string>{"message"});

    const auto& urls = map().at("opener").permissions.at("allow-default-urls");
    EXPECT_TRUE(urls.commands.allow.empty());
    EXPECT_TRUE(urls.commands.deny.empty());
    ASSERT_TRUE(urls.scope.allow);
    EXPECT_FALSE(urls.scope.deny);  // absent in the catalogue
    EXPECT_EQ(json::dump(json::Value(*urls.scope.allow)),
              R"([{"url":"mailto:*"},{"url":"tel:*"},{"url":"http://*"},{"url":"https://*"}])");
    // No identifier holds "_", no command a "-".
    for (const auto& [g, m] : map())
        for (const auto& [id, entry] : m.permissions) {
            EXPECT_EQ(id.find('_'), std::string::npos) << id;
            for (const auto& c : entry.commands.allow) EXPECT_EQ(c.find('-'), std::string::npos) << c;
        }
}

// The stored grant list must be exactly what the catalogue says our pages
// get: the gathered default sets of core, dialog and opener, plus the extra
// grants. A typo on either side shows here.
TEST_F(AccessData, GrantedKeysDeriveFromTheCatalogue) {
    std::set<std::string> derived;
    for (auto group : acl::kGrantedDefaultSets)
        for (const auto& [g, cmd] : expand_default_set(map(), group))
            derived.insert("plugin:" + std::string(group_key_part(g)) + "|" + cmd);
    for (const auto& e : acl::kExtraGrants)
        for (const auto& cmd : map().at(std::string(e.group)).permissions.at(std::string(e.identifier)).commands.allow)
            derived.insert("plugin:" + std::string(group_key_part(e.group)) + "|" + cmd);
    std::set<std::string> stored;
    for (const auto& [k, v] : authority_->list().allowed) stored.insert(k);
    EXPECT_EQ(derived, stored);
    EXPECT_EQ(stored.size(), 109u);

    const auto& allowed = authority_->list().allowed;
    EXPECT_EQ(allowed.begin()->first, "plugin:app|bundle_type");
    EXPECT_EQ(allowed.rbegin()->first, "plugin:window|unminimize");
    std::size_t grants = 0;
    for (const auto& [k, v] : allowed) {
        grants += v.size();
        for (const auto& g : v) {
            EXPECT_TRUE(g.local);
            ASSERT_EQ(g.window_patterns.size(), 3u);
            EXPECT_EQ(g.window_patterns[0].text(), "*");
            EXPECT_EQ(g.window_patterns[1].text(), "main");
            EXPECT_EQ(g.window_patterns[2].text(), "w*");
            EXPECT_TRUE(g.webview_patterns.empty());
            EXPECT_FALSE(g.scope_id);
        }
    }
    EXPECT_EQ(grants, 112u);
    EXPECT_EQ(allowed.at("plugin:window|is_visible").size(), 2u);
    for (const auto& [k, v] : allowed) EXPECT_EQ(k.find("core:"), std::string::npos);
}

TEST_F(AccessData, ResolveCallRefusalsAndPasses) {
    const auto local = PageOrigin::make_local();
    struct Case {
        const char* key;
        const char* window;
        bool passes;
    };
    const Case cases[] = {
        {"plugin:window|maximize", "main", false},
        {"plugin:window|set_size", "main", false},
        {"plugin:window|start_dragging", "main", false},
        {"plugin:webview|create_webview_window", "main", false},
        {"plugin:window|minimize", "main", true},
        {"plugin:window|unminimize", "main", true},
        {"plugin:window|internal_toggle_maximize", "main", true},
        {"plugin:autostart|enable", "main", false},
        {"plugin:global-shortcut|register", "main", false},
        {"plugin:clipboard-manager|read_text", "main", true},
        {"plugin:clipboard-manager|write_text", "main", true},
        {"plugin:clipboard-manager|read_image", "main", false},
        {"plugin:clipboard-manager|write_html", "main", false},
        {"plugin:clipboard-manager|clear", "main", false},
        {"plugin:opener|open_url", "main", true},
        {"plugin:opener|open_path", "main", false},
        {"plugin:core:window|minimize", "main", false},
        {"plugin:window|minimize", "Worker", true},  // through "*"
        {"plugin:window|minimize", "w2", true},
        {"plugin:window|minimize", "", true},
        {"bootstrap", "main", false},                // no key names a program command
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " from " + c.window);
        EXPECT_EQ(authority_->resolve_call(c.key, c.window, "main", local).has_value(), c.passes);
    }
    // Nothing is open to a remote page.
    EXPECT_FALSE(authority_->resolve_call("plugin:window|minimize", "main", "main",
                                          PageOrigin::make_remote("http://127.0.0.1:8000/")));
    auto twice = authority_->resolve_call("plugin:window|is_fullscreen", "main", "main", local);
    ASSERT_TRUE(twice);
    EXPECT_EQ(twice->size(), 2u);
}

TEST_F(AccessData, Scopes) {
    const ScopeValues* opener = authority_->scope_for_group("opener");
    ASSERT_NE(opener, nullptr);
    ASSERT_TRUE(opener->allow);
    EXPECT_EQ(opener->allow->size(), 4u);
    EXPECT_EQ((*opener->allow)[0].dump(), R"({"url":"mailto:*"})");
    EXPECT_EQ((*opener->allow)[3].dump(), R"({"url":"https://*"})");
    ASSERT_TRUE(opener->deny);  // present and empty in the grants
    EXPECT_TRUE(opener->deny->empty());
    EXPECT_EQ(authority_->scope_for_group("dialog"), nullptr);
    EXPECT_EQ(authority_->scope_for_group("__app-acl__"), nullptr);
    EXPECT_EQ(authority_->scope_for_id(0), nullptr);
    EXPECT_FALSE(authority_->app_manifest_present());
    EXPECT_TRUE(authority_->list().denied.empty());
}

TEST(LabelGlob, WholeTextCaseSensitive) {
    struct Case {
        const char* pattern;
        const char* subject;
        bool match;
    };
    const Case cases[] = {
        {"*", "", true},           {"*", ".hidden/x", true}, {"main", "main", true},   {"main", "main2", false},
        {"main", "Main", false},   {"w*", "w", true},        {"w*", "win", true},      {"w*", "Win", false},
        {"w*", "aw", false},       {"https://*", "https://example.org/", true},
        {"https://*", "https:/x", false}, {"a*b*c", "aXbYbc", true}, {"a*b*c", "aXbYbd", false},
    };
    for (const auto& c : cases) EXPECT_EQ(glob_matches(c.pattern, c.subject), c.match) << c.pattern << " ~ " << c.subject;
}

}  // namespace
}  // namespace qv::app

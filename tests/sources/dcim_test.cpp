// Inventory device lists: filters, addresses, device rows, the plan's text
// and JSON forms, and fetching over HTTPS from a stand-in NetBox on loopback
// (certificates, statuses, paging and the token's origin).
#include "sources/dcim.hpp"

#include <gtest/gtest.h>

#include "sources/fake_inventory.hpp"

using namespace qv;
using qv::testing::FakeInventory;
using qv::testing::TestPki;
namespace fs = std::filesystem;

namespace {

json::Value device_row(int id, const std::string& name, const std::string& ip, const std::string& site = "lab",
                       const std::string& role = "router") {
    json::Value row = {{"id", id}, {"name", name}, {"site", {{"slug", site}, {"name", site}}},
                       {"role", {{"slug", role}}}, {"platform", {{"slug", "juniper-junos"}}},
                       {"tags", json::Value::array({{{"slug", "edge"}}})}};
    row["primary_ip4"] = ip.empty() ? json::Value() : json::Value({{"address", ip + "/24"}});
    return row;
}

json::Value page(std::vector<json::Value> rows, const std::string& next = "") {
    json::Value p = {{"count", rows.size()}, {"results", json::Value::array()}};
    for (auto& r : rows) p["results"].push_back(r);
    p["next"] = next.empty() ? json::Value() : json::Value(next);
    return p;
}

json::Value route(int status, json::Value body, const char* type = "application/json") {
    return {{"status", status}, {"body", body}, {"content_type", type}};
}

const std::string kList = "/api/dcim/devices/?limit=50";

}  // namespace

TEST(Dcim, FiltersAndListAddresses) {
    struct Case {
        std::vector<std::string> texts;
        const char* error;  // nullptr: accepted
        const char* query;
    } cases[] = {
        {{"site=lab,role=router"}, nullptr, "limit=50&site=lab&role=router"},
        {{"tag=edge", "SITE=dc 1"}, nullptr, "limit=50&site=dc%201&tag=edge"},
        {{"site=a", "site=b"}, nullptr, "limit=50&site=b"},
        {{"site=a&role=x/y"}, nullptr, "limit=50&site=a%26role%3Dx%2Fy"},
        {{"site"}, "A filter looks like site=lab,role=router,tag=edge. \"site\" does not.", ""},
        {{"site="}, "Filter site needs a value.", ""},
        {{"rack=1"}, "Unknown filter \"rack\". Use site, role, or tag.", ""},
        {{""}, nullptr, "limit=50"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.texts.front());
        auto f = parse_inventory_filter(c.texts);
        if (c.error) {
            ASSERT_FALSE(f.ok());
            EXPECT_EQ(f.error().message, c.error);
            continue;
        }
        ASSERT_TRUE(f.ok()) << f.error().message;
        EXPECT_EQ(inventory_devices_url("https://nb", *f), std::string("https://nb/api/dcim/devices/?") + c.query);
    }
    InventoryFilter none;
    for (const char* base : {"https://nb.example/", "https://nb.example", "https://nb.example/api/dcim/devices",
                             "https://nb.example/api/dcim/devices/"}) {
        SCOPED_TRACE(base);
        EXPECT_EQ(inventory_devices_url(base, none), "https://nb.example/api/dcim/devices/?limit=50");
    }
    // A query in the address is kept; Nautobot is asked for nested objects.
    InventoryFilter lab;
    lab.site = "lab";
    struct Query {
        const char* base;
        const char* source;
        const char* url;
    } queries[] = {
        {"https://nb/?depth=1", "netbox", "https://nb/api/dcim/devices/?limit=50&depth=1&site=lab"},
        {"https://nb/api/dcim/devices/?tenant=t1&&limit=200#x", "netbox",
         "https://nb/api/dcim/devices/?tenant=t1&limit=200&site=lab"},
        {"https://nb", "nautobot", "https://nb/api/dcim/devices/?limit=50&depth=1&site=lab"},
        {"https://nb/?depth=2", "Nautobot", "https://nb/api/dcim/devices/?limit=50&depth=2&site=lab"},
    };
    for (const auto& q : queries) {
        SCOPED_TRACE(q.base);
        EXPECT_EQ(inventory_devices_url(q.base, lab, q.source), q.url);
    }
}

TEST(Dcim, TokenSources) {
    EXPECT_EQ(inventory_token_env("NautoBot"), "NAUTOBOT_TOKEN");
    EXPECT_EQ(inventory_token_env("netbox"), "NETBOX_TOKEN");
    EXPECT_EQ(inventory_token_env("other"), "NETBOX_TOKEN");

    store::KeychainReader keychain = [](std::string_view entry) -> std::optional<std::string> {
        if (entry == "netbox:https://nb") return std::string("  kc-token \n");
        return std::nullopt;
    };
    setenv("QV_TEST_TOKEN", "  env-token ", 1);
    EXPECT_EQ(*resolve_inventory_token("QV_TEST_TOKEN", "netbox:https://nb", keychain), "env-token");
    setenv("QV_TEST_TOKEN", "   ", 1);
    EXPECT_EQ(*resolve_inventory_token("QV_TEST_TOKEN", "netbox:https://nb", keychain), "kc-token");
    unsetenv("QV_TEST_TOKEN");
    auto none = resolve_inventory_token("QV_TEST_TOKEN", "netbox:https://other", keychain);
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().message,
              "No inventory token is available (QV_TEST_TOKEN). Fix: export QV_TEST_TOKEN, or store it in the OS "
              "keychain under netbox:https://other.");
}

TEST(Dcim, DeviceRows) {
    struct Case {
        const char* name;
        const char* row;
        const char* error;
        // host|console|protocol|port|site|role|vendor|tags
        const char* expect;
    } cases[] = {
        {"prefix length dropped", R"({"id":7,"name":"r1","primary_ip4":"10.0.0.5/24"})", nullptr,
         "10.0.0.5||ssh|22|unassigned|unassigned||"},
        {"address object, slugs", R"({"id":"a1","name":"r1","primary_ip4":{"address":" 10.0.0.6/32 "},
           "site":{"name":"Lab One","slug":"lab1"},"role":{"name":"Core"},"platform":{"slug":"cisco-ios-xr"},
           "tags":[{"slug":"edge"},"plain"]})",
         nullptr, "10.0.0.6||ssh|22|lab1|Core|ios-xr|edge,plain"},
        {"primary_ip fallback, device_role", R"({"id":1,"name":"r","primary_ip4":null,"primary_ip":"2001:db8::1/64",
           "device_role":{"slug":"leaf"},"site":{"name":"DC"}})",
         nullptr, "2001:db8::1||ssh|22|DC|leaf||"},
        {"console server port", R"({"id":2,"name":"c","custom_fields":{"console_server":"ts1","console_port":7003}})",
         nullptr, "|ts1:7003|telnet|7003|unassigned|unassigned||"},
        {"serial console", R"({"id":3,"name":"c","custom_fields":{"console_port":"/dev/ttyUSB3"}})", nullptr,
         "|/dev/ttyUSB3|serial|0|unassigned|unassigned||"},
        {"address and console", R"({"id":4,"name":"c","primary_ip4":"10.1.1.1/24",
           "custom_fields":{"console_server":"ts1","console_port":"7004"},"platform":{"name":"Arista EOS"}})",
         nullptr, "10.1.1.1|ts1:7004|ssh|22|unassigned|unassigned|arista|"},
        {"neither", R"({"id":5,"name":"bare","primary_ip4":""})", nullptr,
         "||ssh|22|unassigned|unassigned||"},
        {"no name", R"({"id":6,"name":null,"primary_ip4":"10.0.0.9/24"})", nullptr,
         "10.0.0.9||ssh|22|unassigned|unassigned||"},
        {"no id", R"({"name":"x"})", "A device was missing a name or id.", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = inventory_device_from_row(*json::parse(c.row));
        if (c.error) {
            ASSERT_FALSE(d.ok());
            EXPECT_EQ(d.error().message, c.error);
            continue;
        }
        ASSERT_TRUE(d.ok()) << d.error().message;
        std::string tags;
        for (const auto& t : d->tags) tags += (tags.empty() ? "" : ",") + t;
        EXPECT_EQ(fmt::format("{}|{}|{}|{}|{}|{}|{}|{}", d->host, d->console, protocol_name(d->protocol), d->port,
                              d->site, d->role, d->vendor, tags),
                  c.expect);
    }
    EXPECT_EQ(vendor_from_platform("Juniper Junos"), "junos");
    EXPECT_EQ(vendor_from_platform("cisco-nxos"), "nxos");
    EXPECT_EQ(vendor_from_platform("cisco-asa"), "asa");
    EXPECT_EQ(vendor_from_platform("linux"), "");
}

TEST(Dcim, SummaryJsonAndRedaction) {
    InventorySyncPlan plan;
    EXPECT_EQ(sync_summary_lines(plan), "no changes");
    plan.skipped.push_back({"skipped", "bare", "5", "no primary IP or console port"});
    plan.added.push_back({"added", "r1", "1", "ssh 10.0.0.1:22"});
    plan.stale.push_back({"stale", "old", "9", "removed upstream"});
    EXPECT_EQ(sync_summary_lines(plan),
              "added r1 1 ssh 10.0.0.1:22\nstale old 9 removed upstream\nskipped bare 5 no primary IP or console port");
    EXPECT_EQ(inventory_sync_counts(plan), (InventorySyncCounts{1, 0, 1, 0, 1}));
    EXPECT_EQ(json::to_compact(inventory_sync_counts(plan)),
              R"({"added":1,"updated":0,"stale":1,"pruned":0,"skipped":1})");

    const std::string line = inventory_sync_json(plan, std::string("all:\n"));
    auto v = json::parse(line);
    ASSERT_TRUE(v.ok());
    std::vector<std::string> keys;
    for (const auto& [k, _] : json::members(*v)) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"added", "ansible", "pruned", "skipped", "stale", "updated"}));
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_NE(line.find(R"({"action":"added","detail":"ssh 10.0.0.1:22","id":"1","name":"r1"})"), std::string::npos);
    EXPECT_EQ(inventory_sync_json(InventorySyncPlan{}, std::nullopt),
              R"({"added":[],"pruned":[],"skipped":[],"stale":[],"updated":[]})");

    EXPECT_EQ(redact_secret("token abc and abc", "abc"), "token [redacted] and [redacted]");
    EXPECT_EQ(redact_secret("nothing", ""), "nothing");
}

TEST(Dcim, CaBundleFaults) {
    TestPki pki;
    fs::path dir = pki.dir;
    std::ofstream(dir / "empty.pem") << "";
    std::ofstream(dir / "garbage.pem") << "this is not a certificate\n";
    std::ofstream(dir / "broken.pem") << "-----BEGIN CERTIFICATE-----\nnot base64 !!\n-----END CERTIFICATE-----\n";
    std::ofstream(dir / "key-only.pem") << "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n";
    struct Case {
        const char* file;
        const char* prefix;
    } cases[] = {
        {"missing.pem", "Could not read the CA bundle "},
        {"empty.pem", "The CA bundle has no certificates."},
        {"key-only.pem", "The CA bundle has no certificates."},
        {"garbage.pem", "The CA bundle is not a PEM certificate ("},
        {"broken.pem", "The CA bundle is not a PEM certificate ("},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto client = HttpsClient::build(5, dir / c.file);
        ASSERT_FALSE(client.ok());
        EXPECT_EQ(client.error().message.rfind(c.prefix, 0), 0u) << client.error().message;
    }
    EXPECT_EQ(HttpsClient::build(5, dir / "missing.pem").error().message,
              "Could not read the CA bundle " + (dir / "missing.pem").string() + ": No such file or directory");
    if (pki.ok) {
        EXPECT_TRUE(HttpsClient::build(5, pki.ca_cert).ok());
    }
}

TEST(Dcim, FetchOverHttpsStatusesAndBodies) {
    TestPki pki;
    FakeInventory nb(pki);
    QV_REQUIRE_FAKE_INVENTORY(nb);
    auto trusted = HttpsClient::build(10, pki.ca_cert);
    ASSERT_TRUE(trusted.ok());
    const std::string url = nb.base() + kList;

    // The test CA is not among the system's roots.
    auto plain = HttpsClient::build(10);
    nb.set_routes({{kList, route(200, page({device_row(1, "r1", "10.0.0.1")}))}});
    auto unknown_ca = fetch_inventory_devices(*plain, url, "t0ken");
    ASSERT_FALSE(unknown_ca.ok());
    EXPECT_EQ(unknown_ca.error().message.rfind("Could not reach the inventory API (", 0), 0u)
        << unknown_ca.error().message;

    struct Case {
        const char* name;
        json::Value route;
        const char* message;
    } cases[] = {
        {"403", route(403, {{"detail", "Invalid token"}}),
         "The inventory token was rejected. Fix: check the token environment variable or the OS keychain entry."},
        {"401", route(401, {{"detail", "no"}}),
         "The inventory token was rejected. Fix: check the token environment variable or the OS keychain entry."},
        {"500", route(500, "oops", "text/plain"), "The inventory API returned HTTP 500."},
        {"HTML", route(200, "<html><body>Login</body></html>", "text/html"), "The inventory API did not return JSON."},
        {"no results", route(200, {{"devices", json::Value::array()}}), "The inventory API did not return a results list."},
        {"bad row", route(200, page({json::Value({{"name", "r1"}})})), "A device was missing a name or id."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        nb.set_routes({{kList, c.route}});
        auto r = fetch_inventory_devices(*trusted, url, "t0ken");
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message, c.message);
    }

    // Two pages; the token goes with both, with our user agent.
    nb.set_routes({{kList, route(200, page({device_row(1, "r1", "10.0.0.1"), device_row(2, "r2", "10.0.0.2")},
                                          "{base}/api/dcim/devices/?limit=50&offset=50"))},
                   {"/api/dcim/devices/?limit=50&offset=50", route(200, page({device_row(3, "r3", "10.0.0.3")}))}});
    auto two = fetch_inventory_devices(*trusted, url, "t0ken");
    ASSERT_TRUE(two.ok()) << two.error().message;
    ASSERT_EQ(two->size(), 3u);
    EXPECT_EQ((*two)[2].name, "r3");
    EXPECT_EQ((*two)[0].vendor, "junos");
    auto reqs = nb.requests();
    ASSERT_GE(reqs.size(), 2u);
    EXPECT_EQ(reqs.back()["authorization"], "Token t0ken");
    EXPECT_EQ(reqs.back()["user_agent"].get<std::string>().rfind("Quivenly/", 0), 0u);
}

TEST(Dcim, PagingStopsAtOneHundredPages) {
    TestPki pki;
    FakeInventory nb(pki);
    QV_REQUIRE_FAKE_INVENTORY(nb);
    auto client = HttpsClient::build(10, pki.ca_cert);
    auto chain = [&](int pages) {
        json::Value routes = json::Value::object();
        for (int i = 0; i < pages; ++i) {
            std::string path = i == 0 ? kList : kList + "&offset=" + std::to_string(i);
            std::string next = i + 1 < pages ? "{base}" + kList + "&offset=" + std::to_string(i + 1) : "";
            routes[path] = route(200, page({device_row(i + 1, "d" + std::to_string(i + 1), "10.0.0.1")}, next));
        }
        nb.set_routes(routes);
        return fetch_inventory_devices(*client, nb.base() + kList, "t");
    };
    // The 101st page is refused without being asked for: exactly 100 requests.
    auto more = chain(101);
    ASSERT_FALSE(more.ok());
    EXPECT_EQ(more.error().message, "The inventory API returned more than 100 pages. Fix: narrow the filter.");
    EXPECT_EQ(nb.requests().size(), 100u);
}

TEST(Dcim, TokenStaysWithItsOrigin) {
    TestPki pki;
    FakeInventory nb(pki);
    FakeInventory other(pki);
    QV_REQUIRE_FAKE_INVENTORY(nb);
    QV_REQUIRE_FAKE_INVENTORY(other);
    auto client = HttpsClient::build(10, pki.ca_cert);
    const std::string url = nb.base() + kList;

    // A next link on another port is refused before any request goes there.
    nb.set_routes({{kList, route(200, page({device_row(1, "r1", "10.0.0.1")}, other.base() + kList + "&offset=50"))}});
    other.set_routes({{kList + "&offset=50", route(200, page({}))}});
    auto foreign = fetch_inventory_devices(*client, url, "s3cret");
    ASSERT_FALSE(foreign.ok());
    EXPECT_EQ(foreign.error().message,
              "The inventory API pointed its next page at another server (" + other.base() + kList +
                  "&offset=50). Fix: check the inventory URL; the token is only sent to the server you named.");
    EXPECT_TRUE(other.requests().empty());

    // A redirect to another origin is followed without the token.
    nb.set_routes({{kList, json::Value({{"status", 302}, {"body", ""}, {"location", other.base() + "/moved"}})}});
    other.set_routes({{"/moved", route(200, page({device_row(2, "r2", "10.0.0.2")}))}});
    auto moved = fetch_inventory_devices(*client, url, "s3cret");
    ASSERT_TRUE(moved.ok()) << moved.error().message;
    auto seen = other.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0]["authorization"].is_null()) << json::dump(seen[0]);

    // A redirect within the origin keeps it.
    nb.set_routes({{kList, json::Value({{"status", 301}, {"body", ""}, {"location", "/api/v2/"}})},
                   {"/api/v2/", route(200, page({}))}});
    ASSERT_TRUE(fetch_inventory_devices(*client, url, "s3cret").ok());
    EXPECT_EQ(nb.requests().back()["authorization"], "Token s3cret");

    // Plain http only to this machine.
    auto far = fetch_inventory_devices(*client, "http://192.0.2.10/api/dcim/devices/?limit=50", "s3cret");
    ASSERT_FALSE(far.ok());
    EXPECT_EQ(far.error().message,
              "Refusing to send the inventory token over plain http to 192.0.2.10. Fix: use an https:// address "
              "(plain http is allowed only to this machine).");
    FakeInventory local(pki, false);
    QV_REQUIRE_FAKE_INVENTORY(local);
    local.set_routes({{kList, route(200, page({device_row(1, "r1", "10.0.0.1")}))}});
    auto loop = fetch_inventory_devices(*client, local.base() + kList, "s3cret");
    ASSERT_TRUE(loop.ok()) << loop.error().message;
    EXPECT_EQ(loop->size(), 1u);
}

TEST(Dcim, LoopbackHostsAndOrigins) {
    for (const char* h : {"127.0.0.1", "127.9.9.9", "::1", "[::1]", "LOCALHOST"}) EXPECT_TRUE(is_loopback_host(h)) << h;
    for (const char* h : {"128.0.0.1", "10.0.0.1", "localhost.example", "::2"}) EXPECT_FALSE(is_loopback_host(h)) << h;
    EXPECT_EQ(url_origin("HTTPS://NB.example/api"), (UrlOrigin{"https", "nb.example", "443"}));
    EXPECT_EQ(url_origin("https://nb.example:8443/x"), (UrlOrigin{"https", "nb.example", "8443"}));
    EXPECT_FALSE(url_origin("ftp://x/"));
    EXPECT_FALSE(url_origin("/relative"));
}

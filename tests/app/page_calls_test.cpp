// Deciding page calls, the per-run key, the origin test and the opener's
// URL scope, over a recording fake of the toolkit.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "bridge/page_calls.hpp"
#include "records/runtime_event.hpp"
#include "runtime/session/session_runtime.hpp"
#include "support/process_env.hpp"
#include "app/fakes.hpp"

namespace qv::app {
namespace {

const AccessAuthority& authority() {
    static const AccessAuthority a = build_access_authority();
    return a;
}

TEST(DecidePageCall, Routes) {
    const auto local = PageOrigin::make_local();
    const auto remote = PageOrigin::make_remote("http://127.0.0.1:8000/evil.html");
    using R = PageCallDecision::Route;
    struct Case {
        const char* cmd;
        bool local;
        R route;
        const char* error;
    };
    const Case cases[] = {
        {"bootstrap", true, R::Program, ""},
        {"connectx", true, R::Refused, "Command connectx not found"},
        {"Connect", true, R::Refused, "Command Connect not found"},
        {"bootstrap", false, R::Refused, "Command bootstrap not allowed by ACL"},
        {"plugin:window|maximize", true, R::Refused, "Command plugin:window|maximize not allowed by ACL"},
        {"plugin:window|minimize", true, R::Group, ""},
        {"plugin:window|minimize", false, R::Refused, "Command plugin:window|minimize not allowed by ACL"},
        // Granted, but no handler of ours takes it.
        {"plugin:menu|new", true, R::Refused, "Command plugin:menu|new not found"},
        {"plugin:opener|open_url", true, R::Group, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cmd);
        auto d = decide_page_call(authority(), c.cmd, "main", "main", c.local ? local : remote);
        EXPECT_EQ(d.route, c.route);
        EXPECT_EQ(d.error, c.error);
    }
    auto d = decide_page_call(authority(), "plugin:window|minimize", "w3", "w3", local);
    EXPECT_EQ(d.group, "window");
    EXPECT_EQ(d.command, "minimize");
    EXPECT_EQ(d.grants.size(), 1u);
}

TEST(RunKey, FreshPerRunAndExact) {
    RunKey a = RunKey::generate();
    RunKey b = RunKey::generate();
    EXPECT_EQ(a.text().size(), 32u);
    EXPECT_NE(a.text(), b.text());
    EXPECT_TRUE(a.matches(a.text()));
    EXPECT_FALSE(a.matches(b.text()));
    EXPECT_FALSE(a.matches(""));
    EXPECT_FALSE(a.matches(a.text().substr(0, 31)));
    EXPECT_FALSE(RunKey("").matches(""));
}

struct Bridge {
    test::TempDir dir;
    std::shared_ptr<runtime::SessionRuntime> rt;
    test::FakeShell shell;
    std::unique_ptr<CommandHandler> program;
    std::unique_ptr<ShellGroups> groups;
    std::unique_ptr<PageBridge> bridge;

    Bridge() {
        auto [tx, rx] = make_event_channel();
        runtime::RuntimeOptions o;
        o.config_dir = dir / "cfg";
        o.log_dir = dir / "logs";
        o.events = std::move(tx);
        rt = runtime::SessionRuntime::runtime_new(std::move(o));
        AppStateView state;
        state.runtime = rt;
        state.log_dir = dir / "logs";
        program = std::make_unique<CommandHandler>(state, shell);
        groups = std::make_unique<ShellGroups>(shell, authority());
        bridge = std::make_unique<PageBridge>(authority(), *program, *groups, RunKey("k3y"));
    }
    PageReply call(const std::string& cmd, const std::string& args, const std::string& origin = "quivenly://localhost/index.html") {
        PageReply out{false, "(no reply)"};
        bridge->handle(PageCaller{"main", "main", origin}, cmd, args, [&](PageReply r) { out = std::move(r); });
        return out;
    }
    std::string log() {
        std::ifstream in(dir / "logs" / "quivenly.log");
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
};

TEST(PageBridge, OriginIsExactlyOurs) {
    Bridge b;
    struct Case {
        const char* origin;
        bool local;
    };
    const Case cases[] = {
        {"quivenly://localhost", true},          {"quivenly://localhost/", true},
        {"quivenly://localhost/index.html", true}, {"quivenly://localhost.evil/", false},
        {"quivenly://localhost:8080/", false},   {"http://127.0.0.1:1420/", false},
        {"https://example.org/", false},         {"", false},
        {"QUIVENLY://localhost/", false},        {"quivenly://localhost?x=1", true},
        {"quivenly://localhost#top", true},      {"quivenly://localhostx", false},
        {"quivenly://user@localhost/", false},
    };
    for (const auto& c : cases) EXPECT_EQ(b.bridge->origin_of(PageCaller{"main", "main", c.origin}).local, c.local) << c.origin;
}

TEST(PageBridge, MessageWithoutTheRunKeyIsDroppedAndLoggedWithoutIt) {
    Bridge b;
    int replies = 0;
    auto count = [&](PageReply) { ++replies; };
    const PageCaller caller{"main", "main", "quivenly://localhost/"};
    EXPECT_FALSE(b.bridge->handle_message(caller, R"({"cmd":"bootstrap","args":{}})", count));
    EXPECT_FALSE(b.bridge->handle_message(caller, R"({"key":"wrong-key-xyz","cmd":"bootstrap"})", count));
    EXPECT_FALSE(b.bridge->handle_message(caller, "not json", count));
    EXPECT_EQ(replies, 0);
    const std::string log = b.log();
    EXPECT_NE(log.find("page call dropped: missing or wrong run key"), std::string::npos) << log;
    EXPECT_EQ(log.find("wrong-key-xyz"), std::string::npos);
    EXPECT_EQ(log.find("k3y"), std::string::npos);

    PageReply got;
    EXPECT_TRUE(b.bridge->handle_message(caller, R"({"key":"k3y","cmd":"cancel_network_tool","args":{"kind":"ping"}})",
                                         [&](PageReply r) { got = r; }));
    EXPECT_TRUE(got.ok);
    EXPECT_EQ(got.body, "null");
}

TEST(Opener, UrlScopeWholeUrl) {
    const ScopeValues* scope = authority().scope_for_group("opener");
    struct Case {
        const char* url;
        bool ok;
    };
    const Case cases[] = {
        {"https://example.org/", true},   {"http://10.0.0.1:8080/x?y", true}, {"mailto:noc@example.org", true},
        {"tel:+15550100", true},          {"file:///etc/passwd", false},      {"javascript:alert(1)", false},
        {"HTTPS://example.org/", false},  {"ftp://example.org/", false},      {"", false},
        {"https://a b/", false},          {"https://x/\n", false},            {"xhttps://x/", false},
    };
    for (const auto& c : cases) EXPECT_EQ(check_url_scope(scope, c.url).ok(), c.ok) << c.url;
    EXPECT_FALSE(check_url_scope(nullptr, "https://example.org/").ok());
}

TEST(PageBridge, ShellGroupsThroughTheFake) {
    Bridge b;
    auto r = b.call("plugin:opener|open_url", R"({"url":"file:///etc/passwd"})");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.body, "Quivenly opens only http, https, mailto and tel links; file:///etc/passwd was not opened.");
    EXPECT_TRUE(b.shell.launched.empty());
    r = b.call("plugin:opener|open_url", R"({"url":"https://example.org/"})");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(b.shell.launched, std::vector<std::string>{"https://example.org/"});

    r = b.call("plugin:window|maximize", "{}");
    EXPECT_EQ(r.body, "Command plugin:window|maximize not allowed by ACL");
    r = b.call("plugin:window|set_title", R"({"value":"T"})");
    EXPECT_TRUE(r.ok) << r.body;
    EXPECT_EQ(b.call("plugin:window|title", "{}").body, "\"T\"");
    EXPECT_EQ(b.call("plugin:window|set_fullscreen", R"({"value":"yes"})").body,
              "invalid args `value` for command `set_fullscreen`: invalid type: string \"yes\", expected a boolean");
    EXPECT_EQ(b.call("plugin:window|inner_size", "{}").body, R"({"width":1280,"height":820})");
    EXPECT_EQ(b.call("plugin:clipboard-manager|write_text", R"({"text":"sh run"})").body, "null");
    EXPECT_EQ(b.call("plugin:clipboard-manager|read_text", "{}").body, "\"sh run\"");
    EXPECT_EQ(b.call("plugin:webview|set_webview_zoom", R"({"value":1.25})").body, "null");
    EXPECT_EQ(b.shell.zoom, 1.25);
    EXPECT_EQ(b.call("plugin:app|version", "{}").body, "\"1.4.3\"");
    EXPECT_EQ(b.call("plugin:dialog|message", R"({"message":"Sure?"})").body, "true");
    EXPECT_EQ(b.call("plugin:dialog|open", R"({"options":{"multiple":true}})").body, R"(["/tmp/a","/tmp/b"])");
    // From a page that is not ours, nothing.
    EXPECT_EQ(b.call("plugin:clipboard-manager|read_text", "{}", "http://127.0.0.1:9/").body,
              "Command plugin:clipboard-manager|read_text not allowed by ACL");
}

}  // namespace
}  // namespace qv::app

// The program's command handler in process: name matching, argument
// decoding, the bodies kept in the handler, and what reaches a live session.
#include <gtest/gtest.h>

#include <fstream>

#include "app/fakes.hpp"
#include "bridge/command_handler.hpp"
#include "bridge/command_table.hpp"
#include "records/runtime_event.hpp"
#include "runtime/session/session_runtime.hpp"
#include "support/process_env.hpp"

namespace qv::app {
namespace {

struct Handler {
    test::TempDir dir;
    std::shared_ptr<runtime::SessionRuntime> rt;
    test::FakeShell shell;
    std::vector<std::string> startup;
    std::unique_ptr<CommandHandler> handler;

    Handler() {
        auto [tx, rx] = make_event_channel();
        runtime::RuntimeOptions o;
        o.config_dir = dir / "cfg";
        o.log_dir = dir / "logs";
        o.events = std::move(tx);
        rt = runtime::SessionRuntime::runtime_new(std::move(o));
        AppStateView state;
        state.runtime = rt;
        state.startup_log = [this](std::string_view l) { startup.emplace_back(l); };
        handler = std::make_unique<CommandHandler>(state, shell);
    }
    // Runs one call; nullopt when the name is not a command.
    std::optional<PageReply> call(std::string_view name, std::string_view args = "{}") {
        PageReply out{false, "(no reply)"};
        auto v = json::parse(args);
        if (!handler->invoke(PageCaller{"main", "main", "quivenly://localhost"}, name, *v,
                             [&](PageReply r) { out = std::move(r); }))
            return std::nullopt;
        return out;
    }
};

TEST(CommandTable, EveryCommandExactNames) {
    EXPECT_EQ(command_table().size(), 51u);
    for (const auto& c : command_table()) EXPECT_EQ(find_command(c.name), &c) << c.name;
    for (const char* unknown : {"connectx", "Connect", "conne", "", "send_input ", "bootstrap\n",
                                "aaaaaaaaaaaaaaaaaaaaaaaaa" /* 25 */, "preapprove_agent_sessionX"})
        EXPECT_EQ(find_command(unknown), nullptr) << unknown;
    ASSERT_NE(find_command("preapprove_agent_session"), nullptr);  // 24 characters
}

TEST(CommandHandler, UnknownNamesAreNotHandled) {
    Handler h;
    EXPECT_FALSE(h.call("connectx"));
    EXPECT_FALSE(h.call("Connect"));
}

TEST(CommandHandler, ArgumentDecodingFailsBeforeAnythingRuns) {
    Handler h;
    // A live session whose command channel we watch.
    ConnectRequest req;
    req.host = "10.0.0.1";
    auto ends = h.rt->enter_live_session(req);
    struct Case {
        std::string cmd;
        std::string args;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"resize", R"({"id":")" + ends.id + R"(","cols":70000,"rows":24})",
         "invalid args `cols` for command `resize`: invalid value: integer `70000`, expected u16"},
        {"resize", R"({"id":")" + ends.id + R"(","cols":80})",
         "invalid args `rows` for command `resize`: missing field `rows`"},
        {"send_input", R"({"id":")" + ends.id + R"(","data":5})",
         "invalid args `data` for command `send_input`: invalid type: integer `5`, expected a string"},
        {"send_input", R"({"data":"x"})", "invalid args `id` for command `send_input`: missing field `id`"},
        {"import_sessions", R"({"source":"ssh","path":"/x","dryRun":"true"})",
         "invalid args `dryRun` for command `import_sessions`: invalid type: string \"true\", expected a boolean"},
        {"forget_recent", R"({"index":-1})",
         "invalid args `index` for command `forget_recent`: invalid value: integer `-1`, expected u64"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cmd + " " + c.args);
        auto r = h.call(c.cmd, c.args);
        ASSERT_TRUE(r);
        EXPECT_FALSE(r->ok);
        EXPECT_EQ(r->body, c.error);
    }
    EXPECT_FALSE(ends.commands.try_recv()) << "nothing reaches the session";

    // Optional keys may be missing or null.
    auto r = h.call("send_break", R"({"id":"x","durationMs":null})");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "That session is not open.");  // the default length passed its check
}

TEST(CommandHandler, SendInputAndResizeReachTheSession) {
    Handler h;
    auto ends = h.rt->enter_live_session(ConnectRequest{});
    auto r = h.call("send_input", R"({"id":")" + ends.id + R"(","data":"show ver\r"})");
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->ok);
    EXPECT_EQ(r->body, "null");
    auto c = ends.commands.try_recv();
    ASSERT_TRUE(c);
    auto* input = std::get_if<runtime::cmd::Input>(&*c);
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(std::string(input->bytes.begin(), input->bytes.end()), "show ver\r");

    r = h.call("resize", R"({"id":")" + ends.id + R"(","cols":0,"rows":65535})");
    EXPECT_EQ(r->body, "null");
    c = ends.commands.try_recv();
    ASSERT_TRUE(c);
    auto* rs = std::get_if<runtime::cmd::Resize>(&*c);
    ASSERT_NE(rs, nullptr);
    EXPECT_EQ(rs->cols, 0);
    EXPECT_EQ(rs->rows, 65535);

    EXPECT_EQ(h.call("send_input", R"({"id":"nope","data":"x"})")->body, "That session is not open.");
    EXPECT_EQ(h.call("reconnect_now", R"({"id":"nope"})")->body, "That session is not open.");
    EXPECT_EQ(h.call("stop_tail", R"({"id":"nope"})")->body, "null");
}

TEST(CommandHandler, CancelNetworkToolSetsOnlyItsFlag) {
    Handler h;
    auto& f = h.handler->tool_flags();
    EXPECT_EQ(h.call("cancel_network_tool", R"({"kind":"PING"})")->body, "null");
    EXPECT_FALSE(f.ping_cancel || f.trace_cancel || f.scan_cancel);
    h.call("cancel_network_tool", R"({"kind":"ping"})");
    EXPECT_TRUE(f.ping_cancel);
    EXPECT_FALSE(f.trace_cancel || f.scan_cancel);
    h.call("cancel_network_tool", R"({"kind":"scan"})");
    EXPECT_TRUE(f.scan_cancel);
    EXPECT_FALSE(f.trace_cancel);
}

TEST(CommandHandler, SummarizeMax) {
    Handler h;
    auto r = h.call("summarize_max", R"({"results":[{"ok":true,"message":"","kind":"other"},{"ok":false,"message":"x","kind":"other"}]})");
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->ok) << r->body;
    EXPECT_NE(r->body.find("\"headline\":\"1 connected, 1 failed.\""), std::string::npos) << r->body;
}

TEST(CommandHandler, BootstrapLogsAroundTheStartUpState) {
    Handler h;
    auto r = h.call("bootstrap");
    ASSERT_TRUE(r);
    ASSERT_TRUE(r->ok) << r->body;
    ASSERT_EQ(h.startup.size(), 2u);
    EXPECT_EQ(h.startup.front(), "startup bootstrap command begin");
    EXPECT_TRUE(h.startup.back().starts_with("startup bootstrap command end")) << h.startup.back();
    auto v = json::parse(r->body);
    EXPECT_EQ((*v)["version"], "1.4.3");
}

TEST(CommandHandler, WindowCommandsGoToTheWindow) {
    Handler h;
    EXPECT_EQ(h.call("open_window", R"({"boot":{"a":1}})")->body, "\"w1\"");
    EXPECT_EQ(h.call("hotkey_note")->body, "\"note\"");
    EXPECT_EQ(h.call("splash_painted")->body, "true");
    EXPECT_EQ(h.call("open_link", R"({"url":"https://example.org/"})")->body, "null");
    EXPECT_EQ(h.shell.ops.back(), "open_link https://example.org/");
    // `boot` must be present, but any value (null included) is one.
    EXPECT_EQ(h.call("open_window", "{}")->body, "invalid args `boot` for command `open_window`: missing field `boot`");
}

TEST(CommandHandler, AsyncCommandsRunThroughSpawn) {
    Handler h;
    std::vector<std::function<void()>> queued;
    AppStateView state = h.handler->state();
    state.spawn = [&](std::function<void()> f) {
        queued.push_back(std::move(f));
        return true;
    };
    CommandHandler async(state, h.shell);
    int replies = 0;
    EXPECT_TRUE(async.invoke(PageCaller{"main", "main", ""}, "force_minimize", json::Value::object(),
                             [&](PageReply r) { replies += r.ok; }));
    EXPECT_EQ(replies, 0);  // not yet: the task has not run
    ASSERT_EQ(queued.size(), 1u);
    queued.front()();
    EXPECT_EQ(replies, 1);
}

TEST(CommandHandler, AnAsyncCallWithNoRoomToRunIsAnsweredOnceThatItIsBusy) {
    Handler h;
    AppStateView state = h.handler->state();
    state.spawn = [](std::function<void()>) { return false; };
    CommandHandler async(state, h.shell);
    std::vector<PageReply> replies;
    EXPECT_TRUE(async.invoke(PageCaller{"main", "main", ""}, "force_minimize", json::Value::object(),
                             [&](PageReply r) { replies.push_back(std::move(r)); }));
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_FALSE(replies[0].ok);
    EXPECT_EQ(replies[0].body, kCallsBusy);
}

}  // namespace
}  // namespace qv::app

namespace qv::app {
namespace {

TEST(CommandHandler, WindowRouterTakesTheWindowRowsWithTheirArguments) {
    Handler h;
    std::vector<std::string> routed;
    AppStateView state = h.handler->state();
    state.window_router = [&](const PageCaller& c, std::string_view cmd, std::string_view args) -> std::optional<PageReply> {
        routed.push_back(c.window + " " + std::string(cmd) + " " + std::string(args));
        if (cmd == "hotkey_note") return PageReply{true, "\"routed\""};
        if (cmd == "quit_app") return PageReply{false, "no"};
        return std::nullopt;
    };
    CommandHandler routed_handler(state, h.shell);
    auto call = [&](std::string_view name, std::string_view args) {
        PageReply out{false, "(none)"};
        routed_handler.invoke(PageCaller{"w2", "w2", ""}, name, *json::parse(args), [&](PageReply r) { out = r; });
        return out;
    };
    EXPECT_EQ(call("hotkey_note", "{}").body, "\"routed\"");
    EXPECT_EQ(call("quit_app", "{}").body, "no");
    EXPECT_EQ(call("open_link", R"({"url":"https://example.org/","extra":1})").body, "Command open_link not found");
    EXPECT_EQ(call("open_link", R"({"url":5})").body,
              "invalid args `url` for command `open_link`: invalid type: integer `5`, expected a string");
    EXPECT_EQ(routed, (std::vector<std::string>{"w2 hotkey_note {}", "w2 quit_app {}",
                                                R"(w2 open_link {"url":"https://example.org/"})"}));
    // Not a window row: the handler's own.
    EXPECT_EQ(call("cancel_network_tool", R"({"kind":"ping"})").body, "null");
    EXPECT_EQ(routed.size(), 3u);
    for (const char* n : {"open_config_dir", "reveal_path", "open_window", "take_window_boot", "force_minimize",
                          "focus_sign_in", "open_link", "frontend_log", "quit_app", "splash_painted",
                          "splash_released", "permit_window_close", "hotkey_note"}) {
        EXPECT_TRUE(is_window_command(n)) << n;
        EXPECT_NE(find_command(n), nullptr) << n;
    }
}

}  // namespace
}  // namespace qv::app

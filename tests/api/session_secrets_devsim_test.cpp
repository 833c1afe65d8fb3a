// A session's own secrets printed by the device (a banner, an echo) against
// the device simulator on loopback: masked in the session log, the trace,
// GET /v1/sessions/ID and the event stream, while the terminal's data events
// carry what the device sent.
#include <filesystem>
#include <span>
#include <thread>

#include <gtest/gtest.h>

#include "api/api_client.hpp"
#include "api/runtime_api.hpp"
#include "peers/peer_process.hpp"
#include "base/base64.hpp"
#include "platform/atomic_file.hpp"

using namespace qv;
using namespace qv::api;
using namespace std::chrono_literals;
using qv::test::Answer;
using qv::test::Client;
using qv::test::Event;

namespace {

constexpr std::string_view kEnable = "s3cret-Enable";
constexpr std::string_view kConsole = "s3cret-Console";
constexpr std::string_view kSudo = "s3cret-Sudo";

TEST(SessionSecretsDevsim, DevicePrintedSecretsAreMaskedInWhatIsStoredOrServed) {
    auto dev = qv::test::PeerProcess::start(
        {"devsim", "--mode", "ios", "--banner",
         "enable " + std::string(kEnable) + " console " + std::string(kConsole)});
    QV_REQUIRE_PEER(dev);
    const auto dir = std::filesystem::temp_directory_path() / ("qv-secrets-devsim-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    auto [sender, receiver] = make_event_channel();
    runtime::RuntimeOptions o;
    o.config_dir = dir;
    o.log_dir = dir / "logs";
    o.events = sender;
    auto rt = runtime::SessionRuntime::runtime_new(std::move(o));
    auto api = std::make_shared<RuntimeSessionApi>(rt, runtime_session_opener(rt));
    asio::io_context io;
    auto work = asio::make_work_guard(io);
    auto h = bind_local_api_listener(io.get_executor(), std::make_shared<LocalApiHandler>(api), "tok", 0);
    ASSERT_TRUE(h.ok());
    ApiServerHandle server = std::move(h).value();
    std::thread t([&] { io.run(); });

    Client events(server.port());
    events.send("GET /v1/events HTTP/1.1\r\nAuthorization: Bearer tok\r\n\r\n");
    ASSERT_TRUE(events.wait_event([](const Event& e) { return e.name == "sessions"; }));

    const std::string body = R"({"host":"127.0.0.1","protocol":"telnet","traceIo":true,"port":)" +
                             std::to_string(dev.port()) + R"(,"enablePassword":")" + std::string(kEnable) +
                             R"(","consolePassword":")" + std::string(kConsole) + R"(","sudoPassword":")" +
                             std::string(kSudo) + R"("})";
    Answer opened = qv::test::request(server.port(), "POST", "/v1/sessions", "tok", body);
    ASSERT_EQ(opened.status, 200) << opened.body;
    const std::string id = opened.json().value("id", "");
    Answer prompt = qv::test::request(server.port(), "POST", "/v1/sessions/wait", "tok",
                                      R"({"id":")" + id + R"(","pattern":"R1>","timeoutMs":8000})");
    ASSERT_EQ(prompt.status, 200) << prompt.body;
    ASSERT_TRUE(events.wait_event([&](const Event& e) { return e.name == "session" && e.data.value("id", "") == id; }));

    // The device echoes the typed line: the sudo password handed in after
    // the open comes back in the output.
    const std::string typed = "echo " + std::string(kSudo) + "\r";
    ASSERT_TRUE(rt->send_session_input(id, std::span(reinterpret_cast<const std::uint8_t*>(typed.data()), typed.size())).ok());
    auto streamed = [&] {
        std::string got;
        for (const auto& e : events.events())
            if (e.name == "output" && e.data.value("id", "") == id) got += e.data.value("output", "");
        return got;
    };
    ASSERT_TRUE(events.read_until([&](const std::string&) {
        return streamed().find("echo <redacted>") != std::string::npos && streamed().ends_with("R1>");
    })) << streamed();

    const std::string held = qv::test::request(server.port(), "GET", "/v1/sessions/" + id, "tok").json().value("output", "");
    EXPECT_NE(held.find("enable <redacted> console <redacted>"), std::string::npos) << held;
    EXPECT_NE(held.find("echo <redacted>"), std::string::npos) << held;
    const std::string log_path = rt->list_live_sessions().at(0).logPath;
    ASSERT_TRUE(rt->close_session(id).ok());
    ASSERT_TRUE(events.wait_event([&](const Event& e) {
        return e.name == "session" && e.data.value("id", "") == id && e.data.value("state", "") == "closed";
    }));

    const std::string log = platform::read_file_bytes(log_path).value_or("<missing>");
    EXPECT_NE(log.find("enable <redacted> console <redacted>"), std::string::npos) << log;
    const std::string trace = platform::read_file_bytes(dir / "logs" / "quivenly.log").value_or("<missing>");
    EXPECT_NE(trace.find("trace "), std::string::npos) << trace;
    // The terminal is fed what the device sent.
    std::string terminal;
    while (auto e = receiver.try_recv())
        if (const auto* d = std::get_if<events::Data>(&*e)) terminal += base64_decode(d->b64).value_or("");
    EXPECT_NE(terminal.find(kEnable), std::string::npos);
    EXPECT_NE(terminal.find(kSudo), std::string::npos);

    for (const std::string& text : {held, streamed(), log, trace}) {
        for (std::string_view s : {kEnable, kConsole, kSudo}) EXPECT_EQ(text.find(s), std::string::npos) << s << " in " << text;
    }
    server.stop();
    work.reset();
    io.stop();
    t.join();
    std::filesystem::remove_all(dir);
}

}  // namespace

#include "runtime/session/session_runtime.hpp"

#include <set>

#include <re2/re2.h>

#include "runtime/fake_session_task.hpp"
#include "runtime/registry_fixture.hpp"
#include "runtime/session/registry_texts.hpp"
#include "base/uuid.hpp"

using namespace qv::runtime;
using namespace qv::runtime::testing;
using qv::ConnectRequest;
using qv::Protocol;

namespace {

ConnectRequest telnet_to(std::string host) {
    ConnectRequest r;
    r.protocol = Protocol::Telnet;
    r.host = std::move(host);
    r.port = 23;
    return r;
}

std::vector<std::uint8_t> block(std::uint64_t from, std::size_t n) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>((from + i) * 7 % 251);
    return v;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::size_t from = 0;
    for (std::size_t at; (at = text.find('\n', from)) != std::string::npos; from = at + 1)
        out.push_back(text.substr(from, at - from));
    return out;
}

class SessionRegistry : public RegistryTest {};

}  // namespace

TEST_F(SessionRegistry, OutputOfAFakeTaskReadsByCursorThenEndsWithItsReason) {
    FakeSessionTask task;
    const std::string id = start_live_session(shared_rt(), telnet_to("r1"), task);
    for (int i = 0; i < 1000; ++i) task.feed(block(i * 600ull, 600));
    task.drain();

    auto all = rt().read_session_output(id, 0);
    ASSERT_TRUE(all.ok());
    EXPECT_EQ(all->cursor, 600000u);
    EXPECT_EQ(all->bytes, block(600000 - OutputBuffer::kCapacity, OutputBuffer::kCapacity));
    EXPECT_EQ(rt().session_output_text(id)->seq, 1000u);
    auto data = events_->of<qv::events::Data>();
    ASSERT_EQ(data.size(), 1000u);
    EXPECT_EQ(data.back().seq, 1000u);
    EXPECT_EQ(data.back().id, id);
    EXPECT_EQ(*rt().session_output_end(id), 600000u);

    auto above = rt().read_session_output(id, 900000);
    EXPECT_EQ(above->cursor, 600000u);
    EXPECT_TRUE(above->bytes.empty());

    task.end("The device closed the connection.");
    task.join();
    // Ended: an old cursor still gets the rest, the end gets the reason.
    auto rest = rt().read_session_output(id, 599990);
    ASSERT_TRUE(rest.ok());
    EXPECT_EQ(rest->bytes, block(599990, 10));
    auto at_end = rt().read_session_output(id, rest->cursor);
    ASSERT_FALSE(at_end.ok());
    EXPECT_EQ(at_end.error().message, "The device closed the connection.");

    const std::string not_open(texts::kSessionNotOpen);
    EXPECT_EQ(rt().read_session_output("never-opened", 0).error().message, not_open);
    EXPECT_EQ(rt().session_output_end(id).error().message, not_open);
    EXPECT_EQ(rt().send_session_input(id, bytes_of("x")).error().message, not_open);
    EXPECT_TRUE(rt().list_live_sessions().empty());
}

TEST_F(SessionRegistry, UnknownClosedAndLiveSessionsAnswerSends) {
    const std::string not_open(texts::kSessionNotOpen);
    EXPECT_EQ(not_open.size(), 25u);
    EXPECT_EQ(texts::kSessionClosed.size(), 32u);
    EXPECT_EQ(rt().send_session_input("nope", bytes_of("x")).error().message, not_open);
    EXPECT_EQ(rt().close_session("nope").error().message, not_open);
    EXPECT_EQ(rt().session_protocol("nope").error().message, not_open);
    EXPECT_FALSE(rt().session_optional_text("nope"));
    EXPECT_TRUE(rt().list_live_sessions().empty());
    EXPECT_FALSE(std::filesystem::exists(log_dir() / "quivenly.log")) << "no audit line for an unknown id";

    // A task that stopped receiving but has not yet handed its output over.
    SessionEnds ends = rt().enter_live_session(telnet_to("r2"));
    EXPECT_TRUE(rt().resize_session(ends.id, 120, 40).ok());
    ends.commands.close();
    EXPECT_EQ(rt().send_session_input(ends.id, bytes_of("x")).error().message, texts::kSessionClosed);
    rt().move_output_to_ended(ends.id);
    EXPECT_EQ(rt().send_session_input(ends.id, bytes_of("x")).error().message, not_open);
}

TEST_F(SessionRegistry, CommandsReachTheTaskInOrder) {
    FakeSessionTask task;
    const std::string id = start_live_session(shared_rt(), telnet_to("r3"), task);
    for (const char* s : {"show ver\r\n", "show clock\r\n", "exit\r\n"})
        ASSERT_TRUE(rt().send_session_input(id, bytes_of(s)).ok());
    auto [reply, answer] = qv::one_shot<qv::Result<std::string>>();
    ASSERT_TRUE(rt().send_session_command(id, cmd::Break{300, std::move(reply)}).ok());
    qv::Result<std::string> got = std::string();
    ASSERT_EQ(answer.recv(got), qv::RecvStatus::Ready);
    EXPECT_EQ(*got, texts::kBreakSent);
    task.drain();
    EXPECT_EQ(text_of(rt().read_session_output(id, 0)->bytes), "show ver\r\nshow clock\r\nexit\r\n");
    EXPECT_EQ(task.inputs().size(), 3u);
}

TEST_F(SessionRegistry, ClosingTwiceWritesOneMaskedAuditLine) {
    FakeSessionTask task;
    ConnectRequest r = telnet_to("hunter22.lab");
    r.password = "hunter22";
    r.enablePassword = "en";  // too short to mask: masking it would eat ordinary letters
    r.consolePassword = "hunter22-console";
    const std::string id = start_live_session(shared_rt(), r, task);

    EXPECT_TRUE(rt().close_session(id).ok());
    auto again = rt().close_session(id);  // the task may already have ended
    if (!again.ok()) {
        EXPECT_TRUE(again.error().message == texts::kSessionClosed || again.error().message == texts::kSessionNotOpen)
            << again.error().message;
    }
    task.join();
    EXPECT_EQ(rt().close_session(id).error().message, texts::kSessionNotOpen);

    const std::string log = program_log();
    ASSERT_EQ(log.rfind("\xEF\xBB\xBF", 0), 0u) << "a new program log starts with a byte-order mark";
    auto lines = lines_of(log.substr(3));
    ASSERT_EQ(lines.size(), 1u) << log;
    EXPECT_TRUE(RE2::FullMatch(lines[0],
                               R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d disconnect Telnet <redacted>\.lab port=23 duration=0s Disconnected\.)"))
        << lines[0];
    EXPECT_EQ(log.find("hunter22"), std::string::npos);
    // The window's disconnect and the run loop's end agree on the reason.
    auto end = rt().read_session_output(id, 0);
    EXPECT_EQ(end.error().message, texts::kDisconnected);
}

TEST_F(SessionRegistry, EntriesDescribeTheirSessions) {
    struct Case {
        const char* name;
        Protocol protocol;
        std::string host, serial;
        std::uint16_t port;
        std::string title, ending;
    } cases[] = {
        {"telnet", Protocol::Telnet, "10.0.0.1", "", 2323, "10.0.0.1:2323", "\r\n"},
        {"ssh", Protocol::Ssh, "core1", "", 22, "core1:22", "\r"},
        {"ssh without host", Protocol::Ssh, "", "", 22, "SSH", "\r"},
        {"telnet without host", Protocol::Telnet, "", "", 23, "Telnet", "\r\n"},
        {"serial", Protocol::Serial, "", "/dev/ttyUSB0", 0, "/dev/ttyUSB0", "\r"},
        {"serial without port", Protocol::Serial, "", "", 0, "Serial", "\r"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectRequest r;
        r.protocol = c.protocol;
        r.host = c.host;
        r.serialPort = c.serial;
        r.port = c.port;
        r.vendor = "ios";
        EXPECT_EQ(session_title(r), c.title);
        EXPECT_EQ(line_ending(c.protocol), c.ending);
        SessionEnds e = rt().enter_live_session(r);
        EXPECT_EQ(*rt().session_protocol(e.id), c.protocol);
        EXPECT_EQ(rt().session_target_texts(e.id)->vendor, "ios");
        bool listed = false;
        for (const auto& row : rt().list_live_sessions())
            if (row.id == e.id) listed = row.title == c.title && row.port == c.port && !row.reconnecting;
        EXPECT_TRUE(listed);
        rt().move_output_to_ended(e.id);
    }
}

TEST_F(SessionRegistry, ReconnectStateFillsTheRowAndTheLinkEvent) {
    SessionEnds e = rt().enter_live_session(telnet_to("edge"));
    struct Case {
        const char* phase;
        std::uint32_t attempt, max;
        bool reconnecting, gave_up;
        std::string message;
    } cases[] = {
        {"reconnecting", 0, 5, true, false, "Reconnecting (attempt 1)\u2026"},
        {"reconnecting", 3, 5, true, false, "Reconnecting (attempt 3)\u2026"},
        {"gaveUp", 5, 5, false, true, "Could not reconnect after 5 attempts."},
        {"restored", 2, 5, false, false, "Connection restored."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.phase) + " " + std::to_string(c.attempt));
        rt().set_reconnect_state(e.id, c.attempt, c.max, c.phase);
        auto rows = rt().list_live_sessions();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].reconnecting, c.reconnecting);
        EXPECT_EQ(rows[0].reconnectGaveUp, c.gave_up);
        EXPECT_EQ(rows[0].reconnectAttempt, c.attempt);
        auto link = events_->of<qv::events::Link>().back();
        EXPECT_EQ(link.message, c.message);
        EXPECT_EQ(link.maxAttempts, c.max);
    }
}

TEST_F(SessionRegistry, CloseAndCancelRaiseTheReconnectCancelFlagOthersDoNot) {
    // The flag stops a reconnect that is connecting at this moment; it goes
    // up only after the command is queued, so the task finds it there.
    SessionEnds e = rt().enter_live_session(telnet_to("r6"));
    ASSERT_TRUE(e.reconnect_cancel);
    ASSERT_TRUE(rt().reconnect_session_now(e.id).ok());
    ASSERT_TRUE(rt().send_session_input(e.id, bytes_of("x")).ok());
    EXPECT_FALSE(e.reconnect_cancel->load());
    ASSERT_TRUE(rt().cancel_session_reconnect(e.id).ok());
    EXPECT_TRUE(e.reconnect_cancel->load());
    e.reconnect_cancel->store(false);
    ASSERT_TRUE(rt().close_session(e.id).ok());
    EXPECT_TRUE(e.reconnect_cancel->load());
    std::deque<SessionCommand> queued;
    e.commands.drain_into(queued);
    ASSERT_EQ(queued.size(), 4u);
    EXPECT_TRUE(std::holds_alternative<cmd::Close>(queued.back()));
}

TEST_F(SessionRegistry, ReadyTextIsSetOnce) {
    SessionEnds e = rt().enter_live_session(telnet_to("r5"));
    EXPECT_FALSE(rt().session_optional_text(e.id));
    rt().set_ready_text(e.id, "core1#");
    rt().set_ready_text(e.id, "later#");
    EXPECT_EQ(rt().session_optional_text(e.id), "core1#");
}

TEST(SessionIds, AreRandomVersion4Uuids) {
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        const std::string id = qv::new_uuid_v4();
        ASSERT_TRUE(RE2::FullMatch(id, "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 1000u);
}

TEST_F(SessionRegistry, EndWatchRingsOnceASessionHasLeftTheRegistry) {
    std::atomic<int> rung{0};
    std::atomic<bool> gone_when_rung{false};
    auto watcher = rt().end_watch().watch([&] {
        gone_when_rung = rt().list_live_sessions().empty();
        ++rung;
    });
    watcher->arm();
    FakeSessionTask task;
    const std::string id = start_live_session(shared_rt(), telnet_to("r1"), task);
    task.feed(block(0, 16));
    task.drain();
    EXPECT_EQ(rung.load(), 0);  // output is not an end
    task.end("Device closed the connection.");
    task.join();
    EXPECT_EQ(rung.load(), 1);
    EXPECT_TRUE(gone_when_rung.load());
}

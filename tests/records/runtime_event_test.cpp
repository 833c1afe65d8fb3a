#include "records/runtime_event.hpp"

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/base64.hpp"
#include "support/error_text.hpp"

using qv::RuntimeEvent;
namespace ev = qv::events;

namespace {

std::string default_request_json() { return qv::connect_request_compact(qv::ConnectRequest{}); }

ev::Data data(std::string id, std::size_t bytes, std::uint64_t seq, char fill = 'x') {
    return ev::Data{std::move(id), qv::base64_encode(std::string(bytes, fill)), seq};
}

std::size_t data_bytes(const RuntimeEvent& e) {
    return qv::base64_decode(std::get<ev::Data>(e).b64).value().size();
}

}  // namespace

TEST(RuntimeEvent, GoldenJsonOfEveryVariant) {
    qv::PingResult ping{"10.0.0.1", false, 4, 0, std::nullopt, "unreachable"};
    struct Case {
        RuntimeEvent event;
        std::string json;
    } cases[] = {
        {ev::Data{"s1", "aGk=", 7}, R"({"type":"data","id":"s1","b64":"aGk=","seq":7})"},
        {ev::Ended{"s1", "Connection closed.", qv::ConnectErrorKind::Other, std::nullopt, {}, true, true},
         R"({"type":"ended","id":"s1","message":"Connection closed.","kind":"other","ping":null,"request":)" +
             default_request_json() + R"(,"userInitiated":true,"cleanClose":true})"},
        {ev::Ended{"s2", "", qv::ConnectErrorKind::Refused, ping, {}, false, false},
         R"({"type":"ended","id":"s2","message":"","kind":"refused","ping":{"host":"10.0.0.1","reachable":false,)"
         R"("transmitted":4,"received":0,"avgMs":null,"summary":"unreachable"},"request":)" +
             default_request_json() + R"(,"userInitiated":false,"cleanClose":false})"},
        {qv::link_reconnecting("s1", 0, 8),
         "{\"type\":\"link\",\"id\":\"s1\",\"phase\":\"reconnecting\",\"attempt\":0,\"maxAttempts\":8,"
         "\"message\":\"Reconnecting (attempt 1)\xE2\x80\xA6\"}"},
        {qv::link_reconnecting("s1", 3, 8),
         "{\"type\":\"link\",\"id\":\"s1\",\"phase\":\"reconnecting\",\"attempt\":3,\"maxAttempts\":8,"
         "\"message\":\"Reconnecting (attempt 3)\xE2\x80\xA6\"}"},
        {qv::link_gave_up("s1", 8, 8),
         R"({"type":"link","id":"s1","phase":"gaveUp","attempt":8,"maxAttempts":8,"message":"Could not reconnect after 8 attempts."})"},
        {qv::link_restored("s1", 2, 4294967295u),
         R"({"type":"link","id":"s1","phase":"restored","attempt":2,"maxAttempts":4294967295,"message":"Connection restored."})"},
        {ev::LogState{"s1", false, ""}, R"({"type":"logState","id":"s1","enabled":false,"path":""})"},
        {ev::Tail{"v1", {qv::tail::Append{"a"}, qv::tail::ReplaceLast{"b"}, qv::tail::Reset{}, qv::tail::Notice{"n"}}},
         R"({"type":"tail","id":"v1","ops":[{"op":"append","text":"a"},{"op":"replaceLast","text":"b"},{"op":"reset"},{"op":"notice","text":"n"}]})"},
        {ev::SessionsChanged{}, R"({"type":"sessionsChanged"})"},
        {ev::SettingsChanged{}, R"({"type":"settingsChanged"})"},
        {ev::Presence{"s1", "2 others", "d", "ok", 2, "[{\"u\":1}]"},
         R"({"type":"presence","id":"s1","summary":"2 others","detail":"d","status":"ok","localOthers":2,"rowsJson":"[{\"u\":1}]"})"},
        {ev::ToolRow{"ping", "64 bytes"}, R"({"type":"toolRow","kind":"ping","text":"64 bytes"})"},
        {ev::Notice{"Saved."}, R"({"type":"notice","text":"Saved."})"},
        {ev::CaptureProblem{"The session is open, but the capture did not start.", "/tmp/x.log"},
         R"({"type":"captureProblem","text":"The session is open, but the capture did not start.","logPath":"/tmp/x.log"})"},
        {ev::AuthPrompt{"q1", "Sign in", {{"Password: ", true}, {"Token: ", false}}},
         R"({"type":"authPrompt","id":"q1","title":"Sign in","prompts":[{"prompt":"Password: ","secret":true},{"prompt":"Token: ","secret":false}]})"},
        {ev::AgentWritePrompt{"a1", "s1", "r1", "cisco", "conf t"},
         R"({"type":"agentWritePrompt","id":"a1","sessionId":"s1","host":"r1","vendor":"cisco","command":"conf t"})"},
        {ev::AgentWriteClosed{"a1"}, R"({"type":"agentWriteClosed","id":"a1"})"},
        {ev::HostKeyPrompt{"s1", "first", "r1:22", "ssh-ed25519", "SHA256:abc", "MD5:de", ""},
         R"({"type":"hostKeyPrompt","id":"s1","kind":"first","endpoint":"r1:22","keyType":"ssh-ed25519","sha256":"SHA256:abc","md5":"MD5:de","previous":""})"},
        {ev::CaptureProgress{"s1", "/c.pcapng", 10, 18446744073709551615u},
         R"({"type":"captureProgress","id":"s1","path":"/c.pcapng","packets":10,"bytes":18446744073709551615})"},
        {ev::CaptureSaved{"s1", "/c.pcapng", 0}, R"({"type":"captureSaved","id":"s1","path":"/c.pcapng","bytes":0})"},
        {ev::SafePaste{"s1", "paused", 3, 1, 0, 2, 2, "int gi0", "error", "% Invalid", "% Invalid input", "Stopped."},
         R"({"type":"safePaste","id":"s1","status":"paused","total":3,"applied":1,"skipped":0,"remaining":2,"line":2,"text":"int gi0","reason":"error","pattern":"% Invalid","output":"% Invalid input","message":"Stopped."})"},
    };
    std::set<std::size_t> variants;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json.substr(0, 40));
        variants.insert(c.event.index());
        EXPECT_EQ(qv::runtime_event_json(c.event), c.json);
        auto back = qv::runtime_event_from_text(c.json);
        ASSERT_TRUE(back.ok()) << back.error().message;
        EXPECT_EQ(*back, c.event);
    }
    EXPECT_EQ(variants.size(), std::variant_size_v<RuntimeEvent>);
    EXPECT_EQ(std::variant_size_v<RuntimeEvent>, 18u);
}

TEST(RuntimeEvent, ReadingRefusesBadTags) {
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {R"({"id":"s1"})", "missing field `type`"},
        {R"({"type":"data","type":"data","id":"s","b64":"","seq":1})", "duplicate field `type`"},
        {R"({"type":"Data"})",
         "unknown variant `Data`, expected one of `data`, `ended`, `link`, `logState`, `tail`, `sessionsChanged`, "
         "`settingsChanged`, `presence`, `toolRow`, `notice`, `captureProblem`, `authPrompt`, `agentWritePrompt`, "
         "`agentWriteClosed`, `hostKeyPrompt`, `captureProgress`, `captureSaved`, `safePaste`"},
        {R"({"type":"data","id":"s","b64":"","seq":"1"})", "invalid type: string \"1\", expected u64"},
        {R"({"type":"tail","id":"v","ops":[{"op":"wipe"}]})",
         "unknown variant `wipe`, expected one of `append`, `replaceLast`, `reset`, `notice`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto r = qv::runtime_event_from_text(c.text);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(without_position(r.error().message), c.error);
    }
}

TEST(RuntimeEvent, ReplayChunkAndAuthPromptItem) {
    EXPECT_EQ(qv::json::to_compact(qv::ReplayChunk{"", 0}), R"({"b64":"","seq":0})");
    EXPECT_EQ(qv::json::to_compact(qv::AuthPromptItem{"OTP:", false}), R"({"prompt":"OTP:","secret":false})");
}

// The forwarder appends queued chunks of one session while the merged total
// before the append is under 65536 bytes.
TEST(EventMerge, MergesConsecutiveDataOfOneSessionUpToTheLimit) {
    std::deque<RuntimeEvent> queue{data("a", 40000, 1), data("a", 30000, 2), data("a", 10000, 3),
                                   data("b", 100, 1), data("b", 200, 2)};
    auto out = qv::merge_data_events(queue);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(data_bytes(out[0]), 70000u);
    EXPECT_EQ(std::get<ev::Data>(out[0]).seq, 2u);
    EXPECT_EQ(std::get<ev::Data>(out[1]).id, "a");
    EXPECT_EQ(data_bytes(out[1]), 10000u);
    EXPECT_EQ(std::get<ev::Data>(out[1]).seq, 3u);
    EXPECT_EQ(std::get<ev::Data>(out[2]).id, "b");
    EXPECT_EQ(data_bytes(out[2]), 300u);
    EXPECT_EQ(std::get<ev::Data>(out[2]).seq, 2u);
}

TEST(EventMerge, KeepsOrderAndBytesAcrossOtherEvents) {
    std::deque<RuntimeEvent> queue{
        ev::Data{"a", qv::base64_encode("ab"), 1},  // Base64 with padding on both
        ev::Data{"a", qv::base64_encode("c"), 2},
        ev::Notice{"n"},
        data("a", 65536, 3),  // a first chunk of the limit goes alone
        ev::Data{"a", qv::base64_encode("d"), 4},
        data("a", 65536, 5, 'y'),  // 1 byte held is under the limit: merged past it
        data("a", 1, 6),
        ev::SessionsChanged{},
    };
    auto out = qv::merge_data_events(queue);
    ASSERT_EQ(out.size(), 6u);
    EXPECT_EQ(std::get<ev::Data>(out[0]).b64, qv::base64_encode("abc"));
    EXPECT_EQ(std::get<ev::Data>(out[0]).seq, 2u);
    EXPECT_TRUE(std::holds_alternative<ev::Notice>(out[1]));
    EXPECT_EQ(data_bytes(out[2]), 65536u);
    EXPECT_EQ(std::get<ev::Data>(out[2]).seq, 3u);
    EXPECT_EQ(std::get<ev::Data>(out[3]).b64, qv::base64_encode("d" + std::string(65536, 'y')));
    EXPECT_EQ(std::get<ev::Data>(out[3]).seq, 5u);
    EXPECT_EQ(data_bytes(out[4]), 1u);
    EXPECT_EQ(std::get<ev::Data>(out[4]).seq, 6u);
    EXPECT_TRUE(std::holds_alternative<ev::SessionsChanged>(out[5]));
}

TEST(EventChannel, ManyProducersArriveCompleteAndInOrder) {
    constexpr int kProducers = 8, kEach = 10000;
    auto [tx, rx] = qv::make_event_channel();
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([tx = tx, p] {
            for (int i = 1; i <= kEach; ++i)
                qv::send_runtime_event(tx, ev::Data{"s" + std::to_string(p), "", static_cast<std::uint64_t>(i)});
        });
    }
    tx = qv::EventSender{};  // only the producers hold senders now

    std::vector<std::uint64_t> last(kProducers, 0);
    std::size_t received = 0;
    bool in_order = true;
    while (auto e = rx.recv()) {
        const auto& d = std::get<ev::Data>(*e);
        int p = std::stoi(d.id.substr(1));
        in_order = in_order && d.seq == last[p] + 1;
        last[p] = d.seq;
        ++received;
    }
    for (auto& t : producers) t.join();
    EXPECT_TRUE(in_order);
    EXPECT_EQ(received, static_cast<std::size_t>(kProducers * kEach));
    for (int p = 0; p < kProducers; ++p) EXPECT_EQ(last[p], static_cast<std::uint64_t>(kEach));
}

TEST(EventChannel, SendAfterReceiverClosedIsDropped) {
    auto [tx, rx] = qv::make_channel<int>();
    EXPECT_TRUE(tx.send(1));
    EXPECT_EQ(rx.try_recv(), 1);
    EXPECT_EQ(rx.try_recv(), std::nullopt);
    std::atomic<int> woken{0};
    rx.set_wakeup([&] { ++woken; });
    EXPECT_TRUE(tx.send(2));
    EXPECT_EQ(woken.load(), 1);
    rx.close();
    EXPECT_FALSE(tx.send(3));
    EXPECT_FALSE(tx.is_open());
    EXPECT_EQ(woken.load(), 1);
}

TEST(EventChannel, ReceiverSeesTheEndOnlyAfterDrainingAndTimesOut) {
    auto [tx, rx] = qv::make_channel<int>();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
    EXPECT_EQ(rx.recv_until(deadline), std::nullopt);
    {
        auto copy = tx;
        copy.send(1);
        tx.send(2);
    }
    tx = qv::Sender<int>{};
    EXPECT_TRUE(rx.senders_gone());
    EXPECT_EQ(rx.recv(), 1);
    EXPECT_EQ(rx.recv(), 2);
    EXPECT_EQ(rx.recv(), std::nullopt);
}

// The forwarder's loop with a test sink: what it emits is what the merge rule
// gives, in channel order, and it ends when the senders are gone.
TEST(EventChannel, PumpDeliversMergedEventsToTheSink) {
    auto [tx, rx] = qv::make_event_channel();
    tx.send(data("a", 40000, 1));
    tx.send(data("a", 30000, 2));
    tx.send(data("a", 10000, 3));
    tx.send(data("b", 10, 1));
    tx.send(ev::SettingsChanged{});
    tx = qv::EventSender{};
    std::vector<RuntimeEvent> sink;
    qv::pump_runtime_events(rx, [&](const RuntimeEvent& e) { sink.push_back(e); });
    ASSERT_EQ(sink.size(), 4u);
    EXPECT_EQ(data_bytes(sink[0]), 70000u);
    EXPECT_EQ(std::get<ev::Data>(sink[0]).seq, 2u);
    EXPECT_EQ(std::get<ev::Data>(sink[1]).seq, 3u);
    EXPECT_EQ(std::get<ev::Data>(sink[2]).id, "b");
    EXPECT_TRUE(std::holds_alternative<ev::SettingsChanged>(sink[3]));
}

// Runtime events to the page through a recording sink.
#include <gtest/gtest.h>

#include <thread>

#include "bridge/event_forwarder.hpp"
#include "base/base64.hpp"

namespace qv::app {
namespace {

struct Recording : PageEventSink {
    std::vector<std::pair<std::string, std::string>> events;
    std::function<void()> on_emit;
    void emit_all(std::string_view e, std::string p) override {
        if (on_emit) on_emit();
        events.emplace_back(e, std::move(p));
    }
    void emit_to(std::string_view w, std::string_view e, std::string p) override {
        targets.emplace_back(w);
        events.emplace_back(e, std::move(p));
    }
    std::vector<std::string> targets;  // of emit_to, in order
};

events::Data data(std::string id, std::string bytes, std::uint64_t seq) {
    return events::Data{std::move(id), base64_encode(bytes), seq};
}

// Queues everything first, then closes the channel and forwards.
std::vector<RuntimeEvent> forward(std::vector<RuntimeEvent> in, Recording& sink, ForwarderHooks hooks = {}) {
    auto [tx, rx] = make_event_channel();
    for (auto& e : in) tx.send(std::move(e));
    { auto gone = std::move(tx); }
    if (!hooks.trace) hooks.trace = [](std::string_view, std::size_t, std::uint64_t) {};
    forward_core_events(rx, sink, hooks);
    std::vector<RuntimeEvent> out;
    for (const auto& [name, payload] : sink.events) {
        EXPECT_EQ(name, "quiven");
        out.push_back(runtime_event_from_text(payload).value());
    }
    return out;
}

TEST(ForwardCoreEvents, MergesOneSessionAndHoldsBackTheNext) {
    Recording sink;
    auto out = forward({data("A", "ab", 1), data("A", "cd", 2), data("B", "ef", 1)}, sink);
    ASSERT_EQ(out.size(), 2u);
    auto a = std::get<events::Data>(out[0]);
    EXPECT_EQ(a.id, "A");
    EXPECT_EQ(base64_decode(a.b64).value(), "abcd");
    EXPECT_EQ(a.seq, 2u);
    EXPECT_EQ(std::get<events::Data>(out[1]).id, "B");
}

TEST(ForwardCoreEvents, NoMergeAcrossAnotherEvent) {
    Recording sink;
    auto out = forward({data("A", "x", 1), link_restored("A", 1, 3), data("A", "y", 2)}, sink);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_TRUE(std::holds_alternative<events::Data>(out[0]));
    EXPECT_TRUE(std::holds_alternative<events::Link>(out[1]));
    EXPECT_TRUE(std::holds_alternative<events::Data>(out[2]));
}

TEST(ForwardCoreEvents, BurstOf200000BytesBecomesFourEvents) {
    Recording sink;
    std::vector<RuntimeEvent> in;
    std::string all;
    for (int i = 0; i < 200; ++i) {
        std::string chunk(1000, static_cast<char>('a' + i % 26));
        all += chunk;
        in.push_back(data("A", chunk, static_cast<std::uint64_t>(i + 1)));
    }
    std::vector<std::size_t> traced;
    ForwarderHooks hooks;
    hooks.trace = [&](std::string_view stage, std::size_t n, std::uint64_t) {
        EXPECT_EQ(stage, kEmitStage);
        traced.push_back(n);
    };
    auto out = forward(std::move(in), sink, hooks);
    ASSERT_EQ(out.size(), 4u);
    std::string joined;
    for (std::size_t i = 0; i < out.size(); ++i) {
        auto bytes = base64_decode(std::get<events::Data>(out[i]).b64).value();
        if (i + 1 < out.size()) {
            EXPECT_GE(bytes.size(), kDataMergeLimit);
        }
        joined += bytes;
    }
    EXPECT_EQ(joined, all);
    EXPECT_EQ(std::get<events::Data>(out.back()).seq, 200u);
    ASSERT_EQ(traced.size(), 4u);
    EXPECT_EQ(traced[0], 66000u);  // the b64 length * 3 / 4
}

TEST(ForwardCoreEvents, BadBase64AddsNothing) {
    Recording sink;
    auto out = forward({data("A", "ab", 1), events::Data{"A", "!!!", 2}, data("A", "cd", 3)}, sink);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(base64_decode(std::get<events::Data>(out[0]).b64).value(), "abcd");
}

TEST(ForwardCoreEvents, ApprovalPromptShowsTheWindowFirst) {
    Recording sink;
    int presented = 0;
    std::size_t events_when_presented = 99;
    ForwarderHooks hooks;
    hooks.present_main_window = [&] {
        ++presented;
        events_when_presented = sink.events.size();
    };
    auto out = forward({data("A", "x", 1), events::AgentWritePrompt{"p1", "A", "r1", "cisco", "conf t"}}, sink, hooks);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(presented, 1);
    EXPECT_EQ(events_when_presented, 1u);  // before the prompt went out
}

TEST(ForwardCoreEvents, ApprovalPromptGoesToTheSessionsWindowAlone) {
    Recording sink;
    std::vector<std::string> presented;
    ForwarderHooks hooks;
    hooks.present_main_window = [&] { presented.emplace_back("main (wrong)"); };
    hooks.prompt_window = [](const std::string& id) { return id == "A" ? std::string("w0") : std::string("main"); };
    hooks.present_window = [&](const std::string& label) { presented.push_back(label); };
    auto out = forward({events::AgentWritePrompt{"p1", "A", "r1", "cisco", "conf t"}, data("A", "x", 1),
                        events::AgentWritePrompt{"p2", "B", "r2", "", "reload"}},
                       sink, hooks);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(presented, (std::vector<std::string>{"w0", "main"}));
    EXPECT_EQ(sink.targets, (std::vector<std::string>{"w0", "main"}));
}

TEST(ForwardCoreEvents, EndsWhenTheChannelCloses) {
    auto [tx, rx] = make_event_channel();
    Recording sink;
    std::thread t([&, r = std::move(rx)]() mutable { forward_core_events(r, sink, {}); });
    tx.send(events::SessionsChanged{});
    { auto gone = std::move(tx); }
    t.join();
    EXPECT_EQ(sink.events.size(), 1u);
}

// A page that loads again is shown the questions still open, each in the
// window it was sent to; answered and closed ones are not shown again.
TEST(ForwardCoreEvents, KeepsTheOpenQuestionsForAPageThatLoadsAgain) {
    Recording sink;
    OpenQuestions questions;
    ForwarderHooks hooks;
    hooks.questions = &questions;
    hooks.prompt_window = [](const std::string& session) { return session == "S2" ? std::string("w1") : "main"; };
    events::HostKeyPrompt key;
    key.id = "k1";
    key.kind = "first";
    forward({events::AuthPrompt{"a1", "Sign in", {}}, key, data("A", "x", 1),
             events::AgentWritePrompt{"w-main", "S1", "h", "ios", "conf t"},
             events::AgentWritePrompt{"w-other", "S2", "h", "ios", "conf t"},
             events::AgentWritePrompt{"w-closed", "S1", "h", "ios", "reload"}, events::AgentWriteClosed{"w-closed"}},
            sink, hooks);

    std::vector<std::string> asked;
    const auto all_open = [&](OpenQuestions::Kind, std::string_view id) {
        asked.emplace_back(id);
        return true;
    };
    std::vector<std::string> ids;
    for (const auto& payload : questions.for_window("main", all_open)) {
        auto ev = runtime_event_from_text(payload).value();
        std::visit([&](const auto& e) {
            if constexpr (requires { e.id; }) ids.push_back(e.id);
        }, ev);
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"a1", "k1", "w-main"}));
    EXPECT_EQ(asked, (std::vector<std::string>{"a1", "k1", "w-main", "w-other"}));

    // Answered meanwhile: dropped as it is found closed, for every window
    // (w1 still gets the two sent to every window).
    EXPECT_EQ(questions.for_window("w1", [](OpenQuestions::Kind, std::string_view id) { return id != "w-other"; })
                  .size(),
              2u);
    EXPECT_EQ(questions.for_window("w1", [](OpenQuestions::Kind, std::string_view) { return true; }).size(), 2u);
    EXPECT_EQ(questions.for_window("main", [](OpenQuestions::Kind, std::string_view) { return true; }).size(), 3u);
}

}  // namespace
}  // namespace qv::app

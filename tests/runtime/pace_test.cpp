#include "runtime/pace.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/event_merge.hpp"

using namespace qv::runtime;
using qv::Protocol;

TEST(Pace, SplitLines) {
    struct Case {
        const char* text;
        std::vector<std::string> lines;
    };
    for (const auto& c : std::vector<Case>{
             {"", {}}, {"a", {"a"}}, {"a\r\nb\nc\rd", {"a", "b", "c", "d"}}, {"a\n\n\n", {"a"}},
             {"a\n\nb\n", {"a", "", "b"}}, {"\n\n", {}}, {"a\r\r\nb", {"a", "", "b"}}, {"\nx", {"", "x"}}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(split_lines(c.text), c.lines);
    }
    EXPECT_FALSE(multiline_parts("one line\r").has_value());
    EXPECT_FALSE(multiline_parts("no break").has_value());
    EXPECT_EQ(multiline_parts("a\nb").value(), (std::vector<std::string>{"a", "b"}));
}

TEST(Pace, SessionLineEndings) {
    EXPECT_EQ(session_line_ending(Protocol::Telnet), "\r\n");
    EXPECT_EQ(session_line_ending(Protocol::Ssh), "\r");
    EXPECT_EQ(session_line_ending(Protocol::Serial), "\r");
    struct Case {
        const char *text, *ending, *want;
    };
    for (const auto& c : std::vector<Case>{
             {"a\n\n\n", "\r\n", "a\r\n"}, {"a\nb", "\r\n", "a\r\nb"}, {"", "\r\n", ""}, {"plain", "\r", "plain"},
             {"a\r\nb\rc\n", "\r", "a\rb\rc\r"}, {"a\n\nb", "\r\n", "a\r\n\r\nb"}, {"\n", "\r\n", "\r\n"}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(with_session_line_endings(c.text, c.ending), c.want);
    }
}

TEST(Pace, NeedsPacedSend) {
    struct Case {
        const char* name;
        const char* text;
        PaceOptions o;
        bool paced;
    };
    for (const auto& c : std::vector<Case>{
             {"one line ending in CR, line delay only", "show ver\r", {100, 0, false}, false},
             {"two lines, line delay", "a\nb", {100, 0, false}, true},
             {"two lines, no delays", "a\nb", {0, 0, false}, false},
             {"character delay, no break", "abc", {0, 5, false}, true},
             {"echo waiting, no break", "abc", {0, 0, true}, false},
             {"echo waiting, one line with break", "abc\r", {0, 0, true}, true},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(needs_paced_send(c.text, c.o), c.paced);
    }
    EXPECT_EQ(pace_options(Protocol::Serial, std::nullopt, std::nullopt, false).line_delay_ms, 100u);
    EXPECT_EQ(pace_options(Protocol::Telnet, std::nullopt, std::nullopt, false).line_delay_ms, 0u);
    EXPECT_EQ(pace_options(Protocol::Serial, 0, 3, true).line_delay_ms, 0u);
}

namespace {

// A stand-in for the runtime event record: kind, session id, text, seq.
struct Ev {
    std::string kind, id, b64;
    std::uint64_t seq = 0;
};

Ev data(std::string id, std::string bytes, std::uint64_t seq) { return {"data", std::move(id), base64_encode(bytes), seq}; }

struct Queue {
    std::vector<Ev> items;
    std::size_t next = 0;
    std::optional<Ev> take() { return next < items.size() ? std::optional<Ev>(items[next++]) : std::nullopt; }
};

CoalescedEvents<Ev> merge(Ev first, Queue& q) {
    return coalesce_data_events(
        std::move(first), [&] { return q.take(); },
        [](const Ev& e) { return e.kind == "data" ? std::optional<DataEventParts>({e.id, e.b64, e.seq}) : std::nullopt; },
        [](DataEventParts p) { return Ev{"data", std::move(p.id), std::move(p.b64), p.seq}; });
}

std::string bytes_of(const Ev& e) { return base64_decode(e.b64).value_or("<bad>"); }

}  // namespace

TEST(DataEventMerge, OtherSessionIsHeldBackAndOrderKept) {
    Queue q{{data("B", "bee", 7), data("A", "two", 3)}};
    auto r = merge(data("A", "one", 2), q);
    EXPECT_EQ(r.event.id, "A");
    EXPECT_EQ(bytes_of(r.event), "one");
    EXPECT_EQ(r.event.seq, 2u);
    ASSERT_TRUE(r.held_back);
    EXPECT_EQ(r.held_back->id, "B");
    EXPECT_EQ(q.next, 1u);  // the second A event is still queued
}

TEST(DataEventMerge, MergesUntilLimitThenStops) {
    const std::string piece(30000, 'x');
    Queue q{{data("A", piece, 2), data("A", piece, 3), data("A", "tail", 4), {"ended", "A", "", 0}}};
    auto r = merge(data("A", "head", 1), q);
    // head + 30000 < 65536, + 30000 more = 60004 < 65536, + "tail" = 60008 ... all merged,
    // then the non-data record is held back.
    EXPECT_EQ(bytes_of(r.event), "head" + piece + piece + "tail");
    EXPECT_EQ(r.event.seq, 4u);
    ASSERT_TRUE(r.held_back);
    EXPECT_EQ(r.held_back->kind, "ended");

    const std::string big(40000, 'y');
    Queue q2{{data("A", big, 2), data("A", "late", 3)}};
    auto r2 = merge(data("A", big, 1), q2);
    EXPECT_EQ(bytes_of(r2.event).size(), 80000u);  // the last piece may pass the bound
    EXPECT_EQ(r2.event.seq, 2u);
    EXPECT_FALSE(r2.held_back);
    EXPECT_EQ(q2.next, 1u);  // nothing more was taken once over the bound
}

TEST(DataEventMerge, LargeOrForeignFirstEventsGoAlone) {
    Queue q{{data("A", "more", 2)}};
    auto r = merge(data("A", std::string(70000, 'z'), 1), q);
    EXPECT_EQ(bytes_of(r.event).size(), 70000u);
    EXPECT_FALSE(r.held_back);
    EXPECT_EQ(q.next, 0u);

    auto r2 = merge({"link", "A", "", 0}, q);
    EXPECT_EQ(r2.event.kind, "link");
    EXPECT_EQ(q.next, 0u);

    Queue empty;
    auto r3 = merge(data("A", std::string("\0\xff", 2), 9), empty);
    EXPECT_EQ(bytes_of(r3.event), std::string("\0\xff", 2));
    EXPECT_EQ(r3.event.seq, 9u);
}

TEST(DataEventMerge, Base64RoundTrip) {
    for (std::string s : {std::string(), std::string("f"), std::string("fo"), std::string("foo"), std::string("foob")}) {
        SCOPED_TRACE(s);
        EXPECT_EQ(base64_decode(base64_encode(s)), s);
    }
    EXPECT_EQ(base64_encode("foob"), "Zm9vYg==");
    EXPECT_FALSE(base64_decode("abc").has_value());
    EXPECT_FALSE(base64_decode("ab!d").has_value());
}

#include "base/json.hpp"
#include "records/connect_request.hpp"

#include <chrono>
#include <cmath>
#include <limits>
#include <random>
#include <string>

#include <gtest/gtest.h>

using qv::json::Value;
using qv::json::parse;

TEST(JsonParse, SkipsBomAndKeepsDuplicateKeysInOrder) {
    auto v = parse("\xEF\xBB\xBF{\"b\":1,\"a\":2,\"b\":3}");
    ASSERT_TRUE(v.ok()) << v.error().message;
    const auto& obj = qv::json::members(*v);
    ASSERT_EQ(obj.size(), 3u);
    EXPECT_EQ(obj[0].first, "b");
    EXPECT_EQ(obj[1].first, "a");
    EXPECT_EQ(obj[2].first, "b");
    EXPECT_EQ(obj[2].second, 3);
}

TEST(JsonParse, TellsIntegersFromFloats) {
    auto v = parse(R"({"i":22,"f":22.0,"e":1e3,"n":-5,"big":18446744073709551615})");
    ASSERT_TRUE(v.ok());
    EXPECT_TRUE((*v)["i"].is_number_unsigned());
    EXPECT_TRUE((*v)["f"].is_number_float());
    EXPECT_TRUE((*v)["e"].is_number_float());
    EXPECT_TRUE((*v)["n"].is_number_integer());
    EXPECT_EQ((*v)["big"].get<std::uint64_t>(), std::numeric_limits<std::uint64_t>::max());
}

TEST(JsonParse, NestingCapAt128) {
    auto nest = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_TRUE(parse(nest(128)).ok());
    auto deep = parse(nest(129));
    ASSERT_FALSE(deep.ok());
    EXPECT_EQ(deep.error().message, "JSON nests deeper than 128 levels.");
    // Far deeper input stops at the cap rather than exhausting the stack.
    EXPECT_FALSE(parse(std::string(1'000'000, '[')).ok());
}

TEST(JsonParse, InvalidUtf8InStringsIsReplaced) {
    auto v = parse("{\"host\":\"r\xFF" "1\",\"cut\":\"\xE2\x82\"}");
    ASSERT_TRUE(v.ok()) << v.error().message;
    EXPECT_EQ((*v)["host"].get<std::string>(), "r\xEF\xBF\xBD" "1");
    EXPECT_EQ((*v)["cut"].get<std::string>(), "\xEF\xBF\xBD");
}

TEST(JsonParse, SyntaxErrorsNameLineAndColumn) {
    struct Case { const char* text; const char* where; };
    const Case cases[] = {
        {"{\n  \"a\": x}", "at line 2 column"},
        {"{\n  \"a\": tru\n}", "at line 3 column"},
        {"{\"a\":1,}", "at line 1 column"},
        {"", "at line 1 column"},
        {"{} x", "at line 1 column"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto v = parse(c.text);
        ASSERT_FALSE(v.ok());
        EXPECT_NE(v.error().message.find(c.where), std::string::npos) << v.error().message;
        EXPECT_EQ(v.error().message.find("json.exception"), std::string::npos) << v.error().message;
    }
}

TEST(JsonWrite, PrettyLayout) {
    auto v = parse(R"({"a":[],"b":{},"c":["x",1],"d":{"e":null}})");
    ASSERT_TRUE(v.ok());
    EXPECT_EQ(qv::json::dump(*v, true),
              "{\n"
              "  \"a\": [],\n"
              "  \"b\": {},\n"
              "  \"c\": [\n"
              "    \"x\",\n"
              "    1\n"
              "  ],\n"
              "  \"d\": {\n"
              "    \"e\": null\n"
              "  }\n"
              "}");
    EXPECT_EQ(qv::json::dump(*v), R"({"a":[],"b":{},"c":["x",1],"d":{"e":null}})");
}

TEST(JsonWrite, FloatsShortestRoundTrip) {
    struct Case { float f; const char* text; };
    const Case cases[] = {
        {12.0f, "12.0"}, {0.1f, "0.1"}, {1.3f, "1.3"}, {-2.5f, "-2.5"}, {0.0f, "0.0"},
        {std::numeric_limits<float>::quiet_NaN(), "null"},
        {std::numeric_limits<float>::infinity(), "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(qv::json::format_f32(c.f), c.text);
    }
    // Every written float reads back to the same bits.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> dist(-1e6f, 1e6f);
    for (int i = 0; i < 2000; ++i) {
        float f = dist(rng);
        EXPECT_EQ(std::stof(qv::json::format_f32(f)), f);
    }
    EXPECT_EQ(qv::json::format_f64(260.0), "260.0");
}

TEST(JsonWrite, StringEscapes) {
    struct Case { std::string in; const char* out; };
    const Case cases[] = {
        {"plain", "\"plain\""},
        {"q\"b\\", "\"q\\\"b\\\\\""},
        {"\n\r\t\b\f", "\"\\n\\r\\t\\b\\f\""},
        {std::string("\x01\x1b", 2), "\"\\u0001\\u001b\""},
        {std::string("nul\0x", 5), "\"nul\\u0000x\""},
        {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
        {"bad\xC3", "\"bad\xEF\xBF\xBD\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.out);
        qv::json::Writer w;
        w.string(c.in);
        EXPECT_EQ(w.str(), c.out);
    }
}

TEST(JsonWrite, SortedKeysIsRecursiveByteOrder) {
    auto v = parse(R"({"b":1,"a":{"z":1,"Z":2},"B":[{"y":1,"x":2}]})");
    ASSERT_TRUE(v.ok());
    EXPECT_EQ(qv::json::dump(qv::json::sorted_keys(*v)), R"({"B":[{"x":2,"y":1}],"a":{"Z":2,"z":1},"b":1})");
}

// Bounded random mutation of realistic documents: no crash, no hang, and
// whatever parses writes out as text that parses again.
TEST(JsonFuzz, RandomMutationsNeverCrash) {
    const std::string seeds[] = {
        R"({"protocol":"ssh","host":"r1","port":22,"hostKeys":["a","b"],"x":{"y":[1,2.5,null,true]}})",
        R"([{"a":"\u00e9\ud83d\ude00","b":-1e-7},[],{}])",
        std::string(64, '[') + "1" + std::string(64, ']'),
    };
    std::mt19937 rng(12345);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    const char alphabet[] = "{}[]\",:\\0123456789.eE+-tfnul \x80\xC3\xFF";
    int runs = 0;
    while (std::chrono::steady_clock::now() < deadline && runs < 200000) {
        std::string doc = seeds[rng() % std::size(seeds)];
        int edits = 1 + static_cast<int>(rng() % 8);
        for (int e = 0; e < edits && !doc.empty(); ++e) {
            std::size_t pos = rng() % doc.size();
            switch (rng() % 4) {
                case 0: doc[pos] = alphabet[rng() % (sizeof alphabet - 1)]; break;
                case 1: doc.insert(pos, 1, alphabet[rng() % (sizeof alphabet - 1)]); break;
                case 2: doc.erase(pos, 1 + rng() % 4); break;
                case 3: doc.insert(pos, doc.substr(rng() % doc.size(), rng() % 16)); break;
            }
        }
        auto v = parse(doc);
        if (v.ok()) {
            auto again = parse(qv::json::dump(*v, runs % 2 == 0));
            ASSERT_TRUE(again.ok()) << doc;
        }
        ++runs;
    }
    EXPECT_GT(runs, 100);
}

TEST(JsonParse, RecordErrorsFromTextSayWhere) {
    struct Case { const char* text; const char* error; };
    const Case cases[] = {
        {R"({"port":"22"})", "invalid type: string \"22\", expected u16 at line 1 column 12"},
        {"{\n  \"port\": 70000\n}", "invalid value: integer `70000`, expected u16 at line 2 column 15"},
        {R"({"host":"a","host":"b"})", "duplicate field `host` at line 1 column 22"},
        {"{\"hostKeys\": [\"a\",\n 1]}", "invalid type: integer `1`, expected a string at line 2 column 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto r = qv::json::from_text<qv::ConnectRequest>(c.text);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message, c.error);
    }
    // The same value read as a parsed value has no position to give.
    auto v = parse(R"({"port":"22"})");
    EXPECT_EQ(qv::json::from_value<qv::ConnectRequest>(*v).error().message, "invalid type: string \"22\", expected u16");
}

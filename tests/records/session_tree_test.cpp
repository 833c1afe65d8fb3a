#include "records/brand.hpp"
#include "records/config_records.hpp"
#include "records/session_tree.hpp"

#include <string>

#include <gtest/gtest.h>
#include "support/error_text.hpp"

using qv::AgentPolicy;
using qv::Brand;
using qv::Folder;
using qv::HighlightRule;
using qv::SavedSession;
using qv::SessionTree;
using qv::WindowFrame;
namespace json = qv::json;

namespace {

template <class R>
std::string read_error(const std::string& text) {
    auto r = json::from_text<R>(text);
    EXPECT_FALSE(r.ok()) << text;
    return r.ok() ? std::string() : without_position(r.error().message);
}

template <class R>
R read_ok(const std::string& text) {
    auto r = json::from_text<R>(text);
    EXPECT_TRUE(r.ok()) << text << ": " << (r.ok() ? "" : r.error().message);
    return r.ok() ? *r : R{};
}

SessionTree sample_tree() {
    SavedSession a{"s1", "core-sw1", {}};
    a.request.host = "10.0.0.1";
    SavedSession b{"s2", "console", {}};
    b.request.protocol = qv::Protocol::Serial;
    b.request.serialPort = "/dev/ttyUSB0";
    Folder inner{"f2", "Lab B", {}, {b}};
    Folder outer{"f1", "Site A", {inner}, {a}};
    return SessionTree{{outer, Folder{"f3", "Empty", {}, {}}}, {SavedSession{"s0", "root", {}}}};
}

}  // namespace

TEST(SessionTree, RequiredKeysAndEmptyObjects) {
    EXPECT_EQ(read_ok<SessionTree>("{}"), SessionTree{});
    EXPECT_EQ(read_ok<AgentPolicy>("{}"), AgentPolicy{});
    struct Case {
        const char* name;
        std::string error;
    } cases[] = {
        {"SavedSession", read_error<SavedSession>("{}")},
        {"Folder", read_error<Folder>("{}")},
        {"HighlightRule", read_error<HighlightRule>("{}")},
        {"WindowFrame", read_error<WindowFrame>("{}")},
        {"Brand", read_error<Brand>("{}")},
        {"SavedSession without request", read_error<SavedSession>(R"({"id":"a","name":"b"})")},
        {"WindowFrame without height", read_error<WindowFrame>(R"({"x":0,"y":0,"width":1})")},
    };
    const char* expected[] = {"missing field `id`",      "missing field `id`",          "missing field `pattern`",
                              "missing field `x`",       "missing field `displayName`", "missing field `request`",
                              "missing field `height`"};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(cases[i].error, expected[i]);
    }
}

TEST(SessionTree, NotAnObjectNamesTheRecord) {
    EXPECT_EQ(read_error<SavedSession>("[]"), "invalid type: sequence, expected struct SavedSession");
    EXPECT_EQ(read_error<Folder>("1"), "invalid type: integer `1`, expected struct Folder");
    EXPECT_EQ(read_error<SessionTree>("\"x\""), "invalid type: string \"x\", expected struct SessionTree");
    EXPECT_EQ(read_error<HighlightRule>("null"), "invalid type: null, expected struct HighlightRule");
    EXPECT_EQ(read_error<AgentPolicy>("true"), "invalid type: boolean `true`, expected struct AgentPolicy");
    EXPECT_EQ(read_error<Brand>("[]"), "invalid type: sequence, expected struct Brand");
}

TEST(SessionTree, RoundTripsNestedFoldersInOrder) {
    SessionTree tree = sample_tree();
    for (const std::string& text : {json::to_pretty(tree), json::to_compact(tree)}) {
        SCOPED_TRACE(text.substr(0, 40));
        EXPECT_EQ(read_ok<SessionTree>(text), tree);
    }
    std::string compact = json::to_compact(tree);
    EXPECT_TRUE(compact.starts_with(R"({"folders":[{"id":"f1","name":"Site A","folders":[{"id":"f2")")) << compact;
    EXPECT_NE(compact.find(R"({"id":"f3","name":"Empty","folders":[],"sessions":[]})"), std::string::npos);
    EXPECT_NE(json::to_pretty(tree).find("\n  \"folders\": [\n    {\n      \"id\": \"f1\",\n"), std::string::npos);
}

TEST(SessionTree, FolderWithOnlyIdAndNameAndUnknownKeysSkipped) {
    Folder f = read_ok<Folder>(R"({"name":"n","future":{"x":1},"id":"i"})");
    EXPECT_EQ(f, (Folder{"i", "n", {}, {}}));
    EXPECT_EQ(json::to_compact(f), R"({"id":"i","name":"n","folders":[],"sessions":[]})");
    EXPECT_EQ(read_error<Folder>(R"({"id":"a","name":"b","id":"c"})"), "duplicate field `id`");
    EXPECT_EQ(read_error<SessionTree>(R"({"sessions":[],"sessions":[]})"), "duplicate field `sessions`");
    EXPECT_EQ(read_error<SavedSession>(R"({"id":"a","name":"b","request":{"port":"22"}})"),
              "invalid type: string \"22\", expected u16");
}

TEST(SessionTree, FindFolderOfSession) {
    SessionTree tree = sample_tree();
    const Folder& outer = tree.folders[0];
    EXPECT_EQ(qv::find_folder_of_session(outer, "s1"), &outer);
    EXPECT_EQ(qv::find_folder_of_session(outer, "s2"), &outer.folders[0]);
    EXPECT_EQ(qv::find_folder_of_session(outer, "s0"), nullptr);
}

TEST(HighlightRule, LabelDefaultsToEmpty) {
    EXPECT_EQ(read_ok<HighlightRule>(R"({"pattern":"down","color":"#ff0000"})"),
              (HighlightRule{"down", "#ff0000", ""}));
    EXPECT_EQ(json::to_compact(HighlightRule{"a|b", "#123456", "L"}),
              R"({"pattern":"a|b","color":"#123456","label":"L"})");
}

TEST(AgentPolicy, RendersAllThreeLists) {
    AgentPolicy p = read_ok<AgentPolicy>(R"({"deny":["reload"],"allow":["show *"]})");
    EXPECT_EQ(json::to_compact(p), R"({"allow":["show *"],"requireApproval":[],"deny":["reload"]})");
    EXPECT_EQ(json::to_pretty(AgentPolicy{}),
              "{\n  \"allow\": [],\n  \"requireApproval\": [],\n  \"deny\": []\n}");
}

TEST(WindowFrame, NegativePositionIsFineNegativeSizeIsNot) {
    WindowFrame f = read_ok<WindowFrame>(R"({"x":-1920,"y":-40,"width":1280,"height":800})");
    EXPECT_EQ(f, (WindowFrame{-1920, -40, 1280, 800, false}));
    EXPECT_EQ(json::to_compact(f), R"({"x":-1920,"y":-40,"width":1280,"height":800,"maximized":false})");
    EXPECT_EQ(read_error<WindowFrame>(R"({"x":0,"y":0,"width":-5,"height":1})"),
              "invalid value: integer `-5`, expected u32");
    EXPECT_EQ(read_error<WindowFrame>(R"({"x":2147483648,"y":0,"width":1,"height":1})"),
              "invalid value: integer `2147483648`, expected i32");
}

TEST(Brand, BuiltInBrand) {
    const Brand& b = qv::load_brand();
    EXPECT_EQ(b.displayName, "Quivenly");
    EXPECT_EQ(b.cliName, "quivenly");
    EXPECT_EQ(b.configDirName, "quivenly");
    EXPECT_EQ(b.documentsFolder, "Quivenly");
    EXPECT_EQ(b.logsFolder, "Logs");
    EXPECT_FALSE(b.bundleId.empty());
    // The built-in text is the indented form, keys in table order.
    EXPECT_EQ(json::to_pretty(b) + "\n", qv::builtin_brand_json());
    EXPECT_EQ(read_error<Brand>(R"({"displayName":"a","cliName":"b","bundleId":"c","configDirName":"d",
        "documentsFolder":"e"})"), "missing field `logsFolder`");
}

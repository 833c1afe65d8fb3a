// The command prompt line test, row by row.
#include <string>

#include <gtest/gtest.h>

#include "cli/prompt_line.hpp"

namespace qv::cli {
namespace {

TEST(PromptLine, Table) {
    struct Case {
        std::string line;
        bool want;
    };
    const Case cases[] = {
        {"R1#", true},          {"switch>", true},       {"R1(config)#", true},  {"host%", true},
        {"build-box:~$", true}, {"R1 #", true},          {"[fw01] >", true},     {"  R1#  \r", true},
        {"core router#", false}, {"Password:", false},   {"Username:", false},   {"login>", true},
        {"router login:", false}, {"--More--", false},   {"More>", false},       {"#", false},
        {">>", false},          {"$ ", false},           {"cfg{1}#", false},     {"a;b#", false},
        {"", false},            {"show version", false}, {"R1#show", false},
        {std::string(80, 'r').replace(79, 1, "#"), true}, {std::string(81, 'r').replace(80, 1, "#"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(is_command_prompt_line(c.line), c.want);
    }
}

}  // namespace
}  // namespace qv::cli

#include "exec/command_prompt.hpp"

#include <string>

#include <gtest/gtest.h>

using qv::exec::is_command_prompt_line;

TEST(CommandPromptLine, Table) {
    struct Case { std::string line; bool expected; };
    const Case cases[] = {
        {"R1#", true},          {"switch>", true},         {"R1(config)#", true},
        {"host%", true},        {"build-box:~$", true},    {"R1 #", true},
        {"[fw01] >", true},     {"  R1#  ", true},         {"login>", true},
        {"core router#", false}, {"Password:", false},     {"Username:", false},
        {"--More--", false},    {"More>", false},          {"#", false},
        {">>", false},          {"$ ", false},             {"cfg{1}#", false},
        {"a;b#", false},        {"", false},               {"R1", false},
        {std::string(79, 'a') + "#", true},                {std::string(80, 'a') + "#", false},
        {"core\xC2\xA0router#", false},  // a no-break space is a blank too
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(is_command_prompt_line(c.line), c.expected);
    }
}

// Every prompt, pager and login rule on 1 MiB of adversarial output. No
// timing is asserted: a rule that went quadratic would not finish within the
// test's time limit (about 10^12 steps), and bench/prompt_rules prints time
// per MiB at 1 and 4 MiB to show the growth is linear.
#include <gtest/gtest.h>

#include "exec/prompt_rule_cases.hpp"

namespace {

class PromptRulesOnAdversarialOutput : public ::testing::TestWithParam<qv::testing::AdversarialInput> {};

}  // namespace

TEST_P(PromptRulesOnAdversarialOutput, EveryRuleFinishes) {
    const std::string input = GetParam().make(1 << 20);
    ASSERT_GE(input.size(), (1u << 20) - 64);
    for (const auto& rule : qv::testing::prompt_rules()) {
        SCOPED_TRACE(rule.name);
        (void)rule.run(input);
    }
}

INSTANTIATE_TEST_SUITE_P(OneMiB, PromptRulesOnAdversarialOutput,
                         ::testing::ValuesIn(qv::testing::adversarial_inputs()),
                         [](const ::testing::TestParamInfo<qv::testing::AdversarialInput>& info) {
                             std::string name;
                             for (const char* c = info.param.name; *c; ++c)
                                 name.push_back(std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_');
                             return name;
                         });

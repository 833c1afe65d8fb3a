// The answer rules of keyboard-interactive rounds.
#include <gtest/gtest.h>

#include "ssh/keyboard_interactive.hpp"

namespace qv::ssh {
namespace {

KeyboardRound round_of(std::string name, std::string instruction, std::vector<std::string> prompts) {
    KeyboardRound r{std::move(name), std::move(instruction), {}};
    for (auto& p : prompts) r.prompts.push_back({std::move(p), false});
    return r;
}

TEST(KeyboardInteractive, RoundCodesTitlesAndThePasswordRule) {
    struct Case {
        const char* name;
        KeyboardRound round;
        std::uint8_t previous;
        std::uint8_t code;
        bool password_answers;  // with a known password
        std::string title;
    } cases[] = {
        {"single password prompt", round_of("", "", {"Password: "}), 2, 1, true, "Sign in"},
        {"verification code", round_of("", "", {"Verification code: "}), 1, 2, false, "Sign in"},
        {"password word beside a code word", round_of("", "", {"One-time password:"}), 1, 2, false, "Sign in"},
        // The prompt alone decides the answer; the instruction only the code.
        {"code in the instruction", round_of("Duo", "Enter your passcode", {"Password:"}), 1, 2, true,
         "Duo\nEnter your passcode"},
        {"password named by the instruction only", round_of("", "Type your PASSWORD", {"Answer:"}), 2, 1, false,
         "Sign in\nType your PASSWORD"},
        {"two prompts never answered automatically", round_of("", "", {"Password:", "Password again:"}), 2, 1, false,
         "Sign in"},
        {"other question", round_of("Bank", "", {"Mother's maiden name:"}), 1, 2, false, "Bank"},
        {"no prompts keeps the code", round_of("", "Welcome", {}), 1, 1, false, "Sign in\nWelcome"},
        {"no prompts keeps the other code", round_of("", "", {}), 2, 2, false, "Sign in"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(classify_keyboard_round(c.round, c.previous), c.code);
        EXPECT_EQ(password_answers_round(c.round, "pw"), c.password_answers);
        EXPECT_EQ(keyboard_round_title(c.round), c.title);
    }
    EXPECT_FALSE(password_answers_round(round_of("", "", {"Password:"}), ""));
    EXPECT_TRUE(prompt_needs_password("Enter PASSWORD for admin"));
    EXPECT_FALSE(prompt_needs_password("Token password"));
}

}  // namespace
}  // namespace qv::ssh

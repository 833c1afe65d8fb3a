// Sudo prompts and outcomes, command words and the elevation mode.
#include <gtest/gtest.h>

#include "exec/sudo_elev.hpp"

using namespace qv::exec;
using namespace std::chrono_literals;

TEST(SudoPrompt, TypesOnceThenBadPassword) {
    SudoPromptWatch w("pw1234", 10s, false);
    const std::string screen = "$ sudo id\r\n[sudo] password for qv: ";
    auto first = detect_sudo_prompt(w, screen, 1s);
    ASSERT_TRUE(std::holds_alternative<SudoType>(first));
    EXPECT_EQ(std::get<SudoType>(first).bytes, "pw1234\r");
    EXPECT_TRUE(w.password.empty());
    EXPECT_TRUE(std::holds_alternative<SudoKeepWaiting>(detect_sudo_prompt(w, screen + "\r\n", 1s)));
    auto again = detect_sudo_prompt(w, screen + "\r\n[sudo] password for qv: ", 2s);
    ASSERT_TRUE(std::holds_alternative<SudoOutcome>(again));
    EXPECT_EQ(std::get<SudoOutcome>(again).code, 11);
    EXPECT_EQ(std::get<SudoOutcome>(again).elevation.result, "bad_password");
    SudoPromptWatch w2("pw1234", 10s, false);
    (void)detect_sudo_prompt(w2, "Password:", 0s);
    auto sorry = detect_sudo_prompt(w2, "Password:\nSorry, try again.\n", 1s);
    EXPECT_EQ(std::get<SudoOutcome>(sorry).code, 11);
}

TEST(SudoPrompt, NoSecretAndTimeOut) {
    SudoPromptWatch none("", 10s, false);
    auto r = detect_sudo_prompt(none, "Password:  ", 0s);
    EXPECT_EQ(std::get<SudoOutcome>(r).code, 10);
    EXPECT_TRUE(std::get<SudoOutcome>(r).elevation.prompted);
    SudoPromptWatch slow("pw", 10s, false);
    EXPECT_TRUE(std::holds_alternative<SudoKeepWaiting>(detect_sudo_prompt(slow, "working", 9s)));
    EXPECT_EQ(std::get<SudoOutcome>(detect_sudo_prompt(slow, "working", 10s)).code, 12);
    SudoPromptWatch nopw("", 10s, true);
    EXPECT_TRUE(std::holds_alternative<SudoKeepWaiting>(detect_sudo_prompt(nopw, "working", 60s)));
    SudoPromptWatch unlimited("", 0s, false);
    EXPECT_TRUE(std::holds_alternative<SudoKeepWaiting>(detect_sudo_prompt(unlimited, "working", 600s)));
}

TEST(SudoProbeWords, RefusedNeedsWorks) {
    EXPECT_EQ(sudo_was_refused("qv is not in the sudoers file."), SudoProbe::Refused);
    EXPECT_EQ(sudo_was_refused("Sorry, user qv may not run sudo"), SudoProbe::Refused);
    EXPECT_EQ(sudo_was_refused("sudo: a password is required"), SudoProbe::NeedsPassword);
    EXPECT_EQ(sudo_was_refused(""), SudoProbe::Works);
}

TEST(CommandWords, Split) {
    struct Case {
        const char* line;
        std::vector<std::string> words;
    } cases[] = {
        {"a \"b  c\" d", {"a", "b  c", "d"}},
        {"x'say \"hi\"'y", {"xsay \"hi\"y"}},
        {"a\\ b", {"a\\", "b"}},
        {"echo 'open rest", {"echo", "open rest"}},
        {"\"\" ''", {}},
        {"", {}},
        {"a\xC2\xA0" "b\xE3\x80\x80" "c", {"a", "b", "c"}},
    };
    for (const auto& c : cases) EXPECT_EQ(split_command_words(c.line), c.words) << c.line;
}

TEST(CommandWords, UsesSudo) {
    struct Case {
        const char* line;
        bool sudo;
    } cases[] = {
        {"sudo id", true},
        {"env A=1 /usr/bin/sudo id", true},
        {"-u root sudo id", true},
        {"C:\\tools\\sudo id", true},
        {"SUDO id", false},
        {"sudo.exe id", false},
        {"ls; sudo id", false},
        {"env A=1 B=2", false},
        {"--user=x sudo", true},
        {"-u -v sudo", true},
    };
    for (const auto& c : cases) EXPECT_EQ(command_uses_sudo(c.line), c.sudo) << c.line;
    EXPECT_TRUE(sudo_is_non_interactive("sudo -n id"));
    EXPECT_TRUE(sudo_is_non_interactive("sudo --non-interactive id"));
    EXPECT_FALSE(sudo_is_non_interactive("ls -n"));
}

TEST(ElevateMode, Parse) {
    EXPECT_EQ(*parse_elevate_mode(" AUTO "), ElevateMode::Auto);
    EXPECT_EQ(*parse_elevate_mode(""), ElevateMode::Auto);
    EXPECT_EQ(*parse_elevate_mode("Off"), ElevateMode::Off);
    EXPECT_EQ(parse_elevate_mode("Sudo").error().message, "--elevate Sudo must be auto or off.");
    EXPECT_EQ(scrub_secret("a pw b pw", "pw"), "a  b ");
    EXPECT_EQ(scrub_secret("a \xFF b", "\xFF"), "a \xFF b");
}

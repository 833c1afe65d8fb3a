#include "exec/prompt_detect.hpp"

#include <gtest/gtest.h>

#include "exec/device_text.hpp"
#include "exec/login_prompts.hpp"
#include "exec/script_steps.hpp"
#include "exec/vendor_profiles.hpp"
#include "records/exec_records.hpp"

using namespace qv::exec;

TEST(ScreenText, RenderRules) {
    struct Case { std::string raw; const char* screen; };
    const Case cases[] = {
        {"abc\r        X", "        X"},
        {"abc\rdef", "abc\ndef"},
        {"--More--\r        \rline two", "        \nline two"},
        {"abc\x08\x08X", "aX"},
        {"ab\x1b[Kc", "abc"},
        {"ab\x1b[1Dc", "abc"},
        {"hello\r\x1b[Kbye", "hello\nbye"},
        {"abcdef\r          \r\x1b[2K", "          \n"},
        {"a\r\r\nb", "a\nb"},
        {"x\r", "x"},
        {std::string("n\0u\x07l\xC2\x85l", 8), "null"},
        {"\x1b]0;title\x07prompt#", "prompt#"},
        {"\x1b]0;title\x1b\\ok", "ok"},
        {"line1\r\nline2\n", "line1\nline2\n"},
        {"\x08\x08x", "x"},
        {"t\tz", "t\tz"},
        {"\xC3\xA9\x08x", "x"},                                 // a backspace takes a whole character
        {"ab\xC3\xA9\r         x", "         x"},                 // and so does an overwrite
        {"\xE2\x82\xAC\r\xE2\x82\xAC", "\xE2\x82\xAC\n\xE2\x82\xAC"},
        {"x\x1b\xC3\xA9y", "xy"},                               // ESC and the character after it
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(render_screen_text(c.raw), c.screen);
    }
}

// A device cannot make rendering quadratic by erasing at the start of a
// very long line over and over.
TEST(ScreenText, EraseAtLineStartStaysCheap) {
    std::string raw(500000, 'x');
    raw += "\r        ";
    for (int i = 0; i < 250000; ++i) raw += "y\x08";
    std::string screen = render_screen_text(raw);
    EXPECT_EQ(screen.size(), 250000u);  // each "y" + BS removes one character
}

TEST(Prompts, TrailingPrompt) {
    struct Case { const char* raw; const char* prompt; };
    const Case cases[] = {
        {"Router#\r\n", "Router#"},
        {"Password:", nullptr},
        {"{master}\nuser@router>", "user@router>"},
        {"user@router>\n{master}", "user@router>"},
        {"{master}", nullptr},
        {"show run\r\nhostname R1\r\nR1(config)#", "R1(config)#"},
        {"Building configuration...", nullptr},
        {" --More-- ", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        auto p = trailing_prompt(c.raw);
        if (c.prompt) {
            ASSERT_TRUE(p);
            EXPECT_EQ(*p, c.prompt);
        } else {
            EXPECT_FALSE(p) << *p;
        }
    }
    EXPECT_TRUE(at_input_prompt("Password:"));
    EXPECT_TRUE(at_input_prompt("Router>"));
    EXPECT_FALSE(at_input_prompt("Loading..."));
}

TEST(Prompts, GenericShapeLengthLimit) {
    std::string line80 = std::string(78, 'a') + "!#";
    std::string line81 = std::string(79, 'a') + "!#";
    EXPECT_TRUE(looks_like_device_prompt_line(line80));
    EXPECT_FALSE(looks_like_device_prompt_line(line81));
    EXPECT_FALSE(looks_like_device_prompt_line("router name#"));
    EXPECT_FALSE(looks_like_device_prompt_line("a;b#"));
}

TEST(Prompts, PagerPauseAndMode) {
    EXPECT_TRUE(is_more_prompt(" --More-- "));
    EXPECT_TRUE(is_more_prompt("--(more 45%)--"));
    EXPECT_TRUE(is_more_prompt("---(more)---"));
    EXPECT_FALSE(is_more_prompt("more"));
    EXPECT_TRUE(is_press_any_key_prompt("Press any key to continue"));
    EXPECT_TRUE(is_press_any_key_prompt("Press SPACE to continue, Q to quit"));
    EXPECT_TRUE(is_press_any_key_prompt("-- More --"));
    EXPECT_TRUE(is_press_any_key_prompt("<--- More --->"));
    EXPECT_FALSE(is_press_any_key_prompt(""));
    EXPECT_TRUE(ends_at_more_prompt("line\r\n --More-- \r"));
    EXPECT_FALSE(ends_at_more_prompt("line\r\nRouter#"));
    EXPECT_TRUE(in_config_mode("R1(config-if)#"));
    EXPECT_FALSE(in_config_mode("R1#"));
    EXPECT_TRUE(is_junos_shell_prompt("{master} root@mx%"));
    EXPECT_TRUE(is_junos_shell_prompt("%"));
    EXPECT_FALSE(is_junos_shell_prompt("root@mx>"));
    EXPECT_TRUE(is_brace_status_line("{master:0}"));
    EXPECT_FALSE(is_brace_status_line("{a b}"));
    EXPECT_TRUE(is_press_return_banner("Press RETURN to get started."));
}

TEST(Prompts, ChannelGoneAndBackspaces) {
    EXPECT_TRUE(is_channel_gone("Error"));
    EXPECT_FALSE(is_channel_gone("error reading"));
    EXPECT_TRUE(is_channel_gone("Socket closed"));
    EXPECT_EQ(apply_backspaces("ab\x08" "c\nx\x08\x08y"), "ac\ny");
    EXPECT_EQ(apply_backspaces("caf\xC3\xA9\x7F"), "caf");
}

TEST(Errors, PatternListAndMatching) {
    auto generic = build_error_patterns({}, "");
    EXPECT_EQ(generic.size(), 8u);
    auto with_caller = build_error_patterns({"  % invalid input  ", "", "BOOM"}, "");
    EXPECT_EQ(with_caller.size(), 9u);
    EXPECT_EQ(with_caller.back(), "BOOM");
    auto junos = build_error_patterns({}, "Juniper");
    EXPECT_EQ(junos.size(), 8u);  // every junos marker is already generic
    EXPECT_EQ(build_error_patterns({}, "asa").size(), 8u);  // "ERROR:" equals "error:" when case is folded
    auto nokia = build_error_patterns({}, "nokia");
    ASSERT_EQ(nokia.size(), 10u);
    EXPECT_EQ(nokia[8], "MINOR:");
    EXPECT_EQ(nokia[9], "MAJOR:");

    EXPECT_EQ(find_error_line("show x\n% Invalid input detected at '^' marker.\n", generic),
              "% Invalid input detected at '^' marker.");
    EXPECT_FALSE(find_error_line("  There was an error: none", generic));
    EXPECT_EQ(find_error_line("Error: bad", generic), "Error: bad");
    EXPECT_EQ(find_error_line("ok\n  % invalid thing", {"invalid"}), "% invalid thing");
    EXPECT_FALSE(find_error_line("invalidate cache", {"invalid"}));
    EXPECT_EQ(find_error_line("ERROR", {"error"}), "ERROR");
}

TEST(DeviceFamily, DetectDevicePrompt) {
    struct Case { const char* line; const char* vendor; };
    const Case cases[] = {
        {"Router#", "cisco"},
        {"RP/0/RSP0/CPU0:core1#", "ios-xr"},
        {"*A:sr1#", "nokia"},
        {"<HUAWEI>", "huawei"},
        {"[admin@MikroTik] >", "mikrotik"},
        {"user@mx1>", "junos"},
        {"{master} user@mx1>", "junos"},
        {"user@mx1:RE:0%", "junos"},
        {"root@box:~#", "linux"},
        {"%", "junos"},
        {"$", "linux"},
        {"FGT60E # ", "fortinet"},
        {"Enter Selection>", "baytech"},
        {"<", "tl1"},
        {"--{ running }--[  ]--", "srlinux"},
        {"VSP-8284XSQ:1#", "voss"},
        {"* X440G2-48p.1 #", "exos"},
        {"router name#", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        auto d = detect_device_prompt(c.line);
        if (c.vendor) {
            ASSERT_TRUE(d);
            EXPECT_EQ(d->vendor, c.vendor);
        } else {
            EXPECT_FALSE(d) << d->vendor;
        }
    }
}

TEST(DeviceFamily, PatternsBuiltFromThePrompt) {
    auto cisco = build_prompt_matcher("Router#", std::nullopt, std::nullopt);
    ASSERT_TRUE(cisco.ok());
    EXPECT_TRUE(prompt_matches_at_end(*cisco, "x\r\nRouter(config)#"));
    EXPECT_TRUE(prompt_matches_at_end(*cisco, "Router# \r\n"));
    EXPECT_FALSE(prompt_matches_at_end(*cisco, "Switch#"));

    auto junos = build_prompt_matcher("user@mx1:RE:0%", std::nullopt, std::nullopt);
    ASSERT_TRUE(junos.ok());
    EXPECT_EQ(junos->vendor, "junos");
    EXPECT_TRUE(prompt_matches_at_end(*junos, "{master}\nuser@mx1>"));

    auto banner = build_prompt_matcher("Cisco Adaptive Security Appliance\nfw1#", std::nullopt, std::nullopt);
    EXPECT_EQ(banner->vendor, "asa");

    auto broad = build_prompt_matcher("no prompt here", std::nullopt, std::nullopt);
    ASSERT_TRUE(broad.ok());
    EXPECT_EQ(broad->vendor, "");
    EXPECT_TRUE(prompt_matches_at_end(*broad, "x\nsw1>"));
}

TEST(DeviceFamily, MatcherErrors) {
    auto bad = build_prompt_matcher("", std::string("["), std::nullopt);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().message.rfind("Prompt pattern is not a valid regular expression: ", 0), 0u);
    auto unknown = build_prompt_matcher("", std::nullopt, std::string("foo"));
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.error().message,
              "Unknown vendor \"foo\". Valid names: junos, ios, nxos, ios-xr, asa, nokia, srlinux, arista, "
              "procurve, aos-cx, comware, huawei, mikrotik, fortinet, panos, exos, voss, vyos, os10, ciena, axos, "
              "linux, baytech, tl1.");
}

TEST(Replies, ReachedPromptAndSplit) {
    auto m = build_prompt_matcher("Router#", std::nullopt, std::nullopt).value();
    EXPECT_TRUE(reply_reached_prompt(m, "show ver\r\nVersion 1\r\nRouter#", "show ver"));
    EXPECT_FALSE(reply_reached_prompt(m, "Router#show ver", "show ver"));
    EXPECT_FALSE(reply_reached_prompt(m, "show ver\nVersion 1\n", "show ver"));
    EXPECT_TRUE(reply_reached_prompt(m, "out\nRouter#\nPress any key to continue", "x"));

    auto split = split_reply_output("show ver\nVersion 1\nRouter#", "show ver", m);
    EXPECT_EQ(split.output, "Version 1");
    EXPECT_EQ(split.prompt, "Router#");
    auto echoed = split_reply_output("Router#show ver\nVersion 1\nRouter#\n\n", "show ver", m);
    EXPECT_EQ(echoed.output, "Version 1");
    auto no_prompt = split_reply_output("show ver\nVersion 1", "show ver", m);
    EXPECT_EQ(no_prompt.output, "Version 1");
    EXPECT_EQ(no_prompt.prompt, "");

    struct Case { const char* screen; const char* output; const char* prompt; };
    const Case cases[] = {
        {"show ver\r\nVersion 1\r\nRouter#", "Version 1", "Router#"},
        {"Router#show ver\r\nline a\r\n\r\nline b\r\nRouter#\r\n{master}\r\n\r\n", "line a\n\nline b", "Router#"},
        {"show ver\r\nonly output\r\n", "only output", ""},
        {"x\r\ny Router#", "x\ny", "Router#"},
        {"show ver", "", ""},
        {"show ver\r\nRouter#", "", "Router#"},
        {"", "", ""},
        {"show ver\nPress any key to continue\n", "", ""},
        {"a\r\r\nb\rc", "a\r\nb\rc", ""},  // only a CR right before an LF is the line break's
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.screen);
        auto r = split_reply_output(c.screen, "show ver", m);
        EXPECT_EQ(r.output, c.output);
        EXPECT_EQ(r.prompt, c.prompt);
    }

    EXPECT_TRUE(only_echo_so_far("Router#show ver", "show ver"));
    EXPECT_FALSE(only_echo_so_far("Router#show ver\nVersion 1", "show ver"));
}

TEST(Vendors, ProfileLookup) {
    EXPECT_EQ(vendor_profiles().size(), 24u);
    EXPECT_EQ(vendor_profile("  IOS-XE ")->name, "ios");
    EXPECT_EQ(vendor_profile("xr")->name, "ios-xr");
    EXPECT_EQ(vendor_profile(" JUNIPER ")->name, "junos");
    EXPECT_EQ(vendor_profile("aruba")->name, "procurve");
    EXPECT_EQ(vendor_profile("   "), nullptr);
    EXPECT_EQ(vendor_profile("juniper networks"), nullptr);
    EXPECT_EQ(vendor_profile("auto"), nullptr);
    for (const auto& p : vendor_profiles()) {
        SCOPED_TRACE(std::string(p.name));
        EXPECT_EQ(vendor_profile(p.name), &p);
        for (auto a : p.aliases) EXPECT_EQ(vendor_profile(a), &p);
        RE2 re(std::string(p.prompt_pattern), RE2::Quiet);
        EXPECT_TRUE(re.ok()) << re.error();
    }
    for (const char* name : {"mikrotik", "fortinet", "vyos", "linux", "baytech", "tl1"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(vendor_profile(name)->disable_paging);
    }
    int with_paging = 0;
    for (const auto& p : vendor_profiles()) with_paging += p.disable_paging.has_value();
    EXPECT_EQ(with_paging, 18);
    EXPECT_EQ(*vendor_profile("junos")->disable_paging, "set cli screen-length 0");
}

TEST(Vendors, BannerGuess) {
    EXPECT_EQ(vendor_from_banner("Cisco Adaptive Security Appliance Software"), "asa");
    EXPECT_FALSE(vendor_from_banner("Cisco IOS Software"));
    EXPECT_EQ(vendor_from_banner("JUNOS 21.4R3"), "junos");
    EXPECT_EQ(vendor_from_banner("Nokia SR Linux"), "srlinux");
    EXPECT_EQ(vendor_from_banner("ArubaOS-CX"), "aos-cx");
}

TEST(Vendors, PromptShapes) {
    struct Case { bool (*fn)(std::string_view); const char* line; bool expected; };
    const Case cases[] = {
        {is_fortinet_prompt, "FGT60E #", true},     {is_fortinet_prompt, "FGT60E $", true},
        {is_fortinet_prompt, "FGT-60E_1 #", true},  {is_fortinet_prompt, "fw.lab #", false},
        {is_fortinet_prompt, "admin@fw #", false},  {is_fortinet_prompt, "FGT60E  #", false},
        {is_fortinet_prompt, "FGT60E #x", false},   {is_fortinet_prompt, " #", false},
        {is_huawei_prompt, "<HUAWEI>", true},       {is_huawei_prompt, "<user@HUAWEI>", false},
        {is_huawei_prompt, "[~HUAWEI]", true},      {is_huawei_prompt, "[HUAWEI-GigabitEthernet0/0/1]", true},
        {is_huawei_prompt, "[HUAWEI vlan]", false}, {is_huawei_prompt, "<HUAWEI", false},
        {is_exos_prompt, "* X440G2-48p.1 #", true}, {is_exos_prompt, "switch.3 #", true},
        {is_exos_prompt, "switch #", false},        {is_exos_prompt, "*switch #", true},
        {is_exos_prompt, "switch.3#", false},       {is_voss_prompt, "VSP-8284XSQ:1#", true},
        {is_voss_prompt, "VSP-8284XSQ:1>", true},   {is_voss_prompt, "VSP:1##", true},
        {is_voss_prompt, "VSP 8284:1#", false},     {is_voss_prompt, "VSP:x#", false},
        {is_voss_prompt, "admin@VSP:1#", false},    {is_voss_prompt, ":1#", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(c.fn(c.line), c.expected);
    }
}

TEST(Logins, AutologinRules) {
    EXPECT_FALSE(is_username_prompt("Last login: Mon"));
    EXPECT_FALSE(looks_like_credential_prompt("Last login: Mon"));
    EXPECT_TRUE(is_username_prompt("login:"));
    EXPECT_TRUE(is_username_prompt("Username:"));
    EXPECT_TRUE(looks_like_credential_prompt("Username:"));
    std::string banner33 = std::string(27, 'b') + "login:";
    EXPECT_FALSE(is_username_prompt(banner33));
    EXPECT_TRUE(looks_like_credential_prompt(banner33));
    EXPECT_TRUE(is_password_prompt("Password: "));
    EXPECT_TRUE(looks_like_credential_prompt("Password: "));
    EXPECT_TRUE(looks_like_credential_prompt("password"));
    EXPECT_FALSE(is_password_prompt("password"));
    EXPECT_FALSE(looks_like_credential_prompt("Enter your password"));
    EXPECT_TRUE(at_login_prompt("User Access Verification\r\n\r\nUsername: "));
    EXPECT_TRUE(has_username_prompt_line("x\rUsername:\ny"));
    EXPECT_TRUE(looks_like_shell_prompt("qv@host:~$"));
    EXPECT_FALSE(looks_like_shell_prompt("Password#"));
}

// The questions engineers meet, beside the ones every device asks: each is
// a question of its kind by both rules, and sentences about them are not.
TEST(Logins, PromptsEngineersMeet) {
    struct Case {
        const char* line;
        bool user;
        bool password;
    } cases[] = {
        {"User Name:", true, false},
        {"Login:", true, false},
        {"Username for 'git.example.net':", true, false},
        {"Password for admin:", false, true},
        {"admin@host's password:", false, true},
        {"[sudo] password for qv:", false, true},
        {"Enter your password", false, false},
        {"Last login: Mon Jan  1 from 10.0.0.9", false, false},
        {"% Bad passwords", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(is_username_prompt(c.line), c.user);
        EXPECT_EQ(is_password_prompt(c.line), c.password);
        EXPECT_EQ(looks_like_credential_prompt(c.line), c.user || c.password);
    }
    EXPECT_EQ(trailing_login_prompt("\r\nPassword for admin:"), "Password:");
}

TEST(Logins, CanonicalQuestionAndFailures) {
    EXPECT_EQ(trailing_login_prompt("\r\nUser Name:"), "login:");
    EXPECT_EQ(trailing_login_prompt("Username: "), "Username:");
    EXPECT_EQ(trailing_login_prompt("user:"), "Username:");
    EXPECT_EQ(trailing_login_prompt("Password:"), "Password:");
    EXPECT_FALSE(trailing_login_prompt("Router#"));

    EXPECT_TRUE(new_login_failure("Login incorrect", ""));
    EXPECT_FALSE(new_login_failure("Login incorrect\nlogin:", "Login incorrect"));
    EXPECT_TRUE(new_login_failure("Login incorrect\nlogin: x\nLogin incorrect", "Login incorrect"));
    EXPECT_FALSE(new_login_failure("Login incorrect", "Login incorrect and more text beyond"));
    EXPECT_TRUE(login_failed_off_prompt("Authentication failed\nConnection closing", ""));
    EXPECT_FALSE(login_failed_off_prompt("Authentication failed\nUsername:", ""));
    EXPECT_TRUE(mentions_credential_prompt("...Password:"));
    EXPECT_TRUE(last_line_asks_login("x\nlogin: "));
}

TEST(Logins, RejectionTexts) {
    EXPECT_EQ(login_rejected_message(""), "Login rejected by the device. The password was not sent again.");
    EXPECT_EQ(login_rejected_message("root"),
              "Login rejected by the device. The password was not sent again. Some devices, including Junos, refuse "
              "root over Telnet. The password was not sent at the login prompt.");
    EXPECT_EQ(login_rejected_message("Root"),
              "Login rejected by the device. The password was not sent again. Authentication failed for user Root.");
    EXPECT_EQ(login_rejected_reason(""), "Login rejected by the device.");
    EXPECT_EQ(login_rejected_reason("root"),
              "Login rejected by the device. Some devices, including Junos, refuse root over Telnet.");
    EXPECT_EQ(login_rejected_reason("ops"), "Login rejected by the device. Authentication failed for user ops.");
}

TEST(Logins, ResultLeftAtACredentialQuestion) {
    struct Case { const char* command; const char* prompt; const char* output; bool expected; };
    const Case cases[] = {
        {"show ver", "Password:", "", true},
        {"show ver", "  Username:  ", "", true},
        {"show ver", "R1#", "Version 1", false},
        {"show ver", "", "x\nlogin: \n\n", true},  // the last non-blank output line
        {"enable", "Password:", "", false},        // enable asks its own password
        {" ENABLE 15 ", "Password:", "", false},
        {"enabled", "Password:", "", true},        // not an enable step
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " | " + c.prompt);
        qv::ExecResult r;
        r.command = c.command;
        r.prompt = c.prompt;
        r.output = c.output;
        EXPECT_EQ(result_at_credential_prompt(r), c.expected);
    }
    EXPECT_TRUE(is_exit_command(" Logout "));
    EXPECT_FALSE(is_exit_command("exit now"));
}

TEST(DeviceText, FullLowerCaseAndUnicodeBlanks) {
    EXPECT_EQ(lower("\xC4\xB0STANBUL"), "i\xCC\x87stanbul");  // capital I with dot: two characters
    EXPECT_EQ(lower("\xC3\x84\xE2\x84\xAA"), "\xC3\xA4k");       // the Kelvin sign lowers to ASCII k
    EXPECT_EQ(trim("\xC2\xA0\xE3\x80\x80 R1# \xE2\x80\xA8"), "R1#");
    EXPECT_EQ(trim("\xE2\x80\x8BR1#"), "\xE2\x80\x8BR1#");         // a zero-width space is not white space
}

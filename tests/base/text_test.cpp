#include "base/text.hpp"

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using qv::json::Value;

namespace {

std::vector<Value> values(const char* json_array) { return qv::json::parse(json_array)->get<std::vector<Value>>(); }

}  // namespace

TEST(TextHelpers, TrimUnicodeAndLines) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"  a b \t\r\n", "a b"},
        {"\xC2\xA0x\xE2\x80\x83", "x"},       // no-break space, em space
        {"\xE3\x80\x80\xC2\x85y\xE2\x80\xA8", "y"},  // ideographic space, NEL, line separator
        {"\xE2\x80\x8Bz", "\xE2\x80\x8Bz"},   // zero-width space is not white space
        {"", ""},
        {" \xC3\xA9 ", "\xC3\xA9"},
        {"\xFF ", "\xFF"},  // a stray byte stays
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(qv::trim_unicode(c.in), c.out);
    }
    EXPECT_EQ(qv::text_lines(" a \r\n\n  \r\nb\n"), (std::vector<std::string_view>{"a", "b"}));
}

TEST(TextHelpers, PickingValuesOutOfLists) {
    EXPECT_EQ(qv::first_release_tag(values(R"([1,{"tag_name":5},{"tag_name":"v"},{"tag_name":"v1.4.3"}])")),
              "1.4.3");
    EXPECT_EQ(qv::first_release_tag(values(R"([{"tag_name":"2.0"}])")), "2.0");
    EXPECT_EQ(qv::first_release_tag(values(R"([{"tag_name":""},{"name":"v1"}])")), std::nullopt);

    EXPECT_EQ(qv::first_text_value(values(R"([null,"",{"a":1},true,42,"x"])")), "42");
    EXPECT_EQ(qv::first_text_value(values(R"([-3])")), "-3");
    EXPECT_EQ(qv::first_text_value(values(R"([1.5])")), "1.5");
    EXPECT_EQ(qv::first_text_value(values(R"(["", [], "word"])")), "word");
    EXPECT_EQ(qv::first_text_value(values(R"([])")), std::nullopt);

    EXPECT_EQ(qv::first_command_output(values(R"([{"output":7},{"output":" Password: \n\n"},
        {"output":"password:\r\n line 1 \n\nPASSWORD:\nline 2"}])")),
              "line 1\nline 2");
    EXPECT_EQ(qv::first_command_output(values(R"([{"output":"password: x"}])")), "password: x");
    EXPECT_EQ(qv::first_command_output(values(R"([{"out":"a"}])")), std::nullopt);

    EXPECT_EQ(qv::json_text_of(Value("t")), "t");
    EXPECT_EQ(qv::json_text_of(Value(1)), std::nullopt);
    EXPECT_EQ(qv::inventory_name_of(*qv::json::parse(R"({"name":1,"slug":"s"})")), "s");
    EXPECT_EQ(qv::inventory_name_of(*qv::json::parse(R"({"name":"n","slug":"s"})")), "n");
    EXPECT_EQ(qv::inventory_name_of(*qv::json::parse(R"({"name":null})")), std::nullopt);
}

TEST(TextHelpers, RenderingAsOneLine) {
    std::vector<qv::ScriptStep> steps{{qv::ScriptStep::Text{"show ver"}}, {qv::ScriptStep::Break{}},
                                      {qv::ScriptStep::Sleep{500}}};
    EXPECT_EQ(qv::script_step_lines(steps), (std::vector<std::string>{"show ver", "!break", "!sleep 500"}));
    EXPECT_EQ(qv::forward_spec_text({"127.0.0.1", 8080, "web.lab", 80}), "127.0.0.1:8080:web.lab:80");
    EXPECT_EQ(qv::beside_check_message("dumpcap", "installed", "tshark"),
              "dumpcap is installed, and tshark is not beside it.");
    EXPECT_EQ(qv::name_with_detail("eth0", "10.0.0.2"), "eth0 (10.0.0.2)");
    EXPECT_EQ(qv::name_with_detail("eth0", ""), "eth0");

    struct Case {
        const char* fallback;
        const char* candidate;
        bool prefer;
        const char* out;
    } cases[] = {
        {"old", "  new ", true, "new"}, {"old", "   ", true, "old"},  {"old", " new", false, "old"},
        {"", " new ", false, "new"},    {"", "", false, ""},          {"", "", true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.candidate) + (c.prefer ? " prefer" : ""));
        EXPECT_EQ(qv::text_or_fallback(c.fallback, c.candidate, c.prefer), c.out);
    }
}

TEST(TextHelpers, Utf16Units) {
    const std::array<std::uint8_t, 3> three{0x41, 0x00, 0x42};
    EXPECT_EQ(qv::utf16_units_with_order(three, true), (std::vector<std::uint16_t>{0x0041, 0x0042}));
    EXPECT_EQ(qv::utf16_units_with_order(three, false), (std::vector<std::uint16_t>{0x4100, 0x0042}));
    EXPECT_TRUE(qv::utf16_units_with_order({}, true).empty());
    const std::array<std::uint8_t, 4> four{0x01, 0x02, 0x03, 0x04};
    auto native = qv::utf16_units_native(four);
    ASSERT_EQ(native.size(), 2u);
    std::uint16_t expected;
    std::memcpy(&expected, four.data(), 2);
    EXPECT_EQ(native[0], expected);
    EXPECT_EQ(qv::utf16_units_native(std::span(four.data(), 3)).size(), 1u);
}

TEST(TextHelpers, LineEndsWithPrompt) {
    struct Case {
        const char* text;
        const char* prompt;
        bool yes;
    } cases[] = {
        {"Password:", "Password:", true},
        {"  Password:  \r\n", "Password:", true},
        {"banner\nEnter Password:\nmore", "Password:", true},
        {"xPassword:", "Password:", false},
        {"r1#Password:", "Password:", true},
        {"user:Password:", "Password:", true},
        {"a%P", "P", true},
        {"a$P", "P", true},
        {"a>P", "P", true},
        {"Password: now", "Password:", false},
        {"", "Password:", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(qv::line_ends_with_prompt(c.text, c.prompt), c.yes);
    }
}

TEST(TextHelpers, PickingLines) {
    EXPECT_EQ(qv::first_nonblank_line("\n  \n  first \nsecond"), "first");
    EXPECT_EQ(qv::first_nonblank_line(" \r\n\t"), std::nullopt);
    EXPECT_EQ(qv::first_prompt_filtered_line("{master}\n -- More -- \nPress SPACE to continue\nreal line\n"),
              "real line");
    EXPECT_EQ(qv::first_prompt_filtered_line("{a b}\n"), "{a b}");  // a space: not a status tag
    EXPECT_EQ(qv::first_prompt_filtered_line("<--- More --->"), std::nullopt);
    EXPECT_EQ(qv::first_non_comment_line("# a\n  #b\n c # d\n"), "c # d");
    EXPECT_EQ(qv::skip_serial_marker_lines("quivenly serial-tx 12 bytes\n ok \nQuivenly serial-tx\nquivenly serial-t"),
              (std::vector<std::string>{"ok", "Quivenly serial-tx", "quivenly serial-t"}));
}

TEST(TextHelpers, Lists) {
    std::vector<int> rows{1, 2, 3, 4};
    bool mask[] = {false, true, false};
    EXPECT_EQ(qv::kept_presence_rows<int>(rows, mask), (std::vector<int>{1, 3, 4}));
    EXPECT_EQ(qv::kept_presence_rows<int>(rows, {}), rows);

    std::vector<int> storage{5, 6, 7, 3, 4};  // oldest at index 3
    EXPECT_EQ(qv::ring_to_list<int>(storage, 3, 5), (std::vector<int>{3, 4, 5, 6, 7}));
    EXPECT_EQ(qv::ring_to_list<int>(storage, 0, 2), (std::vector<int>{5, 6}));
    EXPECT_EQ(qv::ring_to_list<int>(storage, 4, 3), (std::vector<int>{4, 5, 6}));
    EXPECT_TRUE(qv::ring_to_list<int>({}, 0, 3).empty());
    struct Row {
        std::string host;
        bool ok = false;
        std::string status;
        std::string error;
    };
    std::vector<std::pair<std::string, std::optional<Row>>> jobs{
        {"r1", Row{"r1", true, "complete", ""}}, {"r2", std::nullopt}};
    std::string seen;
    auto fleet = qv::fleet_job_rows<Row>(jobs, [&](std::string_view error, std::string_view output) {
        seen = std::string(error) + "|" + std::string(output);
        return "failed";
    });
    ASSERT_EQ(fleet.size(), 2u);
    EXPECT_TRUE(fleet[0].ok);
    EXPECT_EQ(fleet[1].host, "r2");
    EXPECT_FALSE(fleet[1].ok);
    EXPECT_EQ(fleet[1].status, "failed");
    EXPECT_EQ(fleet[1].error, "The device job stopped.");
    EXPECT_EQ(seen, "The device job stopped.|");

    EXPECT_TRUE(qv::always_true());
    EXPECT_TRUE(qv::always_true(1, "x"));
}

TEST(TextHelpers, SshNames) {
    for (auto n : {"3des-cbc", "aes128-cbc", "aes192-cbc", "aes256-cbc"}) EXPECT_TRUE(qv::legacy_cipher_name(n)) << n;
    for (auto n : {"AES128-CBC", "aes128-ctr", "chacha20-poly1305@openssh.com", ""})
        EXPECT_FALSE(qv::legacy_cipher_name(n)) << n;
    EXPECT_TRUE(qv::legacy_mac_name("hmac-sha1"));
    EXPECT_TRUE(qv::legacy_mac_name("hmac-sha1-etm@openssh.com"));
    EXPECT_FALSE(qv::legacy_mac_name("hmac-sha1-96"));
    EXPECT_FALSE(qv::legacy_mac_name("hmac-sha2-256"));
    for (auto n : {"password", "publickey", "keyboard-interactive"}) EXPECT_TRUE(qv::auth_method_name(n)) << n;
    for (auto n : {"Password", "hostbased", "none", "gssapi-with-mic"}) EXPECT_FALSE(qv::auth_method_name(n)) << n;
    EXPECT_FALSE(qv::not_ssh_rsa("ssh-rsa"));
    EXPECT_TRUE(qv::not_ssh_rsa("rsa-sha2-512"));
    EXPECT_TRUE(qv::not_ssh_rsa("SSH-RSA"));
}

TEST(TextHelpers, WordsAndNumbers) {
    EXPECT_EQ(qv::header_value_by_name("  Authorization :  Bearer abc  ", "authorization"), "Bearer abc");
    EXPECT_EQ(qv::header_value_by_name("Host: a:b", "host"), "a:b");
    EXPECT_EQ(qv::header_value_by_name("X-Auth: 1", "authorization"), std::nullopt);
    EXPECT_EQ(qv::header_value_by_name("Authorization Bearer", "authorization"), std::nullopt);

    EXPECT_TRUE(qv::is_password_prompt_word("  PassWord:\r\n"));
    EXPECT_FALSE(qv::is_password_prompt_word("password"));
    EXPECT_FALSE(qv::is_password_prompt_word("password: x"));

    struct Case {
        const char* in;
        std::optional<std::uint32_t> out;
    } cases[] = {
        {"0", 0u},          {"+42", 42u},        {"4294967295", 4294967295u}, {"4294967296", std::nullopt},
        {"-1", std::nullopt}, {"+", std::nullopt}, {"", std::nullopt},          {"1 ", std::nullopt},
        {"0x1", std::nullopt}, {"++1", std::nullopt}, {"00012", 12u},             {"99999999999999999999", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(qv::parse_u32_decimal(c.in), c.out);
    }

    EXPECT_EQ(qv::split_on_space_or_slash(" copy run/start\xE2\x80\x83tftp://x  "),
              (std::vector<std::string_view>{"copy", "run", "start", "tftp:", "x"}));
    EXPECT_TRUE(qv::split_on_space_or_slash(" / \t").empty());
    for (auto w : {"informs", "traps", "ro", "rw"}) EXPECT_TRUE(qv::is_snmp_access_word(w)) << w;
    EXPECT_FALSE(qv::is_snmp_access_word("RO"));
    EXPECT_FALSE(qv::is_snmp_access_word("community"));
}

TEST(TextHelpers, SerialDefaultsRandomAndUtf8) {
    EXPECT_EQ(qv::plink_serial_defaults(), (qv::SerialLineSettings{9600, 8, "none", "1", "none"}));

    std::array<std::uint8_t, 64> a{}, b{};
    qv::os_random_bytes(a);
    qv::os_random_bytes(b);
    EXPECT_NE(a, b);
    qv::os_random_bytes({});

    std::string s = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // a, é, €, 😀
    struct Case {
        std::size_t pos;
        std::optional<char32_t> ch;
    } cases[] = {
        {0, std::nullopt}, {1, U'a'}, {3, U'\u00E9'}, {6, U'\u20AC'}, {10, U'\U0001F600'},
        {2, std::nullopt},  // inside é
        {11, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pos);
        EXPECT_EQ(qv::last_utf8_char_before(s, c.pos), c.ch);
    }
}

#include "runtime/logs/redaction.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace qv::runtime;

TEST(Redaction, MasksKeywordValuesHashesAndNamedSecrets) {
    struct Case {
        const char* name;
        std::string in;
        std::vector<std::string> extra;
        std::string out;
    } cases[] = {
        {"community keeps the further word", "snmp-server community public RO\n", {},
         "snmp-server community <redacted> RO\n"},
        {"username password", "username admin privilege 15 password hunter2\n", {},
         "username admin privilege 15 password <redacted>\n"},
        {"encoding type digit hides the value after it", "username a password 7 0822455D0A16 x\n", {},
         "username a password <redacted> x\n"},
        {"enable secret with a hash", "enable secret 5 $1$mERr$hx5rVt7rPNoS4wqbXKX7m0\n", {},
         "enable secret <redacted>\n"},
        {"hash without a keyword", "user x hash $1$mERr$hx5rVt7r\n", {}, "user x hash <redacted>\n"},
        {"case-insensitive keyword", "SNMP COMMUNITY Secret1\r\n", {}, "SNMP COMMUNITY <redacted>\r\n"},
        {"first-ending keyword wins", "key password abc\n", {}, "key <redacted> abc\n"},
        {"value already masked is left", "password <hidden>\n", {}, "password <hidden>\n"},
        {"keyword without a value", "no password\n", {}, "no password\n"},
        {"value of punctuation only", "password --\n", {}, "password --\n"},
        {"two-character hash body kept", "x $6$ab y", {}, "x $6$ab y"},
        {"hash up to a double quote", "h=\"$6$salt$abc\" z", {}, "h=\"<redacted>\" z"},
        {"hash kind 2 is not a hash", "$2$abcdef", {}, "$2$abcdef"},
        {"extra secret of 4 bytes", "token abcd here abcd", {"abcd"}, "token <redacted> here <redacted>"},
        {"extra secret of 3 bytes stays", "xyz ok", {"xyz"}, "xyz ok"},
        {"non-ASCII untouched", "caf\xC3\xA9 \xE2\x82\xAC line\nnext", {}, "caf\xC3\xA9 \xE2\x82\xAC line\nnext"},
        {"lines without keyword untouched", "show version\nR1#", {}, "show version\nR1#"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(redact_text(c.in, c.extra), c.out);
    }
}

TEST(Redaction, JsonRedactsOnlyTextMessageAndOutputValues) {
    EXPECT_EQ(redact_json(R"({"output":"community public RO","host":"password x","rows":[{"text":"secret abc"}]})"),
              R"({"output":"community <redacted> RO","host":"password x","rows":[{"text":"secret <redacted>"}]})");
    EXPECT_EQ(redact_json("not json password abc"), "not json password <redacted>");
}

TEST(Redaction, ScrubWorksOnBytesAndKeepsSplitCharacters) {
    // The first chunk ends inside "é" (C3 A9): a decode would replace it.
    const std::string first = "pw:hunter22 caf\xC3";
    const std::string second = "\xA9 ok";
    EXPECT_EQ(scrub_secret(first, "hunter22") + scrub_secret(second, "hunter22"), "pw: caf\xC3\xA9 ok");
    const std::string nul("a\0b", 3);
    EXPECT_EQ(scrub_secret(nul, ""), nul);
}

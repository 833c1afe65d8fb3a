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
        {"encoding type digit stays, the value after it is hidden", "username a password 7 0822455D0A16 x\n", {},
         "username a password 7 <redacted> x\n"},
        {"enable secret with a hash", "enable secret 5 $1$mERr$hx5rVt7rPNoS4wqbXKX7m0\n", {},
         "enable secret 5 <redacted>\n"},
        {"hash without a keyword", "user x hash $1$mERr$hx5rVt7r\n", {}, "user x hash <redacted>\n"},
        {"case-insensitive keyword", "SNMP COMMUNITY Secret1\r\n", {}, "SNMP COMMUNITY <redacted>\r\n"},
        {"a secret word is no value: the one after it masks", "key password abc\n", {}, "key password <redacted>\n"},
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

// Secret lines as devices print them: the value goes, the words that name
// it and everything around stay as they were.
TEST(Redaction, MasksTheValueInRealConfigurationLines) {
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    } cases[] = {
        {"a sign-in echo", "Password: hunter2\n", "Password: <redacted>\n"},
        {"WPA key with a colon", "WPA pre-shared key: MyWifiKey99", "WPA pre-shared key: <redacted>"},
        {"IOS key chain", " key-string 0 ChainKey77\n", " key-string 0 <redacted>\n"},
        {"IOS key chain, type 7", " key-string 7 070C285F4D06\n", " key-string 7 <redacted>\n"},
        {"IOS username secret 9", "username admin privilege 15 secret 9 $9$nhEmQVczB7dqsO$X.HsgL6x1il0RxkOSSvyQYwucySCt7qFm4v7pqCxkKM\n",
         "username admin privilege 15 secret 9 <redacted>\n"},
        {"IOS isakmp key", "crypto isakmp key Vpn$ecret1 address 203.0.113.9\n",
         "crypto isakmp key <redacted> address 203.0.113.9\n"},
        {"IOS OSPF digest key", " ip ospf message-digest-key 1 md5 OspfKey5\n",
         " ip ospf message-digest-key 1 md5 <redacted>\n"},
        {"IOS password-encryption is no value", "service password-encryption\n", "service password-encryption\n"},
        {"IOS crypto key generate", "crypto key generate rsa modulus 2048\n", "crypto key generate rsa modulus 2048\n"},
        {"NX-OS username", "username admin password 5 $5$KODNJH$Lh5u2zoUPUvxrVuUZZNLbEkwU8v  role network-admin\n",
         "username admin password 5 <redacted>  role network-admin\n"},
        {"NX-OS TACACS key", "tacacs-server key 7 \"fewhg123\"\n", "tacacs-server key 7 <redacted>\n"},
        {"Junos $9$ in quotes", "    authentication-key \"$9$dkb2aZUjqmTHqfTz6AtxNdVYgaZ\"; ## SECRET-DATA\n",
         "    authentication-key <redacted> ## SECRET-DATA\n"},
        {"Junos encrypted-password", "set system root-authentication encrypted-password \"$6$AbCd$Xyz0123456789\"\n",
         "set system root-authentication encrypted-password <redacted>\n"},
        {"Junos pre-shared-key ascii-text", "set security ike policy p1 pre-shared-key ascii-text \"$9$AbC0123dEf\"\n",
         "set security ike policy p1 pre-shared-key ascii-text <redacted>\n"},
        {"Arista secret sha512", "username admin role network-admin secret sha512 $6$Vx2fNw3r$kLq7b1Vz\n",
         "username admin role network-admin secret sha512 <redacted>\n"},
        {"FortiOS ENC", "    set password ENC SH2nZuV1mqJ6PAaQ0Y9bV8u\n", "    set password ENC <redacted>\n"},
        {"FortiOS passwd", "        set passwd ENC XKJ3nb82ld0==\n", "        set passwd ENC <redacted>\n"},
        {"MikroTik key=value", "/user add name=ops password=Mikro7ik group=full\n",
         "/user add name=ops password=<redacted> group=full\n"},
        {"MikroTik WPA profile", "set wpa2-pre-shared-key=WifiPass88 mode=dynamic-keys\n",
         "set wpa2-pre-shared-key=<redacted> mode=dynamic-keys\n"},
        {"Linux chpasswd", "echo 'deploy:N3wPass!' | sudo chpasswd\n", "echo 'deploy:<redacted>' | sudo chpasswd\n"},
        {"SNMP community", "snmp-server community S3cretRO ro 10\n", "snmp-server community <redacted> ro 10\n"},
        {"a user named a", "username a password cisco\n", "username a password <redacted>\n"},
        {"a value with digits after a determiner", "the password is set: your password S3cret9\n",
         "the password is set: your password <redacted>\n"},
        {"two secrets on one line", "set user a password Abc12345 secret Def67890\n",
         "set user a password <redacted> secret <redacted>\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(redact_text(c.in), c.out);
    }
}

// Sentences the program and devices say about passwords hold no secret:
// they pass unchanged, so an agent reads them as they were written.
TEST(Redaction, LeavesSentencesAboutSecretsAlone) {
    const std::string sentences[] = {
        "Still at a login or password prompt. Check --user and --password.",
        "enable stopped at Password:. Set --enable-password-env VAR to the enable password.",
        "Authentication likely failed. The device closed the connection. The password is not sent again.",
        "Password for admin:",
        "% Bad passwords\n",
        "passwd: password updated successfully\n",
        "The host key for 127.0.0.1 changed.",
        "key chain OSPF-KEYS\n",
        "Login incorrect: the password was rejected.",
        "Server rejected your key \u2014 is the public key in ~/.ssh/authorized_keys on the server?",
        "Could not read password file /tmp/x: No such file or directory",
        "-batch never prompts. A first-seen host key exits 76. A changed key exits 1.",
        "no Secret Service answered on the session bus",
        "trace s1 tx [secret input, 9 bytes]",
        "the OpenSSH key uses an unknown key derivation",
        "re-key data",
    };
    for (const auto& s : sentences) EXPECT_EQ(redact_text(s), s);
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

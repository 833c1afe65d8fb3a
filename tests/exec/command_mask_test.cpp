#include "exec/command_mask.hpp"

#include <gtest/gtest.h>

TEST(CommandMask, MasksTheWordAfterEachSecretWord) {
    const std::string b = "\u2022\u2022\u2022\u2022";
    struct Case {
        std::string in, out;
    } cases[] = {
        {"snmp-server community public RO", "snmp-server community " + b + " RO"},
        {"username admin password hunter2", "username admin password " + b},
        // An encryption type after the secret word: the secret is the word after it.
        {"enable secret 5 $1$abc", "enable secret " + b + " " + b},
        {"username admin password 0 Cisco123", "username admin password " + b + " " + b},
        {"username admin secret 9 $9$x privilege 15", "username admin secret " + b + " " + b + " privilege 15"},
        {"key encrypted AbC def", "key " + b + " " + b + " def"},
        {"snmp-server community 7 public RO", "snmp-server community " + b + " " + b + " RO"},
        {"password 1 x", "password " + b + " x"},
        {"crypto key generate rsa", "crypto key " + b + " rsa"},
        {"set PASSWORD: x", "set PASSWORD: " + b},
        {"password password x", "password " + b + " x"},
        {"  show   ver  ", "show ver"},
        {"password", "password"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(qv::exec::mask_command_secrets(c.in), c.out);
    }
}

// Lines without a secret stay byte for byte (spacing included); masked lines
// keep their line ends, each line on its own.
TEST(CommandMask, LinesKeepTheirBytesUnlessMasked) {
    const std::string b = "\u2022\u2022\u2022\u2022";
    struct Case {
        std::string in, out;
    } cases[] = {
        {"show  run\r", "show  run\r"},
        {"username bob password X1\r", "username bob password " + b + "\r"},
        {"hostname r1\r\nenable secret 5 $1$x\r\n  end\n", "hostname r1\r\nenable secret " + b + " " + b + "\r\n  end\n"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(qv::exec::mask_command_line(c.in), c.out);
    }
}

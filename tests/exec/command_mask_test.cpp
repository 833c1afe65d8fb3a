#include "exec/command_mask.hpp"

#include <gtest/gtest.h>

TEST(CommandMask, MasksTheWordAfterEachSecretWord) {
    const std::string b = "\u2022\u2022\u2022\u2022";
    struct Case {
        std::string in, out;
    } cases[] = {
        {"snmp-server community public RO", "snmp-server community " + b + " RO"},
        {"username admin password hunter2", "username admin password " + b},
        {"enable secret 5 $1$abc", "enable secret " + b + " $1$abc"},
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

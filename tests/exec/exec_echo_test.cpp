// Finding a command's echo when the session masks a secret inside it.
#include <gtest/gtest.h>

#include "exec/exec_engine.hpp"

namespace qv::exec {
namespace {

TEST(EchoOnScreen, TakesTheFormTheScreenHolds) {
    const std::string typed = "show run | include plover9";
    const std::string shown = "show run | include <redacted>";
    struct Case {
        const char* screen;
        const std::string& want;
    } cases[] = {
        {"R1#show run | include plover9\n% Invalid input\nR1#", typed},   // read before the secret was known
        {"R1#show run | include <redacted>\n% Invalid input\nR1#", shown}, // masked as read
        {"R1#", typed},                                                    // no echo yet: the typed form
    };
    for (const auto& c : cases) EXPECT_EQ(echo_on_screen(c.screen, typed, shown), c.want) << c.screen;
    // Nothing masked: always the typed form.
    EXPECT_EQ(echo_on_screen("R1#show clock", "show clock", "show clock"), "show clock");
}

}  // namespace
}  // namespace qv::exec

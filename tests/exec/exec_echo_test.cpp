// Finding a command's echo when the session masks or drops a secret inside it.
#include <gtest/gtest.h>

#include "exec/exec_engine.hpp"

namespace qv::exec {
namespace {

TEST(EchoOnScreen, TakesTheFormTheScreenHolds) {
    const std::string typed = "show run | include plover9";
    const std::vector<std::string> forms = {"show run | include <redacted>", "show run | include "};
    struct Case {
        const char* screen;
        std::string want;
    } cases[] = {
        {"R1#show run | include plover9\n% Invalid input\nR1#", typed},     // read before the secret was known
        {"R1#show run | include <redacted>\n% Invalid input\nR1#", forms[0]},  // masked as read
        {"R1#show run | include \n% Invalid input\nR1#", forms[1]},           // a typed password's echo dropped
        {"R1#", typed},                                                       // no echo yet: the typed form
    };
    for (const auto& c : cases) EXPECT_EQ(echo_on_screen(c.screen, typed, forms), c.want) << c.screen;
    // A command holding no secret has no other forms.
    EXPECT_EQ(echo_on_screen("R1#show clock", "show clock", {}), "show clock");
}

}  // namespace
}  // namespace qv::exec

// The small rules of the page commands: the scan's clamps, the report name's
// host part and the local API token kept or replaced on a settings save.
#include <gtest/gtest.h>

#include "bridge/built_commands.hpp"

namespace qv::app {
namespace {

TEST(BuiltCommands, ScanClamps) {
    struct Case {
        std::uint64_t asked, timeout;
    };
    for (auto c : {Case{0, 100}, Case{50, 100}, Case{100, 100}, Case{101, 101}, Case{5000, 5000},
                   Case{60000, 5000}, Case{UINT64_MAX, 5000}})
        EXPECT_EQ(scan_timeout_ms(c.asked), c.timeout) << c.asked;
    EXPECT_EQ(scan_concurrency(0), 1u);
    EXPECT_EQ(scan_concurrency(1), 1u);
    EXPECT_EQ(scan_concurrency(128), 128u);
    EXPECT_EQ(scan_concurrency(1000), 128u);
    EXPECT_EQ(scan_concurrency(UINT64_MAX), 128u);
}

TEST(BuiltCommands, ReportHostPart) {
    EXPECT_EQ(report_host_part("fe80::1%12"), "fe80__1_12");
    EXPECT_EQ(report_host_part("core-1.example.net"), "core-1.example.net");
    EXPECT_EQ(report_host_part("../etc/x y"), ".._etc_x_y");
    EXPECT_EQ(report_host_part(""), "");
    EXPECT_EQ(report_host_part("r\xC3\xA9seau"), "r__seau");
}

TEST(BuiltCommands, ApiTokenRule) {
    struct Case {
        const char* incoming;
        const char* stored;
        bool regenerate;
        const char* saved;
    };
    const Case cases[] = {
        {"new", "old", false, "old"},   // a stored token is never changed without the flag
        {"", "old", false, "old"},      // nor cleared
        {"new", "old", true, "new"},
        {"   ", "old", true, "old"},    // a blank new token keeps the stored one
        {"   ", "", true, ""},
        {"  tok  ", "", false, "tok"},  // the first token, trimmed
        {"", "", false, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pick_api_token(c.incoming, c.stored, c.regenerate), c.saved)
            << '"' << c.incoming << "\" over \"" << c.stored << "\" regenerate=" << c.regenerate;
}

}  // namespace
}  // namespace qv::app

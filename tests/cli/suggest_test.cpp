// Command suggestions and their distance rule.
#include <string>

#include <gtest/gtest.h>

#include "cli/suggest.hpp"

namespace qv::cli {
namespace {

TEST(Suggest, UnknownCommandMessages) {
    struct Case {
        const char* word;
        std::string want;
    };
    const Case cases[] = {
        {"conect",
         "Unknown command \"conect\".\nDid you mean connect?\nExample: quivenly connect --host 192.0.2.10 --user lab "
         "--trust-host-key"},
        {"EXAC",
         "Unknown command \"EXAC\".\nDid you mean exec?\nExample: quivenly exec --host 192.0.2.10 --user lab "
         "--trust-host-key --cmd 'show version'"},
        // scan qualifies first at 2, scp replaces it at 1.
        {"sc", "Unknown command \"sc\".\nDid you mean scp?\nExample: quivenly --help"},
        // run (2) comes before ping (1) in the list; the closer one wins.
        {"pin", "Unknown command \"pin\".\nDid you mean ping?\nExample: quivenly ping --host 192.0.2.10"},
        {"backpu",
         "Unknown command \"backpu\".\nDid you mean backup?\nExample: quivenly backup --host router1 --file "
         "running.txt"},
        // The modem commands are not candidates.
        {"xmodm", "Unknown command \"xmodm\".\nRun quivenly --help."},
        {"qqqqqqqq", "Unknown command \"qqqqqqqq\".\nRun quivenly --help."},
        // Exactly a candidate: distance 0 never qualifies, and nothing else
        // is within 2.
        {"update-check", "Unknown command \"update-check\".\nRun quivenly --help."},
        // scp itself does not count, but mcp is one substitution away.
        {"scp", "Unknown command \"scp\".\nRun quivenly --help."},
        // A tie keeps the first in list order: "sca" is 1 from scan and 1 from scp.
        {"sca", "Unknown command \"sca\".\nDid you mean scan?\nExample: quivenly scan --host 192.0.2.10 --ports 22,23"},
        // Kelvin sign lower-cases to "k": one substitution from keygen.
        {"\u212AEYGEX", "Unknown command \"\u212AEYGEX\".\nDid you mean keygen?\nExample: quivenly keygen --type ed25519"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(unknown_command_message(c.word), c.want);
    }
}

TEST(Suggest, DistanceCountsScalarValues) {
    EXPECT_EQ(edit_distance("", "scan"), 4u);
    EXPECT_EQ(edit_distance("scan", ""), 4u);
    EXPECT_EQ(edit_distance("kitten", "sitting"), 3u);
    // One two-byte character against one ASCII letter is one substitution.
    EXPECT_EQ(edit_distance("p\u00efng", "ping"), 1u);
    EXPECT_EQ(edit_distance("\xF0\x9F\x98\x80", "x"), 1u);
    // Capital I with dot above lowers to two scalars.
    EXPECT_EQ(unicode_lower("\u0130"), "i\u0307");
    EXPECT_EQ(unicode_lower("\u00C9XEC"), "\u00e9xec");
}

TEST(Suggest, ExamplesAreExactAndCaseSensitive) {
    EXPECT_EQ(example_for_command("fleet"), "quivenly fleet --inventory inventory.yaml --cmd 'show version'");
    EXPECT_EQ(example_for_command("Fleet"), "quivenly --help");
    EXPECT_EQ(example_for_command("scp"), "quivenly --help");
    EXPECT_EQ(std::string(examples_text()).find("quivenly exec --host 192.0.2.10 --user lab --trust-host-key "
                                                 "--output json --cmd 'show version'\n"),
              0u);
}

}  // namespace
}  // namespace qv::cli

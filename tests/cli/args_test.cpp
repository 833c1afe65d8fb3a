// Argument readers, output switches and the error printer's hints.
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/args.hpp"
#include "cli/common_options.hpp"
#include "cli/output.hpp"
#include "base/json.hpp"

namespace qv::cli {
namespace {

TEST(OptionValue, FormsAndRefusals) {
    struct Case {
        const char* name;
        Args args;
        const char* option;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {"separate word", {"exec", "--user", "lab"}, "--user", "lab"},
        {"dash word is no value", {"exec", "--user", "-x"}, "--user", std::nullopt},
        {"empty word is a value", {"exec", "--user", ""}, "--user", ""},
        {"equals with nothing", {"exec", "--user="}, "--user", ""},
        {"equals form wins over earlier word", {"x", "--port", "1", "--port=2"}, "--port", "2"},
        {"last word has no value", {"exec", "--user"}, "--user", std::nullopt},
        {"name as first word", {"--port", "8080", "--headless"}, "--port", "8080"},
        {"prefix is not the name", {"exec", "--username", "a"}, "--user", std::nullopt},
        {"second dash word skipped to later occurrence", {"x", "--user", "-v", "--user", "b"}, "--user", "b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(option_value(c.args, c.option), c.want);
    }
}

TEST(OptionValues, RepeatedAndDashValues) {
    EXPECT_EQ(option_values({"exec", "--cmd", "a", "--cmd", "b"}, "--cmd"), (std::vector<std::string>{"a", "b"}));
    // The word after the name is taken whatever it begins with; the scan then
    // skips it, so "--cmd --cmd x" gives "--cmd" only.
    EXPECT_EQ(option_values({"exec", "--cmd", "--cmd", "x"}, "--cmd"), (std::vector<std::string>{"--cmd"}));
    EXPECT_TRUE(option_values({"exec", "--cmd"}, "--cmd").empty());
}

TEST(PositionalArgs, SkipsOptionsAndTheirValues) {
    struct Case {
        const char* name;
        Args args;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"option with value", {"exec", "--host", "h", "show", "version"}, {"show", "version"}},
        {"value-less flag", {"exec", "--dry-run", "show"}, {"show"}},
        {"option before a flag takes nothing", {"exec", "--vendor", "--json", "show"}, {"show"}},
        {"double dash", {"exec", "--", "--host", "x"}, {"--host", "x"}},
        {"equals form is one word", {"exec", "--host=h", "a"}, {"a"}},
        {"empty word is positional", {"exec", "", "a"}, {"", "a"}},
        {"lone dash takes a value", {"exec", "-", "a", "b"}, {"b"}},
        {"unknown option takes the shell name", {"completions", "--shell", "bash"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(positional_args(c.args), c.want);
    }
}

TEST(WithoutOptions, DropsNamesAndValues) {
    const Args args{"exec", "--host", "h", "--port=22", "--json", "--user", "-x", "show"};
    EXPECT_EQ(without_options(args, {"--host", "--port", "--user"}),
              (Args{"exec", "--json", "-x", "show"}));
}

class EnvGuard {
public:
    explicit EnvGuard(const char* name) : name_(name) {
        if (const char* v = std::getenv(name)) old_ = v;
    }
    ~EnvGuard() {
        if (old_) setenv(name_, old_->c_str(), 1);
        else unsetenv(name_);
    }
    void set(const char* v) { v ? setenv(name_, v, 1) : unsetenv(name_); }

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(OutputSwitches, JsonQuietVerbose) {
    EnvGuard json("QUIVENLY_JSON");
    EnvGuard quiet("QUIVENLY_QUIET");
    struct Case {
        const char* name;
        Args args;
        const char* env;
        bool want;
    };
    const Case json_cases[] = {
        {"env true is off", {"exec"}, "true", false},
        {"env 1 is on", {"exec"}, "1", true},
        {"env 1 with blank is off", {"exec"}, " 1", false},
        {"--json", {"exec", "--json"}, nullptr, true},
        {"--output json", {"exec", "--output", "json"}, nullptr, true},
        {"--output=json", {"exec", "--output=json"}, nullptr, true},
        {"--output csv", {"exec", "--output", "csv"}, nullptr, false},
        {"--output JSON", {"exec", "--output", "JSON"}, nullptr, false},
    };
    for (const auto& c : json_cases) {
        SCOPED_TRACE(c.name);
        json.set(c.env);
        EXPECT_EQ(json_output_enabled(c.args), c.want);
    }
    quiet.set("yes");
    EXPECT_FALSE(quiet_enabled({"exec"}));
    quiet.set("1");
    EXPECT_TRUE(quiet_enabled({"exec"}));
    quiet.set(nullptr);
    EXPECT_TRUE(quiet_enabled({"exec", "--quiet"}));
    EXPECT_TRUE(verbose_enabled({"exec", "-v"}));
    EXPECT_TRUE(verbose_enabled({"exec", "--verbose"}));
    EXPECT_FALSE(verbose_enabled({"exec", "-vv"}));
}

TEST(FixHint, CascadeInTableOrder) {
    const std::string refused =
        "Check the host and port, and that the service is listening. `quivenly check HOST` tests reachability.";
    const std::string timeout = "Check the route and firewall. `quivenly check HOST` tests reachability.";
    struct Case {
        const char* message;
        std::string hint;  // empty: none
    };
    const Case cases[] = {
        {"Connection refused", refused},
        {"CONNECTION REFUSED by peer", refused},
        {"connection refused after the connect timed out", refused},
        {"Serial read timed out", "Check the baud rate, the cable, and that this is the console port."},
        {"Read on /dev/ttyUSB0 timeout", "Check the baud rate, the cable, and that this is the console port."},
        {"Connect timed out", timeout},
        {"No route to host", "Check the address and the route to 192.0.2.0/24-style destinations you meant to use."},
        {"Host key for 10.0.0.1 changed",
         "Compare the new fingerprint out of band. --trust-host-key does not accept a changed key."},
        {"host key unknown, and authentication failed",
         "Check the user and QUIVENLY_CRED_<NAME>. A rejected password is not sent again."},
        {"Permission denied (publickey)", ""},
        {"Permission denied opening /dev/ttyS0", "Add your user to the dialout group, then log out and back in."},
        {"Permission denied: credential LAB is not set",
         "Set QUIVENLY_CRED_<NAME> or run `quivenly credential set NAME`. Do not put the password in the inventory."},
        {"Something else", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const std::string want = c.hint.empty() ? c.message : std::string(c.message) + "\nFix: " + c.hint;
        EXPECT_EQ(with_fix_hint(std::string("  ") + c.message + "\n"), want);
    }
    // A message that already carries a hint comes back trimmed, unchanged.
    EXPECT_EQ(with_fix_hint(" Fix: connection refused "), "Fix: connection refused");
    EXPECT_EQ(with_fix_hint("Connection refused\nFix: start it\n"), "Connection refused\nFix: start it");
    EXPECT_EQ(with_fix_hint("   "), "");
}

TEST(FixHint, JsonErrorLineIsOneCompactObject) {
    const std::string line = json_error_line("Connection refused \"x\"");
    EXPECT_EQ(line,
              "{\"error\":\"Connection refused \\\"x\\\"\\nFix: Check the host and port, and that the service is "
              "listening. `quivenly check HOST` tests reachability.\",\"ok\":false}");
    auto v = json::parse(line);
    ASSERT_TRUE(v.ok());
    EXPECT_EQ(json::members(*v).front().first, "error");
}

}  // namespace
}  // namespace qv::cli

namespace qv::cli {
namespace {

TEST(PrintCliError, JsonOnStdoutTextOnStderr) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    print_cli_error(true, "Login failed for lab");
    print_cli_error(false, " Login failed for lab ");
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    const std::string text =
        "Login failed for lab\nFix: Check the user and QUIVENLY_CRED_<NAME>. A rejected password is not sent again.";
    EXPECT_EQ(out, json_error_line("Login failed for lab") + "\n");
    EXPECT_EQ(out.find('\n'), out.size() - 1) << "one line";
    EXPECT_EQ(err, text + "\n");
}

}  // namespace
}  // namespace qv::cli

namespace qv::cli {
namespace {

TEST(CommonOptions, TimeoutFallsThroughToTheEnvironmentThenEight) {
    EnvGuard env("QUIVENLY_TIMEOUT");
    struct Case {
        const char* name;
        Args args;
        const char* env;
        std::uint64_t want;
    };
    const Case cases[] = {
        {"option", {"exec", "--timeout", "30"}, "20", 30},
        {"equals form with plus", {"exec", "--timeout=+45"}, nullptr, 45},
        {"not a number falls to env", {"exec", "--timeout=abc"}, "20", 20},
        {"absent option uses env", {"exec"}, "20", 20},
        {"env not a number", {"exec"}, "soon", 8},
        {"env with blanks is not a number", {"exec"}, " 20", 8},
        {"nothing", {"exec"}, nullptr, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        env.set(c.env);
        EXPECT_EQ(timeout_option(c.args), c.want);
    }
}

TEST(CommonOptions, SessionLogRows) {
    EnvGuard env("QUIVENLY_LOG");
    struct Case {
        const char* name;
        Args args;
        const char* env;
        bool enabled;
        std::string path;
        bool raw;
    };
    const Case cases[] = {
        {"defaults untouched", {"connect"}, nullptr, true, "", false},
        {"--no-log", {"connect", "--no-log"}, nullptr, false, "", false},
        {"--log wins over --no-log", {"connect", "--no-log", "--log", "s.log"}, "env.log", true, "s.log", false},
        {"env when the option has no value", {"connect", "--log"}, "env.log", true, "env.log", false},
        {"empty env still turns logging on", {"connect", "--no-log"}, "", true, "", false},
        {"--raw", {"connect", "--raw"}, nullptr, true, "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        env.set(c.env);
        ConnectRequest r;
        log_options(r, c.args);
        EXPECT_EQ(r.logEnabled, c.enabled);
        EXPECT_EQ(r.logPath, c.path);
        EXPECT_EQ(r.rawLog, c.raw);
    }
}

}  // namespace
}  // namespace qv::cli

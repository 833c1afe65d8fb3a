// Session tuning options: terminal, keepalive, forwarding, log, timeout,
// pacing and elevation rows with their exact texts.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/common_options.hpp"
#include "cli/tuning_options.hpp"
#include "support/process_env.hpp"

namespace qv::cli {
namespace {

using qv::test::ScopedEnv;

ConnectRequest after_terminal(const Args& args, ConnectRequest r = {}) {
    auto st = terminal_options(r, args);
    EXPECT_TRUE(st) << st.error().message;
    return r;
}

TEST(TuningOptions, KeepaliveAndLegacyRows) {
    struct Case {
        const char* name;
        Args args;
        std::optional<bool> keepalive;
        std::uint32_t interval;
    };
    const Case keep[] = {
        {"flag keeps interval", {"c", "--keepalive"}, true, 7},
        {"with seconds", {"c", "--keepalive", "30"}, true, 30},
        {"not a number", {"c", "--keepalive=abc"}, true, 7},
        {"empty equals", {"c", "--keepalive="}, true, 7},
        {"no- wins", {"c", "--keepalive", "30", "--no-keepalive"}, false, 30},
        {"absent", {"c"}, std::nullopt, 7},
    };
    for (const auto& c : keep) {
        SCOPED_TRACE(c.name);
        ConnectRequest base;
        base.keepaliveIntervalS = 7;
        const auto r = after_terminal(c.args, base);
        EXPECT_EQ(r.keepaliveEnabled, c.keepalive);
        EXPECT_EQ(r.keepaliveIntervalS, c.interval);
    }
    EXPECT_EQ(after_terminal({"c", "--link-keepalive", "10", "--no-link-keepalive"}).linkKeepaliveIntervalS, 0u);
    EXPECT_EQ(after_terminal({"c", "--link-keepalive", "x"}).linkKeepaliveIntervalS, std::nullopt);
    EXPECT_EQ(after_terminal({"c", "--auto-reconnect", "--no-auto-reconnect"}).autoReconnect, false);

    struct Legacy {
        const char* name;
        Args args;
        std::optional<bool> want;
    };
    const Legacy legacy[] = {
        {"off", {"c", "--legacy-ssh", "off"}, false}, {"FALSE", {"c", "--legacy-ssh=FALSE"}, false},
        {"yes", {"c", "--legacy-ssh", "yes"}, true},  {"1", {"c", "--legacy-ssh", "1"}, true},
        {"flag", {"c", "--legacy-ssh"}, true},        {"device", {"c", "--legacy-device"}, true},
        {"no- wins", {"c", "--legacy-device", "--no-legacy-ssh"}, false}, {"absent", {"c"}, std::nullopt},
    };
    for (const auto& c : legacy) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(after_terminal(c.args).legacySsh, c.want);
    }
}

TEST(TuningOptions, SecurityRows) {
    EXPECT_EQ(after_terminal({"c", "--hostkey-policy", "refuse", "--accept-new"}).hostKeyPolicy, "accept-new");
    EXPECT_EQ(after_terminal({"c", "--hostkey-policy", "refuse"}).hostKeyPolicy, "refuse");
    ConnectRequest stored;
    stored.hostKeys = {"k0"};
    EXPECT_EQ(after_terminal({"c", "--hostkey", "-a", "--hostkey", "b"}, stored).hostKeys,
              (std::vector<std::string>{"k0", "-a", "b"}));

    EXPECT_EQ(host_key_policy_option({"c", "--trust-host-key"}, false), "accept-new");
    EXPECT_EQ(host_key_policy_option({"c"}, true), "prompt");
    EXPECT_EQ(host_key_policy_option({"c"}, false), "refuse");

    {
        ScopedEnv env;
        env.set("QUIVENLY_CREDENTIAL", "op://v/i/p");
        EXPECT_EQ(after_terminal({"c", "--credential="}).credentialRef, "");
        EXPECT_EQ(after_terminal({"c"}).credentialRef, "op://v/i/p");
        ConnectRequest has;
        has.credentialRef = "mine";
        EXPECT_EQ(after_terminal({"c"}, has).credentialRef, "mine");
    }
    {
        ScopedEnv env;
        env.set("QUIVENLY_CREDENTIAL", " x ");
        EXPECT_EQ(after_terminal({"c"}).credentialRef, " x ");  // stored untrimmed
    }
    ScopedEnv env({{"QV_TEST_ENABLE", "en4ble"}, {"QV_TEST_EMPTY", ""}, {"QV_TEST_UNSET", std::nullopt}});
    EXPECT_EQ(after_terminal({"c", "--enable-password-env", "QV_TEST_ENABLE"}).enablePassword, "en4ble");
    for (const char* name : {"QV_TEST_EMPTY", "QV_TEST_UNSET"}) {
        SCOPED_TRACE(name);
        ConnectRequest r;
        auto st = terminal_options(r, {"c", "--pty", "force", "--enable-password-env", name, "--trace-io"});
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().message, std::string("Enable secret ") + name + " is not set.");
        EXPECT_EQ(r.pty, "force");  // rows before the failure stay applied
    }
    EXPECT_EQ(enable_password_env_option({"c", "--enable-password-env", "QV_TEST_UNSET"}), "");
    EXPECT_EQ(enable_password_env_option({"c", "--enable-password-env", "QV_TEST_ENABLE"}), "en4ble");
}

TEST(TuningOptions, TimeoutsAndLog) {
    ScopedEnv env({{"QUIVENLY_TIMEOUT", "20"}, {"QUIVENLY_LOG", std::nullopt}});
    ConnectRequest base;
    base.wallTimeoutS = 5;
    const auto r = after_terminal({"c", "--timeout=abc", "--connect-timeout", "9", "--retries", "x"}, base);
    EXPECT_EQ(r.wallTimeoutS, 5u);
    EXPECT_EQ(r.connectTimeoutS, 9u);
    EXPECT_EQ(r.retries, 0u);
    EXPECT_EQ(timeout_option({"c", "--timeout=abc"}), 20u);
    EXPECT_EQ(timeout_option({"c", "--timeout", "3"}), 3u);
    {
        ScopedEnv bad;
        bad.set("QUIVENLY_TIMEOUT", "soon");
        EXPECT_EQ(timeout_option({"c"}), 8u);
    }
    ConnectRequest logged;
    log_options(logged, {"c", "--no-log"});
    EXPECT_FALSE(logged.logEnabled);
    ScopedEnv log_env;
        log_env.set("QUIVENLY_LOG", "");
    ConnectRequest env_log;
    log_options(env_log, {"c", "--no-log", "--raw"});
    EXPECT_TRUE(env_log.logEnabled);
    EXPECT_EQ(env_log.logPath, "");
    EXPECT_TRUE(env_log.rawLog);
}

TEST(TuningOptions, ForwardingPass) {
    struct Case {
        const char* name;
        Args args;
        std::string error;  // empty: success
    };
    const Case errors[] = {
        {"short local", {"c", "-L", "8080:10.0.0.5:80"}, "A local forward looks like 127.0.0.1:8080:192.0.2.10:80."},
        {"empty field", {"c", "--remote", "a::b:80"}, "A remote forward looks like 127.0.0.1:8080:192.0.2.10:80."},
        {"bad port", {"c", "-L", "a:80x:b:80"}, "\"80x\" is not a port."},
        {"needs value", {"c", "-L", "--host", "h"}, "-L needs a value."},
        {"last word", {"c", "--proxy-jump"}, "--proxy-jump needs a value."},
        {"dynamic x", {"c", "-D", "x"}, "\"x\" is not a port."},
    };
    for (const auto& c : errors) {
        SCOPED_TRACE(c.name);
        ConnectRequest r;
        auto st = connection_options(r, c.args);
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().message, c.error);
    }
    ConnectRequest r;
    ASSERT_TRUE(connection_options(r, {"c", "-L", "127.0.0.1:+8080:10.0.0.5:080", "-D", "1080", "--dynamic", "1081",
                                       "--proxy-jump", "a, ,none,b", "--proxy-jump", "c", "-A", "--wake"}));
    EXPECT_EQ(r.localForwards, (std::vector<std::string>{"127.0.0.1:8080:10.0.0.5:80"}));
    EXPECT_EQ(r.dynamicPort, 1081);
    EXPECT_EQ(r.proxyJumps, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(r.agentForward);
    EXPECT_TRUE(r.wake);
    EXPECT_FALSE(r.noWake);

    ConnectRequest stored;
    stored.localForwards = {"a:1:b:2", "c:3:d:4"};
    stored.baudAutosense = true;
    ASSERT_TRUE(connection_options(stored, {"c", "--console-user", "admin"}));
    EXPECT_TRUE(stored.localForwards.empty());
    EXPECT_FALSE(stored.baudAutosense);  // always assigned
    EXPECT_EQ(stored.consoleUser, "admin");
}

TEST(TuningOptions, PacingAndMilliseconds) {
    auto serial = pacing_options({"c"}, Protocol::Serial);
    ASSERT_TRUE(serial);
    EXPECT_EQ(serial->line_delay_ms, 100u);
    auto ssh = pacing_options({"c", "--char-delay", "5", "--wait-for-echo"}, Protocol::Ssh);
    ASSERT_TRUE(ssh);
    EXPECT_EQ(ssh->line_delay_ms, 0u);
    EXPECT_EQ(ssh->char_delay_ms, 5u);
    EXPECT_TRUE(ssh->wait_for_echo);
    for (const Args& args : {Args{"c", "--line-delay", "soon"}, Args{"c", "--line-delay="}}) {
        auto bad = pacing_options(args, Protocol::Telnet);
        ASSERT_FALSE(bad);
        EXPECT_EQ(bad.error().message, "--line-delay must be a number of milliseconds.");
    }
    auto big = millisecond_option({"c", "--char-delay", "18446744073709551615"}, "--char-delay");
    ASSERT_TRUE(big);
    EXPECT_EQ(**big, 18446744073709551615ull);
    EXPECT_FALSE(millisecond_option({"c", "--char-delay", "18446744073709551616"}, "--char-delay"));
}

TEST(TuningOptions, Elevation) {
    ScopedEnv env({{"QUIVENLY_SUDO_PASSWORD", "envpw"}, {"QV_SUDO", ""}, {"QV_NONE", std::nullopt},
                   {"QUIVENLY_CRED_lab", "credpw"}});
    auto no_line = [] { return std::optional<std::string>{}; };
    struct Case {
        const char* name;
        Args args;
        std::string error;  // empty: success
        std::string password = {};
        ElevateMode mode = ElevateMode::Auto;
        std::uint64_t timeout = 10;
    };
    const Case cases[] = {
        {"defaults and env", {"c"}, "", "envpw"},
        {"OFF", {"c", "--elevate", " OFF "}, "", "envpw", ElevateMode::Off},
        {"empty is auto", {"c", "--elevate="}, "", "envpw"},
        {"sudo", {"c", "--elevate", "Sudo"}, "--elevate Sudo must be auto or off."},
        {"mode error first", {"c", "--elevate", "x", "--sudo-timeout", "y"}, "--elevate x must be auto or off."},
        {"timeout empty", {"c", "--sudo-timeout="}, "--sudo-timeout  is not a number of seconds."},
        {"timeout", {"c", "--sudo-timeout", "30"}, "", "envpw", ElevateMode::Auto, 30},
        {"env empty accepted", {"c", "--sudo-password-env", "QV_SUDO"}, "", ""},
        {"env unset", {"c", "--sudo-password-env", "QV_NONE"}, "--sudo-password-env QV_NONE is not set."},
        {"credential", {"c", "--sudo-credential", "lab"}, "", "credpw"},
        {"credential missing", {"c", "--sudo-credential", "nope"}, "Credential nope is not set."},
        {"stdin empty still wins", {"c", "--sudo-password-stdin", "--sudo-credential", "lab"}, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto e = elevation_options(c.args, no_line);
        if (!c.error.empty()) {
            ASSERT_FALSE(e);
            EXPECT_EQ(e.error().message, c.error);
            continue;
        }
        ASSERT_TRUE(e) << e.error().message;
        EXPECT_EQ(e->sudo_password, c.password);
        EXPECT_EQ(e->mode, c.mode);
        EXPECT_EQ(e->sudo_timeout_s, c.timeout);
    }
    auto piped = elevation_options({"c", "--sudo-password-stdin"}, [] { return std::optional<std::string>("s\rud\r\nrest"); });
    ASSERT_TRUE(piped);
    EXPECT_EQ(piped->sudo_password, "sud");
}

}  // namespace
}  // namespace qv::cli

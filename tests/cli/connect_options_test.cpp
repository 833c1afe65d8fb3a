// Connection options: protocol choice, host and port, serial line, password
// sources, saved-session lookup and the unknown-option check.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/connect_options.hpp"
#include "support/process_env.hpp"

namespace qv::cli {
namespace {

using qv::test::ScopedEnv;

LineReader no_stdin() {
    return [] { return std::optional<std::string>{}; };
}

TEST(ConnectOptions, ProtocolChoice) {
    struct Case {
        const char* name;
        Args args;
        std::optional<Protocol> want;  // none: an error
    };
    const Case cases[] = {
        {"plain host", {"connect", "--host", "r1"}, Protocol::Ssh},
        {"COM7", {"connect", "--host", "COM7"}, Protocol::Serial},
        {"device prefix", {"connect", "--host", "\\\\.\\COM12"}, Protocol::Serial},
        {"com alone", {"connect", "--host", "com"}, Protocol::Ssh},
        {"COMX", {"connect", "--host", "COMX"}, Protocol::Ssh},
        {"ttyUSB", {"connect", "--host", "/dev/ttyUSB0"}, Protocol::Serial},
        {"by-id", {"connect", "--host", "/dev/serial/by-id/x"}, Protocol::Serial},
        {"cu", {"connect", "--host", "/dev/cu.usbserial"}, Protocol::Serial},
        {"baud alone", {"connect", "--baud", "115200"}, Protocol::Serial},
        {"device option", {"connect", "--device", "x"}, Protocol::Serial},
        {"Telnet any case", {"connect", "--protocol", "Telnet", "--host", "r1"}, Protocol::Telnet},
        {"protocol wins over a serial host", {"connect", "--protocol", "ssh", "--host", "COM3"}, Protocol::Ssh},
        {"ftp", {"connect", "--protocol", "FTP"}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = serial_target_options(c.args);
        if (c.want) {
            ASSERT_TRUE(p) << p.error().message;
            EXPECT_EQ(*p, *c.want);
        } else {
            ASSERT_FALSE(p);
            EXPECT_EQ(p.error().message, "Unknown protocol \"ftp\". Use ssh, telnet, or serial.");
        }
    }
}

TEST(ConnectOptions, HostAndPort) {
    ScopedEnv env;
        env.set("QUIVENLY_PASSWORD", std::nullopt);
    struct Case {
        const char* name;
        Args args;
        const char* host;
        std::uint16_t port;
    };
    const Case cases[] = {
        {"split port", {"connect", "--host", "10.0.0.1:2222"}, "10.0.0.1", 2222},
        {"--port beats split", {"connect", "--host", "10.0.0.1:2222", "--port", "22"}, "10.0.0.1", 22},
        {"-P beats split", {"connect", "--host", "10.0.0.1:2222", "-P", "2200"}, "10.0.0.1", 2200},
        {"--port before -P", {"connect", "--host", "h", "-P", "1", "--port", "2"}, "h", 2},
        {"no split on letters", {"connect", "--host", "10.0.0.1:abc"}, "10.0.0.1:abc", 22},
        {"brackets", {"connect", "--host", "[2001:db8::1]:830"}, "2001:db8::1", 830},
        {"bare v6 splits at the last colon", {"connect", "--host", "fe80::1"}, "fe80:", 1},
        {"port too large", {"connect", "--host", "h", "--port", "70000"}, "h", 22},
        {"port not a number", {"connect", "--host", "h", "--port", "x"}, "h", 22},
        {"port zero kept", {"connect", "--host", "h", "--port", "0"}, "h", 0},
        {"plus sign", {"connect", "--host", "h", "--port", "+2022"}, "h", 2022},
        {"telnet default", {"connect", "--protocol", "telnet", "--host", "r1"}, "r1", 23},
        {"empty split port", {"connect", "--host", "r1:"}, "r1", 22},
        {"trimmed", {"connect", "--host", "  r1  "}, "r1", 22},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = host_options(c.args, true, no_stdin());
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(r->host, c.host);
        EXPECT_EQ(r->port, c.port);
        EXPECT_TRUE(r->interactiveShell);
    }
    auto missing = host_options({"connect", "--host", "  "}, true, no_stdin());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "Add --host or --session.");
    EXPECT_FALSE(host_options({"connect", "--user", "u"}, true, no_stdin()));

    auto login = host_options({"connect", "--host", "h", "--user", "lab", "-i", "/k", "--password", "pw"}, false,
                              no_stdin());
    ASSERT_TRUE(login);
    EXPECT_EQ(login->username, "lab");
    EXPECT_EQ(login->keyPath, "/k");
    EXPECT_EQ(login->password, "pw");
    EXPECT_FALSE(login->logEnabled);
}

TEST(ConnectOptions, ResolveHostPort) {
    const auto a = resolve_host_port("r1:2200", std::nullopt, 23);
    EXPECT_EQ(a.host, "r1");
    EXPECT_EQ(a.port, 2200);
    const auto b = resolve_host_port("r1:2200", std::string("x"), 23);
    EXPECT_EQ(b.port, 2200);  // an option that is not a number falls to the split port
    const auto c = resolve_host_port(" r1 ", std::string("99999"), 23);
    EXPECT_EQ(c.host, "r1");
    EXPECT_EQ(c.port, 23);
}

TEST(ConnectOptions, SerialLine) {
    const std::string kPortMsg =
        "Serial port is required. Example: quivenly exec --protocol serial --host COM5 --baud 9600\n"
        "connect accepts the same --serial, --device, and --host options.\n"
        "On Linux: quivenly exec --protocol serial --serial /dev/ttyUSB0 --baud 9600\n"
        "List ports with: quivenly ports";
    struct Case {
        const char* name;
        Args args;
        std::string error;  // empty: success
        std::uint32_t baud = 9600;
        std::uint8_t bits = 8;
    };
    const Case cases[] = {
        {"baud alone asks for a device", {"connect", "--baud", "115200"}, kPortMsg},
        {"baud zero", {"connect", "--serial", "/dev/ttyS0", "--baud=0"}, "Baud rate must be between 1 and 12000000."},
        {"too fast", {"connect", "--serial", "/dev/ttyS0", "--baud", "12000001"},
         "Baud rate must be between 1 and 12000000."},
        {"fast", {"connect", "--serial", "/dev/ttyS0", "--baud", "fast"},
         "Baud rate \"fast\" is not a number. Use a rate from 1 to 12000000, for example --baud 9600."},
        {"empty", {"connect", "--serial", "/dev/ttyS0", "--baud="},
         "Baud rate \"\" is not a number. Use a rate from 1 to 12000000, for example --baud 9600."},
        {"--port is a baud rate", {"connect", "--host", "COM5", "--port", "19200"}, "", 19200},
        {"--baud before --port", {"connect", "--host", "COM5", "--port", "19200", "--baud", "38400"}, "", 38400},
        {"data bits 9 accepted", {"connect", "--serial", "/dev/ttyS0", "--data-bits", "9"}, "", 9600, 9},
        {"data bits x gives 8", {"connect", "--serial", "/dev/ttyS0", "--data-bits", "x"}, "", 9600, 8},
        {"blank device", {"connect", "--serial", " ", "--baud", "9600"}, kPortMsg},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = serial_options(c.args);
        if (!c.error.empty()) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().message, c.error);
            continue;
        }
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(r->protocol, Protocol::Serial);
        EXPECT_EQ(r->baud, c.baud);
        EXPECT_EQ(r->dataBits, c.bits);
        EXPECT_EQ(r->port, 0);
        EXPECT_TRUE(r->host.empty());
    }
    auto full = serial_options({"connect", "--device", " /dev/ttyUSB0 ", "--host", "COM1", "--parity", "even",
                                "--stop-bits", "2", "--flow", "rtscts"});
    ASSERT_TRUE(full);
    EXPECT_EQ(full->serialPort, "/dev/ttyUSB0");
    EXPECT_EQ(full->parity, "even");
    EXPECT_EQ(full->stopBits, "2");
    EXPECT_EQ(full->flow, "rtscts");
}

TEST(ConnectOptions, PasswordSources) {
    int reads = 0;
    auto line = [&reads](std::optional<std::string> text) {
        return [&reads, text] {
            ++reads;
            return text;
        };
    };
    {
        ScopedEnv env;
        env.set("QUIVENLY_PASSWORD", "fromenv");
        EXPECT_EQ(password_option({"c", "--password=", "--password-stdin"}, line("s3\r\n")), "s3");
        EXPECT_EQ(password_option({"c", "--password-stdin"}, line("\r\n")), "fromenv");
        EXPECT_EQ(password_option({"c", "--password-stdin"}, line(std::nullopt)), "fromenv");
        EXPECT_EQ(password_option({"c"}, line("unused")), "fromenv");
        reads = 0;
        // The line is read even when --password wins, so it never reaches the device.
        EXPECT_EQ(password_option({"c", "--password", "opt", "--password-stdin"}, line("piped")), "opt");
        EXPECT_EQ(reads, 1);
    }
    ScopedEnv env;
        env.set("QUIVENLY_PASSWORD", "");
    EXPECT_EQ(password_option({"c", "--password", ""}, line("x")), std::nullopt);
}

TEST(ConnectOptions, SavedSessionLookup) {
    SessionTree tree;
    SavedSession top{"1", "Core-1", {}};
    top.request.host = "top";
    Folder lab{"f", "Lab", {}, {}};
    SavedSession inner{"2", "core-1", {}};
    inner.request.host = "inner";
    lab.sessions.push_back(inner);
    Folder deep{"g", "Deep", {}, {SavedSession{"3", "edge", {}}}};
    deep.sessions[0].request.host = "deep";
    lab.folders.push_back(deep);
    tree.sessions.push_back(top);
    tree.folders.push_back(lab);

    struct Case {
        const char* name;
        std::optional<std::string> host;
    };
    const Case cases[] = {
        {"core-1", "top"}, {"CORE-1", "top"}, {"core-1 ", std::nullopt},
        {"core1", std::nullopt}, {"EDGE", "deep"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = saved_session_request(tree, c.name);
        ASSERT_EQ(r.has_value(), c.host.has_value());
        if (r) {
            EXPECT_EQ(r->host, *c.host);
        }
    }
}

TEST(ConnectOptions, UnknownOption) {
    const std::vector<std::string_view> known = {"--host", "--timeout", "-P"};
    struct Case {
        const char* name;
        Args args;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {"all known", {"connect", "--host", "h", "-P", "22"}, std::nullopt},
        {"unknown", {"connect", "--host", "h", "--foo"}, "--foo"},
        {"negative value is an option", {"connect", "--timeout", "-5"}, "-5"},
        {"equals form", {"connect", "--timeout=-5"}, std::nullopt},
        {"prefix is not a match", {"connect", "--hostname"}, "--hostname"},
        {"double dash ends", {"connect", "--", "--foo"}, std::nullopt},
        {"command word skipped", {"-x", "--host", "h"}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(find_unknown_option(c.args, known), c.want);
    }
}

}  // namespace
}  // namespace qv::cli

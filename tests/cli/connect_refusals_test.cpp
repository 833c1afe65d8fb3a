// quivenly connect / run refusals before anything opens: exact texts on
// standard error and the statuses a script relies on.
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/usage.hpp"
#include "run_quivenly.hpp"
#include "support/process_env.hpp"

namespace qv::cli {
namespace {

using qv::test::run_quivenly;
using qv::test::RunOptions;

TEST(ConnectRefusals, Table) {
    qv::test::TempDir config;
    {
        std::ofstream(config / "sessions.json")
            << R"({"folders":[],"sessions":[{"id":"1","name":"Lab switch","request":{"protocol":"telnet","host":"192.0.2.7","port":2323}}]})";
    }
    const std::string usage = std::string(usage_text()) + "\n";
    const std::string serial_port =
        "Serial port is required. Example: quivenly exec --protocol serial --host COM5 --baud 9600\n"
        "connect accepts the same --serial, --device, and --host options.\n"
        "On Linux: quivenly exec --protocol serial --serial /dev/ttyUSB0 --baud 9600\n"
        "List ports with: quivenly ports\n";
    struct Case {
        std::vector<std::string> args;
        std::string err;
        int status;
    };
    const Case cases[] = {
        {{"connect"},
         "Add --host or --session. Example: quivenly connect --host 192.0.2.10 --user admin --password plover\n", 2},
        {{"run", "--host", " ", "--user", "u"},
         "Add --host or --session. Example: quivenly connect --host 192.0.2.10 --user admin --password plover\n", 2},
        {{"connect", "--session", "Core"},
         "No saved session named \"Core\". Use the name shown in the sidebar.\n", 2},
        {{"connect", "--protocol", "ftp", "--host", "h"}, "Unknown protocol \"ftp\". Use ssh, telnet, or serial.\n", 2},
        {{"connect", "--baud", "115200"}, serial_port, 2},
        {{"connect", "--serial", "/dev/ttyS9", "--baud", "fast"},
         "Baud rate \"fast\" is not a number. Use a rate from 1 to 12000000, for example --baud 9600.\n", 2},
        {{"connect", "--host", "h", "--foo"}, "Unknown option --foo.\n" + usage, 2},
        {{"connect", "--host", "h", "--timeout", "-5"}, "Unknown option -5.\n" + usage, 2},
        // A stored session with an unknown option: the session is found first.
        {{"connect", "--session", "lab SWITCH", "--colour"}, "Unknown option --colour.\n" + usage, 2},
        {{"connect", "--host", "h", "--dry-run"}, "--dry-run is for exec and fleet. It does not apply to connect.\n", 2},
        {{"connect", "--host", "h", "-L", "8080:x:80"}, "A local forward looks like 127.0.0.1:8080:192.0.2.10:80.\n", 2},
        {{"connect", "--host", "h", "--enable-password-env", "QV_NOT_SET_ANYWHERE"},
         "Enable secret QV_NOT_SET_ANYWHERE is not set.\n", 2},
        {{"connect", "--host", "h", "--elevate", "sudo"}, "--elevate sudo must be auto or off.\n", 2},
    };
    RunOptions o;
    o.env["QUIVENLY_CONFIG_DIR"] = config.path().string();
    o.env["QUIVENLY_LOG_DIR"] = (config / "logs").string();
    o.env["QV_NOT_SET_ANYWHERE"] = std::nullopt;
    for (const auto& c : cases) {
        std::string label;
        for (const auto& a : c.args) label += "[" + a + "]";
        SCOPED_TRACE(label);
        const auto r = run_quivenly(c.args, o);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.status);
    }
}

}  // namespace
}  // namespace qv::cli

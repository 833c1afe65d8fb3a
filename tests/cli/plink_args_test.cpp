// The plink command line: option table, refusals with their exact texts,
// value and number rules, -sercfg, targets and PLINK_PROTOCOL; the profile
// and command list the run builds from it; PuTTY session lookup.
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/plink_args.hpp"
#include "cli/plink_putty.hpp"
#include "cli/plink_run.hpp"
#include "support/process_env.hpp"

namespace qv::cli {
namespace {

namespace fs = std::filesystem;

struct FakeInputs {
    std::map<std::string, std::string> env;
    std::vector<std::string> lines;  // standard input, one per read
    int reads = 0;

    PlinkInputs make() {
        PlinkInputs in;
        in.env = [this](std::string_view name) -> std::optional<std::string> {
            auto it = env.find(std::string(name));
            if (it == env.end()) return std::nullopt;
            return it->second;
        };
        in.read_line = [this]() -> std::optional<std::string> {
            ++reads;
            if (lines.empty()) return std::nullopt;
            auto l = lines.front();
            lines.erase(lines.begin());
            return l;
        };
        in.resolve_credential = [](std::string_view name) -> Result<std::string> {
            if (name == "lab") return std::string("s3cret");
            return make_error("nope", "credential_not_found");
        };
        return in;
    }
};

Result<PlinkOptions> parse(const Args& args, FakeInputs fake = {}) { return parse_plink_args(args, fake.make()); }

PlinkOptions ok(const Args& args, FakeInputs fake = {}) {
    auto r = parse(args, std::move(fake));
    EXPECT_TRUE(r) << r.error().message;
    return r ? *r : PlinkOptions{};
}

std::string error_of(const Args& args, FakeInputs fake = {}) {
    auto r = parse(args, std::move(fake));
    EXPECT_FALSE(r);
    return r ? std::string() : r.error().message;
}

TEST(PlinkArgs, RefusalsAndValueErrorsHaveTheirTexts) {
    struct Case {
        Args args;
        const char* text;
    };
    const std::vector<Case> cases = {
        {{"plink", "-x", "h"},
         "plink -x is not supported. Refusing it so a tunnel or a local command is not silently dropped."},
        {{"plink", "-L", "8080:h:80", "h"},
         "plink -L is not supported. Refusing it so a tunnel or a local command is not silently dropped."},
        {{"plink", "-sshlog", "h"},
         "plink -sshlog is not supported in this version. A packet log can contain typed secrets. Supported plink "
         "options: quivenly plink --help."},
        {{"plink", "-sshrawlog", "f", "h"},
         "plink -sshlog is not supported in this version. A packet log can contain typed secrets. Supported plink "
         "options: quivenly plink --help."},
        {{"plink", "-raw", "h"}, "plink -raw is not supported. Use -ssh, -telnet, or -serial."},
        {{"plink", "-P=22", "h"},
         "quivenly plink: option -P=22 is not supported in this version. Supported plink options: quivenly plink "
         "--help."},
        {{"plink", "-P", "0", "h"}, "plink -P 0 is not a port."},
        {{"plink", "-P", "65536", "h"}, "plink -P 65536 is not a port."},
        {{"plink", "-P", "", "h"}, "plink -P  is not a port."},
        {{"plink", "h", "-n"},
         "quivenly plink: option -n is not supported in this version. Supported plink options: quivenly plink "
         "--help."},
        {{"plink", "h", "-pw"}, "plink -pw needs a value."},
        {{"plink", "-pw", "-x", "h"}, "plink -pw needs a value."},
        {{"plink", "--pty", "maybe", "h"}, "--pty maybe must be auto, force, or none."},
        {{"plink", "--output", "text", "h"}, "plink --output text is not supported. Use --json."},
        {{"plink", "--timeout", "+", "h"}, "--timeout + is not a number of seconds."},
        {{"plink", "--timeout", "1x", "h"}, "--timeout 1x is not a number of seconds."},
        {{"plink", "--line-delay", "99999999999999999999", "h"},
         "--line-delay 99999999999999999999 is not a number of milliseconds."},
        {{"plink", "--char-delay", "", "h"}, "--char-delay  is not a number of milliseconds."},
        {{"plink", "--elevate", "sometimes", "h"}, "--elevate sometimes must be auto or off."},
        {{"plink", "--sudo-timeout", "ten", "h"}, "--sudo-timeout ten is not a number of seconds."},
        {{"plink", "--sudo-password-env", "NOT_THERE", "h"}, "--sudo-password-env NOT_THERE is not set."},
        {{"plink", "--sudo-credential", "nosuch", "h"}, "Credential nosuch is not set."},
        {{"plink", "--approval-mode", "Fail", "h"}, "plink --approval-mode Fail must be fail or ask."},
        {{"plink", "--exit-code", "local", "h"}, "plink --exit-code local must be remote or report."},
        {{"plink", "-batch"},
         "Give [user@]host, or -load SESSION.\nExample: quivenly plink -batch admin@192.0.2.10 show version"},
        // The first failing argument decides.
        {{"plink", "-x", "-P", "0"},
         "plink -x is not supported. Refusing it so a tunnel or a local command is not silently dropped."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.size() > 1 ? c.args[1] : "");
        EXPECT_EQ(error_of(c.args), c.text);
    }
}

TEST(PlinkArgs, HelpEndsTheParseAndTheUsageHasItsEighteenLines) {
    EXPECT_EQ(error_of({"plink", "--help"}), kPlinkHelp);
    EXPECT_EQ(error_of({"plink", "-h", "-x"}), kPlinkHelp);
    const std::string usage = plink_usage_text();
    EXPECT_EQ(std::count(usage.begin(), usage.end(), '\n'), 18);
    EXPECT_EQ(usage.substr(0, usage.find('\n')), "quivenly plink [options] [user@]host[:port] [command]");
    EXPECT_NE(usage.find("\nAny other option exits 2 before a connection is opened.\n"), std::string::npos);

    // After "--" nothing is an option, --help included.
    auto o = ok({"plink", "host", "--", "echo", "--help"});
    EXPECT_EQ(o.host, "host");
    EXPECT_EQ(o.command_words, (std::vector<std::string>{"echo", "--help"}));
}

TEST(PlinkArgs, OptionsSetTheirFields) {
    FakeInputs fake;
    fake.env = {{"SUDO_PW", "pw-from-env"}};
    fake.lines = {"typed\r\n"};
    auto o = ok({"plink", "-batch", "-l", "admin", "-pw", "a", "-pw", "b", "-i", "k.pem", "-m", "cmds.txt", "-pwfile",
                 "pw.txt", "-hostkey", "SHA256:one", "--hostkey", "SHA256:two", "-t", "-A", "-noagent", "--json",
                 "--timeout", "+30", "--line-delay", "5", "--char-delay", "2", "--wait-for-echo", "--elevate", "OFF",
                 "--sudo-timeout", "3", "--sudo-password-env", "SUDO_PW", "--exit-code", "report", "--approval-mode",
                 "fail", "--agent", "--no-log", "--log", "x.log", "--known-hosts", "kh", "--vendor", "ios",
                 "--accept-new", "-v", "-no-antispoof", "-sanitise-stderr", "-C", "-agent", "root@router", "show",
                 "clock"},
                fake);
    EXPECT_TRUE(o.batch);
    EXPECT_EQ(o.user, "admin");  // -l wins over the target's user
    EXPECT_TRUE(o.user_given);
    EXPECT_EQ(o.host, "router");
    EXPECT_EQ(o.password, "b");  // the last one wins
    EXPECT_EQ(o.key_path, "k.pem");
    EXPECT_EQ(o.command_file, "cmds.txt");
    EXPECT_EQ(o.password_file, "pw.txt");
    EXPECT_EQ(o.host_keys, (std::vector<std::string>{"SHA256:one", "SHA256:two"}));
    EXPECT_EQ(o.pty, "force");
    EXPECT_TRUE(o.agent_forward);
    EXPECT_TRUE(o.no_agent);
    EXPECT_TRUE(o.json);
    EXPECT_EQ(o.timeout_s, 30u);
    EXPECT_EQ(o.line_delay_ms, 5u);
    EXPECT_EQ(o.char_delay_ms, 2u);
    EXPECT_TRUE(o.wait_for_echo);
    EXPECT_EQ(o.elevate, "OFF");
    EXPECT_EQ(o.sudo_timeout_s, 3u);
    EXPECT_EQ(o.sudo_password, "pw-from-env");
    EXPECT_FALSE(o.exit_code_remote);
    EXPECT_TRUE(o.approval_fail);
    EXPECT_TRUE(o.agent_mode);
    EXPECT_TRUE(o.no_log);
    EXPECT_EQ(o.log_path, "x.log");
    EXPECT_EQ(o.known_hosts, "kh");
    EXPECT_EQ(o.vendor, "ios");
    EXPECT_TRUE(o.accept_new);
    EXPECT_TRUE(o.verbose);
    EXPECT_TRUE(o.no_antispoof);
    EXPECT_EQ(o.notices, (std::vector<std::string>{"plink -C is accepted and does not change this connection.",
                                                   "plink -agent is accepted and does not change this connection."}));
    EXPECT_EQ(o.command_words, (std::vector<std::string>{"show", "clock"}));
    EXPECT_EQ(fake.reads, 0);

    FakeInputs piped;
    piped.lines = {"from-stdin\r\n", "sudo-line\r"};
    auto p = ok({"plink", "--password-stdin", "--sudo-password-stdin", "-T", "h"}, piped);
    EXPECT_EQ(p.password, "from-stdin");
    EXPECT_EQ(p.sudo_password, "sudo-line");
    EXPECT_EQ(p.pty, "none");
    EXPECT_EQ(ok({"plink", "--sudo-credential", "lab", "h"}).sudo_password, "s3cret");
    EXPECT_EQ(ok({"plink", "--pty", "YES", "h"}).pty, "force");
    EXPECT_FALSE(ok({"plink", "-A", "-a", "h"}).agent_forward);
    EXPECT_TRUE(ok({"plink", "--output", "json", "h"}).json);
    FakeInputs agent;
    agent.env = {{"QUIVENLY_AGENT", "1"}};
    EXPECT_TRUE(ok({"plink", "h"}, agent).agent_mode);
}

TEST(PlinkArgs, TargetsPortsAndProtocols) {
    struct Case {
        Args args;
        std::string host;
        std::string user;
        std::uint16_t port;
        bool port_given;
    };
    const std::vector<Case> cases = {
        {{"plink", "a@b@router"}, "a@b@router", "", 0, false},
        {{"plink", "@router"}, "@router", "", 0, false},
        {{"plink", "router@"}, "router@", "", 0, false},
        {{"plink", "admin@router"}, "router", "admin", 0, false},
        {{"plink", "router:2222"}, "router", "", 2222, true},
        {{"plink", "-P", "23", "router:2222"}, "router", "", 23, true},
        {{"plink", "router:0"}, "router", "", 0, false},
        {{"plink", "router:70000"}, "router", "", 0, false},
        {{"plink", "fe80::1"}, "fe80::1", "", 0, false},
        {{"plink", "[fe80::1]:2222"}, "fe80::1", "", 2222, true},
        {{"plink", "[fe80::1]"}, "[fe80::1]", "", 0, false},
        {{"plink", "COM3"}, "COM3", "", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        auto o = ok(c.args);
        EXPECT_EQ(o.host, c.host);
        EXPECT_EQ(o.user, c.user);
        EXPECT_EQ(o.port, c.port);
        EXPECT_EQ(o.port_given, c.port_given);
    }

    FakeInputs telnet;
    telnet.env = {{"PLINK_PROTOCOL", "Telnet"}};
    EXPECT_EQ(ok({"plink", "h"}, telnet).protocol, Protocol::Telnet);
    EXPECT_FALSE(ok({"plink", "h"}, telnet).protocol_given);
    EXPECT_EQ(ok({"plink", "-ssh", "h"}, telnet).protocol, Protocol::Ssh);
    FakeInputs odd;
    odd.env = {{"PLINK_PROTOCOL", "rlogin"}};
    EXPECT_EQ(ok({"plink", "h"}, odd).protocol, Protocol::Ssh);

    // Options end where the command begins: every word after its first is
    // the command's, as PuTTY's plink reads it; a serial target is never split.
    for (const Args& words : {Args{"/usr/bin/SUDO", "-n", "true"}, Args{"ls", "-l"}, Args{"kill", "-9", "1"},
                              Args{"sh", "-c", "echo -x"}, Args{"echo", "-pw", "x", "--help"}}) {
        Args line{"plink", "-batch", "router"};
        line.insert(line.end(), words.begin(), words.end());
        EXPECT_EQ(ok(line).command_words, std::vector<std::string>(words.begin(), words.end()));
    }
    EXPECT_EQ(ok({"plink", "-serial", "/dev/ttyS0:1"}).host, "/dev/ttyS0:1");
    // -load alone needs no target.
    auto loaded = ok({"plink", "-load", "lab"});
    EXPECT_EQ(loaded.load_session, "lab");
    EXPECT_TRUE(loaded.host.empty());
}

TEST(PlinkArgs, SerialSettings) {
    auto o = ok({"plink", "-serial", "COM3", "-sercfg", "115200,8,n,1,X"});
    EXPECT_TRUE(o.serial_given);
    EXPECT_EQ(o.serial, (PlinkSerial{"none", "1", "xonxoff", 115200, 8}));
    EXPECT_EQ(*parse_plink_sercfg("+9600,7,Even,2,rtscts"), (PlinkSerial{"even", "2", "rtscts", 9600, 7}));
    EXPECT_EQ(*parse_plink_sercfg("300,5,o,1"), (PlinkSerial{"odd", "1", "none", 300, 5}));

    struct Case {
        const char* value;
        const char* text;
    };
    const std::vector<Case> cases = {
        {"9600,8,n", "plink -sercfg 9600,8,n must be speed,data,parity,stop[,flow]."},
        {"9600,8,n,1,x,y", "plink -sercfg 9600,8,n,1,x,y must be speed,data,parity,stop[,flow]."},
        {"fast,8,n,1", "plink -sercfg speed \"fast\" is not a number."},
        {"0,8,n,1", "plink -sercfg speed 0 is out of range."},
        {"12000001,8,n,1", "plink -sercfg speed 12000001 is out of range."},
        {"9600,9,n,1", "plink -sercfg data bits \"9\" must be 5, 6, 7, or 8."},
        {"9600, 8,n,1", "plink -sercfg data bits \" 8\" must be 5, 6, 7, or 8."},
        {"9600,8,M,1", "plink -sercfg parity mark and space are not supported. Use n, e, or o."},
        {"9600,8,Q,1", "plink -sercfg parity \"q\" must be n, e, or o."},
        {"9600,8,n,1.5", "plink -sercfg stop bits 1.5 are not supported. Use 1 or 2."},
        {"9600,8,n,3", "plink -sercfg stop bits \"3\" must be 1 or 2."},
        {"9600,8,n,1,D", "plink -sercfg flow D (DSR/DTR) is not supported. Use N, X, or R."},
        {"9600,8,n,1,Z", "plink -sercfg flow \"z\" must be N, X, or R."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        auto r = parse_plink_sercfg(c.value);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, c.text);
    }
}

TEST(PlinkRun, CommandsPasswordFileAndExecMode) {
    // The file's lines first, then the words as one command; blank lines,
    // byte-order marks and surrounding blanks dropped.
    EXPECT_EQ(collect_plink_commands(std::string("\xEF\xBB\xBFshow a\r\n\n  show b  \n"), std::nullopt,
                                     {"show", "clock"}),
              (std::vector<std::string>{"show a", "show b", "show clock"}));
    EXPECT_EQ(collect_plink_commands(std::nullopt, std::string("one\ntwo"), {}),
              (std::vector<std::string>{"one", "two"}));
    EXPECT_TRUE(collect_plink_commands(std::nullopt, std::string("\n \n"), {}).empty());
    EXPECT_EQ(password_from_file_text("\xEF\xBB\xBFhunter2\r\nsecond line\n"), "hunter2");

    PlinkOptions o;
    EXPECT_TRUE(plink_exec_mode(o, 1, false, false));
    EXPECT_FALSE(plink_exec_mode(o, 2, false, false));
    EXPECT_FALSE(plink_exec_mode(o, 1, true, false));
    o.pty = "force";
    EXPECT_FALSE(plink_exec_mode(o, 1, false, false));
    EXPECT_TRUE(plink_exec_mode(o, 1, false, true));
    o.pty = "auto";
    o.exit_code_remote = false;
    EXPECT_FALSE(plink_exec_mode(o, 1, false, false));
    o.exit_code_remote = true;
    o.protocol = Protocol::Telnet;
    EXPECT_FALSE(plink_exec_mode(o, 1, false, false));
}

TEST(PlinkRun, ProfileFromOptionsAndLoadedSession) {
    auto o = ok({"plink", "-batch", "-pw", "pw", "--no-log", "--log", "x.log", "admin@router:2200", "uptime"});
    auto r = plink_profile(o, {});
    EXPECT_EQ(r.host, "router");
    EXPECT_EQ(r.port, 2200);
    EXPECT_EQ(r.username, "admin");
    EXPECT_EQ(r.password, "pw");
    EXPECT_TRUE(r.logPath.empty());
    EXPECT_FALSE(r.logEnabled);
    EXPECT_EQ(r.hostKeyPolicy, "refuse");
    EXPECT_TRUE(r.batch);
    EXPECT_FALSE(r.cliInteractive);

    // A saved telnet session without -telnet connects with ssh on its own port.
    ConnectRequest saved;
    saved.protocol = Protocol::Telnet;
    saved.host = "lab-sw";
    saved.port = 2323;
    saved.username = "ops";
    PlinkProfileInputs in;
    in.loaded = saved;
    in.loaded_password = "carried";
    auto l = plink_profile(ok({"plink", "-load", "lab", "--hostkey-policy", "tofu"}), in);
    EXPECT_EQ(l.protocol, Protocol::Ssh);
    EXPECT_EQ(l.host, "lab-sw");
    EXPECT_EQ(l.port, 2323);
    EXPECT_EQ(l.username, "ops");
    EXPECT_EQ(l.password, "carried");
    EXPECT_EQ(l.hostKeyPolicy, "accept-new");
    saved.port = 0;
    in.loaded = saved;
    EXPECT_EQ(plink_profile(ok({"plink", "-load", "lab"}), in).port, 22);

    auto s = plink_profile(ok({"plink", "-serial", "/dev/ttyUSB0", "-sercfg", "19200,7,e,2"}), {});
    EXPECT_EQ(s.serialPort, "/dev/ttyUSB0");
    EXPECT_EQ(s.baud, 19200u);
    EXPECT_EQ(s.dataBits, 7);
    EXPECT_EQ(s.parity, "even");
    EXPECT_EQ(s.stopBits, "2");
    PlinkProfileInputs terminal;
    terminal.stdin_is_terminal = true;
    auto t = plink_profile(ok({"plink", "-noagent", "h"}), terminal);
    EXPECT_EQ(t.hostKeyPolicy, "prompt");
    EXPECT_EQ(t.authMethods, "publickey,password,keyboard-interactive");
}

constexpr const char* kExport =
    "Windows Registry Editor Version 5.00\r\n\r\n"
    "[HKEY_CURRENT_USER\\Software\\SimonTatham\\PuTTY\\Sessions\\Core]\r\n"
    "\"HostName\"=\"10.0.0.1\"\r\n\"Protocol\"=\"ssh\"\r\n\"PortNumber\"=dword:00000016\r\n\r\n"
    "[HKEY_CURRENT_USER\\Software\\SimonTatham\\PuTTY\\Sessions\\Edge]\r\n"
    "\"HostName\"=\"10.0.0.2\"\r\n\"Protocol\"=\"telnet\"\r\n\"PortNumber\"=dword:00000017\r\n";

TEST(PuttySessions, ExportFolderAndEscapedNames) {
    auto edge = match_putty_session(kExport, "edge");
    ASSERT_TRUE(edge) << edge.error().message;
    EXPECT_EQ(edge->session.name, "Edge");
    EXPECT_EQ(edge->session.request.host, "10.0.0.2");
    EXPECT_EQ(edge->session.request.port, 23);
    auto lab = match_putty_session(kExport, "lab");
    ASSERT_FALSE(lab);
    EXPECT_EQ(lab.error().message, "No PuTTY session named \"lab\". Found: Core, Edge.");
    auto lone = match_putty_session("HostName=one.example\n", "anything");
    ASSERT_TRUE(lone);
    EXPECT_EQ(lone->session.request.host, "one.example");
    EXPECT_EQ(match_putty_session("", "x").error().message, "No PuTTY session named \"x\". Found: none.");

    EXPECT_EQ(putty_escaped_name("../x"), "%2E.%2Fx");
    EXPECT_EQ(putty_escaped_name("my router"), "my%20router");

    const fs::path dir = fs::temp_directory_path() / ("qv-putty-" + std::to_string(::getpid()));
    fs::create_directories(dir / "sessions");
    std::ofstream(dir / "sessions" / "my%20router") << "HostName=192.0.2.7\nUserName=ops\nPortNumber=2022\n";
    std::ofstream(dir / "outside") << "HostName=192.0.2.99\n";
    qv::test::ScopedEnv unset({{"QUIVENLY_PUTTY_SESSIONS", std::nullopt}});
    auto found = find_putty_session("my router", dir / "sessions");
    ASSERT_TRUE(found) << found.error().message;
    EXPECT_EQ(found->session.request.host, "192.0.2.7");
    EXPECT_EQ(found->session.request.port, 2022);
    EXPECT_EQ(found->session.request.username, "ops");
    auto climb = find_putty_session("../outside", dir / "sessions");
    ASSERT_FALSE(climb);
    EXPECT_EQ(climb.error().message,
              "No PuTTY session named \"../outside\". On Linux, Quivenly reads ~/.putty/sessions. Elsewhere set "
              "QUIVENLY_PUTTY_SESSIONS to a PuTTY .reg export.");

    {
        qv::test::ScopedEnv missing({{"QUIVENLY_PUTTY_SESSIONS", (dir / "nope.reg").string()}});
        auto r = find_putty_session("Core");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, "Could not read PuTTY sessions " + (dir / "nope.reg").string() +
                                         ": No such file or directory");
    }
    std::ofstream(dir / "all.reg") << kExport;
    qv::test::ScopedEnv exported({{"QUIVENLY_PUTTY_SESSIONS", (dir / "all.reg").string()}});
    auto core = find_putty_session("CORE");
    ASSERT_TRUE(core) << core.error().message;
    EXPECT_EQ(core->session.request.host, "10.0.0.1");
    fs::remove_all(dir);
}

}  // namespace
}  // namespace qv::cli

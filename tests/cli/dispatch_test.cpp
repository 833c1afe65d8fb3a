// The executable's front door: argument lists in, printed texts and exit
// statuses out, run as a real child process.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/entry.hpp"
#include "cli/suggest.hpp"
#include "cli/usage.hpp"
#include "run_quivenly.hpp"
#include "peers/peer_process.hpp"

namespace qv::cli {
namespace {

using test::run_quivenly;

const std::string kUsage = std::string(usage_text()) + "\n";
const std::string kNoDisplay =
    "Quivenly failed to start: there is no display to open the window on (DISPLAY or WAYLAND_DISPLAY). Run "
    "quivenly --help for the command line.\n";
const std::string kVersion = "quivenly 1.4.3\n";

TEST(Dispatch, ArgumentListsGiveTextsAndStatuses) {
    struct Case {
        std::vector<std::string> args;
        std::string out;
        std::string err;
        int status;
    };
    const std::string completions_usage = "Usage: quivenly completions bash|zsh|powershell\n";
    const Case cases[] = {
        // Version only as the first word; a leading verbose flag is dropped.
        {{"--version"}, kVersion, "", 0},
        {{"-V"}, kVersion, "", 0},
        {{"version", "extra"}, kVersion, "", 0},
        {{"-v", "--version"}, kVersion, "", 0},
        {{"exec", "--version"}, "", "Unknown option --version.\n", 2},
        // Help anywhere, when the first word is a help word or a command word.
        {{"-v"}, kUsage, "", 0},
        {{"--help"}, kUsage, "", 0},
        {{"help", "anything"}, kUsage, "", 0},
        {{"exec", "--help"}, kUsage, "", 0},
        {{"--headless", "-h"}, kUsage, "", 0},
        {{"frobnicate", "--help"}, "", "Unknown command \"frobnicate\".\nRun quivenly --help.\n", 2},
        // Unknown command words; options never precede the command word.
        {{"sc"}, "", "Unknown command \"sc\".\nDid you mean scp?\nExample: quivenly --help\n", 2},
        {{"Exec"}, "", "Unknown command \"Exec\".\nRun quivenly --help.\n", 2},
        {{""}, "", "Unknown command \"\".\nRun quivenly --help.\n", 2},
        {{"--json", "exec"}, "", "Unknown command \"--json\".\nRun quivenly --help.\n", 2},
        {{"--bench-launch", "--allow-write", "x"}, "", "Unknown option \"--bench-launch\".\n" + kUsage, 2},
        // Headless validation.
        {{"headless", "--port"}, "", "`--port` needs a number. Example: quivenly --headless --port 47321\n", 2},
        {{"headless", "extra"},
         "",
         "Unexpected argument \"extra\".\nUsage: quivenly --headless [--port N] [--json] [--verbose] "
         "[--allow-write]\n",
         2},
        {{"--headless", "--colour"}, "", "Unknown option --colour.\nRun quivenly --help.\n", 2},
        {{"--headless", "--port= 70000 "},
         "",
         "\"70000\" is not a port. Example: quivenly --headless --port 47321\n",
         2},
        // The early option check of mcp and exec.
        {{"mcp", "--port", "1"}, "", "Unknown option --port.\n", 2},
        {{"exec", "--host", "h", "--cmd", "-x"}, "", "Unknown option -x.\n", 2},
        {{"exec", "--host=h", "--dry-run", "--", "--anything"},
         "dry-run: send nothing\nThis plan does not connect and does not send a password.\nhost: h\n"
         "command: --anything\n",
         "", 0},
        {{"mcp", "--allow-write"},
         "",
         "--allow-write on quivenly mcp does not approve writes. A person approves each change in the Quivenly "
         "window, or starts the window or quivenly headless with --allow-write.\n",
         0},
        // Commands of later builds, synchronous and on the command runner.
        {{"-v", "exec", "--host", "H"},
         "",
         "Give a command, --file, or pipe commands on stdin.\nExample: quivenly exec --host 192.0.2.10 "
         "--trust-host-key --cmd 'show version'\n",
         2},
        {{"connect", "--host", "H", "--dry-run"}, "", "--dry-run is for exec and fleet. It does not apply to connect.\n", 2},
        {{"zmodem", "put"}, "", "Usage: quivenly zmodem send|recv --serial /dev/ttyUSB0 --file router1.txt\n", 2},
        {{"keygen", "--bits", "4096"}, "", "Unknown option --bits.\n", 2},
        {{"inventory", "sync"}, "", "Pass --source netbox or --source nautobot.\n", 2},
        {{"--bench-connect", "x"}, "", "Expected user@host or user@host:port.\n", 2},
        // Helpers served by the entry itself.
        {{"examples"}, std::string(examples_text()) + "\n", "", 0},
        {{"completions"}, "", completions_usage, 2},
        {{"completions", "fish"}, "", completions_usage, 2},
        {{"completions", "Bash"}, "", completions_usage, 2},
        {{"completions", "--shell", "bash"}, "", completions_usage, 2},
    };
    for (const auto& c : cases) {
        std::string label;
        for (const auto& a : c.args) label += "[" + a + "]";
        SCOPED_TRACE(label);
        const auto r = run_quivenly(c.args);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.status);
    }
}

// No argument, or only window-launch flags, is the window; without a display
// it says so instead of falling back to the command line.
TEST(Dispatch, WindowLaunchWithoutDisplaySaysSo) {
    char dir[] = "/tmp/qv-nodisplay-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    qv::test::RunOptions opts;
    opts.env = {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}, {"XDG_RUNTIME_DIR", dir},
                {"QUIVENLY_CONFIG_DIR", std::string(dir) + "/cfg"}, {"QUIVENLY_LOG_DIR", std::string(dir) + "/logs"}};
    for (const std::vector<std::string>& args : {std::vector<std::string>{},
                                                 std::vector<std::string>{"--allow-write", "--bench-launch"}}) {
        const auto r = run_quivenly(args, opts);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, kNoDisplay);
        EXPECT_EQ(r.status, 101);
    }
    std::filesystem::remove_all(dir);
}

TEST(Dispatch, CompletionScriptsEndWithOneLineFeed) {
    for (const char* shell : {"bash", "zsh", "powershell", "pwsh", "ps1"}) {
        SCOPED_TRACE(shell);
        const auto r = run_quivenly({"completions", shell});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        ASSERT_GE(r.out.size(), 2u);
        EXPECT_EQ(r.out.back(), '\n');
        EXPECT_NE(r.out[r.out.size() - 2], '\n');
    }
    EXPECT_EQ(run_quivenly({"completions", "ps1"}).out, run_quivenly({"completions", "powershell"}).out);
}

TEST(Dispatch, LeadingVerboseFlagsMoveBehindVerboseCommands) {
    struct Case {
        Args in;
        Args want;
    };
    const Case cases[] = {
        {{"-v"}, {}},
        {{"-v", "--verbose", "exec", "--host", "H"}, {"exec", "--host", "H", "--verbose"}},
        {{"--verbose", "exec", "--host", "H", "-v"}, {"exec", "--host", "H", "-v"}},
        {{"-v", "--headless"}, {"--headless", "--verbose"}},
        {{"-v", "keygen"}, {"keygen"}},
        {{"exec", "-v"}, {"exec", "-v"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(move_leading_verbose(c.in), c.want);
    }
}

TEST(Dispatch, FacePredicates) {
    EXPECT_TRUE(is_headless_invocation({"headless"}));
    EXPECT_TRUE(is_headless_invocation({"--json", "--headless"}));
    EXPECT_FALSE(is_headless_invocation({"exec", "--headless"}));
    EXPECT_FALSE(is_headless_invocation({"", "--headless"}));
    EXPECT_FALSE(has_non_window_argument({}));
    EXPECT_FALSE(has_non_window_argument({"--bench-launch", "--allow-write"}));
    EXPECT_TRUE(has_non_window_argument({"--allow-write", ""}));
    EXPECT_TRUE(wants_help({"exec", "--cmd", "help"}));
    EXPECT_FALSE(wants_help({"exec-x", "--help"}));
    EXPECT_EQ(product_version(), "Quivenly\u2122 1.4.3");
    EXPECT_EQ(product_version().size(), 17u);
}

TEST(Dispatch, UsageTextShape) {
    const std::string u(usage_text());
    EXPECT_EQ(u.substr(0, u.find('\n')), "Quivenly commands");
    // Every synopsis line that carries a description puts it at column 30
    // or later.
    std::size_t pos = 0;
    int synopsis = 0;
    while (pos < u.size()) {
        const std::size_t end = std::min(u.find('\n', pos), u.size());
        const std::string line = u.substr(pos, end - pos);
        pos = end + 1;
        if (line.empty()) break;  // the paragraphs follow the blank line
        if (line.rfind("quivenly", 0) != 0) continue;
        ++synopsis;
        const std::size_t gap = line.find("  ");
        if (gap != std::string::npos) {
            EXPECT_GE(line.find_first_not_of(' ', gap), 29u) << line;
        }
    }
    EXPECT_EQ(synopsis, 40);
}

TEST(BrokenPipe, OutputIntoAClosedPipeEndsQuietly) {
    // The reader is gone before the first write: every write fails with EPIPE.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--help"}, {"completions", "bash"}, {"examples"}, {"--version"}, {"-v"}}) {
        SCOPED_TRACE(args.front());
        test::RunOptions o;
        o.closed_stdout = true;
        const auto r = run_quivenly(args, o);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
    }
}

TEST(BrokenPipe, AFullDiskIsNotSuccess) {
    // Unlike a reader that left, a failed write is reported.
    test::RunOptions o;
    o.stdout_file = "/dev/full";
    const auto r = run_quivenly({"--help"}, o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Could not write to standard output (No space left on device).\n");
}

TEST(BrokenPipe, HeadReadsOneLine) {
    test::RunOptions o;
    o.env["QV"] = test::quivenly_bin();
    const auto r = test::run_program(
        "/bin/bash",
        {"-c", "set -o pipefail; \"$QV\" completions bash | head -1; echo \"status ${PIPESTATUS[*]}\"; "
               "\"$QV\" --help | head -c 10 >/dev/null; echo \"status ${PIPESTATUS[*]}\""},
        o);
    EXPECT_EQ(r.out, "# bash completion for quivenly\nstatus 0 0\nstatus 0 0\n");
    EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace qv::cli

namespace qv::cli {
namespace {

// Libraries only some commands need are opened at their first call: printing
// the version or the usage, or a Telnet-only run, never maps libssh (and its
// Kerberos libraries), libssl, libcrypto or libargon2. LD_DEBUG=libs names every object
// the loader opens.
TEST(Dispatch, StartLoadsNoLibraryTheCommandDoesNotUse) {
    for (const char* arg : {"--version", "--help"}) {
        SCOPED_TRACE(arg);
        test::RunOptions o;
        o.env = {{"LD_DEBUG", "libs"}};
        auto r = test::run_quivenly({arg}, o);
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.err.find("libc.so"), std::string::npos) << "the trace is not there";
        for (const char* lib : {"libssh.so", "libgssapi_krb5", "libssl.so", "libcrypto.so", "libargon2"})
            EXPECT_EQ(r.err.find(lib), std::string::npos) << lib;
    }
}

// A whole Telnet run (settings, the session's log, the recent list, its
// secrets wiped at the end) needs none of them either.
TEST(Dispatch, ATelnetRunLoadsNoCryptoLibrary) {
    auto dev = test::PeerProcess::start({"devsim", "--mode", "ios"});
    QV_REQUIRE_PEER(dev);
    const auto dir = std::filesystem::temp_directory_path() / ("qv-dispatch-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    test::RunOptions o;
    o.env = {{"LD_DEBUG", "libs"},
             {"QUIVENLY_CONFIG_DIR", (dir / "config").string()},
             {"QUIVENLY_LOG_DIR", (dir / "logs").string()}};
    auto r = test::run_quivenly({"exec", "--protocol", "telnet", "--host", "127.0.0.1", "--port",
                                 std::to_string(dev.port()), "--password", "hunter2", "--cmd", "show clock"},
                                o);
    std::filesystem::remove_all(dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("UTC"), std::string::npos) << r.out;
    for (const char* lib : {"libssh.so", "libgssapi_krb5", "libssl.so", "libcrypto.so", "libargon2"})
        EXPECT_EQ(r.err.find(lib), std::string::npos) << lib;
}

}  // namespace
}  // namespace qv::cli

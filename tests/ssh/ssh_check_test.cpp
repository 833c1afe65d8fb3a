// Check commands on a second channel of a live connection to OpenSSH's sshd:
// exit codes from status and signal, both streams in one text, the time
// limit, and the shell going on beside them.
#include <chrono>

#include <gtest/gtest.h>

#include "ssh/ssh_check.hpp"
#include "ssh/ssh_connection.hpp"
#include "ssh_peer.hpp"

namespace qv::ssh {
namespace {

using test::PeerProcess;
using namespace std::chrono_literals;

TEST(ExitCodeForSignal, ShellStyleCodesAndOneForTheRest) {
    const struct {
        const char* name;
        int code;
    } cases[] = {{"HUP", 129}, {"INT", 130}, {"KILL", 137}, {"SEGV", 139}, {"PIPE", 141}, {"TERM", 143},
                 {"SIGTERM", 1}, {"term", 1}, {"", 1}, {"XCPU", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(exit_code_for_signal(c.name), c.code);
    }
}

class CheckChannel : public test::SharedPeerTest<CheckChannel> {
public:
    static std::vector<std::string> peer_args() { return {"sshd"}; }
};

TEST_F(CheckChannel, ExitCodesAndMergedStreams) {
    auto c = SshConnection::open(test::peer_options(*peer_));
    ASSERT_TRUE(c.ok()) << c.error().message;
    const struct {
        const char* command;
        const char* output;
        int code;
    } cases[] = {
        {"sh -c 'kill -TERM $$'", "", 143},
        {"sh -c 'kill -KILL $$'", "", 137},
        {"exit 7", "", 7},
        {"echo only-err >&2", "only-err\n", 0},
        // One stream after the other, in the order they were written.
        {"echo out; sleep 0.2; echo err >&2; sleep 0.2; echo out2; exit 3", "out\nerr\nout2\n", 3},
        {"printf 'caf\\303\\251 \\377'", "caf\xc3\xa9 \xef\xbf\xbd", 0},  // invalid UTF-8 replaced
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.command);
        auto r = run_ssh_session_check(**c, k.command, 5s);
        ASSERT_TRUE(r.ok()) << r.error().message;
        EXPECT_EQ(r->output, k.output);
        EXPECT_TRUE(r->exit_known);
        EXPECT_EQ(r->exit_code, k.code);
    }
}

TEST_F(CheckChannel, TimeLimitGivesPartialOutputAndTheShellGoesOn) {
    auto c = SshConnection::open(test::peer_options(*peer_));
    ASSERT_TRUE(c.ok()) << c.error().message;
    const auto t0 = std::chrono::steady_clock::now();
    auto r = run_ssh_session_check(**c, "echo partial; sleep 5; echo late", 1500ms);
    const auto took = std::chrono::steady_clock::now() - t0;
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r->output, "partial\n");
    EXPECT_FALSE(r->exit_known);
    EXPECT_GE(took, 1400ms);
    EXPECT_LT(took, 3s);

    // Output the shell sent while the check ran is not lost.
    ASSERT_TRUE((*c)->write("echo shell-$((6*7))\n").ok());
    auto again = run_ssh_session_check(**c, "true", 5s);
    ASSERT_TRUE(again.ok());
    std::string out;
    EXPECT_TRUE(test::pump_until(**c, out, "shell-42"));
}

TEST_F(CheckChannel, ClosedConnectionCannotOpenACheckChannel) {
    auto c = SshConnection::open(test::peer_options(*peer_));
    ASSERT_TRUE(c.ok()) << c.error().message;
    (*c)->close();
    auto r = run_ssh_session_check(**c, "true", 1s);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().message.starts_with("Could not open a check channel: ")) << r.error().message;
}

}  // namespace
}  // namespace qv::ssh

// The console host-key question in a real terminal emulator: this test
// binary runs the question in a tmux pane (the disabled test below is that
// child; it runs only when started this way) and the test reads the pane and
// types into it like a person would.
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "peers/peer_process.hpp"
#include "ssh/host_key_fixture.hpp"
#include "ssh/ssh_questions.hpp"

using namespace std::chrono_literals;

namespace {

constexpr const char* kResultEnv = "QV_TMUX_QUESTION_RESULT";
// The waits end as soon as the pane or file shows the answer; the bounds are
// wide because a loaded machine can take many seconds to start the child.

class Tmux {
public:
    Tmux() : socket_("qv-test-" + std::to_string(::getpid())) {}
    ~Tmux() { (void)run("kill-server"); }
    std::string run(const std::string& args) const {
        return qv::test::shell_output("tmux -L " + socket_ + " " + args);
    }
    std::string pane() const { return run("capture-pane -p -t q"); }
    bool wait_for(const std::string& text, std::chrono::milliseconds limit = 60s) const {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (pane().find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() >= until) return false;
            std::this_thread::sleep_for(50ms);
        }
        return true;
    }

private:
    std::string socket_;
};

std::string self_exe() {
    char buf[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

std::string wait_for_file(const std::filesystem::path& p, std::chrono::milliseconds limit = 60s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        std::string text = qv::test::read_file_text(p);
        if (!text.empty() && text.back() == '\n') return text.substr(0, text.size() - 1);
        std::this_thread::sleep_for(50ms);
    }
    return "(no answer)";
}

}  // namespace

// The child: asks, and writes the decision word to the file the parent named.
TEST(SshQuestionsTmux, DISABLED_AskInThisTerminal) {
    const char* out = std::getenv(kResultEnv);
    ASSERT_NE(out, nullptr);
    const std::string word = qv::ssh::console_ask_unknown_host_key(
        "127.0.0.1:2222", "ssh-ed25519", "SHA256:Pj0d6dAQp2zx4u8VXrWTv0Kz0zLJfLp9lV7m3ad7kxQ", "MD5:01:23");
    std::ofstream(out) << word << "\n";
}

TEST(SshQuestionsTmux, YTrustsAndRedirectedInputAsksNothing) {
    if (qv::test::shell_output("command -v tmux").empty()) {
        if (qv::test::peers_required()) FAIL() << "tmux is required";
        GTEST_SKIP() << "tmux is not installed";
    }
    qv::test::HostKeyTempDir dir;
    struct Case {
        const char* name;
        const char* redirect;
        const char* typed;
        const char* want;
    } cases[] = {
        {"a person types Y", "", "Y", "trust"},
        {"standard input from /dev/null", " < /dev/null", "", "cancel"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Tmux tmux;
        const auto result = dir / (std::string("result-") + (c.typed[0] ? "typed" : "null"));
        const std::string child = "env " + std::string(kResultEnv) + "='" + result.string() + "' '" + self_exe() +
                                  "' --gtest_also_run_disabled_tests --gtest_filter=SshQuestionsTmux.DISABLED_* "
                                  ">/dev/null 2>&1" +
                                  c.redirect + "; sleep 30";
        (void)tmux.run("new-session -d -s q -x 150 -y 40 \"" + child + "\"");
        if (c.typed[0] != '\0') {
            ASSERT_TRUE(tmux.wait_for("[Y]es / [O]nce / [N]o:")) << tmux.pane();
            const std::string pane = tmux.pane();
            EXPECT_NE(pane.find("First time connecting to 127.0.0.1:2222.\n"
                                "The server host key is not in known hosts. Compare it with the device before "
                                "continuing.\nKey type: ssh-ed25519\n"
                                "SHA256: SHA256:Pj0d6dAQp2zx4u8VXrWTv0Kz0zLJfLp9lV7m3ad7kxQ\nMD5: MD5:01:23\n"
                                "Trust and connect (save)? [Y]es / [O]nce / [N]o:"),
                      std::string::npos)
                << pane;
            (void)tmux.run(std::string("send-keys -t q ") + c.typed + " Enter");
        }
        EXPECT_EQ(wait_for_file(result), c.want);
        if (c.typed[0] == '\0') {
            EXPECT_EQ(tmux.pane().find("First time"), std::string::npos) << tmux.pane();
        }
    }
}

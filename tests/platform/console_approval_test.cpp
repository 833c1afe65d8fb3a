// The console question runs in a child process whose controlling terminal is
// a pseudo-terminal the test types into, with a pipe as its standard input.
#include "platform/console_approval.hpp"

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

using namespace qv::platform;
using namespace std::chrono_literals;

namespace {

struct Outcome {
    ConsoleAnswer answer;
    std::string screen;  // what the child wrote to its terminal
};

int answer_code(ConsoleAnswer a) { return static_cast<int>(a); }

// Reads the master until `marker` shows (or 10 s pass).
std::string read_until(int master, std::string_view marker) {
    std::string seen;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (seen.find(marker) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char buf[512];
        const ssize_t n = ::read(master, buf, sizeof buf);
        if (n <= 0) break;
        seen.append(buf, static_cast<std::size_t>(n));
    }
    return seen;
}

// Runs the question in a child with a terminal (or none) and `stdin_text` on
// a pipe as its standard input; types `typed` once the question shows.
Outcome ask_in_child(bool with_terminal, const std::string& stdin_text, const std::string& typed,
                     std::chrono::milliseconds wait, const std::string& command = "conf t") {
    int in[2];
    EXPECT_EQ(::pipe(in), 0);
    if (::write(in[1], stdin_text.data(), stdin_text.size()) < 0) ADD_FAILURE();
    ::close(in[1]);
    int master = -1;
    const pid_t pid = with_terminal ? ::forkpty(&master, nullptr, nullptr, nullptr) : ::fork();
    if (pid == 0) {
        if (!with_terminal) ::setsid();  // leaves the controlling terminal behind
        ::dup2(in[0], STDIN_FILENO);
        ConsoleAnswer a = ask_console_approval("s-1", "core1", command, wait);
        ::_exit(answer_code(a));
    }
    ::close(in[0]);
    Outcome out{ConsoleAnswer::NoTerminal, {}};
    if (with_terminal) {
        out.screen = read_until(master, "then Enter.");
        if (!typed.empty() && ::write(master, typed.data(), typed.size()) < 0) ADD_FAILURE();
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (with_terminal) {
        out.screen += read_until(master, "\n\n");  // whatever followed; bounded
        ::close(master);
    }
    EXPECT_TRUE(WIFEXITED(status));
    out.answer = static_cast<ConsoleAnswer>(WEXITSTATUS(status));
    return out;
}

}  // namespace

TEST(ConsoleApproval, ReadsTheAnswerFromTheTerminalNeverFromStandardInput) {
    struct Case {
        const char* name;
        bool terminal;
        std::string stdin_text, typed;
        ConsoleAnswer answer;
    } cases[] = {
        {"allow on the terminal, n on stdin", true, "n\n", "allow\n", ConsoleAnswer::Approve},
        {"ALLOW with spaces", true, "", "  ALLOW \n", ConsoleAnswer::Approve},
        {"y is not allow", true, "allow\n", "y\n", ConsoleAnswer::Deny},
        {"deny on the terminal, allow on stdin", true, "allow\n", "deny\n", ConsoleAnswer::Deny},
        {"just Enter", true, "allow\n", "\n", ConsoleAnswer::Deny},
        {"no terminal, allow on stdin", false, "allow\n", "", ConsoleAnswer::NoTerminal},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome o = ask_in_child(c.terminal, c.stdin_text, c.typed, 10s);
        EXPECT_EQ(answer_code(o.answer), answer_code(c.answer)) << o.screen;
        if (c.terminal) {
            EXPECT_NE(o.screen.find("Quivenly: an agent wants to run a command that can change this device.\r\n"
                                    "  session: s-1\r\n  host: core1\r\n  command: conf t\r\n"
                                    "Type allow or deny, then Enter. Waiting 10 seconds."),
                      std::string::npos)
                << o.screen;
        }
    }
}

TEST(ConsoleApproval, NoAnswerWithinTheWaitTimesOut) {
    Outcome o = ask_in_child(true, "y\n", "", 300ms);
    EXPECT_EQ(answer_code(o.answer), answer_code(ConsoleAnswer::TimedOut));
}

TEST(ConsoleApproval, ControlCharactersOfTheCommandAreShownNotObeyed) {
    Outcome o = ask_in_child(true, "", "n\n", 10s, "reload\r\x1b[2Kshow version");
    EXPECT_NE(o.screen.find("reload\\r\\x1b[2Kshow version"), std::string::npos) << o.screen;
    struct Case {
        std::string in, out;
    } cases[] = {
        {"show ver", "show ver"},
        {"a\tb\nc", "a\\tb\\nc"},
        {"\x7f\x01", "\\x7f\\x01"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"\xC2\x9B" "31m", "\\u009b31m"},
        {"\xFF\xC3", "\\xff\\xc3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(terminal_safe_text(c.in), c.out);
    }
}

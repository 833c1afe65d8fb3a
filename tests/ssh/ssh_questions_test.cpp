// Questions to a person. Console questions run in a child process whose
// controlling terminal is a pseudo-terminal the test types into and reads;
// window questions go through the prompt map and the event channel.
#include "ssh/ssh_questions.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "runtime/session/registry_texts.hpp"

using namespace qv;
using namespace qv::ssh;
using namespace std::chrono_literals;

namespace {

// Reads the terminal until `marker` shows, the child's side closes, or 10 s.
// With an empty marker: one short read of whatever is there.
void read_until(int master, std::string& seen, std::string_view marker) {
    const auto deadline = std::chrono::steady_clock::now() + (marker.empty() ? 50ms : 10s);
    while ((marker.empty() || seen.find(marker) == std::string::npos) && std::chrono::steady_clock::now() < deadline) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        char buf[1024];
        const ssize_t n = ::read(master, buf, sizeof buf);
        if (n <= 0) break;
        seen.append(buf, static_cast<std::size_t>(n));
    }
}

std::string without_cr(std::string s) {
    std::string out;
    for (char c : s)
        if (c != '\r') out += c;
    return out;
}

struct Child {
    std::string result;  // what the child reported
    std::string screen;  // what its terminal showed
    int status = 0;      // waitpid status
    bool echo_after = false;  // the terminal's echo once the child ended
};

enum class Input { Terminal, DevNull };

// Runs `body` in a child: with a pseudo-terminal as its controlling
// terminal (and standard input, unless DevNull), or with no terminal at
// all. `typed` is written to the terminal, one entry each time `prompt_marker`
// shows up.
Child run_child(bool with_terminal, Input input, const std::function<std::string()>& body,
                const std::vector<std::string>& typed = {}, std::string_view prompt_marker = ": ") {
    int result_pipe[2];
    EXPECT_EQ(::pipe(result_pipe), 0);
    int master = -1;
    const pid_t pid = with_terminal ? ::forkpty(&master, nullptr, nullptr, nullptr) : ::fork();
    if (pid == 0) {
        ::close(result_pipe[0]);
        if (!with_terminal) ::setsid();  // leaves any controlling terminal behind
        if (input == Input::DevNull) {
            const int null = ::open("/dev/null", O_RDONLY);
            ::dup2(null, STDIN_FILENO);
        }
        const std::string r = body();
        if (::write(result_pipe[1], r.data(), r.size()) < 0) ::_exit(3);
        ::_exit(0);
    }
    ::close(result_pipe[1]);
    Child c;
    // Held open so the terminal's settings can still be read once the child
    // has gone.
    const int slave = with_terminal ? ::open(::ptsname(master), O_RDWR | O_NOCTTY) : -1;
    if (with_terminal) {
        // Entry i goes once the marker has shown i + 1 times.
        for (std::size_t i = 0; i < typed.size(); ++i) {
            const auto deadline = std::chrono::steady_clock::now() + 10s;
            auto shown = [&] {
                std::size_t count = 0;
                for (std::size_t at = 0; (at = c.screen.find(prompt_marker, at)) != std::string::npos;
                     at += prompt_marker.size())
                    ++count;
                return count;
            };
            while (shown() <= i && std::chrono::steady_clock::now() < deadline) read_until(master, c.screen, {});
            std::this_thread::sleep_for(50ms);  // the child turns echo off right before it reads
            if (::write(master, typed[i].data(), typed[i].size()) < 0) ADD_FAILURE();
        }
    }
    char buf[4096];
    ssize_t n;
    while ((n = ::read(result_pipe[0], buf, sizeof buf)) > 0) c.result.append(buf, static_cast<std::size_t>(n));
    ::close(result_pipe[0]);
    ::waitpid(pid, &c.status, 0);
    if (with_terminal) {
        for (std::size_t before = ~std::size_t{0}; before != c.screen.size();) {  // the rest
            before = c.screen.size();
            read_until(master, c.screen, {});
        }
        struct termios t {};
        c.echo_after = ::tcgetattr(slave, &t) == 0 && (t.c_lflag & ECHO) != 0;
        ::close(slave);
        ::close(master);
    }
    c.screen = without_cr(c.screen);
    return c;
}

const char* kSha = "SHA256:Pj0d6dAQp2zx4u8VXrWTv0Kz0zLJfLp9lV7m3ad7kxQ";
const char* kMd5 = "MD5:01:23:45:67:89:ab:cd:ef:01:23:45:67:89:ab:cd:ef";

}  // namespace

TEST(SshQuestions, HostKeyAnswersOnTheTerminal) {
    EXPECT_EQ(parse_host_key_answer(" Trust ", false), "trust");
    struct Case {
        const char* name;
        bool changed;
        std::string typed;
        const char* want;
    } cases[] = {
        {"Y trusts", false, "Y\n", "trust"},   {"o is once", false, "o\n", "once"},
        {"Enter cancels", false, "\n", "cancel"}, {"replace is not a first-seen word", false, "replace\n", "cancel"},
        {"y replaces", true, "y\n", "replace"}, {"once is not a changed-key word", true, "once\n", "cancel"},
        {"N keeps the old key", true, "N\n", "cancel"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Child r = run_child(true, Input::Terminal, [&] {
            return c.changed ? console_ask_changed_host_key("127.0.0.1:2222", "ssh-ed25519", kSha, kMd5,
                                                           "Quivenly previously trusted: SHA256:old")
                             : console_ask_unknown_host_key("127.0.0.1:2222", "ssh-ed25519", kSha, kMd5);
        }, {c.typed}, c.changed ? "[y/N] " : "[N]o: ");
        EXPECT_EQ(r.result, c.want);
        const std::string question = c.changed
            ? std::string("WARNING: host key changed for 127.0.0.1:2222.\n"
                          "This may be a man-in-the-middle, or the device may have been replaced.\n"
                          "Quivenly previously trusted: SHA256:old\n"
                          "Presented key type: ssh-ed25519\nSHA256: ") + kSha + "\nMD5: " + kMd5 +
                  "\nReplace the saved key and connect? [y/N] "
            : std::string("First time connecting to 127.0.0.1:2222.\n"
                          "The server host key is not in known hosts. Compare it with the device before continuing.\n"
                          "Key type: ssh-ed25519\nSHA256: ") + kSha + "\nMD5: " + kMd5 +
                  "\nTrust and connect (save)? [Y]es / [O]nce / [N]o: ";
        EXPECT_EQ(r.screen.substr(0, question.size()), question);
    }
    // No MD5 text: its line is left out.
    EXPECT_EQ(unknown_host_key_question_lines("h:22", "ssh-rsa", kSha, "").size(), 5u);
}

TEST(SshQuestions, WithoutATerminalOnStandardInputNothingIsAskedOrPrinted) {
    struct Case {
        const char* name;
        bool terminal;
    } cases[] = {{"standard input from /dev/null, terminal present", true}, {"no terminal at all", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Child r = run_child(c.terminal, Input::DevNull, [] {
            std::string out = console_ask_unknown_host_key("h:22", "ssh-ed25519", kSha, kMd5);
            out += " " + console_ask_changed_host_key("h:22", "ssh-ed25519", kSha, kMd5, "P");
            QuestionRoute console;
            console.mode = QuestionRoute::Mode::Console;
            auto a = ask_sign_in_prompt(console, "Sign in", "", {{"Password: ", false}});
            return out + " " + (a.ok() ? "answered" : a.error().message);
        });
        EXPECT_EQ(r.result, "cancel cancel This sign-in prompt needs a terminal.");
        EXPECT_EQ(r.screen, "");
    }
}

TEST(SshQuestions, HiddenAnswersAreNotEchoedAndEchoComesBack) {
    Child r = run_child(true, Input::Terminal, [] {
        auto a = console_sign_in_answers("Two questions\x1b[2J", {{"Password: ", false}, {"Token: ", true}});
        auto tty_echo = [] {
            struct termios t {};
            return ::tcgetattr(STDIN_FILENO, &t) == 0 && (t.c_lflag & ECHO) != 0;
        };
        if (!a.ok()) return a.error().message;
        return a.value().at(0) + "|" + a.value().at(1) + "|" + (tty_echo() ? "echo on" : "echo off");
    }, {"s3cret-pw\n", "tok42\n"});
    EXPECT_EQ(r.result, "s3cret-pw|tok42|echo on");
    EXPECT_EQ(r.screen.find("s3cret-pw"), std::string::npos) << r.screen;
    EXPECT_NE(r.screen.find("Token: tok42"), std::string::npos) << r.screen;
    // The server's instruction is shown, its escape sequence is not obeyed.
    EXPECT_EQ(r.screen.substr(0, 31), "Two questions\\x1b[2J\nPassword: ") << r.screen;
}

TEST(SshQuestions, ControlCDuringAHiddenAnswerRestoresTheEcho) {
    Child r = run_child(true, Input::Terminal, [] {
        auto a = console_sign_in_answers("", {{"Password: ", false}});
        return std::string(a.ok() ? "answered" : "failed");
    }, {"half\x03"});
    ASSERT_TRUE(WIFSIGNALED(r.status)) << r.result;
    EXPECT_EQ(WTERMSIG(r.status), SIGINT);
    EXPECT_TRUE(r.echo_after);
    EXPECT_EQ(r.screen.find("half"), std::string::npos) << r.screen;
}

TEST(SshQuestions, WindowSignInPromptIsAnsweredOnceOrTimesOut) {
    const std::vector<SignInQuestion> prompts = {{"Password: ", false}, {"Code: ", true}};
    {
        auto [events, inbox] = make_event_channel();
        QuestionRoute route{QuestionRoute::Mode::Window, std::make_shared<SignInPrompts>(), events};
        std::optional<events::AuthPrompt> seen;
        std::thread person([&, &inbox = inbox] {
            auto e = inbox.recv_until(std::chrono::steady_clock::now() + 10s);
            if (!e) return;
            seen = std::get<events::AuthPrompt>(*e);
            EXPECT_TRUE(route.prompts->answer(seen->id, {"pw", "123"}).ok());
            EXPECT_EQ(route.prompts->answer(seen->id, {"again"}).error().message, texts::kSignInPromptClosed);
        });
        auto a = ask_sign_in_prompt(route, "Sign in to r1", "ignored in the window", prompts);
        person.join();
        ASSERT_TRUE(a.ok());
        EXPECT_EQ(a.value(), (std::vector<std::string>{"pw", "123"}));
        ASSERT_TRUE(seen);
        EXPECT_EQ(seen->title, "Sign in to r1");
        EXPECT_EQ(seen->prompts, (std::vector<AuthPromptItem>{{"Password: ", true}, {"Code: ", false}}));
    }
    {
        ManualClock clock;
        auto [events, inbox] = make_event_channel();
        QuestionRoute route{QuestionRoute::Mode::Window, std::make_shared<SignInPrompts>(), events, &clock};
        Result<std::vector<std::string>> a = make_error("not yet");
        std::thread connection([&] { a = ask_sign_in_prompt(route, "Sign in", "", prompts); });
        auto e = inbox.recv_until(std::chrono::steady_clock::now() + 10s);
        ASSERT_TRUE(e);
        clock.advance(180s);
        connection.join();
        ASSERT_FALSE(a.ok());
        EXPECT_EQ(a.error().message, kSignInNotAnswered);
        EXPECT_EQ(route.prompts->answer(std::get<events::AuthPrompt>(*e).id, {"late"}).error().message,
                  texts::kSignInPromptClosed);
    }
    QuestionRoute no_ask;
    EXPECT_EQ(ask_sign_in_prompt(no_ask, "Sign in", "", prompts).error().message, kSignInNeedsTerminal);
    EXPECT_FALSE(RoutePrompter(no_ask).can_prompt());

    // The sign-in sequence's prompter: a hidden password is a secret item.
    auto [events, inbox] = make_event_channel();
    QuestionRoute route{QuestionRoute::Mode::Window, std::make_shared<SignInPrompts>(), events};
    RoutePrompter prompter(route);
    EXPECT_TRUE(prompter.can_prompt());
    std::thread person([&, &inbox = inbox] {
        auto e = inbox.recv_until(std::chrono::steady_clock::now() + 10s);
        if (!e) return;
        const auto& p = std::get<events::AuthPrompt>(*e);
        EXPECT_EQ(p.prompts, (std::vector<AuthPromptItem>{{"Password", true}}));
        EXPECT_TRUE(route.prompts->answer(p.id, {"pw"}).ok());
    });
    auto a = prompter.ask("Password for qvtest", "", {{"Password", true}});
    person.join();
    ASSERT_TRUE(a.ok());
    EXPECT_EQ(a.value(), std::vector<std::string>{"pw"});
}

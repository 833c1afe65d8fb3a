// Questions a connection asks a person while it signs in: host keys,
// passwords, passphrases and keyboard-interactive prompts, in the window
// (a runtime event answered once by id) or on the console.
//
// The console is the controlling terminal (/dev/tty), never standard input:
// a script may feed standard input, and only the person at the terminal may
// answer. Nothing is asked when standard input is not a terminal either, so
// a run with its input redirected never stops to wait.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "records/runtime_event.hpp"
#include "base/wait_clock.hpp"
#include "ssh/sign_in_prompts.hpp"
#include "ssh/ssh_auth.hpp"

namespace qv::ssh {

inline constexpr std::string_view kSignInNeedsTerminal = "This sign-in prompt needs a terminal.";
inline constexpr std::string_view kSignInNotAnswered = "The sign-in prompt was not answered.";

// How long the window has to answer before the question counts as cancelled.
inline constexpr std::chrono::seconds kPersonAnswerWait{180};

// Where a connection's questions go.
struct QuestionRoute {
    enum class Mode {
        Window,            // "authPrompt" / "hostKeyPrompt" events
        Console,           // a command-line run that may ask on its terminal
        CommandLineNoAsk,  // a command-line run that may not ask
    };
    Mode mode = Mode::CommandLineNoAsk;
    std::shared_ptr<SignInPrompts> prompts;  // Window
    EventSender events;                               // Window
    const WaitClock* clock = nullptr;        // Window; none: the machine's clock
    std::chrono::steady_clock::duration wait = kPersonAnswerWait;
};

struct SignInQuestion {
    std::string prompt;
    bool echo = false;  // false: the answer is hidden as it is typed
};

// The answers, one per prompt in order, or kSignInNeedsTerminal /
// kSignInNotAnswered.
Result<std::vector<std::string>> ask_sign_in_prompt(const QuestionRoute& route, std::string_view title,
                                                    std::string_view instruction,
                                                    const std::vector<SignInQuestion>& prompts);

// On the terminal: the instruction, then each prompt and one line read for
// it (echo off for hidden ones). Fails when there is no terminal or the
// person ended the input.
Result<std::vector<std::string>> console_sign_in_answers(std::string_view instruction,
                                                         const std::vector<SignInQuestion>& prompts);

// The host-key question in the window: the event goes out with a fresh id
// and the decision word comes back ("trust", "once", "replace"; "cancel"
// for no answer in time, an empty answer or a closed channel).
std::string ask_host_key_in_window(const QuestionRoute& route, events::HostKeyPrompt prompt);

// The decision word for a typed line.
std::string parse_host_key_answer(std::string_view line, bool changed);

// The console host-key questions: "trust", "once", "replace" or "cancel".
// Without a terminal they print nothing and answer "cancel".
std::string console_ask_unknown_host_key(std::string_view endpoint, std::string_view key_type,
                                         std::string_view sha256, std::string_view md5_colons);
std::string console_ask_changed_host_key(std::string_view endpoint, std::string_view key_type,
                                         std::string_view sha256, std::string_view md5_colons,
                                         std::string_view previous);

// The texts the two questions show, line by line; the last is the question.
std::vector<std::string> unknown_host_key_question_lines(std::string_view endpoint, std::string_view key_type,
                                                         std::string_view sha256, std::string_view md5_colons);
std::vector<std::string> changed_host_key_question_lines(std::string_view endpoint, std::string_view key_type,
                                                         std::string_view sha256, std::string_view md5_colons,
                                                         std::string_view previous);

// The sign-in sequence's prompter over a route: passwords, passphrases and
// keyboard-interactive questions go where the route says.
class RoutePrompter final : public SignInPrompter {
public:
    explicit RoutePrompter(QuestionRoute route) : route_(std::move(route)) {}
    bool can_prompt() const override { return route_.mode != QuestionRoute::Mode::CommandLineNoAsk; }
    Result<std::vector<std::string>> ask(const std::string& title, const std::string& instruction,
                                         const std::vector<SignInPromptItem>& prompts) override;

private:
    QuestionRoute route_;
};

}  // namespace qv::ssh

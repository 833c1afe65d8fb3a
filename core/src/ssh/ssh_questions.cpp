// Questions to a person: window events answered by id, and the terminal.
#include "ssh/ssh_questions.hpp"

#include <unistd.h>

#include <mutex>

#include <fmt/format.h>

#include "platform/controlling_terminal.hpp"
#include "base/text.hpp"
#include "platform/console_approval.hpp"

namespace qv::ssh {

namespace {

const WaitClock& clock_of(const QuestionRoute& route) {
    return route.clock != nullptr ? *route.clock : steady_wait_clock();
}

// Registers a prompt, sends its event, waits for the answer; none when no
// answer came in time or the channel closed (the id is then withdrawn).
template <class MakeEvent>
std::optional<SignInAnswers> ask_in_window(const QuestionRoute& route, MakeEvent make_event) {
    if (!route.prompts) return std::nullopt;
    const auto& clock = clock_of(route);
    const auto deadline = clock.now() + route.wait;  // counted from the moment the event leaves
    auto [id, reply] = route.prompts->register_prompt();
    send_runtime_event(route.events, make_event(id));
    SignInAnswers answers;
    const auto status = reply.recv_until(answers, clock, deadline);
    if (status == RecvStatus::Ready) return answers;
    route.prompts->remove(id);
    reply.close();
    return std::nullopt;
}

bool stdin_is_terminal() { return ::isatty(STDIN_FILENO) == 1; }

// One person at the terminal answers one question at a time.
std::mutex& console_turn() {
    static std::mutex m;
    return m;
}

constexpr auto kNoDeadline = std::chrono::steady_clock::time_point::max();

// Writes the lines (each but the last ending in a line feed) and reads one
// answer; none when the terminal failed or the input ended.
std::optional<std::string> console_question(platform::ControllingTerminal& tty, const std::vector<std::string>& lines,
                                            bool hidden) {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        text += lines[i];
        if (i + 1 < lines.size()) text += '\n';
    }
    std::string line;
    platform::ControllingTerminal::Read r;
    if (hidden) {
        // Echo goes off before the question shows: an answer typed ahead of
        // the prompt is never shown either.
        platform::EchoOff echo_off(tty);
        if (!tty.write(text)) return std::nullopt;
        r = tty.read_line(line, kNoDeadline);
        // The line feed the person typed was not shown either.
        if (echo_off.active()) (void)tty.write("\n");
    } else {
        if (!tty.write(text)) return std::nullopt;
        r = tty.read_line(line, kNoDeadline);
    }
    if (r != platform::ControllingTerminal::Read::Line) return std::nullopt;
    return line;
}

std::string ask_host_key_on_console(const std::vector<std::string>& lines, bool changed) {
    if (!stdin_is_terminal()) return "cancel";
    std::lock_guard turn(console_turn());
    auto tty = platform::ControllingTerminal::open();
    if (!tty) return "cancel";
    auto answer = console_question(*tty, lines, false);
    if (!answer) return "cancel";
    return parse_host_key_answer(*answer, changed);
}

}  // namespace

Result<std::vector<std::string>> ask_sign_in_prompt(const QuestionRoute& route, std::string_view title,
                                                    std::string_view instruction,
                                                    const std::vector<SignInQuestion>& prompts) {
    switch (route.mode) {
    case QuestionRoute::Mode::Console:
        if (!stdin_is_terminal()) return make_error(std::string(kSignInNeedsTerminal), "needs_terminal");
        return console_sign_in_answers(instruction, prompts);
    case QuestionRoute::Mode::CommandLineNoAsk:
        return make_error(std::string(kSignInNeedsTerminal), "needs_terminal");
    case QuestionRoute::Mode::Window: break;
    }
    auto answers = ask_in_window(route, [&](const std::string& id) {
        events::AuthPrompt e;
        e.id = id;
        e.title = std::string(title);
        for (const auto& p : prompts) e.prompts.push_back(AuthPromptItem{p.prompt, !p.echo});
        return RuntimeEvent(std::move(e));
    });
    if (!answers) return make_error(std::string(kSignInNotAnswered), "not_answered");
    return std::move(*answers);
}

Result<std::vector<std::string>> console_sign_in_answers(std::string_view instruction,
                                                         const std::vector<SignInQuestion>& prompts) {
    std::lock_guard turn(console_turn());
    auto tty = platform::ControllingTerminal::open();
    if (!tty) return make_error(std::string(kSignInNeedsTerminal), "needs_terminal");
    // The texts come from the server: shown with control characters
    // escaped, so they cannot repaint the terminal around the question.
    if (!trim_unicode(instruction).empty() &&
        !tty->write(platform::terminal_safe_text(instruction) + "\n"))
        return make_error(std::string(kSignInNotAnswered), "not_answered");
    std::vector<std::string> answers;
    for (const auto& p : prompts) {
        // Our own questions name only the thing asked for ("Password"); a
        // server's prompts usually end in ": " already.
        std::string shown = platform::terminal_safe_text(p.prompt);
        if (!shown.empty() && shown.back() != ' ' && shown.back() != ':') shown += ": ";
        auto line = console_question(*tty, {std::move(shown)}, !p.echo);
        if (!line) return make_error(std::string(kSignInNotAnswered), "not_answered");
        while (!line->empty() && (line->back() == '\r' || line->back() == '\n')) line->pop_back();
        answers.push_back(std::move(*line));
    }
    return answers;
}

std::string ask_host_key_in_window(const QuestionRoute& route, events::HostKeyPrompt prompt) {
    auto answers = ask_in_window(route, [&](const std::string& id) {
        prompt.id = id;
        return RuntimeEvent(prompt);
    });
    if (!answers || answers->empty()) return "cancel";
    return answers->front();
}

std::string parse_host_key_answer(std::string_view line, bool changed) {
    const std::string a = ascii_lower(trim_unicode(line));
    if (changed) {
        if (a == "y" || a == "r" || a == "yes" || a == "replace") return "replace";
        return "cancel";
    }
    if (a == "y" || a == "t" || a == "yes" || a == "trust") return "trust";
    if (a == "o" || a == "once") return "once";
    return "cancel";
}

std::vector<std::string> unknown_host_key_question_lines(std::string_view endpoint, std::string_view key_type,
                                                         std::string_view sha256, std::string_view md5_colons) {
    std::vector<std::string> lines = {
        fmt::format("First time connecting to {}.", platform::terminal_safe_text(endpoint)),
        "The server host key is not in known hosts. Compare it with the device before continuing.",
        fmt::format("Key type: {}", platform::terminal_safe_text(key_type)),
        fmt::format("SHA256: {}", sha256),
    };
    if (!md5_colons.empty()) lines.push_back(fmt::format("MD5: {}", md5_colons));
    lines.emplace_back("Trust and connect (save)? [Y]es / [O]nce / [N]o: ");
    return lines;
}

std::vector<std::string> changed_host_key_question_lines(std::string_view endpoint, std::string_view key_type,
                                                         std::string_view sha256, std::string_view md5_colons,
                                                         std::string_view previous) {
    std::vector<std::string> lines = {
        fmt::format("WARNING: host key changed for {}.", platform::terminal_safe_text(endpoint)),
        "This may be a man-in-the-middle, or the device may have been replaced.",
        std::string(previous),
        fmt::format("Presented key type: {}", platform::terminal_safe_text(key_type)),
        fmt::format("SHA256: {}", sha256),
    };
    if (!md5_colons.empty()) lines.push_back(fmt::format("MD5: {}", md5_colons));
    lines.emplace_back("Replace the saved key and connect? [y/N] ");
    return lines;
}

std::string console_ask_unknown_host_key(std::string_view endpoint, std::string_view key_type,
                                         std::string_view sha256, std::string_view md5_colons) {
    return ask_host_key_on_console(unknown_host_key_question_lines(endpoint, key_type, sha256, md5_colons), false);
}

std::string console_ask_changed_host_key(std::string_view endpoint, std::string_view key_type,
                                         std::string_view sha256, std::string_view md5_colons,
                                         std::string_view previous) {
    return ask_host_key_on_console(
        changed_host_key_question_lines(endpoint, key_type, sha256, md5_colons, previous), true);
}

Result<std::vector<std::string>> RoutePrompter::ask(const std::string& title, const std::string& instruction,
                                                    const std::vector<SignInPromptItem>& prompts) {
    std::vector<SignInQuestion> questions;
    for (const auto& p : prompts) questions.push_back({p.prompt, !p.hidden});
    return ask_sign_in_prompt(route_, title, instruction, questions);
}

}  // namespace qv::ssh

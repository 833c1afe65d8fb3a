// Console approval on the controlling terminal.
#include "platform/console_approval.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include <fmt/format.h>

#include "platform/controlling_terminal.hpp"

namespace qv::platform {

namespace {

// One question on the terminal at a time: a later one waits for its turn
// within its own wait time.
class QuestionTurn {
public:
    bool take(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(mutex_);
        if (!freed_.wait_until(lock, deadline, [&] { return !busy_; })) return false;
        busy_ = true;
        return true;
    }
    void give_back() {
        {
            std::lock_guard lock(mutex_);
            busy_ = false;
        }
        freed_.notify_one();
    }

private:
    std::mutex mutex_;
    std::condition_variable freed_;
    bool busy_ = false;
};

QuestionTurn& question_turn() {
    static QuestionTurn turn;
    return turn;
}

struct TurnHeld {
    ~TurnHeld() { question_turn().give_back(); }
};

std::string trim_lower(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Length of the UTF-8 sequence at the front of `s`, 0 when it is not one.
std::size_t utf8_length(std::string_view s) {
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char c = b(0);
    std::size_t n = c < 0x80 ? 1 : (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3
                                : (c >= 0xF0 && c <= 0xF4) ? 4 : 0;
    if (n == 0 || n > s.size()) return 0;
    for (std::size_t i = 1; i < n; ++i)
        if ((b(i) & 0xC0) != 0x80) return 0;
    if (n == 3 && ((c == 0xE0 && b(1) < 0xA0) || (c == 0xED && b(1) > 0x9F))) return 0;  // overlong, surrogate
    if (n == 4 && ((c == 0xF0 && b(1) < 0x90) || (c == 0xF4 && b(1) > 0x8F))) return 0;
    return n;
}

}  // namespace

std::string terminal_safe_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const auto c = static_cast<unsigned char>(text.front());
        const std::size_t n = utf8_length(text);
        if (n == 0) {
            out += fmt::format("\\x{:02x}", c);
            text.remove_prefix(1);
            continue;
        }
        if (n == 1 && (c < 0x20 || c == 0x7F)) {
            switch (c) {
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            default: out += fmt::format("\\x{:02x}", c);
            }
        } else if (n == 2 && c == 0xC2 && static_cast<unsigned char>(text[1]) < 0xA0) {
            out += fmt::format("\\u{:04x}", static_cast<unsigned char>(text[1]));  // C1 control
        } else {
            out.append(text.substr(0, n));
        }
        text.remove_prefix(n);
    }
    return out;
}

ConsoleAnswer ask_console_approval(std::string_view session_id, std::string_view host, std::string_view command,
                                   std::chrono::nanoseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(wait);
    if (!question_turn().take(deadline)) return ConsoleAnswer::TimedOut;
    const TurnHeld held;

    // Whether this process has a terminal at all does not change while it
    // runs; once the open failed every later question answers at once.
    static std::atomic<bool> no_console{false};
    if (no_console) return ConsoleAnswer::NoTerminal;
    auto tty = platform::ControllingTerminal::open();
    if (!tty) {
        no_console = true;
        return ConsoleAnswer::NoTerminal;
    }
    const auto seconds = std::max<std::int64_t>(1, std::chrono::duration_cast<std::chrono::seconds>(wait).count());
    const std::string question = fmt::format(
        "\nQuivenly: an agent wants to run a command that can change this device.\n  session: {}\n  host: {}\n"
        "  command: {}\nType allow or deny, then Enter. Waiting {} seconds.\n",
        terminal_safe_text(session_id), terminal_safe_text(host), terminal_safe_text(command), seconds);
    tty->discard_typed_ahead();
    if (!tty->write(question)) return ConsoleAnswer::NoTerminal;
    std::string line;
    switch (tty->read_line(line, deadline)) {
    case platform::ControllingTerminal::Read::Line:
        // Only the whole word approves: "y", "yes" or a stray Enter deny.
        return trim_lower(line) == "allow" ? ConsoleAnswer::Approve : ConsoleAnswer::Deny;
    case platform::ControllingTerminal::Read::End:
        (void)tty->write("\n");
        return ConsoleAnswer::Deny;
    case platform::ControllingTerminal::Read::TimedOut:
        (void)tty->write("\nNo answer in time; the write was not allowed.\n");
        return ConsoleAnswer::TimedOut;
    case platform::ControllingTerminal::Read::Failed: break;
    }
    return ConsoleAnswer::NoTerminal;
}

}  // namespace qv::platform